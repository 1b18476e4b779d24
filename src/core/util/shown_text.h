#pragma once

// Text that came from a file (names, values, messages quoting them) as it
// may be shown on a terminal. One rule serves every report and message that
// reaches standard output or standard error.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantile::shown_text {

// The text made safe for one terminal line: control characters (C0, DEL and
// C1) become escapes ("\n", "\t", "\r", else "\x1b" or "\u{85}"), bytes that
// are not UTF-8 become U+FFFD; everything else is kept.
std::string escape(std::string_view text);

// How many characters of an input a message quotes.
inline constexpr std::size_t kExcerptChars = 60;

// The first `chars` characters of the text (ill-formed bytes count as one
// U+FFFD each), followed by "…" when the text is longer; the text whole
// otherwise. No escaping.
std::string excerpt(std::string_view text, std::size_t chars = kExcerptChars);

}  // namespace corvantile::shown_text
