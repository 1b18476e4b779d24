#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// How far apart two spellings are, and which of a list of names a mistyped
// word most likely meant.
namespace corvantile::spelling {

// The edits that turn `a` into `b`: a byte inserted, removed or replaced,
// or two neighbouring bytes swapped, each counts 1. ASCII letters compare
// without case.
std::size_t distance(std::string_view a, std::string_view b);

// The edits a word of `length` bytes may need to count as a slip of the
// fingers: none below 3 bytes, 1 up to 4, 2 up to 8, 3 from 9 on.
std::size_t slip_allowance(std::size_t length);

// The position in `names` of the name nearest `word` within `max_edits`,
// the first of equals in list order; none when every name is farther. A
// name with another ending of the same stem ("rotation" for "rotate": the
// shorter, but for its last letter, begins the longer, and that is 4
// letters or more) is near whatever its edits.
std::optional<std::size_t> nearest(std::string_view word, std::span<const std::string_view> names,
                                   std::size_t max_edits);

}  // namespace corvantile::spelling
