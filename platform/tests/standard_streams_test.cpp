#include "standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool is_dev_null(int fd) {
  struct stat info {};
  struct stat null {};
  return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

// Runs the helper in a child whose descriptors in `closed` (bits 0 to 2) are
// closed first; the child's exit status is 0 when every one of 0 to 2 is then
// open, the closed ones on /dev/null, and the next open takes a number above 2.
int run_with_closed(unsigned closed) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      if ((closed & (1U << fd)) != 0) {
        ::close(fd);
      }
    }
    if (!standard_streams::ensure_open()) {
      ::_exit(10);
    }
    for (int fd = 0; fd <= 2; ++fd) {
      if ((closed & (1U << fd)) != 0 && !is_dev_null(fd)) {
        ::_exit(20 + fd);
      }
    }
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::_exit(next > 2 ? 0 : 30);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(StandardStreams, EachClosedOneOfZeroToTwoIsOpenedOnDevNull) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    EXPECT_EQ(run_with_closed(closed), 0) << "closed set " << closed;
  }
}

TEST(StandardStreams, OpenOnesAreLeftAlone) {
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(::dup2(pipe_fds[0], STDIN_FILENO), 0);
  EXPECT_TRUE(standard_streams::ensure_open());
  struct stat in {};
  struct stat read_end {};
  ASSERT_EQ(::fstat(STDIN_FILENO, &in), 0);
  ASSERT_EQ(::fstat(pipe_fds[0], &read_end), 0);
  EXPECT_EQ(in.st_ino, read_end.st_ino);
  if (saved >= 0) {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
