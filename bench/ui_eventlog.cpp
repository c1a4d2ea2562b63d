// SPDX-License-Identifier: MIT
// The event log window's first page over a log of years: 1,000,000 events (about 27 years
// of one event every 15 minutes, pumps 1..8, every kind) in Work.db with its time index.
//  - FirstPage/<filter>: the window's model reset to a filter, i.e. the query of the newest
//    page (200 rows) and the rows loaded into the model. Goal: under 200 ms.
//      0 none, 1 one kind, 2 one pump, 3 one kind and one pump, 4 a date range (one month),
//      5 a rare kind (a few hundred in the whole log).
//  - NextPage: one more page after the first (scrolling down).
//  - Append: one event written (the station's cost per event) into the full log.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_ui_eventlog
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Data1.h"
#include "EventLog.h"
#include "EventLogWindow.h"

namespace {

constexpr int kEvents = 1000000;

struct TLog {
  std::string Dir;
  TConnection Con;
  TLog() {
    char tmpl[] = "/tmp/zarnic-eventlog-bench-XXXXXX";
    Dir = ::mkdtemp(tmpl);
    Con.Open(Dir + "/Work.db");
    Con.ExecScript("PRAGMA journal_mode=WAL");
    EventLog::EnsureTable(Con);
    sqlite3* db = Con.Handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Events(Key,EventDate,Kind,TRKNo,DutyID,OldValue,NewValue,Info)"
                       " VALUES(?,?,?,?,?,?,?,'')",
                       -1, &st, nullptr);
    const auto& kinds = EventLog::AllKinds();
    for (int i = 0; i < kEvents; ++i) {
      // One event every 15 minutes from 1999-01-01; link events most of them.
      const long long minutes = 15LL * i;
      const int year = 1999 + static_cast<int>(minutes / (365LL * 24 * 60));
      const long long inYear = minutes % (365LL * 24 * 60);
      const int day = static_cast<int>(inYear / (24 * 60));
      const int month = 1 + day / 31 % 12, mday = 1 + day % 28;
      const int hour = static_cast<int>(inYear / 60 % 24), minute = static_cast<int>(inYear % 60);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:00", year, month, mday, hour, minute);
      // Link events (kinds 15, 16) most often; the others in turn; meter tests rare.
      const size_t k = i % 5 < 3 ? 15 + i % 2 : (i / 5) % (kinds.size() - 1);
      sqlite3_bind_int64(st, 1, i + 1);
      sqlite3_bind_text(st, 2, date, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, EventLog::KindCode(kinds[k]), -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 4, 1 + i % 8);
      sqlite3_bind_int(st, 5, 1 + i / 96);
      sqlite3_bind_text(st, 6, "45.50", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 7, "47.10", -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    // A rare kind: a meter test every ~3000 events.
    sqlite3_finalize(st);
    sqlite3_exec(db, "UPDATE Events SET Kind='meter-test' WHERE Key % 3001 = 0", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TLog() {
    Con.Close();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TLog& Log() {
  static TLog log;
  return log;
}

EventLog::TFilter FilterNo(int64_t AN) {
  EventLog::TFilter f;
  switch (AN) {
    case 1: f.Kinds = {"price-changed"}; break;
    case 2: f.TRKNo = 3; break;
    case 3: f.Kinds = {"link-lost"}; f.TRKNo = 5; break;
    case 4: f.From = "2010-06-01"; f.To = "2010-06-30"; break;
    case 5: f.Kinds = {"meter-test"}; break;
    default: break;
  }
  return f;
}

void FirstPage(benchmark::State& AState) {
  TLog& log = Log();
  TEventLogModel model(log.Con);
  const EventLog::TFilter f = FilterNo(AState.range(0));
  for (auto _ : AState) {
    model.SetFilter(f);
    benchmark::DoNotOptimize(model.rowCount());
  }
  AState.counters["rows"] = model.rowCount();
}
BENCHMARK(FirstPage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void NextPage(benchmark::State& AState) {
  TLog& log = Log();
  TEventLogModel model(log.Con);
  for (auto _ : AState) {
    AState.PauseTiming();
    model.SetFilter({});
    AState.ResumeTiming();
    model.fetchMore({});
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(NextPage)->Unit(benchmark::kMillisecond);

void Append(benchmark::State& AState) {
  TLog& log = Log();
  for (auto _ : AState) {
    EventLog::Append(log.Con, EventLog::Make(EventLog::TKind::LinkLost, 1));
  }
}
BENCHMARK(Append)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
