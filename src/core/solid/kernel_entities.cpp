/*
 * Cuts out of STEP text the entities that its solids are made of. The statements of the data
 * section are indexed by entity number, the solid entities become the roots, and references are
 * followed from them until nothing new turns up; entities that no solid leads to are left behind.
 * The result is all or nothing: a missing section, a lack of solids, a reference without an entity
 * or a direction of length zero gives a refusal in place of a shape.
 */
#include "core/solid/kernel_entities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/util/utf8.h"

namespace corvantile::step {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The statements of a data section: text up to each semicolon outside
// single-quoted strings; text after the last one is dropped.
std::vector<std::string_view> split_statements(std::string_view section) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i] == '\'') {
      // A quote inside a string is written doubled, so it flips the flag twice and the scan is
      // still inside the string afterwards.
      quoted = !quoted;
    } else if (section[i] == ';' && !quoted) {
      out.push_back(section.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// "+"? digits, fitting 64 bits; none otherwise.
std::optional<std::uint64_t> entity_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t n = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), n);
  // With only digits left, this fails just for a number too large for 64 bits.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// Calls `f` with every "#digits" reference outside strings (digits that
// overflow are skipped).
template <typename F>
void for_each_reference(std::string_view text, F&& f) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || c != '#') continue;
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j == i + 1) continue;
    std::uint64_t n = 0;
    const auto res = std::from_chars(text.data() + i + 1, text.data() + j, n);
    if (res.ec == std::errc()) f(n);
    // The loop's own increment then lands on the first character after the digits: in "#12,#7" the
    // scan goes on at the comma.
    i = j - 1;
  }
}

bool starts_with_keyword(std::string_view text, std::string_view keyword) {
  return text.starts_with(keyword);
}

// Whether a DIRECTION's ratios are all numbers of which none is non-zero
// (a zero or not-a-number direction is no direction).
bool is_degenerate_direction(std::string_view text) {
  if (!starts_with_keyword(text, "DIRECTION")) return false;
  // The ratios are the innermost list, as in DIRECTION('',(0.,0.,1.)), so the last opening bracket
  // starts them.
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return true;
  std::string_view list = text.substr(open + 1, close - open - 1);
  double sum = 0.0;
  int count = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = utf8::trim_white_space(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    double v = 0.0;
    const auto res = std::from_chars(item.data(), item.data() + item.size(), v);
    // A ratio that can't be read in full, an empty one included, makes the direction count as
    // degenerate too.
    if (res.ec != std::errc() || res.ptr != item.data() + item.size()) return true;
    if (!std::isfinite(v)) return true;
    sum += v * v;
    ++count;
  }
  return count == 0 || !(std::sqrt(sum) > 1e-15);
}

}  // namespace

std::expected<model::EntityShape, EntityRefusal> solid_entities(std::string_view text,
                                                                 std::optional<geom3d::Box3> bounds) {
  const std::size_t data = text.find("DATA;");
  if (data == std::string_view::npos) return std::unexpected("the text has no DATA section");
  const std::size_t begin = data + 5;
  const std::size_t end = text.find("ENDSEC;", begin);
  if (end == std::string_view::npos) return std::unexpected("the DATA section has no end");

  std::unordered_map<std::uint64_t, std::string> map;
  for (std::string_view statement : split_statements(text.substr(begin, end - begin))) {
    statement = utf8::trim_white_space(statement);
    if (statement.empty() || statement.front() != '#') continue;
    const std::size_t eq = statement.find('=', 1);
    if (eq == std::string_view::npos) continue;
    const auto number = entity_number(utf8::trim_white_space(statement.substr(1, eq - 1)));
    if (!number) continue;
    // When a number is defined twice, the later statement replaces the earlier one.
    map[*number] = std::string(utf8::trim_white_space(statement.substr(eq + 1)));
  }
  if (map.empty()) return std::unexpected("the DATA section has no entity");

  std::vector<std::uint64_t> solids;
  for (const auto& [number, body] : map)
    if (starts_with_keyword(body, "MANIFOLD_SOLID_BREP") || starts_with_keyword(body, "BREP_WITH_VOIDS"))
      solids.push_back(number);
  // The map yields its entries in no fixed order; sorting keeps the solids the same from run to
  // run.
  std::sort(solids.begin(), solids.end());
  if (solids.empty()) return std::unexpected("the text has no solid entity");

  // An ordered set, because the shape's lines must come out in ascending number.
  std::set<std::uint64_t> kept;
  std::vector<std::uint64_t> stack = solids;
  std::optional<std::uint64_t> dangling;
  while (!stack.empty()) {
    const std::uint64_t n = stack.back();
    stack.pop_back();
    // An entity can be stacked several times before it is visited, and references may form a
    // cycle; stopping at numbers already kept makes the walk end.
    if (!kept.insert(n).second) continue;
    const auto it = map.find(n);
    if (it == map.end()) {
      if (!dangling) dangling = n;
      continue;
    }
    for_each_reference(it->second, [&](std::uint64_t r) {
      if (!kept.contains(r)) stack.push_back(r);
    });
  }
  // This has to come before the lines are built: a dangling number is in the kept set but not in
  // the map, and extracting it there would give an empty node with no text to read.
  if (dangling) return std::unexpected("a solid refers to #" + std::to_string(*dangling) + ", which has no entity");

  model::EntityShape shape;
  shape.bounds = bounds;
  shape.solids = std::move(solids);
  shape.lines.reserve(kept.size());
  for (const std::uint64_t n : kept) {
    // Taking the node out of the map lets its text be moved, not copied; each kept number occurs
    // once, so none is asked for again.
    auto node = map.extract(n);
    if (is_degenerate_direction(node.mapped()))
      return std::unexpected("#" + std::to_string(n) + " is a direction of length zero");
    shape.lines.emplace_back(n, std::move(node.mapped()));
  }
  return shape;
}

}  // namespace corvantile::step
