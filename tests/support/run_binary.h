#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvantile::testing {

// How to run a program as a child process. The child starts from a small,
// fixed environment (PATH, LANG=C.UTF-8, HOME and CORVANTILE_CONFIG_DIR inside
// the working folder, CI removed); `env` then sets (a value) or removes
// (std::nullopt) variables on top of that.
struct RunOptions {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;  // empty: the current folder
  std::string stdin_data;     // written to the child's standard input, then closed
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

struct RunResult {
  int status = -1;      // exit status when the child exited normally
  int term_signal = 0;  // the signal that ended the child, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A running child whose output is collected until it ends.
class Child {
 public:
  Child(const std::string& program, const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Sends a signal to the child.
  void signal(int sig);
  // Collects output until at least `text` appeared on standard error or the
  // wait ran out; returns whether it appeared.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit);
  // Collects output until the child ends (or the timeout kills it).
  RunResult wait();
  // What the child wrote to standard error so far.
  const std::string& err_so_far() const { return result_.err; }
  int pid() const { return pid_; }

 private:
  bool pump(int timeout_ms);
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::string stdin_data_;
  std::size_t stdin_written_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  RunResult result_;
  bool done_ = false;
};

// Runs a program to its end.
RunResult run_program(const std::string& program, const RunOptions& options);

// Runs the built corvantile binary.
RunResult run_corvantile(const RunOptions& options);
RunResult run_corvantile(std::vector<std::string> args, std::filesystem::path cwd = {});

// Path of the built binary.
std::string corvantile_binary();
// Path of the same program built to send its usage events to a local test
// server (CORVANTILE_TEST_ANALYTICS_URL, CORVANTILE_TEST_ANALYTICS_CA).
std::string telemetry_test_binary();

// Runs a Python 3 snippet with Debian's interpreter (which has the python3-*
// packages); arguments follow the script in sys.argv[1:].
RunResult run_python(const std::string& script, std::vector<std::string> args = {},
                     std::filesystem::path cwd = {});

}  // namespace corvantile::testing
