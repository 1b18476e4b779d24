// A command file: parsed, then applied command by command to a new project.
// A command that fails must leave the project as it was, the index the
// commands keep must answer for the node list after every command; the
// result must save and read back to the same project.json.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/command_apply.h"
#include "doc/command_tree.h"
#include "doc/project.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

namespace {

using namespace corvantile;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// What a failed command must leave as it was.
std::string state(const doc::ProjectModel& p) {
  std::string out = project::write_project_json(p);
  for (const auto& [path, bytes] : p.assets) out += path + " " + std::to_string(bytes.size()) + "\n";
  return out + std::to_string(p.next_id) + " " + std::to_string(p.revision) + " " +
         std::to_string(p.undo_stack.size());
}

// The kept index against the list itself.
void check_index(const doc::ProjectModel& p) {
  const command::NodeLookup& index = p.node_lookup;
  if (!index.covers(p.nodes)) return;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    if (index.position(p.nodes[i].id) != i) fail("the index misplaces a node", std::to_string(p.nodes[i].id));
  }
  if (index.in_tree_order() != command::in_tree_order(p.nodes))
    fail("the index misjudges the tree order", project::write_project_json(p));
}

}  // namespace

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  auto commands = command::parse_commands(corvantile::fuzz::as_text(data, size));
  if (!commands) return 0;
  doc::ProjectModel p = command::new_project("fuzz");
  for (const command::Command& c : *commands) {
    const std::string before = state(p);
    if (!command::apply(p, c) && state(p) != before) fail("a failed command changed the project", before);
    check_index(p);
  }
  auto saved = project::project_archive(p);
  // A command may set a number a project can't keep (it says so).
  if (!saved) {
    if (saved.error().find("isn't finite") == std::string::npos)
      fail("the project can't be saved", saved.error());
    return 0;
  }
  auto back = project::read_project(*saved);
  if (!back) fail("a saved project doesn't read", doc::display_doc_error(back.error()));
  if (project::write_project_json(*back) != project::write_project_json(p))
    fail("a saved project reads back changed", project::write_project_json(p));
  return 0;
}
