#pragma once

// A value kept on the heap, never changed once made, with the meaning of the
// value itself: comparisons compare the values, and copies share the one
// value (a copy costs a reference count, not the value). For a large record
// that is one alternative of a variant of small ones, so that every value of
// the variant doesn't take the large one's room, and so that a command and
// the copies of it that a history keeps hold its record once.

#include <memory>
#include <utility>

namespace corvantile {

template <typename T>
class Boxed {
 public:
  // Every default value shares one.
  Boxed() : value_(default_value()) {}
  Boxed(T value)
      : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)

  operator const T&() const { return *value_; }  // NOLINT(google-explicit-constructor)
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  bool operator==(const Boxed& other) const { return value_ == other.value_ || *value_ == *other.value_; }
  bool operator==(const T& other) const { return *value_ == other; }

 private:
  static const std::shared_ptr<const T>& default_value() {
    static const std::shared_ptr<const T> value = std::make_shared<const T>();
    return value;
  }
  std::shared_ptr<const T> value_;
};

}  // namespace corvantile
