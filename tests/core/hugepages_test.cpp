/*
 * Checks how heap settings are added to a GLIBC_TUNABLES value without overriding what the user
 * chose. The table tests pass strings straight to tunables_with(), while the last test changes the
 * real process environment, builds a ChildEnvironment from it and scans the resulting entries.
 * That last test has to put the process environment back itself.
 */
#include "core/util/hugepages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile::hugepages {
namespace {

TEST(HugePageTunables, AddedUnlessAlreadySet) {
  struct Case {
    std::optional<std::string_view> current;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // The user's own choice stands, wherever it is in the list.
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
      // A longer name that starts with the tunable's is another tunable.
      {"glibc.malloc.hugetlbx=0", "glibc.malloc.hugetlbx=0:glibc.malloc.hugetlb=1"},
      {"x=glibc.malloc.hugetlb=0", "x=glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tunables_with(c.current, {kHugePageHeap}), c.expected) << (c.current ? *c.current : "(unset)");
}

// Settings are decided one by one: a tunable already present is left out of the additions, and the
// rest follow the user's text in the order given.
TEST(HugePageTunables, EachSettingAddedUnlessItsTunableIsSet) {
  struct Case {
    std::optional<std::string_view> current;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"},
      {"glibc.malloc.arena_max=2",
       "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"},
      // Each of the user's own settings stands; the others are still added.
      {"glibc.malloc.top_pad=0", "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0:glibc.malloc.arena_max=1",
       "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=1:glibc.malloc.top_pad=67108864"},
      {"glibc.malloc.top_pad=1:glibc.malloc.hugetlb=2", "glibc.malloc.top_pad=1:glibc.malloc.hugetlb=2"},
      // A tunable whose name only starts with one of ours is another one.
      {"glibc.malloc.top_padding=1",
       "glibc.malloc.top_padding=1:glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunables_with(c.current, {kHugePageHeap, kHeapSlack}), c.expected)
        << (c.current ? *c.current : "(unset)");
  }
  // With nothing to add, the value comes back as it was, with no trailing colon.
  EXPECT_EQ(tunables_with("glibc.malloc.arena_max=2", {}), "glibc.malloc.arena_max=2");
}

TEST(HugePageTunables, ChildEnvironmentKeepsEverythingElse) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  // Copied into a string because the setenv call below may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("CORVANTILE_HUGEPAGES_TEST", "a=b:c", 1);
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=4", 1);
  // Built after both setenv calls, since it has to pick up the values they set.
  ChildEnvironment environment;
  int ours = 0, tunables = 0;
  std::string tunable;
  for (char** e = environment.get(); *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The value holds both = and :, so an entry cut at the wrong separator would not match.
    if (entry == "CORVANTILE_HUGEPAGES_TEST=a=b:c") ++ours;
    if (entry.starts_with("GLIBC_TUNABLES=")) {
      // Counting catches a second GLIBC_TUNABLES entry added beside the old one instead of
      // replacing it.
      ++tunables;
      tunable = entry;
    }
  }
  ::unsetenv("CORVANTILE_HUGEPAGES_TEST");
  // Restored before the expectations. A variable that was unset is removed again rather than left
  // empty, so later tests in the process see the same environment.
  if (saved)
    ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(tunables, 1);
  EXPECT_EQ(tunable, "GLIBC_TUNABLES=glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1");
}

}  // namespace
}  // namespace corvantile::hugepages
