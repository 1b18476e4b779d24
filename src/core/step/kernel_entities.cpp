/*
 * Extracts from a STEP text the solids and whatever they refer to, directly or through other
 * entities. The data section is cut into statements, which are indexed by number; a walk along the
 * references starts at the solids and marks what it reaches. The marked entities are then copied
 * out in ascending order. Until that copy the code works on views into the caller's text, which
 * must stay alive throughout the call.
 */
#include "core/step/kernel_entities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  // A doubled quote inside a string flips the state twice and so leaves it quoted: in 'it''s;x'
  // the semicolon doesn't end the statement.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i] == '\'') {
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
  // The sign is removed by hand because from_chars doesn't accept a leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t n = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), n);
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
    // The loop's own increment then goes on at the first character after the digits.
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
  // The last opening bracket starts the list of ratios, even if the name before it has one too:
  // DIRECTION('a(b',(0.,0.,1.)) gives the list 0.,0.,1. and the length 1.
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
  // A DIRECTION without a readable list counts as degenerate, as does one with an item that isn't
  // wholly a finite number.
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
  // Searching from the start of the data passes over the ENDSEC that closes the header.
  const std::size_t end = text.find("ENDSEC;", begin);
  if (end == std::string_view::npos) return std::unexpected("the DATA section has no end");

  // The statements by number, the last one of a number counting; a
  // writer numbers its entities from 1 up, so the numbers index a table.
  struct Numbered {
    std::uint64_t number = 0;
    std::string_view body;
  };
  std::vector<Numbered> numbered;
  std::uint64_t highest = 0;
  for (std::string_view statement : split_statements(text.substr(begin, end - begin))) {
    statement = utf8::trim_white_space(statement);
    if (statement.empty() || statement.front() != '#') continue;
    const std::size_t eq = statement.find('=', 1);
    if (eq == std::string_view::npos) continue;
    const auto number = entity_number(utf8::trim_white_space(statement.substr(1, eq - 1)));
    if (!number) continue;
    numbered.push_back({*number, utf8::trim_white_space(statement.substr(eq + 1))});
    highest = std::max(highest, *number);
  }
  if (numbered.empty()) return std::unexpected("the DATA section has no entity");
  std::unordered_map<std::uint64_t, std::string_view> sparse;
  std::vector<std::optional<std::string_view>> dense;
  // A table is used while the numbers are reasonably close together: 100 statements allow numbers
  // up to 1224. Beyond that a hash map takes over, so one statement with a huge number can't
  // demand a table of that size.
  const bool is_dense = highest <= 2 * numbered.size() + 1024;
  if (is_dense) {
    dense.resize(static_cast<std::size_t>(highest) + 1);
    for (const Numbered& n : numbered) dense[static_cast<std::size_t>(n.number)] = n.body;
  } else {
    for (const Numbered& n : numbered) sparse[n.number] = n.body;
  }
  // Gives null for a number without a statement; the walk below relies on this to notice dangling
  // references.
  const auto body_of = [&](std::uint64_t n) -> const std::string_view* {
    if (is_dense) {
      if (n >= dense.size() || !dense[static_cast<std::size_t>(n)]) return nullptr;
      return &*dense[static_cast<std::size_t>(n)];
    }
    const auto it = sparse.find(n);
    return it == sparse.end() ? nullptr : &it->second;
  };

  std::vector<std::uint64_t> solids;
  for (const Numbered& n : numbered) {
    const std::string_view* body = body_of(n.number);
    // Compares where the text lies, not what it says, so a repeated number is listed as a solid
    // once, even if both statements read the same.
    if (body->data() != n.body.data()) continue;  // a later statement of the number counts
    if (starts_with_keyword(*body, "MANIFOLD_SOLID_BREP") || starts_with_keyword(*body, "BREP_WITH_VOIDS"))
      solids.push_back(n.number);
  }
  std::sort(solids.begin(), solids.end());
  if (solids.empty()) return std::unexpected("the text has no solid entity");

  // The entities reached from the solids; a number met without a statement
  // is a dangling reference, the first one met reported.
  std::unordered_set<std::uint64_t> kept_sparse;
  std::vector<bool> kept_dense(is_dense ? dense.size() : 0, false);
  // A reference may lie beyond the end of the table; such numbers are kept in the set instead, so
  // both lookups hold for any number.
  const auto is_kept = [&](std::uint64_t n) {
    if (is_dense && n < kept_dense.size()) return static_cast<bool>(kept_dense[static_cast<std::size_t>(n)]);
    return kept_sparse.contains(n);
  };
  // True just the first time a number is met, which is what ends the walk when entities refer to
  // one another in a circle.
  const auto keep = [&](std::uint64_t n) {
    if (is_kept(n)) return false;
    if (is_dense && n < kept_dense.size())
      kept_dense[static_cast<std::size_t>(n)] = true;
    else
      kept_sparse.insert(n);
    return true;
  };
  // An explicit stack instead of recursion keeps long chains of references from using up the call
  // stack. It works on a copy, as the solids' own list is returned later.
  std::vector<std::uint64_t> stack = solids;
  std::optional<std::uint64_t> dangling;
  while (!stack.empty()) {
    const std::uint64_t n = stack.back();
    stack.pop_back();
    if (!keep(n)) continue;
    const std::string_view* body = body_of(n);
    if (body == nullptr) {
      if (!dangling) dangling = n;
      continue;
    }
    for_each_reference(*body, [&](std::uint64_t r) {
      // This check merely keeps the stack short. A number can still be pushed twice before it is
      // taken off, and `keep` drops the second one.
      if (!is_kept(r)) stack.push_back(r);
    });
  }
  // Returning here guarantees that the numbers kept all have a statement, so the lookup in the
  // final loop can be dereferenced without a check.
  if (dangling)
    return std::unexpected("a solid refers to #" + std::to_string(*dangling) + ", which has no entity");

  // The kept entities in ascending number.
  std::vector<std::uint64_t> order;
  // Going through the table gives ascending order by itself; the hash set has no order and must be
  // sorted.
  if (is_dense) {
    for (std::size_t n = 0; n < kept_dense.size(); ++n)
      if (kept_dense[n]) order.push_back(n);
  } else {
    order.assign(kept_sparse.begin(), kept_sparse.end());
    std::sort(order.begin(), order.end());
  }
  model::EntityShape shape;
  shape.bounds = bounds;
  shape.solids = std::move(solids);
  shape.lines.reserve(order.size());
  for (const std::uint64_t n : order) {
    const std::string_view body = *body_of(n);
    // Tested on kept entities alone, so a zero direction that no solid reaches doesn't refuse the
    // text.
    if (is_degenerate_direction(body))
      return std::unexpected("#" + std::to_string(n) + " is a direction of length zero");
    // The body is copied into a string because the shape may outlive the text that the views point
    // into.
    shape.lines.emplace_back(n, std::string(body));
  }
  return shape;
}

}  // namespace corvantile::step
