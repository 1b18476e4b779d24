// Capturing the current thread's stack as text for the exception event:
// function names only (resolved through the dynamic symbol table and
// demangled); a frame without a symbol is left out rather than shown as a
// module path and offset.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/telemetry.h"

namespace corvantile::telemetry {

std::string capture_stack_text() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::string text;
  int index = 0;
  // Frame 0 is this function itself.
  for (int i = 1; i < n; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0 || info.dli_sname == nullptr) continue;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    const char* name = status == 0 && demangled ? demangled.get() : info.dli_sname;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%4d: ", index++);
    text += prefix;
    text += name;
    text += '\n';
  }
  return text;
}

}  // namespace corvantile::telemetry
