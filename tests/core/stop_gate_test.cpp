#include "core/util/stop_gate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace corvantile::stop_gate {
namespace {

// How far a child got before the ending ran: the ending's exit status is
// 40 plus this, or 100 plus a settled status.
std::atomic<int> reached{0};

[[noreturn]] void ending(int settled) {
  ::_exit(settled >= 0 ? 100 + settled : 40 + reached.load());
}

// The gate is the process's: each case runs in a child of its own, which
// ends with the ending's status, or with the status `steps` returns when
// nothing ended it.
int run_in_child(const std::function<int()>& steps) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    set_ending(ending);
    ::_exit(steps());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopGate, AStopWaitsForTheCommitAndKeepsASettledOutcome) {
  struct Case {
    const char* what;
    std::function<int()> steps;
    int status;
  };
  const Case cases[] = {
      {"nothing held: the stop ends the process at once",
       [] {
         stop();
         reached = 1;
         return 0;
       },
       40},
      {"during a commit: the end waits for the section's end",
       [] {
         {
           CommitSection section;
           stop();
           reached = 1;
         }
         reached = 2;
         return 0;
       },
       41},
      {"a signal taken by another thread waits just the same",
       [] {
         {
           CommitSection section;
           std::thread([] { stop(); }).join();
           reached = 1;
         }
         return 0;
       },
       41},
      {"nested sections: only the outermost lets it through",
       [] {
         {
           CommitSection outer;
           {
             CommitSection inner;
             stop();
             reached = 1;
           }
           reached = 2;
         }
         return 0;
       },
       42},
      {"settled during the commit: the held stop ends with the settled status",
       [] {
         {
           CommitSection section;
           stop();
           settle(3);
         }
         return 0;
       },
       103},
      {"a stop after the outcome is settled ends with its status",
       [] {
         settle(0);
         stop();
         return 7;
       },
       100},
      {"the first settle holds",
       [] {
         settle(2);
         settle(0);
         stop();
         return 7;
       },
       102},
      {"no stop: a commit and a settle end nothing",
       [] {
         {
           CommitSection section;
           settle(0);
         }
         return settled_status() == 0 ? 7 : 8;
       },
       7},
  };
  for (const Case& c : cases) EXPECT_EQ(run_in_child(c.steps), c.status) << c.what;
}

}  // namespace
}  // namespace corvantile::stop_gate
