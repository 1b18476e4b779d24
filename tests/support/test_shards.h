#pragma once

#include <string>
#include <string_view>
#include <vector>

// Test shards dealt out by cost (test_main.cpp).
namespace corvantile::testing::shards {

// One line of the cost list that applies to this executable: the tests its
// pattern matches (GoogleTest's `*` and `?`) cost `seconds` each.
struct Cost {
  std::string pattern;
  double seconds = 0.0;
  std::string line;  // as written, for messages
};

struct CostList {
  std::vector<Cost> costs;       // in the file's order; the first match counts
  double default_seconds = 1.0;  // a test no line matches
};

// The lines of `text` that name `program` ("EXECUTABLE SECONDS PATTERN"; `#`
// starts a comment). A line whose pattern is `*` sets the default instead.
CostList parse_costs(std::string_view text, std::string_view program);

// Whether `name` matches one pattern: `*` any run of characters, `?` one.
bool pattern_matches(std::string_view pattern, std::string_view name);

// Whether `name` passes a GoogleTest filter ("POSITIVE[-NEGATIVE]", each a
// `:`-separated list of patterns; an empty positive part is `*`).
bool filter_matches(std::string_view filter, std::string_view name);

// A test's cost.
double cost_of(const CostList& list, std::string_view name);

// The shard (0 to count - 1) of each test: the dearest first, each to the
// shard with the least cost so far (the lowest index among equals); equal
// costs in the order given. The same for every process that asks.
std::vector<int> deal(const std::vector<std::string>& names, const CostList& list, int count);

// The GoogleTest filter that runs exactly these tests (none for an empty
// list).
std::string filter_of(const std::vector<std::string>& names);

// The lines of the list that match none of the names.
std::vector<std::string> unmatched(const CostList& list, const std::vector<std::string>& names);

}  // namespace corvantile::testing::shards
