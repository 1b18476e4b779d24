#pragma once

// The command line's own error value: a fixed code text by which the error is
// classified ("invalidOption", "unsupported", …) and the message shown to the
// user.

#include <string>

namespace corvantile::usage_error {

struct UsageError {
  std::string kind;
  std::string message;
  bool operator==(const UsageError&) const = default;
};

// Only tests call these: they pin the debug forms of a usage error.
// The debug form: `UsageError { kind: "…", message: "…" }`, each text quoted
// with '"', '\\' and control characters escaped.
std::string debug_form(const UsageError& e);

// The multi-line debug form: the name and " {", each field on its own line
// indented by four blanks and followed by ",", then "}".
std::string debug_form_pretty(const UsageError& e);

}  // namespace corvantile::usage_error
