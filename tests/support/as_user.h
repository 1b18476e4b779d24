#pragma once

// Running a piece of a test as another, unprivileged user: the tests run as
// root in CI, where permissions never refuse anything, so what a user may
// not do is tried in a forked child that has given up root.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace corvantile::testing {

// The user and group the children take (nobody's on Debian).
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Runs `body` in a forked child that has dropped to `kOtherUser`; the child
// ends with `body`'s result (keep it below 256). None when this process
// may not switch users (it isn't root): the caller skips.
inline std::optional<int> run_as_other_user(const std::function<int()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status)) return 126;
  return WEXITSTATUS(status);
}

}  // namespace corvantile::testing
