// SPDX-License-Identifier: MIT
// The line in both polling modes against `mx7sim --paced` on a pseudo-terminal (every byte
// takes its 9600 baud 8O1 wire time, 1.146 ms):
//  - cycle time of 16 and of 32 dispensers, all idle and all fuelling;
//  - one silent dispenser among 16: the cycle of the other 15;
//  - nozzle lifted -> automatic order started (Start written to the line), 16 dispensers;
//  - 16 idle with `mx7sim --stray-bytes 20` (a stray 00 0-30 ms after 1 reply in 20): the
//    cycle against the clean line, and the status reads that failed (no link) per pump;
//  - 16 idle with `mx7sim --echo` (every request byte comes back before the reply): the cycle
//    against the line without echo plus the echoed bytes' wire time, and the reads that failed;
// each with its floor: the bytes on the wire x 1.146 ms + the 10 ms sleeps between steps (+
// 612 ms per unanswered read), and the ratio to it.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_dispensers_poll_modes [--trials N]
//      [--only cycles|lift|stray|echo] [--mode standard|fast]
// (mx7sim is taken from the directory of this program.)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Data1.h"
#include "MsgBoxFlags.h"
#include "ThreadTrk.h"
#include "Trk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kByteMs = 11.0 / 9600.0 * 1000.0;  // one byte, 8O1 at 9600 baud
constexpr double kStepSleepMs = 10;
constexpr double kReadTimeoutMs = 612;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// mx7sim as a child process; commands go to its standard input.
class TSimProcess {
 public:
  TSimProcess(const std::string& ABinDir, const std::string& ALink, int AN, int64_t AAutoResetMs,
              int AStrayEvery = 0, bool AEcho = false) {
    int in[2];
    if (::pipe(in) != 0) return;
    const std::string addresses = "1-" + std::to_string(AN);
    const std::string reset = std::to_string(AAutoResetMs);
    const std::string stray = std::to_string(AStrayEvery);
    const std::string exe = ABinDir + "/mx7sim";
    std::vector<const char*> args = {"mx7sim", "--paced", "--link", ALink.c_str(),
                                     "--addresses", addresses.c_str(), "--auto-reset-ms",
                                     reset.c_str(), "--flow", "40"};
    if (AStrayEvery > 0) {
      args.push_back("--stray-bytes");
      args.push_back(stray.c_str());
    }
    if (AEcho) args.push_back("--echo");
    args.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(in[1]);
      ::execv(exe.c_str(), const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    FIn = in[1];
    for (int i = 0; i < 200; ++i) {
      struct stat st;
      if (::stat(ALink.c_str(), &st) == 0) break;
      ::usleep(10000);
    }
  }
  ~TSimProcess() {
    Send("quit");
    if (FIn >= 0) ::close(FIn);
    if (FPid > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(FPid, &status, WNOHANG) == 0; ++i) ::usleep(20000);
      if (::waitpid(FPid, &status, WNOHANG) == 0) {
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, &status, 0);
      }
    }
  }
  void Send(const std::string& ALine) {
    const std::string l = ALine + "\n";
    if (FIn >= 0) [[maybe_unused]] ssize_t w = ::write(FIn, l.data(), l.size());
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
};

// The station's port, noting every request (when it goes out) and every byte.
class TRecordingComm : public TZMyComm {
 public:
  struct TReq {
    int64_t Ns;
    uint8_t Address, Command;
  };
  explicit TRecordingComm(const std::string& APath) : TZMyComm(APath, 9600, 256, 256, 2, 1, 0, 8) {
    SetTimeouts(25, 2, 100, 10, 200);
  }
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    Note(ACount, ACount >= 2 ? AData : nullptr);
    return TZMyComm::Write(AData, ACount);
  }
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    const int32_t n = TZMyComm::Read(ABuffer, ACount);
    Note(n, nullptr);
    return n;
  }
  int32_t ReadReply(uint8_t* ABuffer, int32_t ACount, const TReplyRead& ARules) override {
    const int32_t n = TZMyComm::ReadReply(ABuffer, ACount, ARules);
    Note(n, nullptr);
    return n;
  }
  std::vector<TReq> Requests() {
    std::lock_guard<std::mutex> l(FMutex);
    return FReqs;
  }
  std::vector<std::pair<int64_t, int32_t>> Bytes() {
    std::lock_guard<std::mutex> l(FMutex);
    return FBytes;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(FMutex);
    FReqs.clear();
    FBytes.clear();
  }

 private:
  void Note(int32_t ABytes, const uint8_t* AReq) {
    const int64_t t = NowNs();
    std::lock_guard<std::mutex> l(FMutex);
    if (AReq) FReqs.push_back({t, AReq[0], AReq[1]});
    if (ABytes > 0) FBytes.emplace_back(t, ABytes);
  }
  std::mutex FMutex;
  std::vector<TReq> FReqs;
  std::vector<std::pair<int64_t, int32_t>> FBytes;
};

class THost : public TTrkHost {
 public:
  TDM DM;
  QWidget Tab;
  ThrTrk* Thread = nullptr;
  TDM& Data() override { return DM; }
  QWidget* ControlTab() override { return &Tab; }
  void SetPolling(bool AOn) override {
    if (Thread) Thread->SetPolling(AOn);
  }
  void ReportError(const QString& AText) override {
    std::fprintf(stderr, "error: %s\n", AText.toUtf8().constData());
  }
  // No box is expected; one would be a fault of the run, shown and answered OK.
  int MsgBox(const QString& AText, const QString&, int) override {
    std::fprintf(stderr, "box: %s\n", AText.toUtf8().constData());
    return ID_OK_;
  }
};

// Counts, per address, the status reads that failed (each one is "no link" on its panel) and
// the other reads that failed, and the bytes dropped around replies.
class TFailCount final : public TLineObserver {
 public:
  void Exchanged(const TExchangeInfo& AInfo) noexcept override {
    const size_t a = static_cast<size_t>(AInfo.Address) & 0xFF;
    if (AInfo.Result != TExchangeResult::Ok) {
      if (AInfo.Command == 1)
        StatusFailed[a].fetch_add(1);
      else
        OtherFailed[a].fetch_add(1);
      // What a stray byte in front of a reply did before: the reply blamed on another pump.
      if (AInfo.Result == TExchangeResult::OtherAddress || AInfo.Result == TExchangeResult::OtherCommand)
        Blamed.fetch_add(1);
    }
    if (AInfo.FrameLen > 0 && AInfo.ReplyLen > AInfo.FrameLen + AInfo.EchoLen)
      Dropped.fetch_add(AInfo.ReplyLen - AInfo.FrameLen - AInfo.EchoLen);
    Dropped.fetch_add(AInfo.LateBytes);
    if (AInfo.EchoLen > 0) {
      Echoed.fetch_add(AInfo.EchoLen);
      EchoedExchanges.fetch_add(1);
    }
    Exchanges.fetch_add(1);
  }
  std::atomic<int64_t> Echoed{0};
  std::atomic<int64_t> EchoedExchanges{0};
  std::atomic<int64_t> Exchanges{0};
  std::array<std::atomic<int64_t>, 256> StatusFailed{};
  std::array<std::atomic<int64_t>, 256> OtherFailed{};
  std::atomic<int64_t> Dropped{0};
  std::atomic<int64_t> Blamed{0};
};

// One station line on the simulator's link.
class TLine {
 public:
  TLine(const std::string& ALink, int AN, bool AFast) : FFast(AFast) {
    FHost.DM.OpenDatabases(FDir.path().toStdString());
    Port = std::make_unique<TRecordingComm>(ALink);
    for (int i = 1; i <= AN; ++i) {
      auto* t = new TTRK(&FHost, i, i, 3 + 199 * ((i - 1) % 8), 3 + 150 * ((i - 1) / 8), Port.get());
      t->SetFastPoll(AFast);
      t->FPtnLL->SetObserver(&Fails, i);
      Trks.push_back(t);
    }
  }
  TFailCount Fails;
  ~TLine() {
    Stop();
    for (TTRK* t : Trks) delete t;
  }
  void Start() {
    Thread = std::make_unique<ThrTrk>(&Trks);
    Thread->SetFastPolling(FFast);
    FHost.Thread = Thread.get();
    Thread->SetPolling(true);
  }
  void Stop() {
    if (!Thread) return;
    Thread->SetPolling(false);
    FHost.Thread = nullptr;
    Thread.reset();
  }
  std::unique_ptr<TRecordingComm> Port;
  TArrTRK Trks;
  std::unique_ptr<ThrTrk> Thread;

 private:
  bool FFast;
  QTemporaryDir FDir;
  THost FHost;
};

void Pump(int AMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(AMs);
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
}

struct TCycle {
  double CycleMs = 0, FloorMs = 0, BytesPerCycle = 0, StepsPerCycle = 0;
  double BackMs = -1;  // a silent dispenser answering again: until its state is read
};

// Status requests per address in [AFrom, ATo).
std::map<int, std::vector<int64_t>> StatusTimes(TRecordingComm& APort, int64_t AFrom, int64_t ATo) {
  std::map<int, std::vector<int64_t>> m;
  for (const auto& r : APort.Requests())
    if (r.Command == 1 && r.Ns >= AFrom && r.Ns < ATo) m[r.Address].push_back(r.Ns);
  return m;
}

// Waits until every address but ASkip has been polled ACycles + 1 times after the warm-up,
// then takes the cycle as the mean status interval of those addresses.
TCycle MeasureCycle(TLine& ALine, int AN, int ASkip, int ACycles, int ATimeoutMs) {
  // Warm-up: every answering dispenser polled twice (start-up reads done).
  const int64_t start = NowNs();
  auto enough = [&](int64_t AFrom, int ACount) {
    const auto m = StatusTimes(*ALine.Port, AFrom, INT64_MAX);
    for (int a = 1; a <= AN; ++a)
      if (a != ASkip && (m.count(a) == 0 || static_cast<int>(m.at(a).size()) < ACount)) return false;
    return true;
  };
  while (!enough(start, 2) && NowNs() - start < ATimeoutMs * 1000000LL) QThread::msleep(20);
  const int64_t from = NowNs();
  while (!enough(from, ACycles + 1) && NowNs() - from < ATimeoutMs * 1000000LL) QThread::msleep(20);
  const int64_t to = NowNs();
  const auto m = StatusTimes(*ALine.Port, from, to);
  double sum = 0;
  int count = 0;
  for (const auto& [a, t] : m) {
    if (a == ASkip || t.size() < 2) continue;
    sum += static_cast<double>(t.back() - t.front()) / 1e6 / static_cast<double>(t.size() - 1);
    ++count;
  }
  TCycle c;
  c.CycleMs = count ? sum / count : 0;
  const double windowMs = static_cast<double>(to - from) / 1e6;
  const double cycles = c.CycleMs > 0 ? windowMs / c.CycleMs : 1;
  int64_t bytes = 0;
  for (const auto& [t, n] : ALine.Port->Bytes())
    if (t >= from && t < to) bytes += n;
  int steps = 0, unanswered = 0;
  for (const auto& [a, t] : m) {
    steps += static_cast<int>(t.size());
    if (a == ASkip) unanswered += static_cast<int>(t.size());
  }
  c.BytesPerCycle = static_cast<double>(bytes) / cycles;
  c.StepsPerCycle = steps / cycles;
  c.FloorMs = c.BytesPerCycle * kByteMs + c.StepsPerCycle * kStepSleepMs +
              unanswered / cycles * kReadTimeoutMs;
  return c;
}

void PrintCycle(const char* AMode, const char* AWhat, const TCycle& AC) {
  std::printf("%-8s  %-28s  cycle %7.1f ms  floor %7.1f ms  ratio %.2f  (%.0f bytes, %.1f steps per cycle)\n",
              AMode, AWhat, AC.CycleMs, AC.FloorMs, AC.FloorMs > 0 ? AC.CycleMs / AC.FloorMs : 0,
              AC.BytesPerCycle, AC.StepsPerCycle);
  if (AC.BackMs >= 0)
    std::printf("%-8s  %-28s  read again %.0f ms after it answers (+ the panel's tick, <= 500 ms)\n",
                AMode, "the silent one", AC.BackMs);
  std::fflush(stdout);
}

enum class TScene { Idle, Fuelling, OneSilent };

struct TStrayResult {
  int64_t StatusFailed = 0, OtherFailed = 0, Dropped = 0, Blamed = 0;
  int64_t Echoed = 0, EchoedExchanges = 0, Exchanges = 0;
  std::string Who;  // addresses whose status failed
};

TCycle RunCycle(const std::string& ABin, const std::string& ALink, int AN, bool AFast, TScene AScene,
                int AStrayEvery = 0, TStrayResult* AStray = nullptr, bool AEcho = false) {
  TSimProcess sim(ABin, ALink, AN, 0, AStrayEvery, AEcho);
  TLine line(ALink, AN, AFast);
  if (AScene == TScene::Fuelling) {
    // Every dispenser preset with a dose that lasts for hours, started, nozzle in hand.
    for (TTRK* t : line.Trks) {
      t->FPtnLL->SetDose(1, 1, 999999);
      t->FPtnLL->Start();
      sim.Send("lift " + std::to_string(t->FPtnLL->FAddress));
    }
    QThread::msleep(200);
    for (TTRK* t : line.Trks) {
      t->FPtnLL->ReadStatus();
      if (t->FPtnLL->FState != csFuelling) std::fprintf(stderr, "dispenser %d not fuelling\n", t->FTRKNo);
    }
  }
  const int silent = AScene == TScene::OneSilent ? AN / 2 : 0;
  if (silent) {
    sim.Send("fault " + std::to_string(silent) + " silent");
    QThread::msleep(200);
  }
  line.Port->Clear();
  line.Start();
  TCycle c = MeasureCycle(line, AN, silent, AFast ? 6 : 3, 60000);
  if (silent) {
    // It answers again: how long until the poller has its state (the panel follows at its
    // next tick, within 500 ms).
    const int64_t t0 = NowNs();
    sim.Send("fault " + std::to_string(silent) + " none");
    TTRK* t = line.Trks[static_cast<size_t>(silent - 1)];
    while (t->FPtnLL->FState.load() != csIdle && NowNs() - t0 < 20000000000LL) QThread::msleep(2);
    c.BackMs = static_cast<double>(NowNs() - t0) / 1e6;
  }
  line.Stop();
  if (AStray) {
    for (int a = 1; a <= AN; ++a) {
      const int64_t f = line.Fails.StatusFailed[static_cast<size_t>(a)].load();
      AStray->StatusFailed += f;
      AStray->OtherFailed += line.Fails.OtherFailed[static_cast<size_t>(a)].load();
      if (f) AStray->Who += " " + std::to_string(a) + "x" + std::to_string(f);
    }
    AStray->Dropped = line.Fails.Dropped.load();
    AStray->Blamed = line.Fails.Blamed.load();
    AStray->Echoed = line.Fails.Echoed.load();
    AStray->EchoedExchanges = line.Fails.EchoedExchanges.load();
    AStray->Exchanges = line.Fails.Exchanges.load();
  }
  return c;
}

// Lift -> Start on the wire, 16 dispensers in automatic mode; the workflow ticks run.
std::vector<double> RunLift(const std::string& ABin, const std::string& ALink, bool AFast, int ATrials,
                            uint32_t ASeed) {
  constexpr int kN = 16;
  TSimProcess sim(ABin, ALink, kN, 300);
  TLine line(ALink, kN, AFast);
  line.Start();
  // Every panel has its price (the automatic dose needs it) and shows idle.
  const auto ready = [&] {
    for (TTRK* t : line.Trks)
      if (t->FPtnLL->FState != csIdle || t->FPtnLL->FPrice[1] == 0) return false;
    return true;
  };
  for (int i = 0; i < 300 && !ready(); ++i) Pump(50);
  Pump(600);
  // A customer lifts at any moment of the poller's round: the wait before each lift spans two
  // whole cycles, so the lift falls at a uniformly random point of the cycle. (A shorter fixed
  // range ties the lift to where the previous trial left the poller.)
  const double cycleMs = MeasureCycle(line, kN, 0, 2, 30000).CycleMs;
  std::printf("%-8s  cycle of 16 idle before the trials: %.0f ms\n", AFast ? "fast" : "standard", cycleMs);
  for (TTRK* t : line.Trks) t->AutoModeClick();
  std::mt19937 rng(ASeed);
  std::uniform_int_distribution<int> pause(200, 200 + static_cast<int>(2 * std::max(cycleMs, 500.0)));
  std::vector<double> out;
  for (int k = 0; k < ATrials; ++k) {
    const int a = 1 + (k * 5) % kN;
    TTRK* t = line.Trks[static_cast<size_t>(a - 1)];
    // Idle without an order (the previous sale on it closed), then a random moment.
    for (int i = 0; i < 400 && (t->HasOrder() || t->FPtnLL->FState != csIdle); ++i) Pump(25);
    Pump(pause(rng));
    const int64_t t0 = NowNs();
    sim.Send("lift " + std::to_string(a));
    int64_t t1 = 0;
    for (int i = 0; i < 2000 && t1 == 0; ++i) {
      Pump(5);
      for (const auto& r : line.Port->Requests())
        if (r.Ns >= t0 && r.Address == a && r.Command == 2) {
          t1 = r.Ns;
          break;
        }
    }
    if (t1) out.push_back(static_cast<double>(t1 - t0) / 1e6);
    // ZARNIC_LIFT_TRACE=1: every request from the lift to the Start, address:command@ms.
    if (std::getenv("ZARNIC_LIFT_TRACE")) {
      std::string tr;
      for (const auto& r : line.Port->Requests())
        if (r.Ns >= t0 && r.Ns <= t1)
          tr += " " + std::to_string(r.Address) + ":" + std::to_string(r.Command) + "@" +
                std::to_string((r.Ns - t0) / 1000000);
      std::printf("trial %d pump %d:%s\n", k, a, tr.c_str());
    }
    sim.Send("hang " + std::to_string(a));
  }
  for (TTRK* t : line.Trks) t->FAutoMode = false;
  line.Stop();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int trials = 12;
  std::string only, onlyMode;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--trials") == 0) trials = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--mode") == 0) onlyMode = argv[i + 1];
  }
  const auto part = [&](const char* AName) { return only.empty() || only == AName; };
  // Both polling modes unless one is named.
  const auto modeOn = [&](bool AFast) { return onlyMode.empty() || onlyMode == (AFast ? "fast" : "standard"); };
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string bin = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  bin = bin.substr(0, bin.rfind('/'));
  QTemporaryDir dir;
  const std::string link = dir.path().toStdString() + "/ttyMX7";

  std::printf("mx7sim --paced, 9600 baud 8O1 (%.3f ms a byte); floor = bytes x %.3f ms + 10 ms a step"
              " (+ 612 ms an unanswered read)\n",
              kByteMs, kByteMs);
  for (bool fast : {false, true}) {
    if (!part("cycles")) break;
    if (!modeOn(fast)) continue;
    const char* mode = fast ? "fast" : "standard";
    PrintCycle(mode, "16 idle", RunCycle(bin, link, 16, fast, TScene::Idle));
    PrintCycle(mode, "32 idle", RunCycle(bin, link, 32, fast, TScene::Idle));
    PrintCycle(mode, "16 fuelling", RunCycle(bin, link, 16, fast, TScene::Fuelling));
    PrintCycle(mode, "32 fuelling", RunCycle(bin, link, 32, fast, TScene::Fuelling));
    PrintCycle(mode, "16, one silent (other 15)", RunCycle(bin, link, 16, fast, TScene::OneSilent));
  }
  if (part("stray")) {
    // The same 16 idle dispensers on a clean line and with a stray byte after 1 reply in 20.
    for (bool fast : {false, true}) {
      if (!modeOn(fast)) continue;
      const char* mode = fast ? "fast" : "standard";
      TStrayResult c, r;
      const TCycle clean = RunCycle(bin, link, 16, fast, TScene::Idle, 0, &c);
      const TCycle stray = RunCycle(bin, link, 16, fast, TScene::Idle, 20, &r);
      PrintCycle(mode, "16 idle, clean line", clean);
      PrintCycle(mode, "16 idle, --stray-bytes 20", stray);
      for (const auto& [what, x] : {std::pair<const char*, const TStrayResult*>{"clean line", &c},
                                    {"stray bytes", &r}})
        std::printf("%-8s  %-11s: status reads failed (no link) %lld%s; other reads failed %lld;"
                    " blamed on another address/command %lld; bytes dropped %lld\n",
                    mode, what, static_cast<long long>(x->StatusFailed),
                    x->Who.empty() ? "" : (" at" + x->Who).c_str(), static_cast<long long>(x->OtherFailed),
                    static_cast<long long>(x->Blamed), static_cast<long long>(x->Dropped));
      std::printf("%-8s  stray bytes: cycle %+.1f %% against the clean line\n", mode,
                  clean.CycleMs > 0 ? (stray.CycleMs / clean.CycleMs - 1) * 100 : 0);
      std::fflush(stdout);
    }
  }
  if (part("echo")) {
    // The same 16 idle dispensers on a line that echoes every request byte: the cycle may
    // grow by the echoed bytes' wire time (a read that has the request back first), and no
    // exchange may fail for it.
    for (bool fast : {false, true}) {
      if (!modeOn(fast)) continue;
      const char* mode = fast ? "fast" : "standard";
      TStrayResult c, e;
      const TCycle clean = RunCycle(bin, link, 16, fast, TScene::Idle, 0, &c);
      const TCycle echo = RunCycle(bin, link, 16, fast, TScene::Idle, 0, &e, true);
      PrintCycle(mode, "16 idle, no echo", clean);
      PrintCycle(mode, "16 idle, --echo", echo);
      // Echoed bytes per cycle: the request bytes the poller writes in one cycle.
      const double echoedPerExchange =
          e.EchoedExchanges > 0 ? static_cast<double>(e.Echoed) / e.EchoedExchanges : 0;
      // The bytes the echo adds to a cycle (those read beyond the clean line's), on the wire.
      const double bound = clean.CycleMs + (echo.BytesPerCycle - clean.BytesPerCycle) * kByteMs;
      std::printf("%-8s  echo: %lld of %lld exchanges echoed (%.1f bytes each); status reads failed"
                  " (no link) %lld / %lld without echo; other reads failed %lld / %lld\n",
                  mode, static_cast<long long>(e.EchoedExchanges), static_cast<long long>(e.Exchanges),
                  echoedPerExchange, static_cast<long long>(e.StatusFailed),
                  static_cast<long long>(c.StatusFailed), static_cast<long long>(e.OtherFailed),
                  static_cast<long long>(c.OtherFailed));
      std::printf("%-8s  echo: cycle %.1f ms against %.1f ms (no echo + echoed bytes' wire time):"
                  " %+.1f %% (goal <= +10 %%)\n",
                  mode, echo.CycleMs, bound, bound > 0 ? (echo.CycleMs / bound - 1) * 100 : 0);
      std::fflush(stdout);
    }
  }
  double mean[2] = {0, 0};
  for (bool fast : {false, true}) {
    if (!part("lift")) break;
    if (!modeOn(fast)) continue;
    std::vector<double> v = RunLift(bin, link, fast, trials, 7);
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    mean[fast] = sum / static_cast<double>(v.size());
    const size_t i95 = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(v.size()))) - 1;
    std::printf("%-8s  lift -> Start, 16 in automatic mode: mean %.0f ms, median %.0f, p95 %.0f, min %.0f, max %.0f (%zu trials)\n",
                fast ? "fast" : "standard", mean[fast], v[v.size() / 2], v[std::min(i95, v.size() - 1)],
                v.front(), v.back(), v.size());
    std::fflush(stdout);
  }
  if (mean[0] > 0 && mean[1] > 0) std::printf("lift -> Start fast / standard: %.2f\n", mean[1] / mean[0]);
  return 0;
}
