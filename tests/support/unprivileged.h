#pragma once
// Runs a test body without root's powers. Folder permissions do not bind root, so the
// cases that need a folder it cannot write or read would otherwise prove nothing when the
// tests run as root (in a container, say).
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>

namespace corvane::testing {

// The user and group "nobody".
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` here when the tests are not run as root. As root, runs it in a child process
// that has given up root (user and group nobody), after handing `owned` (folders the test
// made beforehand) over to that user. The child's failures are printed by the child and
// fail the test here.
inline void as_unprivileged(const std::function<void()>& body,
                            std::initializer_list<std::filesystem::path> owned = {}) {
  if (::geteuid() != 0) return body();
  for (const auto& root : owned) {
    ::lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      ::lchown(e.path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0) {
      std::fprintf(stdout, "could not give up root\n");
      std::fflush(stdout);
      ::_exit(2);
    }
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test body failed in its unprivileged child (its failures are printed above)";
}

}  // namespace corvane::testing
