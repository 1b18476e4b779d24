/*
 * Turns a text list of test costs into a split of the tests over shards. The parsed list feeds the
 * cost lookup, which deal uses to weigh each name, and one shard's names can then be joined into a
 * filter string. One glob matcher serves the cost lookup, the filter check and the search for
 * stale lines, so a pattern means the same in each. Nothing is kept between calls; results depend
 * on the arguments alone.
 */
#include "support/test_shards.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace corvantile::testing::shards {

namespace {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // Trailing blanks leave j equal to i at the end of the line; the test keeps an empty word out
    // of the count that parse_costs checks.
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool any_matches(std::string_view patterns, std::string_view name) {
  for (std::string_view p : split(patterns, ':')) {
    // Empty parts are skipped, so an empty negative list excludes nothing.
    if (!p.empty() && pattern_matches(p, name)) return true;
  }
  return false;
}

}  // namespace

CostList parse_costs(std::string_view text, std::string_view program) {
  CostList list;
  for (std::string_view line : split(text, '\n')) {
    const std::size_t hash = line.find('#');
    const std::vector<std::string_view> words = words_of(line.substr(0, hash));
    if (words.size() != 3 || words[0] != program) continue;
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), seconds);
    // The number must fill the whole word, so "4x" is dropped; writing the test as !(seconds >=
    // 0.0) rejects NaN as well as negatives.
    if (error != std::errc() || end != words[1].data() + words[1].size() || !(seconds >= 0.0)) continue;
    if (words[2] == "*") {
      list.default_seconds = seconds;
      continue;
    }
    list.costs.push_back({std::string(words[2]), seconds, std::string(line.substr(0, hash))});
  }
  return list;
}

bool pattern_matches(std::string_view pattern, std::string_view name) {
  // Iterative glob match: back up to the last `*` on a mismatch.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching restarts behind it. For "*.Case/?" the
      // star grows over "Suite/Param" before ".Case/7" fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool filter_matches(std::string_view filter, std::string_view name) {
  const std::size_t dash = filter.find('-');
  const std::string_view positive = filter.substr(0, dash);
  const std::string_view negative =
      dash == std::string_view::npos ? std::string_view() : filter.substr(dash + 1);
  const bool in = positive.empty() ? true : any_matches(positive, name);
  return in && !any_matches(negative, name);
}

double cost_of(const CostList& list, std::string_view name) {
  for (const Cost& c : list.costs) {
    if (pattern_matches(c.pattern, name)) return c.seconds;
  }
  return list.default_seconds;
}

std::vector<int> deal(const std::vector<std::string>& names, const CostList& list, int count) {
  std::vector<double> cost(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) cost[i] = cost_of(list, names[i]);
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
  // A count below 1 is treated as one shard, so min_element always has an element to return.
  std::vector<double> load(static_cast<std::size_t>(std::max(count, 1)), 0.0);
  std::vector<int> shard(names.size(), 0);
  for (const std::size_t i : order) {
    // min_element returns the first of equal loads. Costs 5, 3, 3 on two shards go to 0, 1, 1,
    // giving loads 5 and 6.
    const auto least = std::min_element(load.begin(), load.end());
    *least += cost[i];
    shard[i] = static_cast<int>(least - load.begin());
  }
  return shard;
}

std::string filter_of(const std::vector<std::string>& names) {
  // A pattern no test name matches: names hold no spaces.
  if (names.empty()) return " ";
  std::string filter;
  for (const std::string& n : names) {
    if (!filter.empty()) filter += ':';
    filter += n;
  }
  return filter;
}

std::vector<std::string> unmatched(const CostList& list, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const Cost& c : list.costs) {
    // With no names at all, none_of is true and every line is returned. A `*` line became the
    // default and is not in the costs.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return pattern_matches(c.pattern, n); })) {
      out.push_back(c.line);
    }
  }
  return out;
}

}  // namespace corvantile::testing::shards
