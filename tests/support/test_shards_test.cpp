/*
 * Checks the cost list, the glob and filter matching, the dealing and the filter text on small
 * literal inputs, with no files or running shards. Several tests chain the functions as a caller
 * would: parse a list, deal or look up with it, then check the result through cost_of or
 * filter_matches.
 */
#include "support/test_shards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace corvantile::testing::shards {
namespace {

TEST(TestShards, CostLinesOfTheProgramOnlyTheFirstMatchCounting) {
  const CostList list = parse_costs(
      "# a comment\n"
      "a_tests  40    Slow.One   # trailing comment\n"
      "a_tests  7.5   Table/Case.*\n"
      "b_tests  99    Slow.One\n"
      "a_tests  3     Slow.*\n"
      "a_tests  0.25  *\n"
      "a_tests  oops  Bad.Line\n"
      "a_tests  5\n",
      "a_tests");
  // Three lines survive: the other program's line, the `*` line, the one with "oops" and the
  // two-word one add no entry.
  ASSERT_EQ(list.costs.size(), 3u);
  EXPECT_EQ(list.default_seconds, 0.25);
  // Slow.One also fits the later Slow.* at 3, so this fails if the order of the lines is lost.
  EXPECT_EQ(cost_of(list, "Slow.One"), 40);
  EXPECT_EQ(cost_of(list, "Slow.Two"), 3);
  EXPECT_EQ(cost_of(list, "Table/Case.Row/12"), 7.5);
  EXPECT_EQ(cost_of(list, "Fast.One"), 0.25);
  EXPECT_EQ(parse_costs("", "a_tests").default_seconds, 1.0);
}

TEST(TestShards, PatternsAsGoogleTestMatchesThem) {
  EXPECT_TRUE(pattern_matches("A.b", "A.b"));
  EXPECT_FALSE(pattern_matches("A.b", "A.bc"));
  EXPECT_TRUE(pattern_matches("A.*", "A.bc"));
  EXPECT_TRUE(pattern_matches("*", ""));
  EXPECT_TRUE(pattern_matches("*.Case/?", "Suite/Param.Case/7"));
  // `?` takes exactly one character, and "17" has two.
  EXPECT_FALSE(pattern_matches("*.Case/?", "Suite/Param.Case/17"));
  EXPECT_TRUE(pattern_matches("*a*b*", "xxaxxbxx"));
  EXPECT_FALSE(pattern_matches("*a*b", "xxbxxa"));

  EXPECT_TRUE(filter_matches("*", "A.b"));
  EXPECT_TRUE(filter_matches("A.*:B.*", "B.c"));
  EXPECT_FALSE(filter_matches("A.*-A.slow", "A.slow"));
  EXPECT_TRUE(filter_matches("-A.slow", "A.fast"));
  // Everything after the first dash is negative, including the patterns behind a later colon.
  EXPECT_FALSE(filter_matches("-A.slow:B.*", "B.x"));
}

TEST(TestShards, EveryTestInOneShardTheDearestSpread) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("Quick.T" + std::to_string(i));
  // The slow tests end up at indices 0, 10, 20 and 30. Dealing by index modulo 4 would put two of
  // them in shard 0 and two in shard 2, so an even spread shows that cost decides.
  for (int i = 0; i < 4; ++i) names.insert(names.begin() + 10 * i, "Slow.T" + std::to_string(i));
  const CostList list = parse_costs("x Slow.* 100\nx * 1\n", "x");
  ASSERT_EQ(list.costs.size(), 0u);  // words in the wrong order: no line
  const CostList costs = parse_costs("x 100 Slow.*\nx 1 *\n", "x");
  const std::vector<int> dealt = deal(names, costs, 4);
  ASSERT_EQ(dealt.size(), names.size());
  std::map<int, double> load;
  std::map<int, int> slow;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_GE(dealt[i], 0);
    ASSERT_LT(dealt[i], 4);
    load[dealt[i]] += cost_of(costs, names[i]);
    if (names[i].starts_with("Slow.")) ++slow[dealt[i]];
  }
  // One slow test in each shard, the quick ones spread evenly.
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(slow[s], 1) << s;
    // One slow test at 100 plus ten quick ones at 1 each. The sums are whole numbers, so comparing
    // doubles exactly is fine.
    EXPECT_EQ(load[s], 110) << s;
  }
  // The same answer every time it is asked.
  EXPECT_EQ(deal(names, costs, 4), dealt);
  // More shards than tests: the rest are empty.
  const std::vector<int> few = deal({"A.a", "A.b"}, costs, 5);
  EXPECT_EQ(few, (std::vector<int>{0, 1}));
}

TEST(TestShards, FilterRunsExactlyTheShardsTests) {
  const std::vector<std::string> mine = {"A.a", "B/P.c/1"};
  const std::string filter = filter_of(mine);
  EXPECT_EQ(filter, "A.a:B/P.c/1");
  for (const char* n : {"A.a", "B/P.c/1"}) EXPECT_TRUE(filter_matches(filter, n)) << n;
  // Names that merely extend a listed one must fail, since a pattern has to cover the whole name.
  for (const char* n : {"A.ab", "B/P.c/12", "A.b"}) EXPECT_FALSE(filter_matches(filter, n)) << n;
  for (const char* n : {"A.a", "", "Any.thing"}) EXPECT_FALSE(filter_matches(filter_of({}), n)) << n;
}

TEST(TestShards, LinesThatNameNoTest) {
  const CostList costs = parse_costs("x 5 A.a\nx 5 Gone.*\nx 1 *\n", "x");
  const std::vector<std::string> unused = unmatched(costs, {"A.a", "A.b"});
  // A.a is in use and the `*` line is no entry, which leaves Gone.* alone.
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_NE(unused[0].find("Gone.*"), std::string::npos);
}

}  // namespace
}  // namespace corvantile::testing::shards
