// SPDX-License-Identifier: MIT
// mx7ctl against mx7sim, both as the user runs them: separate processes on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn needs the process environment explicitly, so both spawners hand each child the
// test's own environ.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Code stays -1 when pipes cannot be made or the spawn fails; otherwise it holds the exit status,
// or 128 plus the signal number for a killed child.
struct TResult {
  int Code = -1;
  std::string Out, Err;
};

// Runs a program to its end, collecting stdout and stderr.
TResult RunProgram(const std::vector<std::string>& AArgs) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  // In the child, stdin comes from /dev/null so a program that reads input sees end-of-file
  // instead of waiting. stdout and stderr go to the pipes' write ends, and the read ends are
  // closed there.
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  ::posix_spawn_file_actions_addclose(&fa, out[0]);
  ::posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<char*> argv;
  // posix_spawn takes non-const char pointers; the strings in AArgs live until the call returns.
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] is used as a path with no PATH search, so callers pass full program paths.
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  TResult r;
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  // The parent's write ends are closed above, so each pipe reports end-of-file once the child's
  // copies go away. Polling both pipes keeps a full stderr pipe from blocking a child that is
  // still writing stdout.
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // Ten seconds with no output on either pipe, or a poll error, ends collection with whatever
    // was read; waitpid below still waits for the child.
    if (::poll(p, 2, 10000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted too, so a pipe closed with no pending data is read once more, returns
      // 0 and gets closed.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      // i selects the buffer: 0 is stdout and 1 is stderr. A read of 0 or less closes that pipe,
      // and fd -1 makes poll skip it.
      if (n > 0) {
        (i ? r.Err : r.Out).append(buf, static_cast<size_t>(n));
      } else {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  // Pipes still open after a timeout are closed here so no descriptor leaks.
  for (auto& x : p)
    if (x.fd >= 0) ::close(x.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Splits on newlines and keeps only terminated lines: "a\nb" gives {"a"}, and "" gives an empty
// vector.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> out;
  size_t s = 0, e;
  while ((e = AText.find('\n', s)) != std::string::npos) {
    out.push_back(AText.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

// mx7sim running in the background with its command input on a pipe.
class TSimProcess {
 public:
  // Spawns mx7sim serving addresses 1 to 3, with its link and wire log inside ADir, then waits up
  // to 5 s for the first stdout line. The tests expect that line to be the link path. If a pipe
  // cannot be made, Pid, In and Out stay -1.
  explicit TSimProcess(const std::string& ADir, std::vector<std::string> AExtra = {}, bool AStdinPipe = true)
      : Link(ADir + "/port"), Log(ADir + "/wire.log") {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    // Without the pipe, stdin is /dev/null, and the unused write end is closed further down.
    if (AStdinPipe)
      ::posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
      ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The simulator's stderr is appended to a file in ADir, so the fixture's TearDown removes it
    // with the directory.
    const std::string errPath = ADir + "/mx7sim.err";
    ::posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_addclose(&fa, in[1]);
    ::posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {MX7SIM_PATH, "--link", Link, "--log", Log, "--addresses", "1-3"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    std::vector<char*> argv;
    // data() gives the non-const char pointers argv needs; args lives until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    In = in[1];
    Out = out[0];
    if (!AStdinPipe) {
      ::close(In);
      In = -1;
    }
    FirstLine = ReadLine(5000);
  }
  ~TSimProcess() { Stop(); }

  // The line printed before a response is due, or "" after AMs.
  std::string ReadLine(int AMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(AMs);
    for (;;) {
      const size_t nl = Buf.find('\n');
      if (nl != std::string::npos) {
        std::string l = Buf.substr(0, nl);
        Buf.erase(0, nl + 1);
        return l;
      }
      // The time left is recomputed on every pass, so several reads together never wait longer
      // than AMs.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return "";
      pollfd p{Out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char b[1024];
      const ssize_t n = ::read(Out, b, sizeof b);
      if (n <= 0) return "";
      Buf.append(b, static_cast<size_t>(n));
    }
  }

  // Sends a command and waits until the simulator has taken it (its status answer).
  std::string Command(const std::string& ALine) {
    // The trailing status command makes the answer prove the simulator has handled ALine. Three
    // lines are read, each with up to 3 s, and a timed-out line shows up as an empty line. Any
    // further output stays in Buf for later ReadLine calls.
    const std::string text = ALine + "\nstatus\n";
    // A short write returns "" without reading anything.
    if (::write(In, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string all;
    for (int i = 0; i < 3; ++i) all += ReadLine(3000) + "\n";
    return all;
  }

  // Rereads the wire log on each call, so it reflects every exchange so far. A missing log gives
  // an empty vector.
  std::vector<std::string> WireLines() const {
    std::ifstream f(Log);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(f, l)) out.push_back(l);
    return out;
  }

  // A second call returns the cached Exit without signalling again; the destructor relies on this.
  // The tests expect 0 after SIGTERM.
  int Stop() {
    if (Pid <= 0) return Exit;
    ::kill(Pid, SIGTERM);
    int status = 0;
    ::waitpid(Pid, &status, 0);
    Pid = -1;
    Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (In >= 0) ::close(In);
    if (Out >= 0) ::close(Out);
    In = Out = -1;
    return Exit;
  }

  // Signal 0 only checks that the process can be signalled; nothing is delivered.
  bool Alive() const { return Pid > 0 && ::kill(Pid, 0) == 0; }

  std::string Link, Log, FirstLine;
  pid_t Pid = -1;
  int In = -1, Out = -1, Exit = -1;
  std::string Buf;
};

// Each test gets a fresh directory from mkdtemp, which rewrites the XXXXXX in place. TearDown
// deletes the directory with the link, wire log, stderr file and any state file.
class Mx7CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarnic-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Prepends the mx7ctl path, so tests pass only the command-line arguments.
  TResult Ctl(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), MX7CTL_PATH);
    return RunProgram(AArgs);
  }
  std::string Dir;
};

TEST_F(Mx7CtlTest, OneOrderFromTheCommandLine) {
  TSimProcess sim(Dir);
  ASSERT_EQ(sim.FirstLine, sim.Link);
  const std::string p = sim.Link;
  struct Step {
    std::vector<std::string> Args;
    std::string Out;
  } steps[] = {
      {{p, "1", "status"}, "ok=1 state=1 flag=0\n"},
      {{p, "1", "price", "45.50"}, "ok=1\n"},
      {{p, "1", "params"}, "ok=1 nozzle=1 price=45.50 param3=0\n"},
      {{p, "1", "dose", "10.00"}, "ok=1\n"},
      {{p, "1", "status"}, "ok=1 state=2 flag=0\n"},
      {{p, "1", "start"}, "ok=1\n"},
      {{p, "1", "status"}, "ok=1 state=3 flag=0\n"},
      {{p, "1", "current"}, "ok=1 volume=0.00 money=0.00\n"},
      {{p, "2", "totals", "2"}, "ok=1 nozzle=2 volume=0.00 money=0.00\n"},
  };
  // Each mx7ctl run is a separate process, so every step opens the port, makes its exchange and
  // exits.
  for (const Step& s : steps) {
    const TResult r = Ctl(s.Args);
    EXPECT_EQ(r.Code, 0) << s.Args[2] << ": " << r.Err;
    EXPECT_EQ(r.Out, s.Out) << s.Args[2];
  }
  const auto wire = sim.WireLines();
  // One wire log line per step shows that each command made exactly one request.
  ASSERT_EQ(wire.size(), std::size(steps));
  // Indexes 1, 3 and 5 are the price, dose and start steps.
  EXPECT_EQ(wire[1], "01 09 05 01 01 00 45 50 56 09 03 FF");
  EXPECT_EQ(wire[3], "01 0A 07 01 01 00 00 00 10 00 72 52 03 FF");
  EXPECT_EQ(wire[5], "01 02 80 51 03 FF");

  // The pump is lifted after start, so the status below reads state 4 with the flag set.
  sim.Command("lift 1");
  TResult r = Ctl({p, "1", "status"});
  EXPECT_EQ(r.Out, "ok=1 state=4 flag=1\n");
  // Gives the simulated flow 200 ms, so the current volume is above zero but still short of the
  // 10.00 l dose.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r = Ctl({p, "1", "current"});
  long v1 = 0, v2 = 0, m1 = 0, m2 = 0;
  char end = 0;
  // %2ld reads at most two decimals, and %c must match the character after the money, so all five
  // conversions prove the exact shape of the line.
  ASSERT_EQ(std::sscanf(r.Out.c_str(), "ok=1 volume=%ld.%2ld money=%ld.%2ld%c", &v1, &v2, &m1, &m2, &end), 5)
      << r.Out;
  EXPECT_EQ(end, '\n');
  // Both values are in hundredths. With vol 37 (0.37 l): 37 x 4550 = 168350, plus 50 gives 168400,
  // and / 100 gives 1684, that is 16.84, the price rounded half up.
  const long vol = v1 * 100 + v2;
  const long money = m1 * 100 + m2;
  EXPECT_GT(vol, 0);
  EXPECT_LT(vol, 1000);
  EXPECT_EQ(money, (vol * 4550 + 50) / 100);
  EXPECT_EQ(sim.Stop(), 0);
  // Stop is asserted to return 0, and afterwards the link path must no longer be a symlink.
  EXPECT_FALSE(fs::is_symlink(sim.Link)) << "the link goes with the simulator";
}

TEST_F(Mx7CtlTest, TraceShowsTheWireBothWays) {
  TSimProcess sim(Dir);
  // With --trace, stderr carries the request after ">" and the reply after "<", then the named
  // state.
  TResult r = Ctl({"--trace", sim.Link, "1", "status"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "ok=1 state=1 flag=0\n");
  EXPECT_EQ(r.Err,
            "> 01 01 C0 50 03 FF\n< 01 01 03 01 00 00 6D 95 03 FF\n"
            "mx7ctl: state 1: idle, flag clear\n");
  // Address 1 is silenced here, so the dose request below gets no reply.
  sim.Command("fault 1 silent");
  r = Ctl({"--trace", sim.Link, "1", "dose", "680.10"});
  EXPECT_EQ(r.Code, 1);
  // Only a failed status read means no link: a lost dose leaves the state unknown.
  EXPECT_EQ(r.Out, "ok=0 state=-1\n");
  EXPECT_EQ(r.Err,
            "> 01 0A 07 01 01 00 00 06 80 10 10 FF 9F 03 FF\n< (none)\n"
            "mx7ctl: no reply (state -1: unknown)\n");
}

TEST_F(Mx7CtlTest, StatesAreNamedOnStderrAndStdoutStaysTheSame) {
  TSimProcess sim(Dir);
  const std::string p = sim.Link;
  // Each ASSERT makes the later status lines depend on the dose and start actually being taken.
  ASSERT_EQ(Ctl({p, "1", "dose", "10.00"}).Code, 0);
  TResult r = Ctl({p, "1", "status"});
  EXPECT_EQ(r.Out, "ok=1 state=2 flag=0\n");
  EXPECT_EQ(r.Err, "mx7ctl: state 2: dose set, flag clear\n");
  ASSERT_EQ(Ctl({p, "1", "start"}).Code, 0);
  sim.Command("lift 1");
  r = Ctl({p, "1", "status"});
  EXPECT_EQ(r.Out, "ok=1 state=4 flag=1\n");
  EXPECT_EQ(r.Err, "mx7ctl: state 4: fuelling, flag set (pump calling)\n");
  // Other commands print nothing on stderr when they succeed.
  r = Ctl({p, "2", "params"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Err, "");
}

TEST_F(Mx7CtlTest, HelpPrintsTheUsageAndExitsZero) {
  // Both spellings must print the usage to stdout, print nothing to stderr and exit 0.
  for (const char* opt : {"--help", "-h"}) {
    const TResult r = Ctl({opt});
    EXPECT_EQ(r.Code, 0) << opt;
    EXPECT_EQ(r.Err, "") << opt;
    EXPECT_EQ(r.Out.rfind("usage: mx7ctl [--trace] PORT ADDRESS COMMAND [ARG]\n", 0), 0u) << opt;
    // The help text must state the accepted ranges of the dose and price arguments.
    EXPECT_NE(r.Out.find("dose in litres 0.00..21474836.47"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("price 0.00..9999.99"), std::string::npos) << r.Out;
    // What a failure prints, as TraceShowsTheWireBothWays sees it for a status and a dose.
    EXPECT_NE(r.Out.find("\"ok=0 state=6\"\n(no link) when a status read failed"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\"ok=0 state=-1\""), std::string::npos) << r.Out;
  }
  // Anywhere else it is no option: a usage error, as before.
  const TResult r = Ctl({"--help", "x", "1", "status"});
  // 2 is the usage-error exit code that UsageErrorsSendNothingAndExitTwo checks for every bad
  // command line.
  EXPECT_EQ(r.Code, 2);
}

// mx7sim's help goes to standard output (it is asked for); a wrong option's usage to the
// error output, with exit code 2.
TEST(Mx7SimHelp, HelpOnStandardOutputUsageErrorsOnStandardError) {
  // RunProgram needs no simulator here: only the help and usage output of mx7sim is checked.
  for (const char* opt : {"--help", "-h"}) {
    const TResult r = RunProgram({MX7SIM_PATH, opt});
    EXPECT_EQ(r.Code, 0) << opt;
    EXPECT_EQ(r.Err, "") << opt;
    EXPECT_EQ(r.Out.rfind("usage: mx7sim [options]\n", 0), 0u) << r.Out;
  }
  const TResult bad = RunProgram({MX7SIM_PATH, "--no-such-option"});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_EQ(bad.Out, "");
  EXPECT_NE(bad.Err.find("usage: mx7sim [options]"), std::string::npos);
}

// One fault the simulator can put on address 2, with the start of the reason mx7ctl must print for
// it.
struct TFaultCase {
  const char* Fault;
  const char* Reason;  // the start of what stderr says after the trace
};

// Lets gtest print a parameter by its fault name.
void PrintTo(const TFaultCase& ACase, std::ostream* AOut) { *AOut << ACase.Fault; }

class Mx7CtlFault : public Mx7CtlTest, public ::testing::WithParamInterface<TFaultCase> {};

// The status answer must name the fault, which shows the simulator took it before mx7ctl sends
// anything.
TEST_P(Mx7CtlFault, FailedExchangePrintsStateSixAndExitsOne) {
  TSimProcess sim(Dir);
  const std::string fault = GetParam().Fault;
  const std::string status = sim.Command("fault 2 " + fault);
  EXPECT_NE(status.find("fault=" + fault), std::string::npos) << status;
  TResult r = Ctl({"--trace", sim.Link, "2", "status"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Out, "ok=0 state=6\n");
  const auto err = Lines(r.Err);
  // Exactly three stderr lines are expected: the traced request, the traced reply and the reason.
  ASSERT_EQ(err.size(), 3u) << r.Err;
  EXPECT_EQ(err[2].rfind(std::string("mx7ctl: ") + GetParam().Reason, 0), 0u) << err[2];
  // " (state 6: no link)" is 19 characters, so the line must end with exactly that suffix.
  EXPECT_EQ(err[2].substr(err[2].size() - 19), " (state 6: no link)") << err[2];
  // A late reply is still on its way: like a real line, let it pass before the next command.
  if (fault == "late") std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Address 1 is not affected, and address 2 recovers once the fault is cleared.
  r = Ctl({sim.Link, "1", "status"});
  EXPECT_EQ(r.Out, "ok=1 state=1 flag=0\n");
  sim.Command("fault 2 none");
  r = Ctl({sim.Link, "2", "status"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "ok=1 state=1 flag=0\n");
}

// The lambda names each instance after its fault, for example
// Faults/Mx7CtlFault.FailedExchangePrintsStateSixAndExitsOne/late.
INSTANTIATE_TEST_SUITE_P(
    Faults, Mx7CtlFault,
    ::testing::Values(TFaultCase{"silent", "no reply"}, TFaultCase{"corrupt", "broken frame"},
                      TFaultCase{"wrongaddr", "reply from address "},
                      TFaultCase{"truncate", "broken frame"}, TFaultCase{"late", "no reply"},
                      TFaultCase{"garbage", "broken frame"}),
    [](const auto& tp) { return std::string(tp.param.Fault); });

// Every case must exit 2, print nothing on stdout and print the usage on stderr. The wire log
// check below shows no case reached the line.
TEST_F(Mx7CtlTest, UsageErrorsSendNothingAndExitTwo) {
  TSimProcess sim(Dir);
  const std::string p = sim.Link;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {p},
      {p, "1"},
      {p, "1", "bogus"},
      {p, "0", "status"},
      {p, "256", "status"},
      {p, "1x", "status"},
      {p, "-1", "status"},
      {p, "1", "status", "extra"},
      {p, "1", "start", "1"},
      {p, "1", "totals", "1", "1"},
      {p, "1", "totals", "9"},
      {p, "1", "params", "0"},
      {p, "1", "price"},
      {p, "1", "price", "1.234"},
      {p, "1", "price", "1,5"},
      {p, "1", "price", "-1.00"},
      {p, "1", "price", "12a"},
      {p, "1", "price", "1."},
      {p, "1", "price", ".5"},
      {p, "1", "dose", "."},
      {p, "1", "price", "10000.00"},
      {p, "1", "dose", "1e3"},
      {p, "1", "dose", " 10"},
      {p, "1", "dose", "99999999999"},
      {"--trace", p, "1", "dose", "0.001"},
      {p, "1", "--trace", "status"},
  };
  for (const auto& c : cases) {
    const TResult r = Ctl(c);
    std::string joined;
    for (const auto& a : c) joined += a + " ";
    EXPECT_EQ(r.Code, 2) << joined;
    EXPECT_EQ(r.Out, "") << joined;
    EXPECT_NE(r.Err.find("usage: mx7ctl [--trace] PORT ADDRESS COMMAND [ARG]"), std::string::npos) << joined;
  }
  EXPECT_TRUE(sim.WireLines().empty()) << "nothing went on the line";
  // Values at the edges are accepted.
  EXPECT_EQ(Ctl({p, "1", "price", "9999.99"}).Code, 0);
  EXPECT_EQ(Ctl({p, "1", "price", "0"}).Code, 0);
  EXPECT_EQ(Ctl({p, "1", "price", "45.5"}).Code, 0);
  const auto wire = sim.WireLines();
  ASSERT_EQ(wire.size(), 3u);
  // The first 24 characters of the price request for 9999.99 are compared here. wire[2] (45.5)
  // must start exactly like the 45.50 price request checked in OneOrderFromTheCommandLine.
  EXPECT_EQ(wire[0].substr(0, 24), "01 09 05 01 01 99 99 99 ");
  EXPECT_EQ(wire[2].substr(0, 24), "01 09 05 01 01 00 45 50 ");
}

// Exit 3 is for a port that cannot be opened: a missing path, a directory and a bare name. The
// message must end with strerror of the expected errno.
TEST_F(Mx7CtlTest, PortThatCannotBeOpenedExitsThree) {
  const std::pair<std::string, int> ports[] = {
      {Dir + "/nothing-here", ENOENT}, {Dir, EISDIR}, {"ttyZARNIC404", ENOENT}};
  for (const auto& [port, code] : ports) {
    const TResult r = Ctl({port, "1", "status"});
    EXPECT_EQ(r.Code, 3) << port;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "mx7ctl: cannot open the port " + port + ": " + std::strerror(code) + "\n");
  }
}

// With stdin at /dev/null the simulator reads end-of-input at once. 300 ms later it must still be
// running and still answer address 3.
TEST_F(Mx7CtlTest, SimulatorKeepsServingWithStdinAtDevNull) {
  TSimProcess sim(Dir, {}, /*AStdinPipe=*/false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(sim.Alive());
  EXPECT_EQ(Ctl({sim.Link, "3", "status"}).Out, "ok=1 state=1 flag=0\n");
  EXPECT_EQ(sim.Stop(), 0);
}

// 0.20 l at 60 l/min runs in about 200 ms. The loop polls for state 5 for at most 5 s before
// stopping, so the totals are in the state file.
TEST_F(Mx7CtlTest, TotalizersSurviveARestartWithAStateFile) {
  const std::string state = Dir + "/state";
  {
    TSimProcess sim(Dir, {"--state", state, "--flow", "60"});
    ASSERT_EQ(Ctl({sim.Link, "1", "dose", "0.20"}).Code, 0);
    ASSERT_EQ(Ctl({sim.Link, "1", "start"}).Code, 0);
    sim.Command("lift 1");
    const auto t0 = Clock::now();
    while (Ctl({sim.Link, "1", "status"}).Out != "ok=1 state=5 flag=1\n" &&
           Clock::now() - t0 < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.Stop(), 0);
  }
  // The second run gets no --flow; the totals must come only from the state file. 9.10 equals 0.20
  // l at 45.50.
  TSimProcess again(Dir, {"--state", state});
  EXPECT_EQ(Ctl({again.Link, "1", "totals"}).Out, "ok=1 nozzle=1 volume=0.20 money=9.10\n");
}

TEST_F(Mx7CtlTest, AutomaticResetAndCommandsOnStdin) {
  // Auto reset is 300 ms and flow is 600 l/min, so the 1.00 l sale ends well inside the sleeps
  // below.
  TSimProcess sim(Dir, {"--auto-reset-ms", "300", "--flow", "600"});
  sim.Command("price 1 12.34");
  EXPECT_EQ(Ctl({sim.Link, "1", "params"}).Out, "ok=1 nozzle=1 price=12.34 param3=0\n");
  sim.Command("lift 1");
  // The pump is lifted before any dose is set, so the state stays 1 with only the flag raised.
  EXPECT_EQ(Ctl({sim.Link, "1", "status"}).Out, "ok=1 state=1 flag=1\n");
  ASSERT_EQ(Ctl({sim.Link, "1", "dose", "1.00"}).Code, 0);
  ASSERT_EQ(Ctl({sim.Link, "1", "start"}).Code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 1 l at 600 l/min: 100 ms
  EXPECT_EQ(Ctl({sim.Link, "1", "status"}).Out, "ok=1 state=5 flag=1\n");
  sim.Command("hang 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // 600 ms after hanging up is past the 300 ms auto reset, so the pump is back to idle with the
  // flag clear.
  EXPECT_EQ(Ctl({sim.Link, "1", "status"}).Out, "ok=1 state=1 flag=0\n");
  // The reset keeps the last sale: 1.00 l at 12.34 a litre is 12.34.
  EXPECT_EQ(Ctl({sim.Link, "1", "current"}).Out, "ok=1 volume=1.00 money=12.34\n");
}
}  // namespace

// The volume totalizer set near the end of its 12 digits from the simulator's input: mx7ctl
// prints it whole, and a sale across 9999999999.99 litres brings it round to 0.
TEST_F(Mx7CtlTest, TotalizerNearTheEndOfItsTwelveDigitsComesRound) {
  // 600 l/min makes the 1.00 l sale below take about 100 ms.
  TSimProcess sim(Dir, {"--flow", "600"});
  ASSERT_EQ(sim.FirstLine, sim.Link);
  const std::string p = sim.Link;
  sim.Command("totals 1 9999999999.50");
  sim.Command("totals 1 10000000000.00");  // beyond the field: refused, the value stays
  // The third argument selects nozzle 3 of address 2, which the totals read below checks.
  sim.Command("totals 2 42949673.00 3");
  EXPECT_EQ(Ctl({p, "1", "totals", "1"}).Out, "ok=1 nozzle=1 volume=9999999999.50 money=0.00\n");
  EXPECT_EQ(Ctl({p, "2", "totals", "3"}).Out, "ok=1 nozzle=3 volume=42949673.00 money=0.00\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{p, "1", "price", "45.50"}, {p, "1", "dose", "1.00"},
        {p, "1", "start"}})
    ASSERT_EQ(Ctl(args).Code, 0) << args[2];
  std::string seen = sim.Command("lift 1");
  // Up to 50 reads of 200 ms each (about 10 s) wait for the sale line that ends the fill.
  for (int i = 0; i < 50 && seen.find("sale address=1 ") == std::string::npos; ++i)
    seen += sim.ReadLine(200) + "\n";
  EXPECT_NE(seen.find("sale address=1 volume=1.00"), std::string::npos) << seen;
  // 9999999999.50 + 1.00 = 10000000000.50, one digit more than the field holds, so the volume
  // totalizer reads 0.50. Money goes from 0.00 to 45.50.
  EXPECT_EQ(Ctl({p, "1", "totals", "1"}).Out, "ok=1 nozzle=1 volume=0.50 money=45.50\n");
  EXPECT_EQ(sim.Stop(), 0);
}

// A meter that counts 0.8 % too much: the sale stops at its dose on the meter, and the
// simulator prints the volume that really ran, for the technician's test measure.
TEST_F(Mx7CtlTest, MeterErrorAndTheTrueVolumeOfEachSale) {
  // 600 l/min keeps the 10.00 l sale short.
  TSimProcess sim(Dir, {"--meter-error", "0.8", "--flow", "600"});
  ASSERT_EQ(sim.FirstLine, sim.Link);
  const std::string p = sim.Link;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{p, "1", "price", "45.50"}, {p, "1", "dose", "10.00"},
        {p, "1", "start"}})
    ASSERT_EQ(Ctl(args).Code, 0) << args[2];
  // Two commands go out in one write: address 2 gets its own meter error, then pump 1 is lifted.
  const std::string status = sim.Command("meter-error 2 -0.2\nlift 1");
  std::string seen = status;
  for (int i = 0; i < 50 && seen.find("sale address=1 ") == std::string::npos; ++i)
    seen += sim.ReadLine(200) + "\n";
  // The meter reads 10.00 when 10.00 / 1.008 = 9.9206 litres have really run, printed as 9.921.
  EXPECT_NE(seen.find("sale address=1 volume=10.00 true=9.921\n"), std::string::npos) << seen;
  const std::string after = sim.Command("hang 1");
  // The status after hang-up still shows the finished sale's state 5 and its true volume on
  // address 1, while address 2 stays idle with its own error.
  EXPECT_NE(after.find("address=1 state=5"), std::string::npos) << after;
  EXPECT_NE(after.find("meter_error=0.8 last_true=9.921"), std::string::npos) << after;
  EXPECT_NE(after.find("address=2 state=1"), std::string::npos) << after;
  EXPECT_NE(after.find("meter_error=-0.2 "), std::string::npos) << after;
  const TResult totals = Ctl({p, "1", "totals", "1"});
  // The totalizers follow the meter, not the true volume: 10.00 l at 45.50 is 455.00.
  EXPECT_EQ(totals.Out, "ok=1 nozzle=1 volume=10.00 money=455.00\n");
  EXPECT_EQ(sim.Stop(), 0);
}
