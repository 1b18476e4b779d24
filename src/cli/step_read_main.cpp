// corvantile-step-read: reads one STEP file for the main program, in a
// process of its own. On standard input, a line of the STEP tolerance and
// the merge distance (as printed by "%a", a space between), then the file;
// the outcome on standard output as `step_read::write_step_result` puts it.
// The main program may start it before it has the file: with nothing on
// standard input, it ends with status 0 and says nothing. Status 0 once the
// outcome went out whole, 2 for arguments or a wrong first line, 1
// otherwise.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/step/step_read.h"

// The modelling library keeps caches for the life of the process; a
// sanitizer build must not count them as leaks and fail the read.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvantile-step-read < (a line \"STEP-TOLERANCE MERGE-DISTANCE\", then the file)\n");
  return 2;
}

}  // namespace

int main(int argc, char**) {
  using namespace corvantile;
  if (argc != 1) return usage();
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
  if (bytes.empty()) return 0;
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string::npos) return usage();
  bytes[line_end] = '\0';
  char* end = nullptr;
  const double tolerance = std::strtod(bytes.c_str(), &end);
  if (*end != ' ') return usage();
  const double merge = std::strtod(end + 1, &end);
  if (*end != '\0') return usage();
  const auto result =
      step_read::read_step_mesh(std::string_view(bytes).substr(line_end + 1), tolerance, merge);
  std::string().swap(bytes);
  const bool sent = step_read::write_step_result(answer, result);
  // The main program waits for this process to end before it ends itself.
  // Once the answer is out,
  // nothing is left to do but what the library printed: the teardown of its
  // caches and thread pool at a normal exit is skipped.
  std::fflush(nullptr);
  std::_Exit(sent ? 0 : 1);
}
