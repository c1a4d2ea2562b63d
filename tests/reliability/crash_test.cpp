// SPDX-License-Identifier: MIT
// Crashes and power cuts: the station (reliability_station, the real program's objects on a
// real pseudo-terminal served by mx7sim with automatic customers) is killed with SIGKILL at
// random moments of fuelling and of duty closes, many times from a seed, and restarted.
// After every kill Work.db is checked; the last run drains every dispenser and closes.
//
// ZARNIC_CRASH_KILLS (default 10) and ZARNIC_CRASH_SEED (default 1) set the run;
// scripts/crash-test runs it with many more kills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

constexpr int kTRKs = 4;
constexpr int kCloseEveryMs = 4000;  // a duty close every 4 s of a run

int EnvInt(const char* AName, int ADefault) {
  const char* v = std::getenv(AName);
  return v && *v ? std::atoi(v) : ADefault;
}

// A child process with its standard output on a pipe, read line by line.
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& AArgv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], 1);
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      std::vector<char*> args;
      for (const std::string& a : AArgv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FOut = out[0];
  }
  ~TChild() {
    Kill(SIGKILL);
    if (FOut >= 0) ::close(FOut);
  }
  bool Running() const { return FPid > 0; }
  // Next whole line, waiting until the deadline.
  std::optional<std::string> NextLine(TClock::time_point ADeadline) {
    for (;;) {
      const size_t nl = FBuf.find('\n');
      if (nl != std::string::npos) {
        std::string line = FBuf.substr(0, nl);
        FBuf.erase(0, nl + 1);
        Lines.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
      if (left.count() <= 0 || FOut < 0) return std::nullopt;
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char b[4096];
      const ssize_t n = ::read(FOut, b, sizeof b);
      if (n <= 0) {
        ::close(FOut);
        FOut = -1;
        continue;
      }
      FBuf.append(b, static_cast<size_t>(n));
    }
  }
  // Reads lines until one starts with APrefix.
  std::optional<std::string> WaitLine(const std::string& APrefix, TClock::time_point ADeadline) {
    while (auto l = NextLine(ADeadline))
      if (l->rfind(APrefix, 0) == 0) return l;
    return std::nullopt;
  }
  // Exit status after the child ends (-1 when killed by a signal).
  int Wait() {
    if (FPid <= 0) return FStatus;
    int st = 0;
    ::waitpid(FPid, &st, 0);
    FPid = -1;
    FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return FStatus;
  }
  void Kill(int ASignal) {
    if (FPid > 0) {
      ::kill(FPid, ASignal);
      Wait();
    }
  }
  std::vector<std::string> Lines;

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FStatus = -1;
  std::string FBuf;
};

struct TOrderRec {
  int64_t Duty = 0, TRK = 0, LitrOut = 0, CashOut = 0;
  bool Closed = false;
};

struct TSnapshot {
  bool Ok = false;
  std::string Integrity;
  std::map<int64_t, TOrderRec> Orders;  // by Key
  int64_t OpenDuties = 0, CurrentDuty = 0;
  std::vector<std::string> Problems;  // duties with half a report and the like
};

// Everything the checks need from Work.db, read through a connection of our own.
TSnapshot ReadDb(const std::string& APath) {
  TSnapshot s;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(APath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return s;
  }
  sqlite3_busy_timeout(db, 5000);
  auto each = [&](const char* ASql, const std::function<void(sqlite3_stmt*)>& AFn) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ASql, -1, &st, nullptr) != SQLITE_OK) {
      s.Problems.push_back(std::string("cannot run ") + ASql + ": " + sqlite3_errmsg(db));
      return;
    }
    while (sqlite3_step(st) == SQLITE_ROW) AFn(st);
    sqlite3_finalize(st);
  };
  each("PRAGMA integrity_check", [&](sqlite3_stmt* st) {
    if (!s.Integrity.empty()) s.Integrity += "; ";
    s.Integrity += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  });
  each("SELECT Key, DutyID, TRKNo, IFNULL(LitrOut,0), IFNULL(CashOut,0), StopDate IS NOT NULL "
       "FROM Orders",
       [&](sqlite3_stmt* st) {
         TOrderRec r;
         r.Duty = sqlite3_column_int64(st, 1);
         r.TRK = sqlite3_column_int64(st, 2);
         r.LitrOut = sqlite3_column_int64(st, 3);
         r.CashOut = sqlite3_column_int64(st, 4);
         r.Closed = sqlite3_column_int(st, 5) != 0;
         s.Orders[sqlite3_column_int64(st, 0)] = r;
       });
  // Each duty: closed or not, and how many report rows it has.
  each("SELECT d.DutyID, d.StopDate IS NOT NULL, (SELECT COUNT(*) FROM Reports r "
       "WHERE r.DutyID=d.DutyID) FROM Dutys d ORDER BY d.DutyID",
       [&](sqlite3_stmt* st) {
         const int64_t id = sqlite3_column_int64(st, 0);
         const bool closed = sqlite3_column_int(st, 1) != 0;
         const int64_t reports = sqlite3_column_int64(st, 2);
         if (!closed) {
           ++s.OpenDuties;
           s.CurrentDuty = id;
         }
         if (closed && reports != kTRKs)
           s.Problems.push_back("closed duty " + std::to_string(id) + " has " +
                                std::to_string(reports) + " report rows");
         if (!closed && reports != 0)
           s.Problems.push_back("open duty " + std::to_string(id) + " has report rows");
       });
  sqlite3_close(db);
  s.Ok = true;
  return s;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarnic-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
    Link = Dir + "/ttyMX7";
  }
  void TearDown() override {
    Sim.reset();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(Dir, ec);
    else std::fprintf(stderr, "station directory kept: %s\n", Dir.c_str());
  }
  int Admin(const std::string& AArgs) {
    const std::string cmd = std::string(ADMIN_PATH) + " --dir '" + Dir + "' " + AArgs + " >/dev/null";
    return std::system(cmd.c_str());
  }
  std::unique_ptr<TChild> Station(int ARunMs, int ACloseEveryMs) {
    std::vector<std::string> args = {STATION_PATH, "--dir", Dir, "--close-every-ms",
                                     std::to_string(ACloseEveryMs)};
    if (ARunMs > 0) {
      args.push_back("--run-ms");
      args.push_back(std::to_string(ARunMs));
    }
    return std::make_unique<TChild>(args);
  }

  std::string Dir, Link;
  std::unique_ptr<TChild> Sim;
};

TEST_F(CrashTest, KilledAtRandomMomentsLosesNothing) {
  const int kills = EnvInt("ZARNIC_CRASH_KILLS", 10);
  const int seed = EnvInt("ZARNIC_CRASH_SEED", 1);
  std::mt19937 rng(static_cast<uint32_t>(seed));

  // The controller: four dispensers with automatic customers; an order of 999.99 litres
  // takes about three seconds; a finished sale returns to idle 4 s after the hang-up, well
  // after a restarted station has seen its final values.
  Sim = std::make_unique<TChild>(std::vector<std::string>{
      MX7SIM_PATH, "--link", Link, "--addresses", "1-4", "--auto-customer", "--seed",
      std::to_string(seed), "--flow", "20000", "--auto-reset-ms", "4000"});
  ASSERT_TRUE(Sim->NextLine(TClock::now() + 10s).has_value()) << "mx7sim did not start";
  ASSERT_EQ(Admin("init"), 0);
  ASSERT_EQ(Admin("port '" + Link + "'"), 0);
  for (int i = 1; i <= kTRKs; ++i)
    ASSERT_EQ(Admin("add " + std::to_string(i) + " " + std::to_string(i)), 0);
  const std::string db = Dir + "/Work.db";

  TSnapshot before = ReadDb(db);
  ASSERT_TRUE(before.Ok);
  int killsInClose = 0, killsInsideClose = 0, closesCompleted = 0, restoredTotal = 0;
  std::uniform_int_distribution<int> afterReady(200, 6000), inClose(0, 150), kind(0, 2);

  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1) + " of " + std::to_string(kills));
    // The unfinished orders of the current duty, to be handed back by the start.
    int unfinished = 0;
    for (const auto& [key, o] : before.Orders)
      if (!o.Closed && o.Duty == before.CurrentDuty) ++unfinished;
    auto st = Station(0, kCloseEveryMs);
    const auto ready = st->WaitLine("ready", TClock::now() + 30s);
    ASSERT_TRUE(ready.has_value()) << "the station did not start";
    EXPECT_NE(ready->find("restored=" + std::to_string(unfinished)), std::string::npos)
        << *ready << " (unfinished orders of the current duty: " << unfinished << ")";
    restoredTotal += unfinished;

    if (kind(rng) == 0) {
      // During a duty close: the counters are read, then one transaction writes the
      // reports, closes the duty and opens the next; the kill comes 0-150 ms after the start.
      ASSERT_TRUE(st->WaitLine("close-begin", TClock::now() + 20s).has_value());
      std::this_thread::sleep_for(std::chrono::milliseconds(inClose(rng)));
      ++killsInClose;
    } else {
      // Anywhere in the fuelling.
      const auto until = TClock::now() + std::chrono::milliseconds(afterReady(rng));
      while (st->NextLine(until)) {
      }
    }
    // What the database held just before the kill: nothing of it may be lost.
    const TSnapshot last = ReadDb(db);
    st->Kill(SIGKILL);
    while (st->NextLine(TClock::now())) {
    }
    bool inside = false;
    for (const std::string& l : st->Lines) {
      if (l.rfind("close-begin", 0) == 0) inside = true;
      if (l.rfind("close-end", 0) == 0) {
        inside = false;
        if (l.find("ok=1") != std::string::npos) ++closesCompleted;
      }
      EXPECT_EQ(l.rfind("box", 0), std::string::npos) << "the station reported: " << l;
    }

    if (inside) ++killsInsideClose;
    const TSnapshot after = ReadDb(db);
    ASSERT_TRUE(after.Ok);
    EXPECT_EQ(after.Integrity, "ok");
    EXPECT_TRUE(after.Problems.empty()) << after.Problems.front();
    EXPECT_EQ(after.OpenDuties, 1) << "exactly one current duty";
    for (const TSnapshot* ref : {static_cast<const TSnapshot*>(&before), &last}) {
      for (const auto& [key, o] : ref->Orders) {
        auto it = after.Orders.find(key);
        ASSERT_NE(it, after.Orders.end()) << "order " << key << " lost its row";
        EXPECT_GE(it->second.LitrOut, o.LitrOut) << "order " << key;
        EXPECT_GE(it->second.CashOut, o.CashOut) << "order " << key;
        EXPECT_TRUE(!o.Closed || it->second.Closed) << "order " << key << " reopened";
        EXPECT_EQ(it->second.Duty, o.Duty);
        EXPECT_EQ(it->second.TRK, o.TRK);
      }
    }
    before = after;
    if (HasFatalFailure()) return;
  }

  // The last start runs on, stops taking orders, lets the running ones finish, and closes:
  // the orders it handed back finish in their own rows.
  std::vector<int64_t> restoredKeys;
  for (const auto& [key, o] : before.Orders)
    if (!o.Closed && o.Duty == before.CurrentDuty) restoredKeys.push_back(key);
  auto st = Station(3000, 0);
  const auto ready = st->WaitLine("ready", TClock::now() + 30s);
  ASSERT_TRUE(ready.has_value());
  EXPECT_NE(ready->find("restored=" + std::to_string(restoredKeys.size())), std::string::npos)
      << *ready;
  const auto end = st->WaitLine("closed", TClock::now() + 90s);
  ASSERT_TRUE(end.has_value()) << "the dispensers did not drain: "
                               << (st->Lines.empty() ? std::string() : st->Lines.back());
  EXPECT_EQ(st->Wait(), 0);
  const TSnapshot fin = ReadDb(db);
  EXPECT_EQ(fin.Integrity, "ok");
  EXPECT_TRUE(fin.Problems.empty()) << fin.Problems.front();
  for (int64_t key : restoredKeys) {
    const TOrderRec& was = before.Orders.at(key);
    auto it = fin.Orders.find(key);
    ASSERT_NE(it, fin.Orders.end());
    EXPECT_TRUE(it->second.Closed) << "restored order " << key << " did not finish";
    EXPECT_GE(it->second.LitrOut, was.LitrOut);
    EXPECT_GT(it->second.LitrOut, 0);
  }
  for (const auto& [key, o] : fin.Orders)
    if (o.Duty == before.CurrentDuty) {
      EXPECT_TRUE(o.Closed) << "order " << key << " of the closed duty";
    }
  // Orders left open are those a kill interrupted after their duty had been closed while
  // they ran: a start hands back only the current duty's orders.
  int orphans = 0;
  for (const auto& [key, o] : fin.Orders)
    if (!o.Closed) ++orphans;
  std::printf("crash-test: seed %d, kills %d (%d aimed at a duty close, %d of them before it "
              "returned), closes completed %d, duties %lld, orders %zu, restored %d, orders left "
              "open in closed duties %d\n",
              seed, kills, killsInClose, killsInsideClose, closesCompleted,
              static_cast<long long>(fin.CurrentDuty), fin.Orders.size(),
              restoredTotal + static_cast<int>(restoredKeys.size()), orphans);
}

}  // namespace
