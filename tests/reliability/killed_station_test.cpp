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

// The station in ADir without a display; killed when the test is done with it.
pid_t StartStation(const std::string& ADir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(ADir.c_str()) != 0) ::_exit(126);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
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

}  // namespace
