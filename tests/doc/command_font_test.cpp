/*
 * Puts the add and remove font commands through apply using the bytes of a real TrueType file, and
 * checks the stored asset path, the exact error text and the undo. One helper loads the font and
 * rewrites its fsType licence field, and another wraps the bytes in a command. The tests need
 * DejaVuSans.ttf installed at the path given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "command_fixtures.h"
#include "doc/command_arms.h"
#include "support/temp_dir.h"

namespace corvantile::command {
namespace {

using testing::outcome;
using testing::project_of;
using testing::round_trip;

// The value goes in high byte first, as TrueType stores it: 0x0302 puts 0x03 at byte 48816 and
// 0x02 at 48817. The offset fits only a file with this table layout.
FileData dejavu(std::uint16_t fs_type = 0) {
  std::string b = corvantile::testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The OS/2 table of this file starts at byte 48808; fsType is its bytes 8-9.
  b[48808 + 8] = static_cast<char>(fs_type >> 8);
  b[48808 + 9] = static_cast<char>(fs_type & 0xFF);
  return std::make_shared<const std::string>(std::move(b));
}

Command add_font(std::string file, FileData data) {
  return make(op::AddFont{std::move(file), std::move(data)});
}

TEST(FontCommands, AddStoresUnderTheSanitisedNameAndUndoRemoves) {
  const ProjectModel empty = project_of({});
  auto added = round_trip(empty, add_font("a/b.ttf", dejavu()));
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->assets.size(), 1u);
  EXPECT_EQ(added->assets.begin()->first, "assets/fonts/a_b.ttf");

  // The same bytes again: a step that changes nothing, undone by an empty
  // batch.
  ProjectModel p = *added;
  auto again = apply(p, add_font("a/b.ttf", dejavu()));
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::document_text(p), testing::document_text(*added));
  // Were this a RemoveFont, undoing the second add would take away the font the first one stored.
  EXPECT_TRUE(std::holds_alternative<op::Batch>(again->undo.op));
  EXPECT_TRUE(std::get<op::Batch>(again->undo.op).commands.empty());
  EXPECT_TRUE(again->changed.empty());

  // Both names clean to a_b.ttf. The fonts have the same length and differ only in fsType, so only
  // their contents tell them apart.
  EXPECT_EQ(outcome(*added, add_font("a_b.ttf", dejavu(0x0004))),
            "the project already has a different font called a_b.ttf");
}

TEST(FontCommands, AddRefusals) {
  const ProjectModel p = project_of({});
  struct Case {
    std::string file;
    FileData data;
    std::string message;
  };
  const std::string truncated = dejavu()->substr(0, 4000);
  // 0x0302 is refused like 0x0002, so further bits don't lift the refusal, while 0x0008 passes.
  const Case cases[] = {
      {"x.ttf", nullptr, "add font x.ttf: the command has no file data"},
      {"x.ttf", dejavu(0x0002),
       "x.ttf's licence doesn't allow keeping it in a project; use it by name where it is installed"},
      {"x.ttf", dejavu(0x0302),
       "x.ttf's licence doesn't allow keeping it in a project; use it by name where it is installed"},
      {"x.ttf", std::make_shared<const std::string>(truncated),
       "x.ttf isn't a font Corvantile can read (TTF or OTF)"},
      {"notes.txt", std::make_shared<const std::string>("hello"),
       "notes.txt isn't a font Corvantile can read (TTF or OTF)"},
      {"ok.ttf", dejavu(0x0008), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(p, add_font(c.file, c.data)), c.message) << c.file;
}

TEST(FontCommands, RemoveAndItsInverse) {
  ProjectModel p = project_of({});
  // Written straight into the map, so the name keeps the spaces and brackets that add_font would
  // clean.
  p.assets["assets/fonts/My Font (Bold).ttf"] = dejavu();
  EXPECT_EQ(outcome(p, make(op::RemoveFont{"fonts/x.ttf"})), "fonts/x.ttf isn't one of the project's fonts");
  EXPECT_EQ(outcome(p, make(op::RemoveFont{"assets/fonts/x.ttf"})),
            "the project has no font assets/fonts/x.ttf");

  // The undo adds the font back by its file name, which add_font cleans.
  ProjectModel q = p;
  auto removed = apply(q, make(op::RemoveFont{"assets/fonts/My Font (Bold).ttf"}));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(q.assets.empty());
  ASSERT_TRUE(apply(q, removed->undo));
  ASSERT_EQ(q.assets.size(), 1u);
  EXPECT_EQ(q.assets.begin()->first, "assets/fonts/My Font _Bold_.ttf");
  EXPECT_EQ(*q.assets.begin()->second.load().value(), *p.assets.begin()->second.load().value());

  // A plainly named font comes back under its own path.
  ProjectModel r = project_of({});
  ASSERT_TRUE(apply(r, add_font("Tuffy.ttf", dejavu())));
  // Here outcome can demand the same document after undo, since cleaning leaves this name
  // unchanged.
  EXPECT_EQ(outcome(r, make(op::RemoveFont{"assets/fonts/Tuffy.ttf"})), "ok");
}

}  // namespace
}  // namespace corvantile::command
