#include "core/util/json.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/util/numfmt.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"

namespace corvantile::json {

namespace {

// Line and column (both from 1, columns in bytes) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

// nlohmann's parse messages read "[json.exception.parse_error.101] parse error
// at line 1, column 5: syntax error while parsing value - <reason>"; keep the
// reason and the place.
std::string describe_parse_error(std::string_view text, const nlohmann::json::parse_error& e) {
  std::string what = e.what();
  std::string reason = what;
  if (auto dash = what.find(" - "); dash != std::string::npos) {
    reason = what.substr(dash + 3);
  } else if (auto colon = what.find(": "); colon != std::string::npos) {
    reason = what.substr(colon + 2);
  }
  // The token last read is quoted at most in part: it may be a string of
  // megabytes.
  constexpr std::string_view kLastRead = "last read: '";
  if (auto at = reason.find(kLastRead); at != std::string::npos && reason.ends_with('\'')) {
    const std::size_t from = at + kLastRead.size();
    reason = reason.substr(0, from) +
             shown_text::excerpt(std::string_view(reason).substr(from, reason.size() - 1 - from)) + "'";
  }
  std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
  auto [line, col] = line_column(text, offset);
  return fmt::format("{} at line {} column {}", utf8::lossy(reason), line, col);
}

// Offset of the bracket that opens nesting level depth + 1 (strings skipped).
std::size_t opening_beyond(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return i;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

void indent(std::string& out, std::size_t depth) {
  out.append(2 * depth, ' ');
}

void write_value(const Value& v, Layout layout, std::size_t depth, std::string& out) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      out += numfmt::json_float(v.get<double>());
      return;
    case Value::value_t::string:
      write_string(v.get_ref<const std::string&>(), out);
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (layout == Layout::Pretty) {
          out.push_back('\n');
          indent(out, depth + 1);
        }
        write_value(e, layout, depth + 1, out);
      }
      if (layout == Layout::Pretty) {
        out.push_back('\n');
        indent(out, depth);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (layout == Layout::Pretty) {
          out.push_back('\n');
          indent(out, depth + 1);
        }
        write_string(it.key(), out);
        out += layout == Layout::Pretty ? ": " : ":";
        write_value(it.value(), layout, depth + 1, out);
      }
      if (layout == Layout::Pretty) {
        out.push_back('\n');
        indent(out, depth);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, const ParseLimits& limits) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    if (!limits.allow_bom)
      return std::unexpected(std::string("unexpected byte-order mark at line 1 column 1"));
    text.remove_prefix(3);
  }
  const std::size_t max_depth = limits.max_depth;
  const auto too_deep = [&](std::size_t at) {
    auto [line, col] = line_column(text, at);
    return std::unexpected(fmt::format("recursion limit exceeded at line {} column {}", line, col));
  };
  try {
    // The plain parser: iterative, and linear in the text (the parser with
    // a callback searches the enclosing array after every object it closes).
    Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    // Depth, and "-0": non-negative integers parse as unsigned, so a signed
    // zero can only be that text; it is the float -0.0, which keeps its sign
    // and is no integer.
    std::vector<std::pair<Value*, std::size_t>> stack{{&v, 0}};
    while (!stack.empty()) {
      auto [at, depth] = stack.back();
      stack.pop_back();
      if (at->is_structured()) {
        if (depth >= max_depth) return too_deep(opening_beyond(text, max_depth));
        for (Value& child : *at) stack.emplace_back(&child, depth + 1);
      } else if (at->type() == Value::value_t::number_integer && at->get<std::int64_t>() == 0) {
        *at = -0.0;
      }
    }
    return v;
  } catch (const nlohmann::json::parse_error& e) {
    // Nesting too deep before the fault is found first.
    if (std::size_t deep = opening_beyond(text, max_depth); deep < text.size() && deep < e.byte)
      return too_deep(deep);
    return std::unexpected(describe_parse_error(text, e));
  } catch (const nlohmann::json::exception& e) {
    // Numbers beyond the range of a double: "[json.exception.out_of_range.406]
    // number overflow parsing '1e999'"; keep what follows the tag.
    std::string what = e.what();
    if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != std::string::npos)
      what.erase(0, tag_end + 2);
    return std::unexpected(utf8::lossy(what));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void write_string(std::string_view s, std::string& out) {
  // Text that is not UTF-8 (file names, command-line arguments) is shown with
  // replacement characters rather than written as broken JSON.
  if (!utf8::is_valid(s)) {
    write_string(utf8::lossy(s), out);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write(const Value& v, Layout layout, std::string& out) {
  write_value(v, layout, 0, out);
}

std::string write(const Value& v, Layout layout) {
  std::string out;
  write(v, layout, out);
  return out;
}

}  // namespace corvantile::json
