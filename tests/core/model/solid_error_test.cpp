/*
 * Pins down how solid errors carry their stage and detail, and how guarded calls turn thrown
 * exceptions into errors. The first test builds errors through the factories and nests them with
 * within. The guard tests send small lambdas through guarded and guarded_value and compare the
 * Result that comes back with the one expected.
 */
#include "core/model/solid_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace corvantile::solid_error {
namespace {

TEST(SolidError, TextAndEnclosingStages) {
  // An empty stage leaves no prefix and no colon, so the text is the detail alone.
  const SolidError bare = SolidError::refused("", "no shell");
  EXPECT_EQ(bare.text(), "no shell");
  const SolidError inner = SolidError::failed("divide_faces 1", "no parameter for the wire's start");
  EXPECT_EQ(inner.text(), "divide_faces 1: no parameter for the wire's start");
  // Each within puts its stage in front, so the one applied last ends up outermost, while kind and
  // detail must survive the nesting.
  const SolidError outer = inner.within("shell pair").within("and");
  EXPECT_EQ(outer.stage, "and: shell pair: divide_faces 1");
  EXPECT_EQ(outer.kind, Kind::Failed);
  EXPECT_EQ(outer.detail, inner.detail);
  // A bare error takes the enclosing stage as its own.
  EXPECT_EQ(bare.within("fillet").text(), "fillet: no shell");
}

// Whatever leaves the guarded call comes back as a Fault at the guard's
// stage, keeping what was thrown; values and errors pass untouched.
TEST(SolidErrorGuard, ExceptionsBecomeFaultsThatKeepTheirMessage) {
  struct Case {
    const char* name;
    std::function<Result<int>()> call;
    Result<int> expected;
  };
  const Case cases[] = {
      {"a value", [] { return Result<int>(7); }, 7},
      {"an error", [] { return Result<int>(std::unexpected(SolidError::rejected("output shell", "open"))); },
       std::unexpected(SolidError::rejected("output shell", "open"))},
      {"a standard exception", []() -> Result<int> { throw std::out_of_range("index out of range"); },
       std::unexpected(SolidError::fault("boolean", "index out of range"))},
      {"an exception without a message", []() -> Result<int> { throw std::runtime_error(""); },
       std::unexpected(SolidError::fault("boolean", "panic"))},
      {"something that is no exception", []() -> Result<int> { throw 7; },
       std::unexpected(SolidError::fault("boolean", "panic"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A returned error keeps its own stage, "output shell", and gets no "boolean" in front; a
    // throw is what takes the guard's stage.
    EXPECT_EQ(guarded("boolean", c.call), c.expected);
  }
}

TEST(SolidErrorGuard, PlainValuesAndVoid) {
  EXPECT_EQ(guarded_value("check", [] { return true; }), Result<bool>(true));
  EXPECT_EQ(guarded_value("check", []() -> bool { throw std::logic_error("bad"); }),
            Result<bool>(std::unexpected(SolidError::fault("check", "bad"))));
  // The counter shows that a void call runs once; with nothing to return, success is a Result that
  // has a value.
  int calls = 0;
  EXPECT_TRUE(guarded_value("step", [&] { ++calls; }).has_value());
  EXPECT_EQ(calls, 1);
  const auto thrown = guarded_value("step", [] { throw 1; });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().text(), "step: panic");
}

}  // namespace
}  // namespace corvantile::solid_error
