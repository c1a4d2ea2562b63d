// SPDX-License-Identifier: MIT
// What the line monitor costs the poll step.
//  - PollStep: the poll step of one dispenser (status, current, params) on a poller thread
//    against the paced simulator over a pseudo-terminal, as on the real line: off_ms without
//    the monitor, attached_ms with the exchange queue attached and drained (window closed),
//    open_ms with the monitor window open and scrolling on the UI thread, its log full (every
//    drain forgets as many rows as it adds). The goal: attached_pct and open_pct within 2 %.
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

// Runs ASteps poll steps on a poller thread while the UI thread handles its events (timers,
// the monitor's drain and repaint); returns the mean step in ms.
double PollSteps(TPtnLL& ALL, int ASteps, int& AFailed) {
  std::atomic<bool> done{false};
  double ms = 0;
  int failed = 0;
  std::thread poller([&] {
    for (int i = 0; i < ASteps; ++i) {
      const auto t0 = Clock::now();
      PollStep(ALL);
      ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!ALL.FLastCmdOk) ++failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  poller.join();
  AFailed += failed;
  return ms / ASteps;
}

// The three modes take turns in short blocks on the same line, so that a change in the
// machine's load hits all of them alike.
void BM_PollStep(benchmark::State& state) {
  TLine line;
  TPtnLL ll(1, line.Port.get());
  TLineTraffic traffic;
  FillLog(traffic.Log());
  TLineMonitorWindow window(traffic, nullptr);
  PollStep(ll);  // the line settles
  constexpr int kBlock = 4;
  double sum[3] = {0, 0, 0};
  int blocks = 0;
  int failed = 0;  // steps the loaded machine made fail (a late reply); they are counted
  for (auto _ : state) {
    double total = 0;
    for (int mode = 0; mode < 3; ++mode) {
      ll.SetObserver(mode >= 1 ? &traffic.Queue() : nullptr, 1);
      if (mode == 2) {
        window.show();
      } else {
        window.hide();
      }
      const double ms = PollSteps(ll, kBlock, failed);
      sum[mode] += ms;
      total += ms;
    }
    ++blocks;
    state.SetIterationTime(total / 3 / 1000.0);
  }
  state.counters["off_ms"] = sum[0] / blocks;
  state.counters["attached_ms"] = sum[1] / blocks;
  state.counters["open_ms"] = sum[2] / blocks;
  state.counters["attached_pct"] = 100.0 * (sum[1] - sum[0]) / sum[0];
  state.counters["open_pct"] = 100.0 * (sum[2] - sum[0]) / sum[0];
  state.counters["rows"] = window.Model().rowCount();
  state.counters["dropped"] = static_cast<double>(traffic.Dropped());
  state.counters["failed_steps"] = failed;
}
BENCHMARK(BM_PollStep)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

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
