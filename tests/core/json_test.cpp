/*
 * Pins down how JSON is parsed and written: the exact text of both layouts, the kind a number
 * keeps, string escaping, and what the parser refuses and where it says the fault lies. Values are
 * mostly parsed or built, written out and compared byte for byte, so a change in formatting shows
 * up here at once. Parse errors are largely matched by a fragment that carries the position.
 */
#include "core/util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corvantile::json {
namespace {

TEST(Json, CompactAndPrettyLayouts) {
  auto v = parse(R"({"b":[1,2.5,{}],"a":{"z":null,"y":[]},"\u00fc":true})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(write(*v), "{\"a\":{\"y\":[],\"z\":null},\"b\":[1,2.5,{}],\"\xC3\xBC\":true}");
  EXPECT_EQ(write(*v, Layout::Pretty),
            "{\n"
            "  \"a\": {\n"
            "    \"y\": [],\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {}\n"
            "  ],\n"
            "  \"\xC3\xBC\": true\n"
            "}");
  EXPECT_EQ(write(Value::object(), Layout::Pretty), "{}");
}

TEST(Json, NumbersKeepTheirKindAndFloatForm) {
  // 1.0 and -0.0 keep their fraction so that they read back as floats, while NaN and infinity have
  // no JSON form and become null. 18446744073709551615 is the largest unsigned 64-bit value.
  Value v = Value::array({1u, -1, 1.0, 0.1 + 0.2, 1e16, 1.25e-7, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 18446744073709551615ull, -0.0});
  EXPECT_EQ(write(v), "[1,-1,1.0,0.30000000000000004,1e+16,1.25e-7,null,null,18446744073709551615,-0.0]");
  // A fraction or an exponent makes a number a float even when its value is whole, as in 3.0 and
  // 1e3. The last number is one beyond the unsigned 64-bit range, so it falls back to a float
  // instead of failing.
  auto parsed = parse("[3.0, 1e3, 5, -5, 18446744073709551616]");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_float());
  EXPECT_TRUE((*parsed)[1].is_number_float());
  EXPECT_TRUE((*parsed)[2].is_number_unsigned());
  EXPECT_TRUE((*parsed)[3].is_number_integer() && !(*parsed)[3].is_number_unsigned());
  EXPECT_TRUE((*parsed)[4].is_number_float());
}

TEST(Json, StringEscapes) {
  std::string s = "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xE2\x82\xAC";
  std::string out;
  write_string(s, out);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f \xE2\x82\xAC\"");
  std::string broken;
  // The literal is split because "\xFFb" would take the "b" as another hex digit. The invalid byte
  // is replaced by U+FFFD, which is EF BF BD in UTF-8.
  write_string(
      "a\xFF"
      "b",
      broken);
  EXPECT_EQ(broken,
            "\"a\xEF\xBF\xBD"
            "b\"");
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<std::string>(), s);
}

TEST(Json, ParseRulesAndErrors) {
  auto dup = parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(dup);
  // For a repeated key the later value wins.
  EXPECT_EQ((*dup)["k"], 2);

  EXPECT_FALSE(parse("\xEF\xBB\xBF{}"));
  EXPECT_TRUE(parse("\xEF\xBB\xBF{}", {.max_depth = 128, .allow_bom = true}));
  EXPECT_TRUE(parse("  {} \n"));

  struct Bad {
    std::string text;
    std::string error_contains;
  };
  // Positions count from 1, so the stray "x" in "{} x" is at column 4. With 129 brackets the error
  // points at the 129th, the first to go past the depth limit of 128.
  const Bad cases[] = {
      {"", "line 1 column 1"},
      {"{} x", "line 1 column 4"},
      {"{\n  \"a\": ,\n}", "line 2 column"},
      {"[\"\xFF\"]", "UTF-8"},
      {"[1,]", "line 1"},
      {"NaN", "line 1"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Bad& b : cases) {
    auto r = parse(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.error_contains), std::string::npos) << r.error();
  }
  // Exactly 128 levels still parse, which fixes the limit from the other side.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
}

}  // namespace
}  // namespace corvantile::json

namespace corvantile::json {
namespace {

TEST(Json, MinusZeroIsAFloatAndDepthComesFirst) {
  auto v = parse("[-0, 0, -1, {\"a\": [-0]}]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_float());
  // The sign bit has to be tested directly, as -0.0 compares equal to 0.0. An integer could not
  // hold that sign, which is why "-0" must become a float.
  EXPECT_TRUE(std::signbit((*v)[0].get<double>()));
  EXPECT_TRUE((*v)[1].is_number_unsigned());
  EXPECT_EQ((*v)[2].get<std::int64_t>(), -1);
  EXPECT_TRUE((*v)[3]["a"][0].is_number_float());
  // Nesting too deep is found before a fault that follows it.
  EXPECT_EQ(parse(std::string(200, '[') + "x").error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_NE(parse("[1,").error().find("unexpected end of input"), std::string::npos);
}

}  // namespace
}  // namespace corvantile::json
