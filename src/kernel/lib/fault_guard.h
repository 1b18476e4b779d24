#pragma once

#include <exception>
#include <string>
#include <utility>

#include "kernel/brep.h"

// The guard around an exact engine's call: an exception raised inside the
// engine comes back as the error "{label}: {message}" ("{label}: panic"
// without a message) instead of leaving the operation.
namespace corvantile::lib {

template <typename F>
brep::Result<brep::Solid> fault_guarded(const char* label, F&& call) {
  std::string fault;
  try {
    return std::forward<F>(call)();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
  }
  if (fault.empty()) fault = "panic";
  return std::unexpected(std::string(label) + ": " + fault);
}

}  // namespace corvantile::lib
