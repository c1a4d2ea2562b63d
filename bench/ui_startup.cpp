// SPDX-License-Identifier: MIT
// Station start-up to the first painted window, FillSummaryGrid with 16 dispensers, each on
// an empty Work.db and on one holding 1,000,000 orders; peak memory with 32 dispensers.
// The controller is the in-process simulator. Run: build/bin/bench_ui_startup
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Data1.h"
#include "MsgBox.h"
#include "Mx7Sim.h"
#include "Station.h"
#include "fMain.h"

namespace {

// Peak resident set of this process, in kB (VmHWM).
long PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Exec(sqlite3* ADb, const char* ASQL) {
  char* err = nullptr;
  if (sqlite3_exec(ADb, ASQL, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", ASQL, err ? err : "?");
    std::abort();
  }
}

// A working directory: Config.db with N dispensers on port "SIM", and a Work.db that is
// either new or holds 1,000 closed duties of 1,000 orders each (16 report rows per duty)
// plus the open duty with ACurrentOrders orders.
class TDemoDir {
 public:
  TDemoDir(int ADispensers, bool ALarge, int ACurrentOrders = 0) {
    QDir::setCurrent(FDir.path());
    {
      std::ofstream ini("Install.ini");
      ini << "InitialPassword=bench\n";
    }
    TDM dm;
    dm.OpenDatabases(".");
    dm.WritePar("TRKCOM", "SIM");
    for (int i = 1; i <= ADispensers; ++i) {
      dm.zConConfig.ExecScript("INSERT INTO TRKs VALUES(" + std::to_string(i) + "," +
                               std::to_string(i) + "," + std::to_string(i) + ")");
      FSim.AddDispenser(static_cast<uint8_t>(i));
      FSim.SetTotals(static_cast<uint8_t>(i), 1, 100000 * i, 0);
    }
    if (ALarge) Fill(dm.ZConWork.Handle(), ACurrentOrders);
  }
  TMx7Sim& Sim() { return FSim; }

 private:
  static void Fill(sqlite3* ADb, int ACurrentOrders) {
    Exec(ADb, "BEGIN");
    sqlite3_stmt* ord = nullptr;
    sqlite3_prepare_v2(ADb,
                       "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(?,?,?,4550,1000,4550,'2024-01-01 09:00:00',"
                       "'2024-01-01 09:05:00',1000,4550)",
                       -1, &ord, nullptr);
    sqlite3_stmt* duty = nullptr;
    sqlite3_prepare_v2(ADb, "INSERT INTO Dutys VALUES(?,?,'2024-01-01 08:00:00',?)", -1, &duty,
                       nullptr);
    sqlite3_stmt* rep = nullptr;
    sqlite3_prepare_v2(ADb, "INSERT INTO Reports VALUES(?,?,?,0,1000,1000,1000,0)", -1, &rep,
                       nullptr);
    int64_t key = 0, repKey = 0;
    for (int d = 1; d <= 1001; ++d) {
      sqlite3_bind_int(duty, 1, d);
      sqlite3_bind_int(duty, 2, d);
      if (d <= 1000)
        sqlite3_bind_text(duty, 3, "2024-01-01 20:00:00", -1, SQLITE_STATIC);
      else
        sqlite3_bind_null(duty, 3);
      sqlite3_step(duty);
      sqlite3_reset(duty);
      for (int i = 0, n = d <= 1000 ? 1000 : ACurrentOrders; i < n; ++i) {
        sqlite3_bind_int64(ord, 1, ++key);
        sqlite3_bind_int(ord, 2, d);
        sqlite3_bind_int(ord, 3, 1 + i % 16);
        sqlite3_step(ord);
        sqlite3_reset(ord);
      }
      if (d <= 1000)
        for (int t = 1; t <= 16; ++t) {
          sqlite3_bind_int64(rep, 1, ++repKey);
          sqlite3_bind_int(rep, 2, d);
          sqlite3_bind_int(rep, 3, t);
          sqlite3_step(rep);
          sqlite3_reset(rep);
        }
    }
    sqlite3_finalize(ord);
    sqlite3_finalize(duty);
    sqlite3_finalize(rep);
    Exec(ADb, "COMMIT");
  }
  QTemporaryDir FDir;
  TMx7Sim FSim;
};

// Catches the first paint of the main window.
class TPaintProbe : public QObject {
 public:
  bool Painted = false;
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) Painted = true;
    return false;
  }
};

void StartStation(TDemoDir& ADir) {
  CreateStationObjects();
  Form1->PortFactory = [&ADir](const std::string& AName) -> std::unique_ptr<TZMyComm> {
    return std::make_unique<TSimComm>(ADir.Sim(), AName);
  };
  Form1->InitAfterCreate();
}

// Program start to the first paint of the shown window, then shut down (not timed).
void StartupToFirstPaint(benchmark::State& AState, bool ALarge, int ACurrentOrders) {
  TDemoDir dir(16, ALarge, ACurrentOrders);
  StartStation(dir);  // the first start also builds the orders index of a large file
  DestroyStationObjects();
  for (auto _ : AState) {
    QElapsedTimer t;
    t.start();
    StartStation(dir);
    TPaintProbe probe;
    Form1->installEventFilter(&probe);
    Form1->show();
    while (!probe.Painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    AState.SetIterationTime(t.nsecsElapsed() / 1e9);
    Form1->removeEventFilter(&probe);
    DestroyStationObjects();
  }
}

void FillSummary(benchmark::State& AState, bool ALarge, int ACurrentOrders) {
  TDemoDir dir(16, ALarge, ACurrentOrders);
  StartStation(dir);
  Form1->GetSummaryAllClick();
  for (auto _ : AState) Form1->FillSummaryGrid();
  AState.counters["orders_in_duty"] = DM->ZQOrders.RecordCount();
  DestroyStationObjects();
}

// The running station with 32 dispensers: polling, ticking, every counter requested.
void Station32(benchmark::State& AState) {
  TDemoDir dir(32, false);
  // Preparing the directory hashed the initial password (Argon2id takes 64 MiB); the peak
  // counts from here on.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  for (auto _ : AState) {
    StartStation(dir);
    Form1->show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Form1->GetSummaryAllClick();
    QCoreApplication::processEvents();
    DestroyStationObjects();
  }
  AState.counters["peak_rss_kB"] = static_cast<double>(PeakRssKb());
}

}  // namespace

// Registered first: the memory figure is taken before the large files exist in this process.
BENCHMARK(Station32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Empty: a new Work.db. Million: 1,000,000 orders in 1,000 closed duties, the open duty
// empty (as in the empty file). Busy duty: the same history plus 1,000 orders in the open
// duty (the current duty's own size, which the grid shows and the sums read).
BENCHMARK_CAPTURE(StartupToFirstPaint, empty_work_db, false, 0)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartupToFirstPaint, million_orders, true, 0)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartupToFirstPaint, million_orders_busy_duty, true, 1000)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FillSummary, empty_work_db, false, 0)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(FillSummary, million_orders, true, 0)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(FillSummary, million_orders_busy_duty, true, 1000)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Boxes (there should be none) are answered OK without a person.
  SetMsgBoxAnswerer([](const QString& AText, const QString&, int) {
    std::fprintf(stderr, "box: %s\n", AText.toUtf8().constData());
    return ID_OK_;
  });
  const QString home = QDir::currentPath();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir::setCurrent(home);
  return 0;
}
