#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The one error record of the solid stack (the mesh-boolean kernel, the B-rep
// kernel and its adapter, the exact engines and the operations on bodies),
// and the one guard that turns an exception of an outside library into it.
// Every failure says what kind it is, at which stage it happened and why; it
// becomes text only where a message is printed or compared.
namespace corvantile::solid_error {

enum class Kind : std::uint8_t {
  Refused,   // an input the operation does not take (an open mesh, a solid without shells)
  Failed,    // a stage found no answer for inputs it takes
  Rejected,  // a result failed the check made on it
  Fault,     // an exception of an outside library, caught at the crossing
};

struct SolidError {
  Kind kind = Kind::Failed;
  // Where: the operation or stage, outermost first ("and: divide_faces 1",
  // "boolean: corefine"); empty where the detail says it all.
  std::string stage;
  // Why, in a phrase ("the mesh has open edges", an exception's message).
  std::string detail;

  static SolidError refused(std::string stage, std::string detail) {
    return {Kind::Refused, std::move(stage), std::move(detail)};
  }
  static SolidError failed(std::string stage, std::string detail) {
    return {Kind::Failed, std::move(stage), std::move(detail)};
  }
  static SolidError rejected(std::string stage, std::string detail) {
    return {Kind::Rejected, std::move(stage), std::move(detail)};
  }
  static SolidError fault(std::string stage, std::string detail) {
    return {Kind::Fault, std::move(stage), std::move(detail)};
  }

  // The same error seen from an enclosing stage: its stage prefixed with
  // "{outer}: ".
  [[nodiscard]] SolidError within(std::string_view outer) const&;
  [[nodiscard]] SolidError within(std::string_view outer) &&;

  // "{stage}: {detail}", or the detail alone when there is no stage.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const SolidError&, const SolidError&) = default;
};

// Writes `text()` (for test messages and traces).
std::ostream& operator<<(std::ostream& out, const SolidError& error);

template <class T>
using Result = std::expected<T, SolidError>;

// The text of the exception being handled; call it only inside a catch
// block. A std::exception gives its what(), anything else (or an empty
// message) "panic". Inline, so that plug-ins that link no library of ours
// describe what they catch alike.
inline std::string caught_text() {
  std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  return text.empty() ? std::string("panic") : text;
}

// What a guard makes of an exception: `caught_text`. An adapter whose library
// throws types of its own passes a describer that knows them (see
// core/occt/occt_fault.h); it is called inside the catch block.
struct StandardDescriber {
  static std::string text() { return caught_text(); }
};

// Runs `f`, which returns a Result (or an expected of another value with a
// SolidError), and turns any exception leaving it into a Fault error at
// `stage` whose detail is the describer's text. Nothing thrown passes.
template <class Describer = StandardDescriber, class F>
auto guarded(std::string_view stage, F&& f) -> decltype(std::forward<F>(f)()) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return std::unexpected(SolidError::fault(std::string(stage), Describer::text()));
  }
}

// The same for `f` returning a plain value: the value, or the Fault error.
template <class Describer = StandardDescriber, class F>
auto guarded_value(std::string_view stage, F&& f) -> Result<decltype(std::forward<F>(f)())> {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<F>(f)())>) {
      std::forward<F>(f)();
      return {};
    } else {
      return std::forward<F>(f)();
    }
  } catch (...) {
    return std::unexpected(SolidError::fault(std::string(stage), Describer::text()));
  }
}

}  // namespace corvantile::solid_error
