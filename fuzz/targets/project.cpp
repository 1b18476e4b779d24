// The project archive: the bytes read as an archive, and the same bytes as
// the project.json of a sound archive (so that mutations of the document
// pass the CRC-32 check). Whatever reads must save, and the saved archive
// must read back to the same project.json; every file a save keeps must
// load or fail with the archive's own message.

#include "doc/project.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/zip_io.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

namespace {

using namespace corvantile;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void read_save_read(std::string_view archive) {
  auto project = project::read_project(archive);
  if (!project) {
    if (project.error().kind != doc::DocErrorKind::Project) fail("a read failed without a project error", "");
    return;
  }
  const std::string document = project::write_project_json(*project);
  auto saved = project::project_archive(*project);
  if (!saved) {
    // An asset the read left in the archive may turn out damaged.
    if (!saved.error().starts_with("not a Corvantile project: assets/"))
      fail("a read project can't be saved", saved.error());
    return;
  }
  auto back = project::read_project(*saved);
  if (!back) fail("a saved project doesn't read", doc::display_doc_error(back.error()));
  if (project::write_project_json(*back) != document) fail("a saved project reads back changed", document);
}

}  // namespace

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = corvantile::fuzz::as_text(data, size);
  read_save_read(bytes);
  const std::vector<zip_io::NewEntry> entries{{.name = "project.json", .data = bytes}};
  auto wrapped = zip_io::write_archive(entries);
  if (!wrapped) fail("the document can't be wrapped", wrapped.error());
  read_save_read(*wrapped);
  return 0;
}
