// The main of every test executable: GoogleTest's, with its shards dealt out
// by what each test costs instead of by position.
//
// ctest runs each executable as several entries, each given
// GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX. GoogleTest alone would hand
// test i to shard i mod n, so a shard could collect several of the slowest
// tests while others finish in a second. Here every shard process lists the
// same tests, looks up each one's cost in tests/test_costs.txt (measured
// seconds; unlisted tests cost the default line's), deals them out the same
// way (the dearest first, each to the shard with the least so far) and runs
// its own share, by setting GoogleTest's filter. Every test runs in exactly
// one shard. A filter given on the command line still applies within it.
//
// CORVANTILE_TEST_COSTS_CHECK=1 checks the cost list instead of running: each
// of its lines for this executable must name at least one of its tests.
// CORVANTILE_TEST_CPU_LOG=FILE appends a line in the list's form for every
// test run, with the processor time it took (its threads' and the child
// processes' it waited for): the measure the list is made from.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_shards.h"

namespace {

std::string program_name(const char* argv0) {
  std::string name(argv0 != nullptr ? argv0 : "");
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<std::string> all_tests() {
  std::vector<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      names.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
  }
  return names;
}

// A shard count and index from GoogleTest's variables, removed from the
// environment so that GoogleTest does not deal the tests out again.
bool take_shard(int& count, int& index) {
  const char* total = std::getenv("GTEST_TOTAL_SHARDS");
  const char* at = std::getenv("GTEST_SHARD_INDEX");
  if (total == nullptr || at == nullptr) return false;
  count = std::atoi(total);
  index = std::atoi(at);
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
  return count > 0 && index >= 0 && index < count;
}

double cpu_seconds() {
  double total = 0.0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    for (const timeval& t : {u.ru_utime, u.ru_stime})
      total += static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  }
  return total;
}

class CpuLog : public ::testing::EmptyTestEventListener {
 public:
  CpuLog(std::string file, std::string program) : file_(std::move(file)), program_(std::move(program)) {}

  void OnTestStart(const ::testing::TestInfo&) override { start_ = cpu_seconds(); }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "%s %.2f %s.%s\n", program_.c_str(),
                                cpu_seconds() - start_, info.test_suite_name(), info.name());
    // One write of the whole line: shards running at once append whole lines.
    if (std::FILE* f = std::fopen(file_.c_str(), "a")) {
      std::setvbuf(f, nullptr, _IOFBF, sizeof line);
      std::fwrite(line, 1, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)), f);
      std::fclose(f);
    }
  }

 private:
  std::string file_;
  std::string program_;
  double start_ = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace shards = corvantile::testing::shards;
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);

  std::ifstream in(CORVANTILE_TEST_COSTS);
  std::stringstream text;
  text << in.rdbuf();
  const shards::CostList costs = shards::parse_costs(text.str(), program);

  if (const char* check = std::getenv("CORVANTILE_TEST_COSTS_CHECK"); check != nullptr && *check == '1') {
    if (!in) {
      std::fprintf(stderr, "%s: can't read %s\n", program.c_str(), CORVANTILE_TEST_COSTS);
      return 1;
    }
    const std::vector<std::string> unused = shards::unmatched(costs, all_tests());
    for (const std::string& line : unused) {
      std::fprintf(stderr, "%s: %s names no test of %s\n", CORVANTILE_TEST_COSTS, line.c_str(),
                   program.c_str());
    }
    if (unused.empty()) std::printf("%s: every line of the cost list names a test\n", program.c_str());
    return unused.empty() ? 0 : 1;
  }

  int count = 0;
  int index = 0;
  if (take_shard(count, index)) {
    const std::string given = GTEST_FLAG_GET(filter);
    std::vector<std::string> mine;
    const std::vector<std::string> names = all_tests();
    const std::vector<int> dealt = shards::deal(names, costs, count);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (dealt[i] == index && shards::filter_matches(given, names[i])) mine.push_back(names[i]);
    }
    GTEST_FLAG_SET(filter, shards::filter_of(mine));
  }
  if (const char* log = std::getenv("CORVANTILE_TEST_CPU_LOG"); log != nullptr && *log != '\0') {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CpuLog(log, program));
  }
  return RUN_ALL_TESTS();
}
