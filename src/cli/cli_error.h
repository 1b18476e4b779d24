#pragma once

// The command line's error value: a chain of elements, the outermost first,
// each further element the cause of the one before. Elements are the
// command line's own usage errors, core errors, document errors, system I/O
// errors, plain message errors and context layers wrapped around a chain.
// A chain classifies to one code text by the first element from the outside
// that is a usage error (its kind), a core error (its kind's code) or an I/O
// error ("io"); anything else is "internal".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/usage_error.h"
#include "core/error.h"
#include "doc/doc_error.h"

namespace corvantile::cli_error {

// An error of the operating system interface, with its text.
struct IoError {
  std::error_code code;
  std::string message;
};

// A formatted message with no kind (classifies as nothing).
struct MessageError {
  std::string text;
};

// A layer of context put around a chain ("reading {path}", …).
struct Context {
  std::string text;
};

using Element =
    std::variant<usage_error::UsageError, core::CoreError, doc::DocError, IoError, MessageError, Context>;

class Error {
 public:
  static Error usage(std::string kind, std::string message);
  // A core error; a core I/O error carries its I/O error as cause.
  static Error core(core::CoreError e);
  // A document error; one holding a core I/O error carries that I/O error as
  // its only cause.
  static Error doc(doc::DocError e);
  static Error io(std::error_code code);
  static Error message(std::string text);

  // This chain under a new outermost context layer.
  Error with_context(std::string text) &&;

  const std::vector<Element>& elements() const { return elements_; }

 private:
  std::vector<Element> elements_;
};

template <typename T>
using Result = std::expected<T, Error>;

// A result of the core library or the pipelines, its error wrapped.
template <typename T>
Result<T> from_core(std::expected<T, core::CoreError> r) {
  if (!r) return std::unexpected(Error::core(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The message of one element.
std::string element_message(const Element& e);

// The outermost message alone.
std::string message_form(const Error& e);
// The outermost message, then ": " and each cause in order.
std::string one_line_form(const Error& e);
// The outermost message; with causes, "\n\nCaused by:" and each cause on its
// own line, indented by four blanks (one cause) or numbered from 0 in five
// columns followed by ": " (several causes); further lines of a cause are
// indented by four (seven when numbered) blanks.
std::string report_form(const Error& e);

// The code text of a chain: "svgParse" … "io", "unsupported",
// "invalidOption", "badProject", "badCommand" or "internal".
std::string error_code(const Error& e);
// Whether any element is the core error Cancelled.
bool is_cancelled(const Error& e);

// The code of each core error kind.
std::string_view core_error_code(core::CoreErrorKind kind);

// ---- constructors of the recurring errors ------------------------------------

inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kInvalidOption = "invalidOption";
inline constexpr std::string_view kBadProject = "badProject";
inline constexpr std::string_view kBadCommand = "badCommand";

// A path as shown to the user (bytes that are not UTF-8 become U+FFFD).
std::string display_path(const std::filesystem::path& p);

Error unsupported_error(std::string message);
Error invalid_option_error(std::string message);
// "can't tell what kind of file {path} is", kind unsupported.
Error unknown_kind_error(const std::filesystem::path& path);
// Only tests call it: it pins the message form of an error taken as a usage error.
// The message form of any error as a usage error of kind invalidOption.
Error to_invalid_option_error(const Error& e);
// "{path}: {error}", kind invalidOption.
Error command_file_error(const std::filesystem::path& path, const doc::DocError& e);
// "{path}: {error}", no kind.
Error project_file_error(const std::filesystem::path& path, const doc::DocError& e);
// "{path}: command {index + 1}: {error}", no kind.
Error command_error(const std::filesystem::path& path, std::size_t index, const doc::DocError& e);
// "{name}: {error}", no kind.
Error string_context_error(std::string_view name, const doc::DocError& e);

// An I/O error under the context "reading {path}" / "writing {path}".
Error reading_error(const std::filesystem::path& path, std::error_code code);
Error writing_error(const std::filesystem::path& path, std::error_code code);
// An I/O error under the context "writing standard output".
Error writing_stdout_error(std::error_code code);
// "{path} already exists; pass --overwrite to replace it", kind invalidOption:
// a target the user named and did not allow to be replaced. A folder at the
// path gets `folder_target_error` instead: --overwrite would not help.
Error exists_error(const std::filesystem::path& path);
// "{path} is a folder, so no file can be written there", kind
// invalidOption.
Error folder_target_error(const std::filesystem::path& path);

}  // namespace corvantile::cli_error
