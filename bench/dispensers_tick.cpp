// SPDX-License-Identifier: MIT
// Dispenser timings:
//  - one workflow tick with an order in progress (panel update and the row rewrite), with
//    10 and with 10,000 orders in the current duty: the two should stay within 20 %;
//  - how long SetPolling(false) keeps the UI waiting while the poller talks to controllers
//    at the wire speed of 9600 baud 8O1 plus the 25 ms of silence that ends every read:
//    never more than one poll step plus 20 ms.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_dispensers_tick
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "Data1.h"
#include "MsgBoxFlags.h"
#include "Mx7Sim.h"
#include "ThreadTrk.h"
#include "Trk.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  void ReportError(const QString&) override {}
  // Nobody answers a box here: declined.
  int MsgBox(const QString&, const QString&, int) override { return ID_CANCEL_; }
};

// The in-process controller at the pace of the real line: every byte takes 11 bits at
// 9600 baud each way, and a read ends 25 ms after the last reply byte.
class TPacedComm : public TSimComm {
 public:
  using TSimComm::TSimComm;
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    Wire(ACount, 0);
    return TSimComm::Write(AData, ACount);
  }
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    const int32_t n = TSimComm::Read(ABuffer, ACount);
    Wire(n, 25);
    return n;
  }

 private:
  static void Wire(int32_t ABytes, int AExtraMs) {
    const auto us = std::chrono::microseconds(static_cast<int64_t>(ABytes) * 11 * 1000000 / 9600);
    std::this_thread::sleep_for(us + std::chrono::milliseconds(AExtraMs));
  }
};

void BM_TickWithOrderInProgress(benchmark::State& AState) {
  const int orders = static_cast<int>(AState.range(0));
  QTemporaryDir dir;
  THost host;
  host.DM.OpenDatabases(dir.path().toStdString());
  {
    TTransaction tr(host.DM.ZConWork);
    for (int i = 1; i < orders; ++i) {
      TOrderRow r;
      r.Key = i;
      r.DutyID = 1;
      r.TRKNo = 1 + i % 8;
      r.Price = 4550;
      r.LitrIn = 1000;
      r.CashIn = 45500;
      r.StartDate = NowStamp();
      r.StopDate = r.StartDate;
      r.LitrOut = 1000;
      r.CashOut = 45500;
      host.DM.ZQOrders.Append(r);
    }
    tr.Commit();
  }
  host.DM.ZQOrders.Open(1);
  TMx7Sim sim;
  sim.AddDispenser(1);
  TSimComm comm(sim);
  TTRK trk(&host, 1, 1, 3, 3, &comm);
  trk.FDutyID = 1;
  trk.FTimer->setInterval(24 * 3600 * 1000);
  trk.Poll();
  // The order in progress is the newest row of the duty.
  TOrderRow mine;
  mine.Key = host.DM.NextOrderKey();
  mine.DutyID = 1;
  mine.TRKNo = 1;
  mine.Price = 4550;
  mine.LitrIn = 99999;
  mine.CashIn = 4549954;
  mine.StartDate = NowStamp();
  host.DM.ZQOrders.Append(mine);
  trk.RestoreOrder(mine.Key, mine.Price, mine.LitrIn, mine.CashIn, 0, 0);
  trk.FPtnLL->FState = csFuelling;
  int32_t volume = 0;
  for (auto _ : AState) {
    // The controller reports a little more each tick, so every tick rewrites the row.
    ++volume;
    trk.FPtnLL->FCurVolume = volume;
    trk.FPtnLL->FCurMoney = volume * 4550 / 100;
    trk.TimerTick();
  }
  AState.counters["orders"] = orders;
  AState.SetLabel(host.DM.ZQOrders.RecordCount() == orders ? "rows ok" : "row count wrong");
}
BENCHMARK(BM_TickWithOrderInProgress)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Time of one poll step (status, current values, price) at the wire's pace.
void BM_PollStepPaced(benchmark::State& AState) {
  QTemporaryDir dir;
  THost host;
  host.DM.OpenDatabases(dir.path().toStdString());
  TMx7Sim sim;
  sim.AddDispenser(1);
  TPacedComm comm(sim);
  TTRK trk(&host, 1, 1, 3, 3, &comm);
  trk.FTimer->stop();
  for (auto _ : AState) trk.Poll();
}
BENCHMARK(BM_PollStepPaced)->Unit(benchmark::kMillisecond)->Iterations(10);

// SetPolling(false) issued at random moments of the polling cycle of three dispensers.
void BM_SetPollingFalseLatencyPaced(benchmark::State& AState) {
  QTemporaryDir dir;
  THost host;
  host.DM.OpenDatabases(dir.path().toStdString());
  TMx7Sim sim;
  TPacedComm comm(sim);
  TArrTRK trks;
  for (int i = 0; i < 3; ++i) {
    sim.AddDispenser(static_cast<uint8_t>(i + 1));
    trks.push_back(new TTRK(&host, i + 1, i + 1, 199 * i + 3, 3, &comm));
    trks.back()->FTimer->stop();
  }
  // One step measured alone, for the bound.
  const auto s0 = Clock::now();
  trks[0]->Poll();
  const double stepMs = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();

  ThrTrk thread(&trks);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> phase(0, 200);
  double worst = 0;
  for (auto _ : AState) {
    thread.SetPolling(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(rng)));
    const auto t0 = Clock::now();
    thread.SetPolling(false);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    worst = std::max(worst, ms);
    AState.SetIterationTime(ms / 1000.0);
  }
  thread.SetPolling(false);
  thread.requestInterruption();
  thread.wait();
  for (TTRK* t : trks) delete t;
  AState.counters["step_ms"] = stepMs;
  AState.counters["worst_ms"] = worst;
  AState.counters["bound_ms"] = stepMs + 20;
  AState.SetLabel(worst <= stepMs + 20 ? "within one step + 20 ms" : "OVER one step + 20 ms");
}
BENCHMARK(BM_SetPollingFalseLatencyPaced)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The panels need a QApplication; no window is shown.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
