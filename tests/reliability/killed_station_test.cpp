// SPDX-License-Identifier: MIT
// The station program killed (SIGKILL) and started again: the event log of the next start
// says that the run before did not end properly, and when that run had started.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "kind|info" of the start and stop events, by key (empty while the file or the table is not there).
std::vector<std::string> Events(const std::string& APath) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(APath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT Kind, Info FROM Events WHERE Kind IN"
                           " ('program-started','unclean-stop','program-closed') ORDER BY Key", -1, &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
                      "|" + reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return out;
}

// The station in ADir without a display; killed when the test is done with it. AErr: its
// standard error goes there (default: nowhere).
pid_t StartStation(const std::string& ADir, const std::string& AErr = "/dev/null") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(ADir.c_str()) != 0) ::_exit(126);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    const int err = ::open(AErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err >= 0 ? err : devnull, 2);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(ZARNIC_PATH, ZARNIC_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool WaitForEvents(const std::string& ADb, size_t ACount) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Events(ADb).size() >= ACount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void Kill(pid_t APid) {
  ::kill(APid, SIGKILL);
  int st = 0;
  ::waitpid(APid, &st, 0);
}

TEST(KilledStation, NextStartLogsTheUncleanStop) {
  char tmpl[] = "/tmp/zarnic-killed-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ASSERT_EQ(std::system(("'" ADMIN_PATH "' --dir '" + dir + "' init >/dev/null 2>&1").c_str()), 0);
  fs::create_directories(dir + "/Lang");
  fs::copy(ZARNIC_SOURCE_DIR "/Lang", dir + "/Lang", fs::copy_options::overwrite_existing);
  const std::string db = dir + "/Work.db";

  pid_t pid = StartStation(dir);
  ASSERT_TRUE(WaitForEvents(db, 1));
  Kill(pid);
  const std::vector<std::string> first = Events(db);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "program-started|");

  pid = StartStation(dir);
  ASSERT_TRUE(WaitForEvents(db, 3));
  Kill(pid);
  const std::vector<std::string> second = Events(db);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].rfind("unclean-stop|the run started ", 0), 0u) << second[1];
  EXPECT_EQ(second[2], "program-started|");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// zarnic-admin in ADir with AArgs, its output discarded: the exit code (-1: no normal exit).
int Admin(const std::string& ADir, const std::string& AArgs) {
  const int st = std::system(("'" ADMIN_PATH "' --dir '" + ADir + "' " + AArgs + " >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Kills at random (seeded) moments of the very first creation of a station's files, by
// `zarnic-admin init` and by the station's first start; after each, the next use of the
// folder works: `list`, and the station's start. ZARNIC_KILL_SEED / ZARNIC_KILL_TRIES replay
// or widen it.
TEST(KilledStation, KillsDuringTheFirstCreationLeaveAUsableFolder) {
  const char* seedText = std::getenv("ZARNIC_KILL_SEED");
  const char* triesText = std::getenv("ZARNIC_KILL_TRIES");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 34u;
  const int tries = triesText ? std::atoi(triesText) : 40;
  std::mt19937 rng(seed);
  for (int i = 0; i < tries; ++i) {
    const bool station = i % 8 == 7;  // most tries on the fast init, some on the station
    char tmpl[] = "/tmp/zarnic-kill-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    fs::create_directories(dir + "/Lang");
    fs::copy(ZARNIC_SOURCE_DIR "/Lang", dir + "/Lang", fs::copy_options::overwrite_existing);
    const int delayUs = std::uniform_int_distribution<int>(0, station ? 400000 : 60000)(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ", " +
                 (station ? "station" : "init") + " killed after " + std::to_string(delayUs) + " us");
    pid_t pid;
    if (station) {
      pid = StartStation(dir);
    } else {
      pid = ::fork();
      if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(ADMIN_PATH, ADMIN_PATH, "--dir", dir.c_str(), "init", static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    Kill(pid);
    // The next use of the same kind: the station's start, or init again; then a listing.
    if (station) {
      const size_t before = Events(dir + "/Work.db").size();
      const pid_t next = StartStation(dir);
      EXPECT_TRUE(WaitForEvents(dir + "/Work.db", before + 1)) << "the next start failed";
      Kill(next);
    } else {
      EXPECT_EQ(Admin(dir, "init"), 0) << "the next init failed";
    }
    EXPECT_EQ(Admin(dir, "list"), 0) << "the files are not usable";
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// Two stations started on one folder: the second says which process runs there and goes no
// further (no start event, the shift and the port untouched); the first runs on.
TEST(KilledStation, SecondStationOnTheSameFolderStops) {
  char tmpl[] = "/tmp/zarnic-twice-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ASSERT_EQ(std::system(("'" ADMIN_PATH "' --dir '" + dir + "' init >/dev/null 2>&1").c_str()), 0);
  fs::create_directories(dir + "/Lang");
  fs::copy(ZARNIC_SOURCE_DIR "/Lang", dir + "/Lang", fs::copy_options::overwrite_existing);
  const std::string db = dir + "/Work.db";
  const pid_t first = StartStation(dir);
  ASSERT_TRUE(WaitForEvents(db, 1));
  const std::string err = dir + "/second.err";
  const pid_t second = StartStation(dir, err);
  const std::string expect = "(process " + std::to_string(first) + ")";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && text.find(expect) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f(err);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find(expect), std::string::npos) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Events(db).size(), 1u) << "the second station started its run";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first station runs on";
  Kill(second);
  Kill(first);
  // Once the folder is free, a station starts there again.
  const pid_t third = StartStation(dir);
  EXPECT_TRUE(WaitForEvents(db, 3));
  Kill(third);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
