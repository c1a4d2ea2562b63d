// SPDX-License-Identifier: MIT
// The shift history choosing a shift of 50,000 orders: the time from the choice to the
// painted orders table, and the memory the choice adds (resident set after the choice less
// before it, kept as the counter rss_added_kB). Run: build/bin/bench_ui_shifthistory
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "Data1.h"
#include "DutyOrdersModel.h"
#include "MsgBox.h"
#include "ShiftHistory.h"

namespace {

// Resident set of this process now, in kB (VmRSS).
long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Exec(sqlite3* ADb, const char* ASQL) {
  char* err = nullptr;
  if (sqlite3_exec(ADb, ASQL, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", ASQL, err ? err : "?");
    std::abort();
  }
}

// Work.db with shift 1 of AOrders orders and shift 2 of 20, both closed with their reports.
class THistoryDir {
 public:
  explicit THistoryDir(int AOrders) {
    QDir::setCurrent(FDir.path());
    {
      std::ofstream ini("Install.ini");
      ini << "InitialPassword=bench\n";
    }
    {
      TDM dm;
      dm.OpenDatabases(".");
    }
    sqlite3* db = nullptr;
    sqlite3_open("Work.db", &db);
    Exec(db, "BEGIN");
    Exec(db,
         "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
         "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00','2026-12-02 08:00:00');"
         "INSERT INTO Reports VALUES(1,1,1,0,100000,100000,100000,0);"
         "INSERT INTO Reports VALUES(2,2,1,100000,100200,200,200,0);");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(?,?,?,4550,1000,4550,"
                           "'2026-12-01 09:00:00','2026-12-01 09:01:00',1000,4550)",
                       -1, &st, nullptr);
    const auto add = [&](int AKey, int ADuty) {
      sqlite3_bind_int(st, 1, AKey);
      sqlite3_bind_int(st, 2, ADuty);
      sqlite3_bind_int(st, 3, 1 + AKey % 16);
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    for (int k = 1; k <= AOrders; ++k) add(k, 1);
    for (int k = AOrders + 1; k <= AOrders + 20; ++k) add(k, 2);
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    FWork.OpenExisting("Work.db");
  }
  TConnection FWork;

 private:
  QTemporaryDir FDir;
};

// Choosing the big shift (after the small one each time, so every choice reads it anew).
void BM_SelectShiftOf50000Orders(benchmark::State& AState) {
  THistoryDir dir(50000);
  TShiftHistoryWindow w(dir.FWork, [](bool) { return std::optional<TShiftReport>(); }, nullptr);
  w.resize(1180, 680);
  w.show();
  QApplication::processEvents();
  w.Reload();
  if (w.Shifts().size() != 2 || w.Shifts()[1].DutyID != 1) {
    AState.SkipWithError("the history does not list the two shifts");
    return;
  }
  long added = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    w.SelectShift(0);  // shift 2
    w.FOrdersGrid->viewport()->repaint();
    QApplication::processEvents();
    const long before = RssKb();
    AState.ResumeTiming();
    w.SelectShift(1);  // shift 1: 50,000 orders
    w.FOrdersGrid->viewport()->repaint();
    AState.PauseTiming();
    added = std::max(added, RssKb() - before);
    if (w.FOrdersGrid->model()->rowCount() != 50000) {
      AState.SkipWithError("the orders shown are not the shift's");
      return;
    }
    AState.ResumeTiming();
  }
  AState.counters["rss_added_kB"] = static_cast<double>(added);
  AState.counters["orders"] = 50000;
}
BENCHMARK(BM_SelectShiftOf50000Orders)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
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
