/*
 * Builds, renders and classifies the chains of elements behind a failed command. The static
 * factories start a chain and append an I/O element as cause when a core or document error stems
 * from I/O; with_context puts a layer at the front, so index 0 is the outermost element.
 * element_message yields raw text, which message_form passes on untouched, while one_line_form and
 * report_form cut and escape it for the terminal. error_code and is_cancelled go by element types,
 * never by text. The helpers at the end fix the wording and, through the factory they choose, the
 * code.
 */
#include "cli/cli_error.h"

#include "core/util/overloaded.h"
#include "core/util/shown_text.h"
#include "core/util/utf8.h"

namespace corvantile::cli_error {

namespace {

// The lines of a text split at line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The piece after the last line feed is pushed even when it is empty, so the result holds at
      // least one line; report_form relies on that when it takes lines.front().
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// An element's message as the terminal shows it: file text in it escaped,
// and cut short when it runs on (a message quotes names and values from
// files, which may be long).
constexpr std::size_t kMaxShownChars = 4000;
std::string shown_message(const Element& e) {
  // Cutting comes before escaping, so the cut can't fall inside an escape sequence. The limit
  // therefore applies to the raw text, and the escaped result may be longer.
  return shown_text::escape(shown_text::excerpt(element_message(e), kMaxShownChars));
}

// A cause's message as the lines a report shows indented under the cause:
// its line feeds kept as line breaks (a cause may run over lines; an
// indented line can't pass for a message of its own), each line escaped.
std::vector<std::string> shown_lines(const Element& e) {
  // The cut text needs a name here because lines_of returns views into it. The limit covers the
  // whole message, not each line.
  const std::string cut = shown_text::excerpt(element_message(e), kMaxShownChars);
  std::vector<std::string> out;
  for (std::string_view line : lines_of(cut)) out.push_back(shown_text::escape(line));
  return out;
}

}  // namespace

Error Error::usage(std::string kind, std::string message) {
  Error e;
  e.elements_.push_back(usage_error::UsageError{std::move(kind), std::move(message)});
  return e;
}

Error Error::core(core::CoreError c) {
  Error e;
  bool io = c.kind == core::CoreErrorKind::Io;
  // The text is copied, and the kind read above, before c is moved into the chain.
  std::string text = c.text;
  e.elements_.push_back(std::move(c));
  if (io) e.elements_.push_back(IoError{std::make_error_code(std::errc::io_error), std::move(text)});
  return e;
}

Error Error::doc(doc::DocError d) {
  Error e;
  // d.core.kind counts only when the document error is of kind Core. error_code skips document
  // errors, so the I/O element appended below is what makes such a chain classify as "io".
  bool io = d.kind == doc::DocErrorKind::Core && d.core.kind == core::CoreErrorKind::Io;
  std::string text = d.core.text;
  e.elements_.push_back(std::move(d));
  if (io) e.elements_.push_back(IoError{std::make_error_code(std::errc::io_error), std::move(text)});
  return e;
}

Error Error::io(std::error_code code) {
  Error e;
  e.elements_.push_back(IoError{code, code.message()});
  return e;
}

Error Error::message(std::string text) {
  Error e;
  e.elements_.push_back(MessageError{std::move(text)});
  return e;
}

Error Error::with_context(std::string text) && {
  // Inserting at the front makes the new layer the outermost: an I/O error given the context
  // "reading a.svg" becomes {Context, IoError}. The call empties the error it is made on, so go on
  // with the returned value.
  elements_.insert(elements_.begin(), Context{std::move(text)});
  return std::move(*this);
}

std::string element_message(const Element& e) {
  // There is no catch-all, so a new alternative in Element needs its own lambda here before this
  // compiles.
  return std::visit(Overloaded{
                        [](const usage_error::UsageError& u) { return u.message; },
                        [](const core::CoreError& c) { return core::display_core_error(c); },
                        [](const doc::DocError& d) { return doc::display_doc_error(d); },
                        [](const IoError& io) { return io.message; },
                        [](const MessageError& m) { return m.text; },
                        [](const Context& c) { return c.text; },
                    },
                    e);
}

std::string message_form(const Error& e) {
  // Causes are dropped and the text is neither cut nor escaped. An empty chain gives an empty
  // string.
  return e.elements().empty() ? std::string() : element_message(e.elements().front());
}

std::string one_line_form(const Error& e) {
  std::string out;
  for (const Element& el : e.elements()) {
    // The test is on the text so far, not on the position, so an empty outermost message leaves no
    // leading separator.
    if (!out.empty()) out += ": ";
    out += shown_message(el);
  }
  return out;
}

std::string report_form(const Error& e) {
  const std::vector<Element>& els = e.elements();
  if (els.empty()) return {};
  std::string out = shown_message(els.front());
  if (els.size() == 1) return out;
  out += "\n\nCaused by:";
  // The outermost element is not a cause, so more than two elements means at least two causes.
  const bool numbered = els.size() > 2;
  for (std::size_t i = 1; i < els.size(); ++i) {
    const std::vector<std::string> lines = shown_lines(els[i]);
    out += '\n';
    if (numbered) {
      // Causes start at i = 1 but are numbered from 0. The first comes out as four blanks, "0" and
      // ": ", seven columns in all, which is why further lines are indented by seven blanks.
      std::string index = std::to_string(i - 1);
      // The test keeps the unsigned subtraction from wrapping once an index has more than five
      // digits.
      if (index.size() < 5) out.append(5 - index.size(), ' ');
      out += index;
      out += ": ";
    } else {
      out += "    ";
    }
    out += lines.front();
    for (std::size_t l = 1; l < lines.size(); ++l) {
      out += '\n';
      out += numbered ? "       " : "    ";
      out += lines[l];
    }
  }
  return out;
}

std::string_view core_error_code(core::CoreErrorKind kind) {
  switch (kind) {
    case core::CoreErrorKind::SvgParse:
      return "svgParse";
    case core::CoreErrorKind::SvgEmpty:
      return "svgEmpty";
    case core::CoreErrorKind::DxfParse:
      return "dxfParse";
    case core::CoreErrorKind::NothingSelected:
      return "nothingSelected";
    case core::CoreErrorKind::SvgNoClosedProfiles:
      return "svgNoClosedProfiles";
    case core::CoreErrorKind::NoSuchObject:
      return "noSuchObject";
    case core::CoreErrorKind::InvalidOption:
      return "invalidOption";
    case core::CoreErrorKind::MeshParse:
      return "meshParse";
    case core::CoreErrorKind::MeshEmpty:
      return "meshEmpty";
    case core::CoreErrorKind::MeshNotWatertight:
      return "meshNotWatertight";
    case core::CoreErrorKind::Unsupported:
      return "unsupported";
    case core::CoreErrorKind::Cancelled:
      return "cancelled";
    case core::CoreErrorKind::Io:
      return "io";
  }
  // Reached only by a kind without a case above; the switch has no default.
  return "internal";
}

std::string error_code(const Error& e) {
  // Context, message and document elements match none of the tests and are passed over, so
  // "reading a.svg" around an I/O error still gives "io". The first match wins, so an outer usage
  // error hides the code of its causes.
  for (const Element& el : e.elements()) {
    if (const auto* u = std::get_if<usage_error::UsageError>(&el)) return u->kind;
    if (const auto* c = std::get_if<core::CoreError>(&el)) return std::string(core_error_code(c->kind));
    if (std::holds_alternative<IoError>(el)) return "io";
  }
  return "internal";
}

bool is_cancelled(const Error& e) {
  // Unlike error_code, this doesn't stop at the first element with a code: a cancellation is found
  // beneath an outer usage error too.
  for (const Element& el : e.elements()) {
    if (const auto* c = std::get_if<core::CoreError>(&el); c && c->kind == core::CoreErrorKind::Cancelled)
      return true;
  }
  return false;
}

std::string display_path(const std::filesystem::path& p) {
  // For display only: replaced bytes are lost, so the result may no longer name the file.
  return utf8::lossy(p.native());
}

Error unsupported_error(std::string message) {
  return Error::usage(std::string(kUnsupported), std::move(message));
}

Error invalid_option_error(std::string message) {
  return Error::usage(std::string(kInvalidOption), std::move(message));
}

Error unknown_kind_error(const std::filesystem::path& path) {
  return unsupported_error("can't tell what kind of file " + display_path(path) + " is");
}

Error to_invalid_option_error(const Error& e) {
  return invalid_option_error(message_form(e));
}

Error command_file_error(const std::filesystem::path& path, const doc::DocError& e) {
  // The document error is flattened into text, so the chain has one element and its code is
  // invalidOption whatever kind e had.
  return invalid_option_error(display_path(path) + ": " + doc::display_doc_error(e));
}

Error project_file_error(const std::filesystem::path& path, const doc::DocError& e) {
  // A plain message has no kind, so this classifies as "internal".
  return Error::message(display_path(path) + ": " + doc::display_doc_error(e));
}

Error command_error(const std::filesystem::path& path, std::size_t index, const doc::DocError& e) {
  // index counts from 0 but the user sees counting from 1: index 0 reads "command 1".
  return Error::message(display_path(path) + ": command " + std::to_string(index + 1) + ": " +
                        doc::display_doc_error(e));
}

Error string_context_error(std::string_view name, const doc::DocError& e) {
  return Error::message(std::string(name) + ": " + doc::display_doc_error(e));
}

Error reading_error(const std::filesystem::path& path, std::error_code code) {
  return Error::io(code).with_context("reading " + display_path(path));
}

Error writing_error(const std::filesystem::path& path, std::error_code code) {
  return Error::io(code).with_context("writing " + display_path(path));
}

Error writing_stdout_error(std::error_code code) {
  return Error::io(code).with_context("writing standard output");
}

Error exists_error(const std::filesystem::path& path) {
  std::error_code ec;
  // The overload taking ec doesn't throw. If the query fails it returns false, and the error is
  // the "already exists" one.
  if (std::filesystem::is_directory(path, ec)) return folder_target_error(path);
  return Error::usage(std::string(kInvalidOption),
                      display_path(path) + " already exists; pass --overwrite to replace it");
}

Error folder_target_error(const std::filesystem::path& path) {
  return Error::usage(std::string(kInvalidOption),
                      display_path(path) + " is a folder, so no file can be written there");
}

}  // namespace corvantile::cli_error
