// SPDX-License-Identifier: MIT
// Cost of the statements the station runs on every tick or at every start, on a Work.db of
// 1,000,000 orders over 2,000 duties (8 dispensers), with and without the (DutyID, TRKNo)
// index (argument 1 / 0). The database is generated once per run in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Data1.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDuties = 2000;
constexpr int kOrdersPerDuty = 500;
constexpr int kTRKs = 8;

struct TBenchDb {
  std::string Dir;
  std::unique_ptr<TDM> DM;
  bool Indexed = true;

  TBenchDb() {
    std::string tmpl = (fs::temp_directory_path() / "zarnic-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    Dir = tmpl;
    DM = std::make_unique<TDM>();
    DM->OpenDatabases(Dir);
    const auto t0 = std::chrono::steady_clock::now();
    {
      TTransaction tr(DM->ZConWork);
      TQuery duty(DM->ZConWork, DM->ZQDutyOpen.SQL());
      TQuery order(DM->ZConWork,
                   "INSERT INTO Orders VALUES (:Key, :DutyID, :TRKNo, :Price, :LitrIn, :CashIn, "
                   ":StartDate, :StopDate, :LitrOut, :CashOut)");
      int64_t key = 0;
      for (int d = 1; d <= kDuties; ++d) {
        duty.SetParam("key", TValue::Int(d));
        duty.SetParam("DutyID", TValue::Int(d));
        duty.SetParam("StartDate", TValue::Text("2024-03-01 08:00:00"));
        duty.ExecSQL();
        for (int i = 0; i < kOrdersPerDuty; ++i) {
          const bool open = d == kDuties && i >= kOrdersPerDuty - kTRKs;  // one per dispenser
          order.SetParam("Key", TValue::Int(++key));
          order.SetParam("DutyID", TValue::Int(d));
          order.SetParam("TRKNo", TValue::Int(i % kTRKs + 1));
          order.SetParam("Price", TValue::Int(4550));
          order.SetParam("LitrIn", TValue::Int(2000));
          order.SetParam("CashIn", TValue::Int(91000));
          order.SetParam("StartDate", TValue::Text("2024-03-01 09:05:03"));
          order.SetParam("StopDate", open ? TValue() : TValue::Text("2024-03-01 09:07:03"));
          order.SetParam("LitrOut", TValue::Int(1500 + i));
          order.SetParam("CashOut", TValue::Int(68250));
          order.ExecSQL();
        }
      }
      tr.Commit();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "generated %d orders in %.1f s\n", kDuties * kOrdersPerDuty, s);
  }
  ~TBenchDb() {
    DM.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  void SetIndexed(bool AOn) {
    if (AOn == Indexed) return;
    DM->ZConWork.ExecScript(AOn ? DMText::CreateOrdersIndex
                                : "DROP INDEX IF EXISTS IX_Orders_DutyID_TRKNo");
    Indexed = AOn;
  }
};

TBenchDb& Db(benchmark::State& AState) {
  static TBenchDb db;
  db.SetIndexed(AState.range(0) != 0);
  return db;
}

// One tick of a fuelling dispenser: rewrite LitrOut/CashOut of its order by key (autocommit,
// synchronous FULL), with the orders view open on the current duty.
void BM_TickUpdateOut(benchmark::State& AState) {
  TDM& dm = *Db(AState).DM;
  dm.ZQOrders.Open(kDuties);
  const int64_t key = int64_t{kDuties} * kOrdersPerDuty;  // an unfinished order
  int32_t litr = 0;
  for (auto _ : AState) {
    ++litr;
    benchmark::DoNotOptimize(dm.ZQOrders.UpdateOut(key, litr, litr * 45));
  }
}
BENCHMARK(BM_TickUpdateOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// At start and after each duty change: unfinished orders of every dispenser (8 queries).
void BM_UnfinOrdersAllDispensers(benchmark::State& AState) {
  TDM& dm = *Db(AState).DM;
  for (auto _ : AState) {
    int found = 0;
    for (int t = 1; t <= kTRKs; ++t) {
      dm.ZQUnfinOrders.Close();
      dm.ZQUnfinOrders.SetParam("DUTYID", TValue::Int(kDuties));
      dm.ZQUnfinOrders.SetParam("TRKNo", TValue::Int(t));
      dm.ZQUnfinOrders.Open();
      found += dm.ZQUnfinOrders.RecordCount();
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UnfinOrdersAllDispensers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every summary refresh and duty close: the orders total of every dispenser (8 queries).
void BM_ItogAllDispensers(benchmark::State& AState) {
  TDM& dm = *Db(AState).DM;
  for (auto _ : AState) {
    int64_t sum = 0;
    for (int t = 1; t <= kTRKs; ++t) {
      dm.ZQItog.Close();
      dm.ZQItog.SetParam("TRKNo", TValue::Int(t));
      dm.ZQItog.SetParam("DutyID", TValue::Int(kDuties));
      dm.ZQItog.Open();
      sum += dm.ZQItog.FieldByName("Itog").AsInteger();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ItogAllDispensers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the orders view on a duty (500 rows) and the next order key.
void BM_OrdersViewOpen(benchmark::State& AState) {
  TDM& dm = *Db(AState).DM;
  for (auto _ : AState) {
    dm.ZQOrders.Open(kDuties);
    benchmark::DoNotOptimize(dm.ZQOrders.RecordCount());
  }
}
BENCHMARK(BM_OrdersViewOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NextOrderKey(benchmark::State& AState) {
  TDM& dm = *Db(AState).DM;
  for (auto _ : AState) benchmark::DoNotOptimize(dm.NextOrderKey());
}
BENCHMARK(BM_NextOrderKey)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The journal choice for the per-tick write, on a small Work.db of its own:
// 0 = rollback journal + synchronous FULL, 1 = WAL + FULL (what the station uses for
// Work.db), 2 = WAL + NORMAL (may lose the last commits on a power cut; for comparison only).
void BM_TickUpdateJournal(benchmark::State& AState) {
  std::string tmpl = (fs::temp_directory_path() / "zarnic-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    AState.SkipWithError("mkdtemp failed");
    return;
  }
  {
    TDM dm;
    dm.OpenDatabases(tmpl);
    dm.ZConWork.ExecScript(AState.range(0) >= 1 ? "PRAGMA journal_mode=WAL"
                                                 : "PRAGMA journal_mode=DELETE");
    if (AState.range(0) == 2) dm.ZConWork.ExecScript("PRAGMA synchronous=NORMAL");
    TOrderRow row;
    row.Key = 1;
    row.DutyID = 1;
    row.TRKNo = 1;
    dm.ZQOrders.Append(row);
    int32_t litr = 0;
    for (auto _ : AState) {
      ++litr;
      benchmark::DoNotOptimize(dm.ZQOrders.UpdateOut(1, litr, litr));
    }
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}
BENCHMARK(BM_TickUpdateJournal)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
