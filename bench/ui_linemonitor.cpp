// SPDX-License-Identifier: MIT
// What the line monitor costs the poll step.
//  - PollStep: the poll step of one dispenser (status, current, params) on a poller thread
//    against the paced simulator over a pseudo-terminal, as on the real line; "mode" 0 without
//    the monitor, 1 with the exchange queue attached and drained (window closed), 2 with the
//    monitor window open and scrolling on the UI thread, its log full (every drain forgets as
//    many rows as it adds). The goal: modes 1 and 2 within 2 % of mode 0.
//  - ObserverCost: one exchange against the in-process simulator without any wire time, with
//    and without the queue attached: the observer's own CPU time per exchange.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_ui_linemonitor
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LangTable.h"
#include "LineMonitor.h"
#include "Mx7Server.h"
#include "Mx7Sim.h"
#include "PtnLL.h"

namespace {
using Clock = std::chrono::steady_clock;

struct TLine {
  int Master = -1, Slave = -1;
  TMx7Sim Sim;
  std::unique_ptr<TMx7Server> Server;
  std::unique_ptr<TZMyComm> Port;
  TLine() {
    char name[256];
    if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(Slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(Slave, TCSANOW, &t);
    Sim.AddDispenser(1, 4550, 40);
    TServerOptions opt;
    opt.Paced = true;
    Server = std::make_unique<TMx7Server>(Sim, Master, Master, opt);
    Server->StartThread();
    Port = std::make_unique<TZMyComm>(name, 9600, 256, 256, 2, 1, 0, 8);
    Port->SetTimeouts(25, 2, 100, 10, 200);
  }
  ~TLine() {
    Port.reset();
    Server.reset();
    ::close(Slave);
    ::close(Master);
  }
};

void PollStep(TPtnLL& ALL) {
  ALL.ReadStatus();
  if (ALL.FLastCmdOk) {
    ALL.ReadCurrent(4);
    ALL.ReadParams(1, 1);
  }
}

// A log already full, so that the view keeps forgetting and adding rows.
void FillLog(TLineLog& ALog) {
  TLineEntry e;
  e.TRKNo = 1;
  e.Address = 1;
  e.Command = cmdStatus;
  e.Request = QByteArray::fromHex("0101C05003FF");
  e.Reply = QByteArray::fromHex("010103010000 6D9503FF");
  while (ALog.Size() < ALog.Capacity()) ALog.Add(e);
}

void BM_PollStep(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  TLine line;
  TPtnLL ll(1, line.Port.get());
  TLineTraffic traffic;
  std::unique_ptr<TLineMonitorWindow> window;
  if (mode >= 1) {
    FillLog(traffic.Log());
    ll.SetObserver(&traffic.Queue(), 1);
  }
  if (mode == 2) {
    window = std::make_unique<TLineMonitorWindow>(traffic, nullptr);
    window->show();
  }
  PollStep(ll);  // the line settles
  for (auto _ : state) {
    // The poller runs its steps while the UI thread handles its timers and paints.
    constexpr int kSteps = 10;
    std::atomic<bool> done{false};
    double ms = 0;
    std::thread poller([&] {
      for (int i = 0; i < kSteps; ++i) {
        const auto t0 = Clock::now();
        PollStep(ll);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    poller.join();
    if (!ll.FLastCmdOk) state.SkipWithError("exchange failed");
    state.SetIterationTime(ms / kSteps / 1000.0);
  }
  state.counters["dropped"] = static_cast<double>(traffic.Dropped());
  if (window) state.counters["rows"] = window->Model().rowCount();
}
BENCHMARK(BM_PollStep)
    ->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(0)->Arg(1)->Arg(2)
    ->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ObserverCost(benchmark::State& state) {
  TMx7Sim sim;
  sim.AddDispenser(1, 4550, 40);
  TSimComm port(sim, "SIM");
  TPtnLL ll(1, &port);
  TExchangeQueue queue;
  TLineLog log;
  if (state.range(0)) ll.SetObserver(&queue, 1);
  for (auto _ : state) {
    ll.ReadStatus();
    if (state.range(0)) log.Drain(queue);  // what the UI thread does, here inline
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObserverCost)->ArgName("observer")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The texts the window shows (run from the source tree or its build directory).
  for (const char* path : {"Lang/Lang.Eng", "../Lang/Lang.Eng"})
    if (LoadLanguage(QString::fromLatin1(path))) break;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
