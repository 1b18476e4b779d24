/*
 * Checks file_stem_or_part against a table of paths, including those that leave no usable name and
 * give "part".
 */
#include <gtest/gtest.h>

#include "doc/records.h"

namespace corvantile::doc {
namespace {

TEST(FileStemOrPart, TakesTheStemOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // The byte 0xFF is never valid in UTF-8, so it comes back as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"art/logo.svg", "logo"},
      {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},
      {"name.", "name"},
      {"", "part"},
      {"a/..", "part"},
      {"/", "part"},
      {"dir/file/", "file"},
      {"C:\\art\\logo.dxf", "logo"},
      {"a/./b.stl", "b"},
      {"plain", "plain"},
      {"bad\xff.svg", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_stem_or_part(c.path), c.stem) << c.path;
}

}  // namespace
}  // namespace corvantile::doc
