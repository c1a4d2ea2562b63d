// SPDX-License-Identifier: MIT
// The head-office sync, timed as `zarnic-admin sync` processes against a real PostgreSQL on
// the loopback (run it inside a throw-away cluster; 100 stations need more connections
// than the default 100):
//   pg_virtualenv -t -o max_connections=150 build/bin/bench_central_sync
// Measures: the first sync of a station with 1,000,000 orders in 10,000 closed shifts (time
// and the process's peak memory; as the superuser and as a station role; then one new shift
// of 200 orders on top of it), a sync of one new shift of 200 orders (connection
// included) on a station with 1,000 shifts already sent, and 100 stations syncing at once
// (each a process, all bounded by a 5-minute limit; time per station, all rows there), also
// with one of them frozen while it holds its station's lock.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "Central.h"
#include "PgTest.h"
#include "StationFill.h"

namespace fs = std::filesystem;

namespace {

struct TTimedRun {
  int Code = -1;
  double Seconds = 0;
  double CpuSeconds = 0;  // the process's own user + system time
  long PeakKb = 0;
  std::string Err;
};

// One zarnic-admin run with its wall time and peak resident memory (wait4).
TTimedRun TimedAdmin(const std::string& ADir, const std::vector<std::string>& AArgs) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string err = (fs::path(ADir) / "bench.err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    alarm(1200);  // bounded: a stuck sync ends the run
    std::vector<std::string> all = {ZARNIC_ADMIN, "--dir", ADir};
    all.insert(all.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ZARNIC_ADMIN, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  TTimedRun r;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.PeakKb = ru.ru_maxrss;
  r.CpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.Err = ReadFile(err);
  return r;
}

// A station folder with its id, filled once per run.
struct TBenchStation {
  TTempDir Tmp;
  std::string Dir;
  TBenchStation(const std::string& AId, const TFillOptions& AFill) {
    Dir = Tmp.File("st");
    fs::create_directory(Dir);
    FillStation(Dir, AFill);
    TDM dm;
    dm.OpenConfigDatabase(Dir, false);
    Central::WriteStationId(dm, AId);
  }
};

// A fresh database with the schema.
std::unique_ptr<TTestDb> FreshDb(benchmark::State& AState) {
  auto db = std::make_unique<TTestDb>();
  TTempDir tmp;
  const TTimedRun r = TimedAdmin(tmp.Path(), {"central", "init", "--db", db->Conninfo()});
  if (r.Code != 0) {
    AState.SkipWithError(("central init failed: " + r.Err).c_str());
    return nullptr;
  }
  return db;
}

// Arg 0: as the cluster's superuser; 1: as a station role (row-level security checks every
// row it adds).
void BM_FirstSyncMillionOrders(benchmark::State& AState) {
  if (!HavePgEnv()) return AState.SkipWithError("run under pg_virtualenv");
  static TBenchStation st("Bench-1M", {.Shifts = 10000, .OrdersPerShift = 100, .Pumps = 8, .Seed = 1});
  for (auto _ : AState) {
    AState.PauseTiming();
    auto db = FreshDb(AState);
    if (!db) break;
    std::string conninfo = db->Conninfo();
    if (AState.range(0) == 1) {
      // The role gets the password pg_virtualenv gave the superuser (PGPASSWORD), so that
      // no password goes on the command line.
      const std::string role = "bench_" + db->Name();
      TTempDir tmp;
      const TTimedRun made = TimedAdmin(tmp.Path(), {"central", "init", "--db", conninfo,
                                                     "--create-role", role, "--station", "Bench-1M"});
      if (made.Code != 0) {
        AState.SkipWithError(("role: " + made.Err).c_str());
        break;
      }
      const char* pw = std::getenv("PGPASSWORD");
      TTestPg(conninfo).Exec("ALTER ROLE " + role + " PASSWORD '" + (pw ? pw : "") + "'");
      conninfo += " user=" + role;
    }
    AState.ResumeTiming();
    const TTimedRun r = TimedAdmin(st.Dir, {"sync", "--db", conninfo});
    AState.PauseTiming();
    if (r.Code != 0) {
      AState.SkipWithError(("sync failed: " + r.Err).c_str());
      break;
    }
    TTestPg pg(db->Conninfo());
    AState.counters["orders_sent"] = std::stod(pg.Value("SELECT count(*) FROM zarnic.orders"));
    AState.counters["shifts_sent"] = std::stod(pg.Value("SELECT count(*) FROM zarnic.shifts"));
    AState.counters["seconds"] = r.Seconds;
    AState.counters["client_cpu_s"] = r.CpuSeconds;
    AState.counters["peak_MB"] = static_cast<double>(r.PeakKb) / 1024.0;
    // The second sync finds all 10,000 there: it reads what is new and verifies a slice.
    const TTimedRun again = TimedAdmin(st.Dir, {"sync", "--db", conninfo});
    AState.counters["resync_seconds"] = again.Seconds;
    AState.counters["resync_peak_MB"] = static_cast<double>(again.PeakKb) / 1024.0;
    // One new shift of 200 orders on top of the 10,000 (connection included), three times.
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
      FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 200, .Pumps = 8,
                           .Seed = static_cast<unsigned>(500 + 10 * AState.range(0) + i)});
      const TTimedRun one = TimedAdmin(st.Dir, {"sync", "--db", conninfo});
      if (one.Code != 0) {
        AState.SkipWithError(("new shift sync failed: " + one.Err).c_str());
        break;
      }
      worst = std::max(worst, one.Seconds);
    }
    AState.counters["new_shift_worst_seconds"] = worst;
    db.reset();
    AState.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSyncMillionOrders)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneNewShift200Orders(benchmark::State& AState) {
  if (!HavePgEnv()) return AState.SkipWithError("run under pg_virtualenv");
  TBenchStation st("Bench-1", {.Shifts = 1000, .OrdersPerShift = 100, .Pumps = 8, .Seed = 2});
  auto db = FreshDb(AState);
  if (!db) return;
  if (TimedAdmin(st.Dir, {"sync", "--db", db->Conninfo()}).Code != 0)
    return AState.SkipWithError("first sync failed");
  double worst = 0, cpu = 0;
  unsigned seed = 100;
  for (auto _ : AState) {
    AState.PauseTiming();
    FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 200, .Pumps = 8, .Seed = ++seed});
    AState.ResumeTiming();
    const TTimedRun r = TimedAdmin(st.Dir, {"sync", "--db", db->Conninfo()});
    if (r.Code != 0) {
      AState.SkipWithError(("sync failed: " + r.Err).c_str());
      break;
    }
    worst = std::max(worst, r.Seconds);
    cpu = std::max(cpu, r.CpuSeconds);
  }
  AState.counters["worst_seconds"] = worst;
  AState.counters["worst_client_cpu_s"] = cpu;
}
BENCHMARK(BM_OneNewShift200Orders)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredStationsAtOnce(benchmark::State& AState) {
  if (!HavePgEnv()) return AState.SkipWithError("run under pg_virtualenv");
  constexpr int kStations = 100, kShifts = 20, kOrders = 50;
  std::vector<std::unique_ptr<TBenchStation>> stations;
  for (int i = 0; i < kStations; ++i)
    stations.push_back(std::make_unique<TBenchStation>(
        "S" + std::to_string(i), TFillOptions{.Shifts = kShifts, .OrdersPerShift = kOrders,
                                              .Pumps = 4, .Seed = static_cast<unsigned>(1000 + i)}));
  for (auto _ : AState) {
    AState.PauseTiming();
    auto db = FreshDb(AState);
    if (!db) break;
    // Arg 1: station S0 has a sync frozen (stopped) while it holds its lock, its connection
    // alive and silent, as a dead network leaves it; the others must complete all the same,
    // and S0's next sync too once the server has ended the frozen session.
    std::unique_ptr<TAdminProc> frozen;
    TTempDir frozenTmp;
    if (AState.range(0) == 1) {
      TBenchStation big("S0", {.Shifts = 2000, .OrdersPerShift = 40, .Pumps = 4, .Seed = 999});
      fs::remove(fs::path(stations[0]->Dir) / "Work.db");
      fs::copy_file(fs::path(big.Dir) / "Work.db", fs::path(stations[0]->Dir) / "Work.db");
      frozen = std::make_unique<TAdminProc>(frozenTmp, stations[0]->Dir,
                                            std::vector<std::string>{"sync", "--db", db->Conninfo()});
      TTestPg watch(db->Conninfo());
      for (int i = 0; i < 2000 && watch.Value("SELECT count(*) FROM zarnic.shifts") == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frozen->Signal(SIGSTOP);
    }
    AState.ResumeTiming();
    std::vector<std::thread> runners;
    std::vector<TTimedRun> results(kStations);
    for (int i = 0; i < kStations; ++i)
      runners.emplace_back([&, i] {
        results[static_cast<size_t>(i)] = TimedAdmin(stations[static_cast<size_t>(i)]->Dir,
                                                     {"sync", "--db", db->Conninfo()});
      });
    for (auto& t : runners) t.join();
    AState.PauseTiming();
    if (frozen) {
      frozen->Signal(SIGCONT);
      frozen->Kill();
      frozen->Wait();
    }
    double sum = 0, worst = 0;
    int failed = 0;
    for (const auto& r : results) {
      sum += r.Seconds;
      worst = std::max(worst, r.Seconds);
      failed += r.Code != 0;
    }
    TTestPg pg(db->Conninfo());
    const double shifts = std::stod(pg.Value("SELECT count(*) FROM zarnic.shifts WHERE station <> 'S0'")) +
                          std::min(kShifts, std::stoi(pg.Value("SELECT count(*) FROM zarnic.shifts WHERE station = 'S0'")));
    const double orders = std::stod(pg.Value("SELECT count(*) FROM zarnic.orders WHERE station <> 'S0'")) +
                          (frozen ? kShifts * kOrders : std::stod(pg.Value("SELECT count(*) FROM zarnic.orders WHERE station = 'S0'")));
    AState.counters["failed"] = failed;
    AState.counters["shifts_missing"] = kStations * kShifts - shifts;
    AState.counters["orders_missing"] = kStations * kShifts * kOrders - orders;
    AState.counters["mean_s_per_station"] = sum / kStations;
    AState.counters["worst_s_per_station"] = worst;
    if (failed) {
      for (const auto& r : results)
        if (r.Code != 0) {
          AState.SkipWithError(("a sync failed: " + r.Err).c_str());
          break;
        }
      break;
    }
    db.reset();
    AState.ResumeTiming();
  }
}
BENCHMARK(BM_HundredStationsAtOnce)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
