/*
 * Registers font faces from folders, single files, byte buffers and the system, then checks which
 * face a lookup picks. Loading returns how many faces it added. `query` returns an optional index
 * into `faces()`, which the tests turn into a file name to compare. The expected names come from
 * the DejaVu fonts installed on the machine, so the tests need that folder. The last test reaches
 * the one database that threads share, while the others each build their own.
 */
#include "core/svg/font_db.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace corvantile::font_db {
namespace {

using corvantile::testing::TempDir;

// The fonts of fonts-dejavu-core.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu";

// Turns the result of `query` into a bare file name, so that a failed check prints the face that
// was picked. No match becomes "(none)", which the Arial case expects. The index has meaning just
// for the database it came from.
std::string file_of(const FontDb& db, std::optional<std::size_t> i) {
  if (!i) return "(none)";
  return std::filesystem::path(db.faces()[*i].path).filename().string();
}

TEST(FontDb, AFolderOfTheOptionsIsWalkedWithinItsBounds) {
  // Links to fonts outside the folder are not followed for a folder that
  // options or a project name; links inside it are. Folders deeper than 16
  // levels are not walked.
  TempDir dir;
  const std::filesystem::path sans = std::filesystem::path(kDejaVu) / "DejaVuSans.ttf";
  std::filesystem::create_directories(dir / "fonts/inside");
  std::filesystem::copy_file(std::filesystem::path(kDejaVu) / "DejaVuSerif.ttf",
                             dir / "fonts/inside/Serif.ttf");
  std::filesystem::create_symlink(sans, dir / "fonts/outside.ttf");
  // The target lies inside the folder, so both modes register the link as a face of its own under
  // the link's name. One font file thus appears twice in the expected sets.
  std::filesystem::create_symlink(dir / "fonts/inside/Serif.ttf", dir / "fonts/again.ttf");
  std::filesystem::path deep = dir / "fonts";
  // Seventeen nested folders put Mono.ttf one level past the limit of 16. It is absent from both
  // expected sets, so the depth limit holds for `Links::Any` too.
  for (int i = 0; i < 17; ++i) deep /= "d";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(std::filesystem::path(kDejaVu) / "DejaVuSansMono.ttf", deep / "Mono.ttf");
  // The file name is joined to the family because the link and its target share one family. A set
  // makes the check independent of the order of the walk.
  const auto families = [](const FontDb& db) {
    std::set<std::string> out;
    for (const FaceInfo& f : db.faces())
      out.insert(f.families.front() + " " + std::filesystem::path(f.path).filename().string());
    return out;
  };
  FontDb own;
  own.load_folder(dir / "fonts", FontDb::Links::InsideOnly);
  EXPECT_EQ(families(own), (std::set<std::string>{"DejaVu Serif Serif.ttf", "DejaVu Serif again.ttf"}));
  FontDb any;
  any.load_folder(dir / "fonts", FontDb::Links::Any);
  EXPECT_EQ(families(any), (std::set<std::string>{"DejaVu Serif Serif.ttf", "DejaVu Serif again.ttf",
                                                  "DejaVu Sans outside.ttf"}));
}

TEST(FontDb, CssMatchingPicksTheNearestFace) {
  FontDb db;
  ASSERT_GE(db.load_folder(kDejaVu, font_db::FontDb::Links::Any), 20u);
  // The query fields are weight, style and width. An empty `{}` keeps the defaults, which pick the
  // regular upright face. Widths 3 and 4 reach the condensed faces.
  struct Case {
    const char* family;
    Query q;
    const char* file;
  };
  const Case cases[] = {
      {"DejaVu Sans", {}, "DejaVuSans.ttf"},
      {"dejavu sans", {}, "DejaVuSans.ttf"},  // family names compare without case
      {"DejaVu Sans", {700, Style::Normal, 5}, "DejaVuSans-Bold.ttf"},
      {"DejaVu Sans", {600, Style::Normal, 5}, "DejaVuSans-Bold.ttf"},        // heavier first above 500
      {"DejaVu Sans", {300, Style::Normal, 5}, "DejaVuSans-ExtraLight.ttf"},  // lighter first below 400
      {"DejaVu Sans", {500, Style::Normal, 5}, "DejaVuSans.ttf"},  // 500 looks down to 400 before 700
      {"DejaVu Sans", {400, Style::Oblique, 5}, "DejaVuSans-Oblique.ttf"},
      {"DejaVu Sans", {700, Style::Italic, 5}, "DejaVuSans-BoldOblique.ttf"},
      {"DejaVu Sans", {400, Style::Normal, 3}, "DejaVuSansCondensed.ttf"},  // narrower first when condensed
      {"DejaVu Sans", {400, Style::Normal, 7}, "DejaVuSans.ttf"},           // nothing wider: the nearest
      {"DejaVu Serif", {700, Style::Italic, 4}, "DejaVuSerifCondensed-BoldItalic.ttf"},
      {"sans-serif", {}, "DejaVuSans.ttf"},
      {"serif", {}, "DejaVuSerif.ttf"},
      {"monospace", {700, Style::Normal, 5}, "DejaVuSansMono-Bold.ttf"},
      {"cursive", {}, "DejaVuSans.ttf"},
      {"Arial", {}, "(none)"},
      {"DejaVuSerif-BoldItalic", {}, "DejaVuSerif-BoldItalic.ttf"},  // a PostScript name: that face
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.q.weight));
    EXPECT_EQ(file_of(db, db.query(c.family, c.q)), c.file);
  }
  // Generic names compare without case as well. A real family is not a generic name and gives no
  // value, and an empty database has no face to offer even for a generic one.
  EXPECT_EQ(db.generic_family("SANS-SERIF"), "DejaVu Sans");
  EXPECT_FALSE(db.generic_family("DejaVu Sans"));
  EXPECT_FALSE(FontDb{}.query("sans-serif", {}));
}

TEST(FontDb, FacesFromBytesAndFiles) {
  FontDb db;
  EXPECT_EQ(db.load_file(std::string(kDejaVu) + "/DejaVuSansMono.ttf"), 1u);
  // A missing path and a file that holds no font both count 0 and take no slot, so the database
  // stays usable and the size check below still finds two faces.
  EXPECT_EQ(db.load_file("/nonexistent/font.ttf"), 0u);
  EXPECT_EQ(db.load_file("/etc/hostname"), 0u);
  auto bytes = read_font_file(std::string(kDejaVu) + "/DejaVuSerif.ttf");
  ASSERT_TRUE(bytes);
  // The bytes are moved into a shared string, whose pointer is compared with the one the face
  // keeps.
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  EXPECT_EQ(db.load_font_data(shared), 1u);
  EXPECT_EQ(db.load_font_data(std::make_shared<const std::string>("not a font")), 0u);
  EXPECT_EQ(db.load_font_data(nullptr), 0u);
  ASSERT_EQ(db.faces().size(), 2u);
  // Load order gives the index: the mono file is face 0 and the bytes are face 1. A face from
  // bytes has an empty path.
  const FaceInfo& mem = db.faces()[1];
  EXPECT_TRUE(mem.path.empty());
  EXPECT_EQ(mem.data, shared);  // shared, not copied
  EXPECT_EQ(mem.families, std::vector<std::string>{"DejaVu Serif"});
  EXPECT_EQ(mem.post_script_name, "DejaVuSerif");
  EXPECT_TRUE(db.faces()[0].monospaced);
  EXPECT_FALSE(mem.monospaced);

  // The outer list has an entry for each face and the inner one holds that face's family names.
  EXPECT_EQ(face_family_names(*shared), std::vector<std::vector<std::string>>{{"DejaVu Serif"}});
  EXPECT_TRUE(face_family_names("").empty());
  EXPECT_TRUE(face_family_names(std::string(1000, 'x')).empty());
  // A truncated font registers nothing and does not fail.
  EXPECT_TRUE(face_family_names(shared->substr(0, 200)).empty());
}

TEST(FontDb, SystemFontsAreScannedOnceAndShared) {
  // Sized before the threads start, so that each thread writes its own element and needs no lock.
  // The elements are read after the joins.
  std::vector<std::shared_ptr<const FontDb>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = system_fonts(); });
  }
  for (auto& t : threads) t.join();
  // Comparing shared pointers compares addresses, so this proves that all eight threads got the
  // same database and not equal copies.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  // fonts-dejavu-core is installed on the build machines.
  EXPECT_TRUE(seen[0]->query("DejaVu Sans", {}));
  // The scan order is the sorted file order.
  const auto& faces = seen[0]->faces();
  for (std::size_t i = 1; i < faces.size(); ++i) {
    // `rfind` at position 0 is a prefix test. Neighbours are compared when both lie in the DejaVu
    // folder, and the strict comparison also rules out the same path twice in a row.
    if (faces[i].path.rfind(kDejaVu, 0) == 0 && faces[i - 1].path.rfind(kDejaVu, 0) == 0) {
      EXPECT_LT(faces[i - 1].path, faces[i].path);
    }
  }
}

}  // namespace
}  // namespace corvantile::font_db
