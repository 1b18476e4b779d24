// The solid stack's guard with OpenCASCADE's exceptions told apart: what the
// crossing to OpenCASCADE keeps of a failure it catches.
#include "core/occt/occt_fault.h"

#include <gtest/gtest.h>

#include <Standard_ConstructionError.hxx>
#include <Standard_NullObject.hxx>
#include <functional>
#include <stdexcept>

namespace corvantile::occt_fault {
namespace {

using solid_error::Result;
using solid_error::SolidError;

// Each callable throws something different, and `guarded` must turn it into an error carrying the
// operation's name and the expected detail, letting nothing escape.
TEST(OcctFaultGuard, KeepsTheMessageOrTheTypeOfWhatWasThrown) {
  struct Case {
    const char* name;
    // The common `std::function` type lets different lambdas share one table. Each lambda spells
    // out its return type, because a body that only throws would otherwise deduce void.
    std::function<Result<int>()> call;
    const char* detail;
  };
  const Case cases[] = {
      {"a failure with a message",
       []() -> Result<int> { throw Standard_ConstructionError("gp_Dir() - zero norm"); },
       "gp_Dir() - zero norm"},
      {"a failure without one: its type", []() -> Result<int> { throw Standard_NullObject(); },
       "Standard_NullObject"},
      {"a standard exception", []() -> Result<int> { throw std::length_error("vector too long"); },
       "vector too long"},
      {"anything else", []() -> Result<int> { throw 3.5; }, "panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<int> r = solid_error::guarded<Describer>("export", c.call);
    // Stops the test here if a value came back, since the next line reads the error.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SolidError::fault("export", c.detail));
  }
  // Without a throw, `guarded_value` wraps the plain double in a `Result` unchanged.
  EXPECT_EQ(solid_error::guarded_value<Describer>("measure", [] { return 2.5; }), Result<double>(2.5));
}

}  // namespace
}  // namespace corvantile::occt_fault
