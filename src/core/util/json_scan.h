#pragma once

// A cursor over JSON text, for readers that build their records straight
// from the text instead of from a value tree (json::parse builds one node
// per value, which costs many times the text). It takes exactly what
// json::parse takes: RFC 8259 text (no comments, no trailing commas),
// strings of well-formed UTF-8 without raw control characters and with
// escapes of whole code points (a surrogate pair or none). Its readers
// answer only whether the text holds what they read, never why not: a
// reader on top of it that finds anything it does not take leaves the text
// to json::parse and the value readers, which say what is wrong and where.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvantile::json_scan {

class Cursor {
 public:
  // `max_depth`: a container inside `max_depth` or more others is not taken
  // (json::parse's limit of the same name).
  Cursor(std::string_view text, std::size_t max_depth) : text_(text), pos_(0), max_depth_(max_depth) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

  // Skips white space; then the next byte, or '\0' at the end.
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Skips white space and `c` when `c` comes next.
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Only white space is left.
  bool at_end() { return peek() == '\0' && pos_ == text_.size(); }

  // A string: its bytes with the escapes resolved, into `out`.
  bool string(std::string& out);
  // A string without escapes, as it stands in the text.
  bool plain_string(std::string_view& out);
  // The literal `word` (true, false or null).
  bool literal(std::string_view word);
  // A number: its text.
  bool number(std::string_view& token);
  // Skips one value, checked whole; `depth`: the containers around it.
  // `elements`, when given, counts the elements of an array (or the members
  // of an object) that the value is.
  bool skip(std::size_t depth, std::size_t* elements = nullptr);
  // Skips one value of a text already checked by `skip`.
  void skip_checked();

  // The containers around a value that may not be exceeded.
  std::size_t max_depth() const { return max_depth_; }

 private:
  void skip_space() {
    const char* p = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    while (p < end) {
      const char c = *p;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++p;
      // Indentation comes in runs: eight spaces at a time.
      if (c == ' ')
        while (end - p >= 8 && std::memcmp(p, "        ", 8) == 0) p += 8;
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t max_depth_;
};

// The number a token of Cursor::number stands for, as json::parse and the
// value readers take it: any number as the nearest double (none when it is
// beyond a double's range); a non-negative integer that fits 64 bits.
bool to_double(std::string_view token, double& out);
bool to_u64(std::string_view token, std::uint64_t& out);

}  // namespace corvantile::json_scan
