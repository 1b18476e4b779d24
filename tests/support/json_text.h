#pragma once

// JSON values of the tests, from text that must parse.

#include <gtest/gtest.h>

#include <string_view>

#include "core/util/json.h"

namespace corvantile::testing {

inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

}  // namespace corvantile::testing
