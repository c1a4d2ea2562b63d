// SPDX-License-Identifier: MIT
// The far end of comm_probe, built for the host: a pseudo-terminal whose slave is linked
// at the given path (point a Wine COM port at it). Every scenario letter received starts
// one pattern of bytes sent back, timed from the letter's arrival.
//   pty_peer /path/to/link
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
void SleepMs(int AMs) {
  timespec ts{AMs / 1000, (AMs % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void Send(int AFd, int ACount) {
  std::vector<uint8_t> b(static_cast<size_t>(ACount));
  for (int i = 0; i < ACount; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = write(AFd, b.data() + off, b.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// ACount bytes, one every AGapMs, the first after AFirstMs. Deadlines are absolute, so a
// late wake-up does not push the following bytes back.
void Trickle(int AFd, int AFirstMs, int ACount, int AGapMs) {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int i = 0; i < ACount; ++i) {
    const long addMs = i == 0 ? AFirstMs : AGapMs;
    next.tv_nsec += (addMs % 1000) * 1000000L;
    next.tv_sec += addMs / 1000 + next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    Send(AFd, 1);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pty_peer LINK\n");
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  const char* slaveName = ptsname(master);
  // Held open so that the master never sees a hang-up between the probe's opens.
  int slave = open(slaveName, O_RDWR | O_NOCTTY);
  termios t;
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    std::perror("slave");
    return 1;
  }
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  unlink(argv[1]);
  if (symlink(slaveName, argv[1]) != 0) {
    std::perror("symlink");
    return 1;
  }
  std::printf("pty_peer %s -> %s\n", argv[1], slaveName);
  std::fflush(stdout);
  for (;;) {
    uint8_t c = 0;
    ssize_t n = read(master, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    switch (c) {
      case 'B': Send(master, 10); break;             // a burst, then silence
      case 'F': Send(master, 300); break;            // more than one read takes
      case 'T': Trickle(master, 0, 10, 10); break;   // gaps under the interval, then silence
      case 'S': Trickle(master, 0, 80, 10); break;   // gaps under the interval, past the total
      case 'G': Trickle(master, 0, 5, 60); break;    // gaps over the interval
      case 'L': SleepMs(300); Send(master, 10); break;  // first byte late, within the total
      case 'W': SleepMs(700); Send(master, 10); break;  // first byte after the total
      case 'Q': unlink(argv[1]); return 0;
      default: break;                                // 'N', 'n': nothing
    }
  }
  unlink(argv[1]);
  return 0;
}
