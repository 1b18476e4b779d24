// Which targets count as the project's own file when saving: decided from
// the components of the two paths as written.

#include "cli/project_file.h"

#include <gtest/gtest.h>

namespace corvantile::project_file {
namespace {

TEST(ProjectFile, SamePathByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a/b", "a/b", true},
      {"a//b", "a/b", true},
      {"a/./b", "a/b", true},
      {"a/", "a", true},
      {"a/.", "a", true},
      {"./a", "./a", true},
      {"./a", "a", false},
      {".//./a", "./a", true},
      {"/a", "a", false},
      {"//a", "/a", true},
      {"a/../b", "b", false},
      {"A", "a", false},
      {"p.corvantile", "p.corvantile/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path_lexically(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path_lexically(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(lexical_components("/x//./y/"), (std::vector<std::string>{"/", "x", "y"}));
  EXPECT_TRUE(lexical_components("").empty());
  // A new project's path only names it: even the same path is no own file.
  EXPECT_TRUE(replaces_own_file("a//b", "a/b", Origin::Opened));
  EXPECT_FALSE(replaces_own_file("a/b", "a/b", Origin::New));
}

}  // namespace
}  // namespace corvantile::project_file
