/*
 * Tests how a folder is expanded into the input files it holds and which names count as supported.
 * The folder tests build a small tree in a temporary directory, let expand_directory fill a vector
 * and check what it found; the last test asks is_supported_file about bare names, with no files
 * behind them.
 */
#include "cli/inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace corvantile::inputs {
namespace {

using testing::TempDir;

// Sorts its own copy first, so the comparison does not depend on the order in which the file
// system lists entries.
std::vector<std::string> relative(const TempDir& dir, std::vector<Path> paths) {
  sort_paths(paths);
  std::vector<std::string> out;
  for (const Path& p : paths) out.push_back(p.lexically_relative(dir.path()).native());
  return out;
}

TEST(Inputs, ExpandsSupportedFilesDepthFirst) {
  TempDir dir;
  for (const char* name : {"a.svg", "b.TXT", "c.STL", "sub/d.dxf", ".svg", "notes", "B.svg", ".hidden/e.glb"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir / "empty");
  std::vector<Path> found;
  ASSERT_TRUE(expand_directory(dir.path(), found));
  EXPECT_EQ(relative(dir, found),
            (std::vector<std::string>{".hidden/e.glb", "B.svg", "a.svg", "c.STL", "sub/d.dxf"}));
}

TEST(Inputs, LinkCyclesEnd) {
  TempDir dir;
  dir.write("top/a.svg", "x");
  dir.write("top/inner/b.dxf", "x");
  std::filesystem::create_directory_symlink(dir / "top", dir / "top/inner/back");
  // "back" closes a loop to a parent; "again" is a second way to inner, so b.dxf can be reached
  // twice without any loop.
  std::filesystem::create_directory_symlink(dir / "top/inner", dir / "top/again");
  std::vector<Path> found;
  ASSERT_TRUE(expand_directory(dir / "top", found));
  // Every file once, by whichever way reached it first.
  EXPECT_EQ(found.size(), 2u);
}

TEST(Inputs, UnreadableDirectoryFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  dir.write("locked/a.svg", "x");
  ::chmod((dir / "locked").c_str(), 0);
  std::vector<Path> found;
  // The result is kept and the mode restored before the assertions, as a failing ASSERT would
  // leave the folder locked.
  auto r = expand_directory(dir / "locked", found);
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(cli_error::one_line_form(r.error()),
            "reading " + (dir / "locked").native() + ": Permission denied");
}

TEST(Inputs, SupportedExtensions) {
  for (const char* yes : {"a.svg", "a.SVGZ", "a.dxf", "a.stl", "a.3mf", "a.obj", "a.ply", "a.gltf", "a.GLB",
                          "a.step", "a.stp", "x/.y.svg"})
    EXPECT_TRUE(is_supported_file(yes)) << yes;
  for (const char* no : {".svg", "a.txt", "README", "a.svg.bak"}) EXPECT_FALSE(is_supported_file(no)) << no;
}

}  // namespace
}  // namespace corvantile::inputs
