/*
 * Walks JSON text in place with one moving position; the checked readers pass over white space,
 * take a token or a whole value, and answer true or false. A failed read leaves the position where
 * it stopped, so trying another reader needs a seek back first. Number tokens stay views into the
 * text until the conversions at the end turn them into values. The unchecked skip relies on the
 * checked one having accepted the same value.
 */
#include "core/util/json_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/util/utf8.h"

namespace corvantile::json_scan {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p` (end checked by the caller).
int hex4(const char* p) {
  // A valid result lies in 0 to 0xFFFF, so -1 can stand for a bad digit.
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// An escape also gives false, with the cursor already past the opening quote. On success `out`
// points into the text and lives only as long as it.
bool Cursor::plain_string(std::string_view& out) {
  if (!eat('"')) return false;
  const std::size_t start = pos_;
  bool ascii = true;
  while (pos_ < text_.size()) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and fail them as
    // control characters.
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return ascii || utf8::is_valid(out);
    }
    if (c < 0x20 || c == '\\') return false;
    if (c >= 0x80) ascii = false;
    ++pos_;
  }
  return false;
}

bool Cursor::string(std::string& out) {
  out.clear();
  if (!eat('"')) return false;
  std::size_t run = pos_;  // the start of the bytes not yet copied
  bool ascii = true;
  // Copies the bytes since the last escape in one go. Each run must be valid UTF-8 by itself, so a
  // multibyte character cut in two by an escape is refused.
  const auto flush = [&](std::size_t to) {
    const std::string_view bytes = text_.substr(run, to - run);
    if (!ascii && !utf8::is_valid(bytes)) return false;
    out.append(bytes);
    ascii = true;
    return true;
  };
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!flush(pos_)) return false;
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) ascii = false;
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (!flush(pos_)) return false;
    if (pos_ + 1 >= text_.size()) return false;
    const char e = text_[pos_ + 1];
    pos_ += 2;
    // The escapes of one letter, and what they stand for.
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kLetters.find(e); k != std::string_view::npos) {
      out.push_back(kMeanings[k]);
      run = pos_;
      continue;
    }
    // \uXXXX, a surrogate pair as two.
    if (e != 'u' || text_.size() - pos_ < 4) return false;
    const int unit = hex4(text_.data() + pos_);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;  // a low surrogate alone
    pos_ += 4;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.size() - pos_ < 6 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
      const int low = hex4(text_.data() + pos_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      pos_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
    }
    utf8::append(out, cp);
    run = pos_;
  }
  return false;
}

bool Cursor::literal(std::string_view word) {
  skip_space();
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// Stops where the grammar ends without looking at the next byte: "01" yields "0" and leaves the
// "1" for the caller's next read to refuse.
bool Cursor::number(std::string_view& token) {
  skip_space();
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  const auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (pos_ < n && text_[pos_] == '-') ++pos_;
  if (pos_ < n && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return false;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return false;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  token = text_.substr(start, pos_ - start);
  return true;
}

// Keeps its own stack instead of recursing, so deep nesting costs heap, not call stack. With a
// limit of 128 and `depth` 0, the 129th nested bracket is refused.
bool Cursor::skip(std::size_t depth, std::size_t* elements) {
  // The containers open around the cursor, beyond `depth`: '}' or ']' each.
  std::vector<char> open;
  std::string scratch;
  for (;;) {
    // A value.
    if (elements != nullptr && open.size() == 1) ++*elements;
    switch (peek()) {
      case '{':
      case '[': {
        if (depth + open.size() >= max_depth_) return false;
        const char c = text_[pos_++];
        open.push_back(c == '{' ? '}' : ']');
        // Only here may a container close without a value before it; after a comma the loop
        // demands another, which refuses trailing commas.
        if (eat(open.back())) {
          open.pop_back();
          break;
        }
        if (c == '{' && (!string(scratch) || !eat(':'))) return false;
        continue;
      }
      case '"':
        if (!string(scratch)) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default: {
        std::string_view token;
        if (!number(token)) return false;
        break;
      }
    }
    // What follows the value: the end of its containers, or a comma and the
    // next member or element.
    for (;;) {
      // One value can end several containers, as in [[1]], so closing repeats until a comma or the
      // outermost end.
      if (open.empty()) return true;
      if (eat(open.back())) {
        open.pop_back();
        continue;
      }
      if (!eat(',')) return false;
      if (open.back() == '}' && (!string(scratch) || !eat(':'))) return false;
      break;
    }
  }
}

// Must start at a value. Brackets are counted without matching their kinds, and a lone scalar ends
// after one round because `open` is still 0.
void Cursor::skip_checked() {
  std::size_t open = 0;
  const std::size_t n = text_.size();
  do {
    skip_space();
    if (pos_ >= n) return;
    const char c = text_[pos_++];
    if (c == '"') {
      while (pos_ < n && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
      // Steps over the closing quote; the bound matters because an escape advances two bytes and
      // could pass the end.
      pos_ = std::min(pos_ + 1, n);
    } else if (c == '{' || c == '[') {
      ++open;
    } else if (c == '}' || c == ']') {
      --open;
    } else if (c != ',' && c != ':') {
      // A number or a literal: up to the byte that ends it.
      while (pos_ < n && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
             text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r' && text_[pos_] != '\t')
        ++pos_;
    }
  } while (open > 0);
}

bool to_double(std::string_view token, double& out) {
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size() && std::isfinite(out);
}

// The whole token must be used up, so "1.5" and "1e3" fail, as do "-0" and 18446744073709551616,
// one past the largest value.
bool to_u64(std::string_view token, std::uint64_t& out) {
  if (token.empty() || !is_digit(token.front())) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && end == token.data() + token.size();
}

}  // namespace corvantile::json_scan
