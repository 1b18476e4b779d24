/*
 * Pins the exact wording and placement of the errors given when options are read from JSON. Single
 * values are described, then read as numbers or variants, and each refusal is compared as a whole
 * string, so any rewording shows up here. The second half builds a small nested record reader and
 * follows an error outwards, each enclosing reader adding its key or index to the place. The same
 * reader then feeds KeyTrace, which collects keys that matched no field without turning the read
 * into a failure.
 */
#include "core/options/value_read.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace corvantile::value_read {
namespace {

Json parse(std::string_view text) {
  return Json::parse(text);
}

// The spelling of a number decides its kind: `-0` is an integer and loses its sign, while `-0.0`
// is a float and keeps it. In the same way `5.0` stays a float although its value is whole.
TEST(ValueRead, DescribesEveryKindOfValue) {
  struct Case {
    Json value;
    const char* found;
  };
  const Case cases[] = {
      {parse("null"), "null"},
      {parse("true"), "boolean `true`"},
      {parse("false"), "boolean `false`"},
      {parse("0"), "integer `0`"},
      {parse("-0"), "integer `0`"},
      {parse("-17"), "integer `-17`"},
      {parse("18446744073709551615"), "integer `18446744073709551615`"},
      {parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      // Integers beyond 64 bits are held as floats.
      {parse("18446744073709551616"), "floating point `1.8446744073709552e19`"},
      {parse("5.0"), "floating point `5.0`"},
      {parse("128.5"), "floating point `128.5`"},
      {parse("0.1"), "floating point `0.1`"},
      {parse("-0.0"), "floating point `-0.0`"},
      {parse("1e300"), "floating point `1e300`"},
      {parse("1.5e-7"), "floating point `1.5e-7`"},
      {parse("\"\""), "string \"\""},
      {parse(R"("a\"b\\c")"), R"(string "a\"b\\c")"},
      {parse(R"("line\nnext\ttab\rret")"), R"(string "line\nnext\ttab\rret")"},
      {parse(R"("\u0000\u0001\u001b\u007f\u0085")"), R"(string "\0\u{1}\u{1b}\u{7f}\u{85}")"},
      {parse(R"("Straße №5 ✓")"), "string \"Straße №5 ✓\""},
      {parse("[]"), "sequence"},
      {parse("[1, 2]"), "sequence"},
      {parse("{}"), "map"},
      {parse(R"({"a": 1})"), "map"},
      // Trees built in code may hold what no text gives.
      {Json(std::string("bad\xff")), "string \"bad\xEF\xBF\xBD\""},
      {Json(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {Json(std::int64_t{7}), "integer `7`"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.value), c.found) << c.value.dump();
}

// The wording changes with the count: one name stands alone, two are joined by "or", and three
// take the "one of" form with commas.
TEST(ValueRead, NameListsJoinByCount) {
  const std::array<std::string_view, 1> one{"a"};
  const std::array<std::string_view, 2> two{"mm", "in"};
  const std::array<std::string_view, 3> three{"x", "y", "z"};
  EXPECT_EQ(name_list(one), "`a`");
  EXPECT_EQ(name_list(two), "`mm` or `in`");
  EXPECT_EQ(name_list(three), "one of `x`, `y`, `z`");
}

// Only the buffered wording gives the limit, so only there does the noun have to agree with it: 8
// elements, but 1 element.
TEST(ValueRead, OverLongMessageDependsOnMode) {
  EXPECT_EQ(too_long(9, 8, Mode::Direct).message, "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(too_long(9, 8, Mode::Buffered).message, "invalid length 9, expected 8 elements in sequence");
  EXPECT_EQ(too_long(2, 1, Mode::Buffered).message, "invalid length 2, expected 1 element in sequence");
}

// An integer of the wrong sign or size is an invalid value, anything else an invalid type, so
// `2.0` is refused by type although it is whole. 4294967295 is the last u32; one more is refused
// there but still accepted as u64.
TEST(ValueRead, IntegerReadersKeepTheirRanges) {
  struct Case {
    Json value;
    const char* u32;  // message, or nullptr when accepted
    const char* u64;
  };
  const Case cases[] = {
      {parse("0"), nullptr, nullptr},
      {parse("4294967295"), nullptr, nullptr},
      {parse("4294967296"), "invalid value: integer `4294967296`, expected u32", nullptr},
      {parse("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected u32", nullptr},
      {parse("-1"), "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64"},
      {parse("2.0"), "invalid type: floating point `2.0`, expected u32",
       "invalid type: floating point `2.0`, expected u64"},
      {parse("\"2\""), "invalid type: string \"2\", expected u32",
       "invalid type: string \"2\", expected u64"},
      {parse("null"), "invalid type: null, expected u32", "invalid type: null, expected u64"},
      {Json(std::int64_t{12}), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto a = read_u32(c.value);
    auto b = read_u64(c.value);
    // The ASSERT leaves the test if the read succeeded, so error() is reached only on a result
    // that holds one.
    if (c.u32) {
      ASSERT_FALSE(a) << c.value.dump();
      EXPECT_EQ(a.error().message, c.u32);
    } else {
      ASSERT_TRUE(a) << c.value.dump();
      EXPECT_EQ(*a, c.value.get<std::uint64_t>());
    }
    if (c.u64) {
      ASSERT_FALSE(b) << c.value.dump();
      EXPECT_EQ(b.error().message, c.u64);
    } else {
      ASSERT_TRUE(b) << c.value.dump();
    }
  }
}

TEST(ValueRead, FloatReaderConvertsIntegersAndRefusesTheRest) {
  EXPECT_EQ(read_f64(parse("2")).value(), 2.0);
  EXPECT_EQ(read_f64(parse("-3")).value(), -3.0);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so the conversion rounds up to 2^64
  // and is still accepted.
  EXPECT_EQ(read_f64(parse("18446744073709551615")).value(), 18446744073709551616.0);
  EXPECT_EQ(read_f64(parse("0.25")).value(), 0.25);
  EXPECT_EQ(read_f64(parse("null")).error().message, "invalid type: null, expected f64");
  EXPECT_EQ(read_f64(parse("\"2\"")).error().message, "invalid type: string \"2\", expected f64");
  EXPECT_EQ(read_f64(parse("true")).error().message, "invalid type: boolean `true`, expected f64");
}

// A variant is a bare name or a map with one key whose value is a unit. The modes differ in a
// single row: an empty map passes as a unit when buffered but not when direct, while an empty
// sequence fails in both.
TEST(ValueRead, VariantFormsInBothModes) {
  const std::array<std::string_view, 3> names{"x", "y", "z"};
  struct Case {
    const char* json;
    const char* direct;    // "=N" for accepted with position N, else the message
    const char* buffered;  // nullptr: as in direct mode
  };
  const Case cases[] = {
      {R"("y")", "=1", nullptr},
      {R"({"z": null})", "=2", nullptr},
      {R"({"y": {}})", "invalid type: map, expected unit", "=1"},
      {R"({"y": []})", "invalid type: sequence, expected unit", nullptr},
      {R"({"y": 1})", "invalid type: integer `1`, expected unit", nullptr},
      {R"({"y": {"a": null}})", "invalid type: map, expected unit", nullptr},
      {R"({"w": 1})", "unknown variant `w`, expected one of `x`, `y`, `z`", nullptr},
      {R"({})", "invalid value: map, expected map with a single key", nullptr},
      {R"({"x": null, "y": null})", "invalid value: map, expected map with a single key", nullptr},
      {R"("Y")", "unknown variant `Y`, expected one of `x`, `y`, `z`", nullptr},
      {R"("")", "unknown variant ``, expected one of `x`, `y`, `z`", nullptr},
      {R"(0)", "invalid type: integer `0`, expected string or map", nullptr},
      {R"(null)", "invalid type: null, expected string or map", nullptr},
      {R"(["y"])", "invalid type: sequence, expected string or map", nullptr},
  };
  for (const Case& c : cases) {
    const Json v = parse(c.json);
    for (Mode mode : {Mode::Direct, Mode::Buffered}) {
      // Rows without a buffered text must behave alike in both modes, so the direct expectation is
      // used twice.
      const char* want = (mode == Mode::Buffered && c.buffered) ? c.buffered : c.direct;
      auto r = read_variant(v, mode, names);
      if (want[0] == '=') {
        ASSERT_TRUE(r) << c.json << " mode " << int(mode) << ": " << r.error().message;
        // The position is one digit after the equals sign: "=2" gives '2' - '0' = 2, the index of
        // `z`. A list of more than ten names would need another notation.
        EXPECT_EQ(*r, static_cast<std::size_t>(want[1] - '0')) << c.json;
      } else {
        ASSERT_FALSE(r) << c.json << " mode " << int(mode);
        EXPECT_EQ(r.error().message, want) << c.json << " mode " << int(mode);
      }
    }
  }
}

}  // namespace
}  // namespace corvantile::value_read

namespace corvantile::value_read {
namespace {

// A record of two keys, the second a list of records of one key: the
// readers put the member's key or position in front of an error's place.
ReadResult<void> read_outer(const Json& v) {
  // Static storage lets the lambdas below use kInner without capturing it.
  static constexpr std::array<std::string_view, 2> kOuter{"depth", "parts"};
  static constexpr std::array<std::string_view, 1> kInner{"size"};
  return read_record(
      v, Mode::Direct, "struct Outer", kOuter, [](std::size_t i, const Json& e) -> ReadResult<void> {
        // The index is the field's position in kOuter, so 0 is `depth` and the other case is
        // `parts`. Reordering the names means changing this test too.
        if (i == 0) {
          auto d = read_f64(e);
          if (!d) return std::unexpected(std::move(d.error()));
          return {};
        }
        // The element type is a mere placeholder: each good part yields 0, and only the errors of
        // the list matter here.
        auto parts = read_list(e, [](const Json& part) -> ReadResult<int> {
          ReadResult<void> r = read_record(part, Mode::Direct, "struct Inner", kInner,
                                           [](std::size_t, const Json& size) -> ReadResult<void> {
                                             auto d = read_f64(size);
                                             if (!d) return std::unexpected(std::move(d.error()));
                                             return {};
                                           });
          if (!r) return std::unexpected(std::move(r.error()));
          return 0;
        });
        if (!parts) return std::unexpected(std::move(parts.error()));
        return {};
      });
}

// For the second row the place grows from the inside out: `size`, then index 1, then `parts`,
// giving `parts[1].size`. The third row gives records as sequences, matched by position: 1 is the
// depth and the list is the parts. Its empty map passes, as a missing key is no error, and 5 fails
// at `parts[1]`. A failure of the outermost value has no place, so its message stands alone.
TEST(ValueRead, ErrorsArePlacedAtTheirMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"depth": "4"})", "`depth`: invalid type: string \"4\", expected f64"},
      {R"({"parts": [{"size": 1}, {"size": null}]})", "`parts[1].size`: invalid type: null, expected f64"},
      {R"([1, [{}, 5]])", "`parts[1]`: invalid type: integer `5`, expected struct Inner"},
      {R"(7)", "invalid type: integer `7`, expected struct Outer"},
  };
  for (const auto& [json, text] : cases) {
    ReadResult<void> r = read_outer(parse(json));
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(located(r.error()), text) << json;
  }
  // Wrapping goes inside out: index 2 first, then the key in front of it.
  EXPECT_EQ(within(within(ReadError{"m"}, 2), "list").at, "list[2]");
}

TEST(ValueRead, ATraceTakesTheKeysNoFieldTookWithWhereTheyStood) {
  using Skipped = KeyTrace::Skipped;
  // Three keys match no field: `deep` in the outer record, `sise` and `sizes` in the parts.
  const Json v = parse(R"({"parts": [{"sise": 1}, {"size": 2, "sizes": 3}], "deep": 1, "depth": 2})");
  // No trace: nothing is kept, and reading is the same.
  EXPECT_TRUE(read_outer(v));
  // Declared before the inner trace so that it is still alive, and active again, once that one has
  // gone.
  KeyTrace outer;
  {
    KeyTrace trace;  // the innermost trace is the active one
    EXPECT_TRUE(read_outer(v));
    // Each entry holds the place of the record, the key as written, and the names that record
    // accepts. The outer record's own key is expected first, although `parts` precedes it in the
    // text.
    EXPECT_EQ(trace.take(), (std::vector<Skipped>{{"", "deep", {"depth", "parts"}},
                                                  {"parts[0]", "sise", {"size"}},
                                                  {"parts[1]", "sizes", {"size"}}}));
    // Taking empties the trace, so a second call reports nothing twice.
    EXPECT_TRUE(trace.take().empty());
  }
  // What was read under the inner trace went to that one alone; the next read, after its scope has
  // closed, lands here.
  EXPECT_TRUE(outer.take().empty());
  EXPECT_TRUE(read_outer(parse(R"({"dept": 1})")));
  EXPECT_EQ(outer.take(), (std::vector<Skipped>{{"", "dept", {"depth", "parts"}}}));
}

}  // namespace
}  // namespace corvantile::value_read
