// SPDX-License-Identifier: MIT
// A station killed while it held the port leaves the line as it had set it up (nothing
// restores the settings); the next start must open the same line again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "MyCOMM.h"

namespace {

TEST(PortAfterACrash, SameLineOpensAgainAfterTheHolderWasKilled) {
  // The controller's side of a pseudo-terminal, kept open throughout (the device stays).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);

  // First start, then death without a destructor (as with SIGKILL or a power cut).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      new TZMyComm(slave, 9600, 256, 256, 2, 1, 0, 8);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the first open failed";

  // The next starts on the very same line (the first of them after the crash).
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TZMyComm> port;
    ASSERT_NO_THROW(port = std::make_unique<TZMyComm>(slave, 9600, 256, 256, 2, 1, 0, 8))
        << "open number " << i + 2;
    ASSERT_TRUE(port->IsOpen());
    // And it works: a byte each way.
    port->SetTimeouts(25, 2, 100, 10, 200);
    const uint8_t out = 0x5A;
    EXPECT_EQ(port->Write(&out, 1), 1);
    uint8_t got = 0;
    ASSERT_EQ(::read(master, &got, 1), 1);
    EXPECT_EQ(got, 0x5A);
    const uint8_t back = 0xA5;
    ASSERT_EQ(::write(master, &back, 1), 1);
    uint8_t in = 0;
    EXPECT_EQ(port->Read(&in, 1), 1);
    EXPECT_EQ(in, 0xA5);
    termios t{};
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      ASSERT_EQ(::tcgetattr(fd, &t), 0);
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
      EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
      ::close(fd);
    }
  }
  ::close(master);
}

}  // namespace
