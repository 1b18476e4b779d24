#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace corvantile::brep_core {

// Next serial number of a shared cell; identity of every handle.
std::uint64_t next_serial();

// One shared value with its own lock and a serial number. Reads and writes
// copy under the lock; identity is the serial, never the address.
template <class T>
class Cell {
 public:
  explicit Cell(T value) : serial_(next_serial()), value_(std::move(value)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  std::uint64_t serial() const { return serial_; }
  T read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void write(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Calls f with the value under the lock, without copying it.
  template <class F>
  auto inspect(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const T&>(value_));
  }

 private:
  std::uint64_t serial_;
  mutable std::mutex mutex_;
  T value_;
};

// A shared handle to a cell (named so as not to meet OpenCASCADE's Handle macro). Two handles are the same
// entity when their serials agree.
template <class T>
class Shared {
 public:
  Shared() = default;
  static Shared make(T value) { return Shared(std::make_shared<Cell<T>>(std::move(value))); }

  explicit operator bool() const { return cell_ != nullptr; }
  std::uint64_t id() const { return cell_ ? cell_->serial() : 0; }
  T read() const { return cell_->read(); }
  void write(T value) const { cell_->write(std::move(value)); }
  template <class F>
  auto inspect(F&& f) const {
    return cell_->inspect(std::forward<F>(f));
  }

  // Serials are given out once each, from 1 up, and a handle keeps its
  // cell alive: two handles hold the same serial exactly when they hold the
  // same cell (or none), which is told without reading either.
  friend bool operator==(const Shared& a, const Shared& b) { return a.cell_ == b.cell_; }

 private:
  explicit Shared(std::shared_ptr<Cell<T>> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<Cell<T>> cell_;
};

}  // namespace corvantile::brep_core
