#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvantile::json {

// The JSON value tree: objects keep their members sorted by key bytes, a key
// repeated in the text keeps its last value, and numbers keep their kind
// (unsigned, signed or float). Integers beyond 64 bits and the text "-0" are
// floats.
using Value = nlohmann::json;

struct ParseLimits {
  std::size_t max_depth = 128;  // nesting of arrays and objects; deeper is "recursion limit exceeded"
  bool allow_bom = false;       // a leading U+FEFF byte-order mark
};

// Parses one JSON text (white space around it allowed, nothing else). The
// error text says what is wrong and where ("… at line L column C").
std::expected<Value, std::string> parse(std::string_view text, const ParseLimits& limits = {});

enum class Layout { Compact, Pretty };

// Writes a value: keys in byte order; strings with the escapes of quotation
// mark, backslash and control characters (\b \t \n \f \r, the others as
// \u00xx), all else as UTF-8; integers in decimal; floats in the shortest
// round-trip form with the plain/exponent rule of numfmt::json_float
// (non-finite as null). Pretty layout indents by two spaces, puts each member
// and element on its own line and writes empty containers as {} and [].
std::string write(const Value& v, Layout layout = Layout::Compact);
void write(const Value& v, Layout layout, std::string& out);

// Appends a JSON string literal of the text.
void write_string(std::string_view s, std::string& out);

}  // namespace corvantile::json
