// SPDX-License-Identifier: MIT
// Helpers for tests against a real PostgreSQL: the throw-away cluster that pg_virtualenv
// started around the test binary (PGHOST, PGPORT, PGUSER, PGPASSWORD in the environment), a
// fresh database per test, and zarnic-admin run as a child process that can be killed.
#pragma once
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../storage/TempDir.h"

// One connection for the test's own queries (as the cluster's superuser unless told).
class TTestPg {
 public:
  explicit TTestPg(const std::string& AConninfo) : FConn(PQconnectdb(AConninfo.c_str())) {
    if (PQstatus(FConn) != CONNECTION_OK)
      throw std::runtime_error("test connection failed: " + std::string(PQerrorMessage(FConn)));
    PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
  }
  ~TTestPg() { PQfinish(FConn); }
  TTestPg(const TTestPg&) = delete;
  TTestPg& operator=(const TTestPg&) = delete;

  // Runs ASQL; raises with the server's message on failure.
  void Exec(const std::string& ASQL) {
    PGresult* r = PQexec(FConn, ASQL.c_str());
    const auto st = PQresultStatus(r);
    const std::string err = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err);
  }
  // The first column of every row (NULL as "<null>").
  std::vector<std::string> Column(const std::string& ASQL) {
    PGresult* r = PQexec(FConn, ASQL.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      const std::string err = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(err);
    }
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r); ++i)
      out.push_back(PQgetisnull(r, i, 0) ? "<null>" : PQgetvalue(r, i, 0));
    PQclear(r);
    return out;
  }
  std::string Value(const std::string& ASQL) {
    const auto c = Column(ASQL);
    if (c.size() != 1) throw std::runtime_error("expected one row from " + ASQL);
    return c[0];
  }

 private:
  PGconn* FConn;
};

inline bool HavePgEnv() { return std::getenv("PGHOST") && std::getenv("PGUSER"); }

// A database of its own for one test, dropped at the end.
class TTestDb {
 public:
  TTestDb() {
    static std::atomic<int> n{0};
    FName = "zt_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    TTestPg admin("dbname=postgres");
    admin.Exec("CREATE DATABASE " + FName);
  }
  ~TTestDb() {
    try {
      TTestPg admin("dbname=postgres");
      admin.Exec("DROP DATABASE IF EXISTS " + FName + " WITH (FORCE)");
    } catch (...) {
    }
  }
  std::string Conninfo() const { return "dbname=" + FName; }
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
};

struct TAdminRun {
  int Code = -1;  // -1: killed or did not exit normally
  std::string Out, Err;
};

// zarnic-admin --dir ADir AArgs..., environment changed by AEnv (an empty value unsets).
class TAdminProc {
 public:
  TAdminProc(const TTempDir& ATmp, const std::string& ADir, const std::vector<std::string>& AArgs,
             const std::map<std::string, std::string>& AEnv = {})
      : FOut(ATmp.File("out." + std::to_string(Counter()))),
        FErr(FOut + ".err") {
    FPid = fork();
    if (FPid == 0) {
      for (const auto& [k, v] : AEnv) {
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> all = {ZARNIC_ADMIN, "--dir", ADir};
      all.insert(all.end(), AArgs.begin(), AArgs.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZARNIC_ADMIN, argv.data());
      _exit(127);
    }
  }
  ~TAdminProc() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  void Kill() { kill(FPid, SIGKILL); }
  void Signal(int ASignal) { kill(FPid, ASignal); }
  // Waits up to ASeconds for the exit; false when it is still running.
  bool WaitExit(int ASeconds) {
    for (int i = 0; i < ASeconds * 20; ++i) {
      if (Exited()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  TAdminRun Wait() {
    int status = FStatus;
    if (!FReaped) waitpid(FPid, &status, 0);
    FDone = FReaped = true;
    TAdminRun r;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadFile(FOut);
    r.Err = ReadFile(FErr);
    return r;
  }
  bool Exited() {
    if (FDone) return true;
    if (waitpid(FPid, &FStatus, WNOHANG) != FPid) return false;
    FDone = FReaped = true;
    return true;
  }

 private:
  static int Counter() {
    static std::atomic<int> n{0};
    return ++n;
  }
  std::string FOut, FErr;
  pid_t FPid = -1;
  bool FDone = false, FReaped = false;
  int FStatus = 0;
};

inline TAdminRun Admin(const TTempDir& ATmp, const std::string& ADir,
                       const std::vector<std::string>& AArgs,
                       const std::map<std::string, std::string>& AEnv = {}) {
  TAdminProc p(ATmp, ADir, AArgs, AEnv);
  return p.Wait();
}

// Number of lines of AText (a last line without its newline counts).
inline int LineCount(const std::string& AText) {
  int n = 0;
  for (char c : AText) n += c == '\n';
  if (!AText.empty() && AText.back() != '\n') ++n;
  return n;
}
