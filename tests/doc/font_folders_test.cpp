// The font folders a project names are read only inside the folders the
// program allows (the project's own folder); the node vector options drop
// the others, and a sketch read with them says so in a note.

#include "doc/font_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doc/sketch.h"
#include "support/temp_dir.h"

namespace corvantile::doc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIgnored =
    " was not read: a project reads fonts only from folders inside its own folder";

// Leaves no folder allowed for the tests that follow in the process.
struct AllowNothingAfter {
  ~AllowNothingAfter() { font_folders::allow({}); }
};

TEST(FontFolders, OnlyInsideTheProjectsFolder) {
  const AllowNothingAfter reset;
  testing::TempDir dir;
  const fs::path project = dir / "project";
  const fs::path outside = dir / "outside";
  fs::create_directories(project / "fonts" / "more");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, project / "link-out");
  fs::create_directory_symlink(project / "fonts", outside / "link-in");
  const fs::path real_project = fs::canonical(project);

  // Before the program allows a folder, none is read.
  font_folders::allow({});
  EXPECT_EQ(font_folders::resolve((project / "fonts").string()).error(),
            "the font folder " + (project / "fonts").string() + kIgnored);

  font_folders::allow_project(project / "p.corvantile");
  struct Case {
    std::string named;
    std::optional<fs::path> read;  // the folder read; none for nothing read
    bool note = false;             // ignored with a note
  };
  const Case cases[] = {
      {(project / "fonts").string(), real_project / "fonts"},
      {(project / "fonts" / "more").string(), real_project / "fonts" / "more"},
      {project.string(), real_project},
      {(project / "fonts" / ".." / "fonts" / "").string(), real_project / "fonts"},
      {(outside / "link-in").string(), real_project / "fonts"},  // a link into the folder
      {"/", std::nullopt, true},
      {outside.string(), std::nullopt, true},
      {(project / "link-out").string(), std::nullopt, true},  // a link out of it
      {(project / "..").string(), std::nullopt, true},
      {(project / "missing").string(), std::nullopt},  // nothing to read, as before
      {"", std::nullopt},
      {(project / "fonts").string() + std::string(1, '\0') + "/../..", real_project / "fonts"},
  };
  for (const Case& c : cases) {
    auto resolved = font_folders::resolve(c.named);
    if (c.note) {
      ASSERT_FALSE(resolved) << c.named;
      EXPECT_EQ(resolved.error(), "the font folder " + c.named + kIgnored);
      continue;
    }
    ASSERT_TRUE(resolved) << c.named << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.read ? std::optional(c.read->string()) : std::nullopt) << c.named;
  }

  // The node options read what is allowed, and note what they drop.
  options::OptionsJson o;
  o.sketch.font_dir = (project / "fonts").string();
  std::vector<core::Note> notes;
  EXPECT_EQ(sketch::vector_options(o).font_dir, (real_project / "fonts").string());
  sketch::note_ignored_font_folder(o, notes);
  EXPECT_TRUE(notes.empty());
  o.sketch.font_dir = "/";
  EXPECT_EQ(sketch::vector_options(o).font_dir, std::nullopt);
  sketch::note_ignored_font_folder(o, notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message, std::string("the font folder /") + kIgnored);
  EXPECT_FALSE(notes[0].warning);
}

}  // namespace
}  // namespace corvantile::doc
