/*
 * Pins the exact text of an error's debug form, on one line and spread over several.
 */
#include "cli/usage_error.h"

#include <gtest/gtest.h>

namespace corvantile::usage_error {
namespace {

TEST(UsageError, DebugForms) {
  UsageError e{"invalidOption", "no input files; run `corvantile --help`"};
  EXPECT_EQ(debug_form(e),
            R"(UsageError { kind: "invalidOption", message: "no input files; run `corvantile --help`" })");
  EXPECT_EQ(debug_form_pretty(e),
            "UsageError {\n    kind: \"invalidOption\",\n    message: \"no input files; run `corvantile "
            "--help`\",\n}");
  UsageError quoted{"io", "a \"b\"\\c\nd\te\x01 \xC3\xA9"};
  EXPECT_EQ(debug_form(quoted), R"(UsageError { kind: "io", message: "a \"b\"\\c\nd\te\u{1} é" })");
}

}  // namespace
}  // namespace corvantile::usage_error
