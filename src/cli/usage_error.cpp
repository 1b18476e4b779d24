/*
 * Renders a usage error as debug text on one line or several, with kind and message passed through
 * one helper so that both forms escape alike.
 */
#include "cli/usage_error.h"

#include <cstdio>

namespace corvantile::usage_error {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Unsigned, because where plain char is signed a UTF-8 byte such as 0xC3 would be negative and
    // count as below 0x20; this way it is copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string debug_form(const UsageError& e) {
  return "UsageError { kind: " + quoted(e.kind) + ", message: " + quoted(e.message) + " }";
}

std::string debug_form_pretty(const UsageError& e) {
  return "UsageError {\n    kind: " + quoted(e.kind) + ",\n    message: " + quoted(e.message) + ",\n}";
}

}  // namespace corvantile::usage_error
