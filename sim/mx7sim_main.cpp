// SPDX-License-Identifier: MIT
// mx7sim: a simulated MX7LINK controller on a pseudo-terminal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Decimal.h"
#include "Mx7Server.h"
#include "Mx7Sim.h"
#include "PtnLL.h"

namespace {
// Set only by the signal handler and checked once per turn of the main loop, so a stop takes
// effect after the current step finishes.
volatile sig_atomic_t gStop = 0;
// A pipe to itself: the handler writes one byte to the write end, and the read end sits in the
// poll set, so poll returns at once instead of waiting out its 50 ms time-out.
int gWakePipe[2] = {-1, -1};

// Does only async-signal-safe work: it sets the flag and writes one byte. The pipe is
// non-blocking, so a full pipe makes the write fail, which does no harm because a byte already
// waiting still wakes poll.
void OnSignal(int) {
  gStop = 1;
  if (gWakePipe[1] >= 0) {
    const char c = 's';
    [[maybe_unused]] ssize_t r = ::write(gWakePipe[1], &c, 1);
  }
}

// The help text: on standard output when asked for (--help), on standard error after a
// wrong option.
void Usage(FILE* AOut = stderr) {
  std::fprintf(AOut,
               "usage: mx7sim [options]\n"
               "  --link PATH          make PATH a symlink to the pseudo-terminal\n"
               "  --addresses LIST     bus addresses, e.g. 1,2,5-8 (default 1)\n"
               "  --price V            initial unit price, e.g. 45.50 (default 45.50)\n"
               "  --flow L             litres per minute while fuelling (default 40)\n"
               "  --meter-error P      meter error in percent, e.g. 0.8 or -0.2 (default 0): the\n"
               "                       meter and totalizers count true volume x (1 + P/100)\n"
               "  --reply-delay MS     pause before each reply (default 0)\n"
               "  --paced              bytes take their 9600 baud 8O1 wire time\n"
               "  --stray-bytes N      a stray 00 byte 0-30 ms after one reply in N (at random)\n"
               "  --echo               echo every request byte back before the reply (a two-wire\n"
               "                       RS-485 adapter without echo suppression)\n"
               "  --auto-customer      customers lift and hang nozzles by themselves (each waits up\n"
               "                       to 5 minutes for an order, long enough to type one)\n"
               "  --seed N             seed of the random choices (default 1)\n"
               "  --auto-reset         the controller closes each sale by itself: back to idle\n"
               "                       1.5 s after the nozzle was hung up (--auto-reset-ms 1500)\n"
               "  --auto-reset-ms MS   back to idle that long after the nozzle was hung up\n"
               "                       with the sale still open (default 0: never)\n"
               "  --late-ms MS         delay of a reply under the 'late' fault (default 800)\n"
               "  --state FILE         keep totalizers and prices in FILE across runs\n"
               "  --log FILE           append every request received, in hex, one a line\n"
               "  --exit-on-eof        stop when standard input ends (default: keep serving)\n"
               "commands on standard input:\n"
               "  lift A | hang A | fault A|all silent|corrupt|wrongaddr|truncate|late|garbage|none\n"
               "  price A V [NOZZLE] | flow A L | meter-error A|all P | status | quit\n"
               "  totals A V [NOZZLE]  set the volume totalizer, e.g. 9999999990.00 (12 digits,\n"
               "                       counted round to 0 after 9999999999.99)\n"
               "each finished sale prints: sale address=A volume=V true=LITRES\n");
}

// "45.50", "45.5", "45" -> hundredths. At most two decimals, digits only, a sign allowed.
bool ParseHundredths(const std::string& AText, int32_t& AOut) {
  // Calls the global parser from Decimal.h and narrows its result to int32. Callers apply their
  // own range check afterwards, for example 0..999999 for prices.
  const std::optional<int64_t> v = ::ParseHundredths(AText, {true, false, false});
  if (!v) return false;
  AOut = static_cast<int32_t>(*v);
  return true;
}

// The whole text must be a decimal number. strtoll plus the *end check rejects "12x", errno
// catches overflow, and the bounds are inclusive, so "300" fails for an address range of 1..255.
bool ParseInt(const std::string& AText, long long ALo, long long AHi, long long& AOut) {
  if (AText.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(AText.c_str(), &end, 10);
  if (errno || *end || v < ALo || v > AHi) return false;
  AOut = v;
  return true;
}

// "1,2,5-8" appends 1,2,5,6,7,8. An empty piece ("1,,2"), a reversed range ("8-5") or a leading
// dash ("-3", whose left side is empty) fails. Values are appended to AOut, and duplicates are
// kept.
bool ParseAddresses(const std::string& AText, std::vector<uint8_t>& AOut) {
  std::stringstream ss(AText);
  std::string part;
  while (std::getline(ss, part, ',')) {
    long long lo = 0, hi = 0;
    const size_t dash = part.find('-');
    if (dash == std::string::npos) {
      if (!ParseInt(part, 1, 255, lo)) return false;
      hi = lo;
    } else if (!ParseInt(part.substr(0, dash), 1, 255, lo) ||
               !ParseInt(part.substr(dash + 1), 1, 255, hi) || hi < lo) {
      return false;
    }
    for (long long a = lo; a <= hi; ++a) AOut.push_back(static_cast<uint8_t>(a));
  }
  // Empty text yields no pieces, so it fails here.
  return !AOut.empty();
}

// The open interval (-50, 100) matches SetMeterError, which refuses -50 or below, so main and the
// "all" command can ignore that call's result.
bool ParseDouble(const std::string& AText, double& AOut) {
  if (AText.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(AText.c_str(), &end);
  if (errno || *end || !(v > -50.0 && v < 100.0)) return false;
  AOut = v;
  return true;
}

// Prints every sale finished since the last look, with the volume that really ran.
void PrintFinishedSales(const TMx7Sim& ASim, std::vector<int32_t>& ASeen) {
  // A sale is noticed when the dispenser's Fuellings count differs from the last one seen. If
  // several sales end between two looks, only one line is printed, and it carries the latest
  // values. ASeen is indexed by address, so it needs 256 entries.
  for (uint8_t a : ASim.Addresses()) {
    const TSimDispenser d = ASim.Dispenser(a);
    if (d.Fuellings == ASeen[a]) continue;
    ASeen[a] = d.Fuellings;
    // CurVolume is in hundredths, so 1234 prints as "12.34".
    std::printf("sale address=%d volume=%d.%02d true=%s\n", int(a), d.CurVolume / 100,
                d.CurVolume % 100, TrueLitres(d.LastTrueMl).c_str());
    std::fflush(stdout);
  }
}

// A single sum over totals, prices and Param3 of every dispenser, used only to tell whether
// anything worth saving has changed since the last save.
int64_t TotalsSum(const TMx7Sim& ASim) {
  int64_t s = 0;
  for (uint8_t a : ASim.Addresses()) {
    const TSimDispenser d = ASim.Dispenser(a);
    for (int n = 1; n <= 8; ++n) s += d.TotalVolume[n] + d.TotalMoney[n] + d.Price[n] + d.Param3[n];
  }
  return s;
}

// One command line from standard input.
void RunCommand(TMx7Sim& ASim, const std::string& ALine, bool& AQuit) {
  // Words after the fourth are ignored, and missing ones stay empty, which the checks below treat
  // as bad input.
  std::istringstream is(ALine);
  std::string cmd, a1, a2, a3;
  is >> cmd >> a1 >> a2 >> a3;
  if (cmd.empty() || cmd[0] == '#') return;
  long long addr = 0;
  // Parses a1 into addr and also requires a dispenser at that address, so each command that uses
  // addr has it checked first.
  auto needAddr = [&]() {
    if (ParseInt(a1, 1, 255, addr) && ASim.HasDispenser(static_cast<uint8_t>(addr))) return true;
    std::fprintf(stderr, "mx7sim: no dispenser at address '%s'\n", a1.c_str());
    return false;
  };
  if (cmd == "quit" || cmd == "exit") {
    AQuit = true;
  } else if (cmd == "status") {
    std::fputs(ASim.StatusText().c_str(), stdout);
    std::fflush(stdout);
  } else if (cmd == "lift") {
    if (needAddr()) ASim.LiftNozzle(static_cast<uint8_t>(addr));
  } else if (cmd == "hang") {
    if (needAddr()) ASim.HangNozzle(static_cast<uint8_t>(addr));
  } else if (cmd == "fault") {
    TSimFault f;
    if (!ParseSimFault(a2, f)) {
      std::fprintf(stderr, "mx7sim: unknown fault '%s'\n", a2.c_str());
    } else if (a1 == "all" || a1 == "*") {
      ASim.SetFaultAll(f);
    } else if (needAddr()) {
      ASim.SetFault(static_cast<uint8_t>(addr), f);
    }
  } else if (cmd == "price") {
    int32_t v = 0;
    long long nozzle = 1;
    if (!needAddr()) return;
    // The nozzle is optional and defaults to 1. The price is in hundredths and limited to
    // 0..999999.
    if (!ParseHundredths(a2, v) || v < 0 || v > 999999 || (!a3.empty() && !ParseInt(a3, 1, 8, nozzle)))
      std::fprintf(stderr, "mx7sim: bad price command\n");
    else
      ASim.SetPrice(static_cast<uint8_t>(addr), static_cast<uint8_t>(nozzle), v);
  } else if (cmd == "totals") {
    long long nozzle = 1;
    if (!needAddr()) return;
    TDecimalRules rules;
    // With Max one below the modulus, "9999999999.99" is accepted as 999999999999 hundredths, the
    // highest totalizer value before it wraps to 0.
    rules.Max = kTotalizerModulus - 1;
    const std::optional<int64_t> v = ::ParseHundredths(a2, rules);
    if (!v || (!a3.empty() && !ParseInt(a3, 1, 8, nozzle))) {
      std::fprintf(stderr, "mx7sim: bad totals command\n");
    } else {
      const uint8_t a = static_cast<uint8_t>(addr), n = static_cast<uint8_t>(nozzle);
      // Only the volume totalizer changes: the current money total is read back and passed through
      // unchanged.
      ASim.SetTotals(a, n, *v, ASim.Dispenser(a).TotalMoney[n]);
    }
  } else if (cmd == "flow") {
    char* end = nullptr;
    // Parsed before the address check. A flow of 0 is accepted and there is no upper bound.
    const double l = std::strtod(a2.c_str(), &end);
    if (!needAddr()) return;
    if (a2.empty() || *end || l < 0)
      std::fprintf(stderr, "mx7sim: bad flow\n");
    else
      ASim.SetFlow(static_cast<uint8_t>(addr), l);
  } else if (cmd == "meter-error") {
    double p = 0;
    if (!ParseDouble(a2, p)) {
      std::fprintf(stderr, "mx7sim: bad meter error\n");
    } else if (a1 == "all" || a1 == "*") {
      for (uint8_t a : ASim.Addresses()) ASim.SetMeterError(a, p);
    } else if (needAddr() && !ASim.SetMeterError(static_cast<uint8_t>(addr), p)) {
      std::fprintf(stderr, "mx7sim: bad meter error\n");
    }
  } else {
    std::fprintf(stderr, "mx7sim: unknown command '%s'\n", cmd.c_str());
  }
}
}  // namespace

// Reads options, builds the model, creates the pseudo-terminal, then serves requests and stdin
// commands until a signal, "quit" or, when asked, the end of stdin.
int main(int argc, char** argv) {
  std::string linkPath, statePath;
  std::vector<uint8_t> addresses;
  int32_t price = 4550;
  double flow = 40.0, meterError = 0.0;
  long long seed = 1, autoReset = 0, lateMs = 800;
  bool autoCustomer = false, exitOnEof = false;
  TServerOptions opt;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as this option's value, and exits with status 2 when there is
    // none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "mx7sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    long long n = 0;
    if (a == "--link") {
      linkPath = value();
    } else if (a == "--addresses") {
      // Comma operator: prints the usage to stderr, then returns 2.
      if (!ParseAddresses(value(), addresses)) return Usage(), 2;
    } else if (a == "--price") {
      if (!ParseHundredths(value(), price) || price < 0 || price > 999999) return Usage(), 2;
    } else if (a == "--flow") {
      const std::string v = value();
      char* end = nullptr;
      flow = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || flow < 0) return Usage(), 2;
    } else if (a == "--meter-error") {
      if (!ParseDouble(value(), meterError)) return Usage(), 2;
    } else if (a == "--reply-delay") {
      if (!ParseInt(value(), 0, 60000, n)) return Usage(), 2;
      opt.ReplyDelayMs = static_cast<int32_t>(n);
    } else if (a == "--paced") {
      opt.Paced = true;
    } else if (a == "--stray-bytes") {
      if (!ParseInt(value(), 1, 1000000, n)) return Usage(), 2;
      opt.StrayEvery = static_cast<int32_t>(n);
    } else if (a == "--echo") {
      opt.Echo = true;
    } else if (a == "--auto-customer") {
      autoCustomer = true;
    } else if (a == "--seed") {
      if (!ParseInt(value(), 0, 4294967295LL, seed)) return Usage(), 2;
    } else if (a == "--auto-reset") {
      // This and --auto-reset-ms write the same variable, so whichever comes last on the command
      // line wins.
      autoReset = TMx7Sim::kAutoResetMs;
    } else if (a == "--auto-reset-ms") {
      if (!ParseInt(value(), 0, 86400000, autoReset)) return Usage(), 2;
    } else if (a == "--late-ms") {
      if (!ParseInt(value(), 0, 60000, lateMs)) return Usage(), 2;
    } else if (a == "--state") {
      statePath = value();
    } else if (a == "--log") {
      opt.LogPath = value();
    } else if (a == "--exit-on-eof") {
      exitOnEof = true;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "mx7sim: unknown option '%s'\n", a.c_str());
      Usage();
      return 2;
    }
  }
  if (addresses.empty()) addresses.push_back(1);

  TMx7Sim sim;
  sim.Seed(static_cast<uint32_t>(seed));
  // The same seed drives both the model's random choices and the server's stray bytes, so a run
  // can be repeated.
  opt.StraySeed = static_cast<uint32_t>(seed);
  for (uint8_t a : addresses) {
    sim.AddDispenser(a, price, flow);
    sim.SetMeterError(a, meterError);
  }
  // Loaded after the dispensers are added, so saved prices and totals overwrite the defaults. A
  // missing file (the first run) is ignored.
  if (!statePath.empty()) sim.LoadState(statePath);
  sim.SetAutoResetMs(autoReset);
  sim.SetLateDelayMs(static_cast<int32_t>(lateMs));
  // The model clock follows the monotonic clock, so fuelling and customers move with wall time
  // instead of only through Advance.
  sim.SetRealTime(true);
  if (autoCustomer) sim.SetAutoCustomer(true);

  // The pseudo-terminal: the station opens the slave side as its port.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt must succeed before the slave side can be opened.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("mx7sim: pseudo-terminal");
    return 1;
  }
  const char* pts = ::ptsname(master);
  if (!pts) {
    std::perror("mx7sim: ptsname");
    return 1;
  }
  const std::string slavePath = pts;
  // Raw settings before anyone opens the line. The slave is not held open: a station that
  // dies with the line exclusive would otherwise lock everyone out until we restart.
  int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Opened only long enough to set raw 9600 baud. A failed open leaves the terminal defaults in
  // place.
  if (slave >= 0) {
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetispeed(&t, B9600);
      ::cfsetospeed(&t, B9600);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  // An existing symlink (for example, one left by an earlier run) is replaced, but a regular file
  // or directory at that path is never removed.
  if (!linkPath.empty()) {
    struct stat st;
    if (::lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "mx7sim: %s exists and is not a symlink\n", linkPath.c_str());
        return 1;
      }
      ::unlink(linkPath.c_str());
    }
    if (::symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
      std::perror("mx7sim: symlink");
      return 1;
    }
  }

  // Non-blocking, so the signal handler's write can never hang.
  if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Started in the background of an interactive shell: reading the terminal then fails
  // (EIO) instead of stopping us, and counts as the end of standard input.
  ::signal(SIGTTIN, SIG_IGN);

  // The path to open goes to stdout as the first line, so a script can read it. The log line goes
  // to stderr.
  std::printf("%s\n", linkPath.empty() ? slavePath.c_str() : linkPath.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "mx7sim: serving %zu dispenser(s) on %s%s%s\n", addresses.size(),
               slavePath.c_str(), linkPath.empty() ? "" : " via ", linkPath.c_str());

  TMx7Server server(sim, master, master, opt);
  bool stdinOpen = true, quit = false;
  std::string pending;
  // Baseline after loading, so the first save happens only once something has actually changed.
  int64_t lastSum = TotalsSum(sim);
  std::vector<int32_t> salesSeen(256, 0);
  auto lastSave = std::chrono::steady_clock::now();
  while (!gStop && !quit) {
    // stdin occupies the last slot, so nfds = 2 drops it after end of file. A closed stdin would
    // otherwise make poll return at once on every turn.
    pollfd fds[3] = {{master, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}, {0, POLLIN, 0}};
    const int nfds = stdinOpen ? 3 : 2;
    // The 50 ms time-out keeps the clock, sale printing and saving moving even when the line is
    // idle.
    int r = ::poll(fds, static_cast<nfds_t>(nfds), 50);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) server.ServeOnce(0);
    // Input is split on newlines, and a partial line waits in pending until the rest arrives.
    if (stdinOpen && r > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[1024];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          RunCommand(sim, pending.substr(0, nl), quit);
          pending.erase(0, nl + 1);
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Standard input ended (a script running us in the background): keep serving
        // unless told otherwise.
        stdinOpen = false;
        if (exitOnEof) quit = true;
      }
    }
    // Called only for its effect: bringing the model up to real time advances fuelling and the
    // automatic customers.
    sim.NowMs();  // moves the fuelling and the automatic customers along
    PrintFinishedSales(sim, salesSeen);
    if (!statePath.empty()) {
      const auto now = std::chrono::steady_clock::now();
      // Saves at most once per second, and only when the sum differs. lastSum moves only on a
      // successful save, so a failed write is tried again a second later.
      if (now - lastSave > std::chrono::seconds(1)) {
        const int64_t sum = TotalsSum(sim);
        if (sum != lastSum && sim.SaveState(statePath)) lastSum = sum;
        lastSave = now;
      }
    }
  }

  // A final save on exit, whether or not anything changed.
  if (!statePath.empty() && !sim.SaveState(statePath))
    std::fprintf(stderr, "mx7sim: cannot write %s\n", statePath.c_str());
  if (!linkPath.empty()) {
    char target[4096];
    ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    // Removed only if the link still points at this pseudo-terminal, so a link re-pointed by
    // another instance is left alone.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath) ::unlink(linkPath.c_str());
  }
  ::close(master);
  return 0;
}
