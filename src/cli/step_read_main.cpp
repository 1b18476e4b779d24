// corvantile-step-read: reads one STEP file for the main program, in a
// process of its own. Arguments: the STEP tolerance and the merge distance
// (as printed by "%a"); the file on standard input; the outcome on standard
// output as `step_read::write_step_result` puts it. Status 0 once the outcome
// went out whole, 2 for wrong arguments, 1 otherwise.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/step/step_read.h"

// The modelling library keeps caches for the life of the process; a
// sanitizer build must not count them as leaks and fail the read.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  using namespace corvantile;
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvantile-step-read STEP-TOLERANCE MERGE-DISTANCE < file.step\n");
    return 2;
  }
  char* end = nullptr;
  const double tolerance = std::strtod(argv[1], &end);
  if (*end != '\0') return 2;
  const double merge = std::strtod(argv[2], &end);
  if (*end != '\0') return 2;
  // The answer keeps a descriptor of its own; anything the library prints
  // goes to standard error.
  const int answer = ::dup(1);
  if (answer < 0 || ::dup2(2, 1) < 0) return 1;
  std::string bytes;
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  const auto result = step_read::read_step_mesh(bytes, tolerance, merge);
  std::string().swap(bytes);
  const bool sent = step_read::write_step_result(answer, result);
  // The main program waits for this process to end. Once the answer is out,
  // nothing is left to do but what the library printed: the teardown of its
  // caches and thread pool at a normal exit is skipped.
  std::fflush(nullptr);
  std::_Exit(sent ? 0 : 1);
}
