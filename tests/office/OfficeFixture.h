// SPDX-License-Identifier: MIT
// The office's world for its tests: a throw-away cluster (pg_virtualenv around the binary),
// three stations synced by the real `zarnic-admin sync` from folders filled from a seed
// (North-1 with a counter difference and a parked conflict, South-2 with a failed meter test,
// a silent one whose id holds markup and quotes), an office login role, and zarnic-office
// started as a child process on a loopback port.
#pragma once
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../central/PgTest.h"
#include "../central/StationFill.h"

namespace office_test {

namespace fs = std::filesystem;

inline const std::string kNorth = "North-1";
inline const std::string kSouth = "South-2";
// Markup and both quotes in a station id: every page must show it as text.
inline const std::string kQuiet = "Quiet<script>alert(\"q\")</script>'1";
inline const std::string kEventText = "<script>alert('ev')</script> \"quoted\" & more";

inline void Sqlite(const std::string& ADir, const std::string& ASQL) {
  sqlite3* db = nullptr;
  sqlite3_open((fs::path(ADir) / "Work.db").c_str(), &db);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, ASQL.c_str(), nullptr, nullptr, &err);
  const std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + why + " in " + ASQL);
}

// Moves every date of a station folder by whole days so that its last closed shift ends
// within the day before now (the fill's dates lie early in 2026).
inline void MoveToNow(const std::string& ADir) {
  Sqlite(ADir,
         "CREATE TEMP TABLE k AS SELECT CAST(julianday('now', 'localtime') -"
         " julianday((SELECT max(StopDate) FROM Dutys)) AS INTEGER) AS n;"
         "UPDATE Dutys SET StartDate = datetime(StartDate, (SELECT n FROM k) || ' days'),"
         " StopDate = datetime(StopDate, (SELECT n FROM k) || ' days');"
         "UPDATE Orders SET StartDate = datetime(StartDate, (SELECT n FROM k) || ' days'),"
         " StopDate = datetime(StopDate, (SELECT n FROM k) || ' days');"
         "UPDATE MeterTests SET StartDate = datetime(StartDate, (SELECT n FROM k) || ' days'),"
         " StopDate = datetime(StopDate, (SELECT n FROM k) || ' days');"
         "UPDATE Events SET EventDate = datetime(EventDate, (SELECT n FROM k) || ' days');");
}

// A child process; its stdout's first line is read by ReadLine.
class TProc {
 public:
  TProc(const std::vector<std::string>& AArgv, const std::string& AErrFile) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 1);
      const int err = open(AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      close(fds[0]);
      std::vector<std::string> a = AArgv;
      std::vector<char*> argv;
      for (auto& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FOut = fds[0];
  }
  ~TProc() { Stop(); }
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(FOut, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int Stop() {
    if (FPid <= 0) return FStatus;
    kill(FPid, SIGTERM);
    int st = 0;
    waitpid(FPid, &st, 0);
    FPid = -1;
    close(FOut);
    FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return FStatus;
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FStatus = -1;
};

// zarnic-office on ADb as the office role; port from its first line.
class TOffice {
 public:
  TOffice(const TTempDir& ATmp, const std::string& AConninfo, const std::vector<std::string>& AExtra = {})
      : FProc(Argv(AConninfo, AExtra), ATmp.File("office." + std::to_string(++Counter()) + ".err")) {
    const std::string line = FProc.ReadLine();
    static const std::regex re(R"(listening on (\S+):(\d+))");
    std::smatch m;
    if (!std::regex_search(line, m, re)) throw std::runtime_error("zarnic-office did not start: " + line);
    Host = m[1];
    Port = std::stoi(m[2]);
  }
  std::string Url(const std::string& APath) const {
    return "http://" + Host + ":" + std::to_string(Port) + APath;
  }
  std::string Host;
  int Port = 0;
  TProc FProc;

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  static std::vector<std::string> Argv(const std::string& AConninfo, const std::vector<std::string>& AExtra) {
    std::vector<std::string> a = {ZARNIC_OFFICE, "--db", AConninfo, "--lang-dir", ZARNIC_LANG_DIR};
    a.insert(a.end(), AExtra.begin(), AExtra.end());
    if (std::find(AExtra.begin(), AExtra.end(), "--listen") == AExtra.end()) {
      a.push_back("--listen");
      a.push_back("127.0.0.1:0");
    }
    return a;
  }
};

// ---- HTML ---------------------------------------------------------------------------------------

inline std::string Unescape(std::string AText) {
  static const std::pair<const char*, const char*> ents[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [e, c] : ents) {
    size_t at = 0;
    while ((at = AText.find(e, at)) != std::string::npos) {
      AText.replace(at, std::strlen(e), c);
      at += std::strlen(c);
    }
  }
  return AText;
}

struct TRow {
  std::string Class;
  std::map<std::string, std::string> Cells;  // data-col -> text
  std::map<std::string, std::string> Links;  // data-col -> href
};

// The rows of <table id="AId"> in AHtml (the server's own HTML or Chromium's DOM).
inline std::vector<TRow> Rows(const std::string& AHtml, const std::string& AId) {
  std::vector<TRow> out;
  const auto at = AHtml.find("<table id=\"" + AId + "\"");
  if (at == std::string::npos) return out;
  const auto end = AHtml.find("</table>", at);
  const std::string t = AHtml.substr(at, end - at);
  static const std::regex tr(R"re(<tr(?: class="([^"]*)")?>([\s\S]*?)</tr>)re");
  static const std::regex td(R"re(<td data-col="([^"]*)"[^>]*>([\s\S]*?)</td>)re");
  static const std::regex a(R"re(<a href="([^"]*)">)re");
  static const std::regex tag(R"re(<[^>]*>)re");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), tr); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[2];
    if (body.find("<td") == std::string::npos) continue;
    TRow row;
    row.Class = (*it)[1];
    for (auto c = std::sregex_iterator(body.begin(), body.end(), td); c != std::sregex_iterator(); ++c) {
      const std::string inner = (*c)[2];
      std::smatch m;
      if (std::regex_search(inner, m, a)) row.Links[(*c)[1]] = Unescape(m[1]);
      row.Cells[(*c)[1]] = Unescape(std::regex_replace(inner, tag, ""));
    }
    out.push_back(std::move(row));
  }
  return out;
}

// CSV records of a text (RFC 4180: quoted fields, doubled quotes, CRLF).
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& AText) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  std::string f;
  bool q = false, any = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (q) {
      if (c == '"' && i + 1 < AText.size() && AText[i + 1] == '"') f += '"', ++i;
      else if (c == '"') q = false;
      else f += c;
    } else if (c == '"') {
      q = true;
    } else if (c == ',') {
      rec.push_back(f), f.clear();
    } else if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
      rec.push_back(f), f.clear(), out.push_back(rec), rec.clear(), ++i;
    } else {
      f += c;
    }
    any = true;
  }
  if (any && (!f.empty() || !rec.empty())) rec.push_back(f), out.push_back(rec);
  return out;
}

// ---- Chromium -------------------------------------------------------------------------------------

// Runs Debian's chromium headless (as root it needs --no-sandbox) with a fresh profile; AArgs
// after the common ones; returns its standard output.
inline std::string Chromium(const TTempDir& ATmp, const std::vector<std::string>& AArgs) {
  static int n = 0;
  const std::string profile = ATmp.File("chromium-profile-" + std::to_string(++n));
  std::string cmd = std::string("timeout 120 ") + CHROMIUM_PATH +
                    " --headless --no-sandbox --disable-gpu --disable-background-networking"
                    " --disable-component-update --disable-sync --no-first-run"
                    " --disable-dev-shm-usage --user-data-dir='" + profile + "'";
  for (const auto& a : AArgs) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start chromium");
  std::string out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  pclose(p);
  return out;
}

}  // namespace office_test
