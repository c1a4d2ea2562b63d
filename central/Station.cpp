// SPDX-License-Identifier: MIT
// The station's side of the office: its id in Config.db and central.conf beside the databases.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "Central.h"
#include "Data1.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace Central {

// Key of the station id's row in the Pars table of Config.db; both the reader and the writer use
// it.
const char* const StationIdPar = "StationID";

// Length is in bytes, so 64 bytes of UTF-8 may hold fewer than 64 characters. A first byte of 0x80
// or above lets a multi-byte letter start the id. For example, "A1" passes, while "1A" and "Ab "
// fail.
bool ValidStationId(const std::string& AId) {
  if (AId.empty() || AId.size() > 64) return false;
  const unsigned char first = static_cast<unsigned char>(AId[0]);
  if (!(std::isalpha(first) || first >= 0x80)) return false;
  for (char c : AId) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return AId.back() != ' ';
}

// Any failure gives no id rather than an error: the file is missing or not regular, it won't open,
// no row is found, or the value is NULL or empty.
std::optional<std::string> ReadStationId(const std::string& ADir) {
  const std::string path = (fs::path(ADir) / "Config.db").string();
  if (PathKind(path) != TPathKind::Regular) return std::nullopt;
  sqlite3* db = nullptr;
  // Read-only: a sync never writes the station's files.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even when it fails, so it is closed here too.
    sqlite3_close(db);
    return std::nullopt;
  }
  // Waits up to 5 seconds for a lock held by another writer before the read gives up.
  sqlite3_busy_timeout(db, 5000);
  std::optional<std::string> id;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT ParValue FROM Pars WHERE ParKey=?1", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, StationIdPar, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // An empty stored value counts as no id, the same as a missing row.
  if (id && id->empty()) id.reset();
  return id;
}

// Upsert: it updates the existing row, and inserts one only when no row matched. Commit is reached
// only if neither statement throws.
void WriteStationId(TDM& ADM, const std::string& AId) {
  if (!ValidStationId(AId))
    throw ECentralError(kUsage, "invalid station id '" + AId +
                                    "': 1 to 64 characters, beginning with a letter");
  TTransaction tr(ADM.zConConfig);
  TQuery upd(ADM.zConConfig, "UPDATE Pars SET ParValue=:ParValue WHERE ParKey=:ParKey");
  upd.SetParam("ParKey", TValue::Text(StationIdPar));
  upd.SetParam("ParValue", TValue::Text(AId));
  upd.ExecSQL();
  if (upd.RowsAffected() == 0) {
    TQuery add(ADM.zConConfig, "INSERT INTO Pars VALUES (:ParKey,:ParValue)");
    add.SetParam("ParKey", TValue::Text(StationIdPar));
    add.SetParam("ParValue", TValue::Text(AId));
    add.ExecSQL();
  }
  tr.Commit();
}

std::string ConfPath(const std::string& ADir) { return (fs::path(ADir) / "central.conf").string(); }

// Returns no value only when the file is absent. Any other read failure, a file over 64 KiB, or
// group or other permission bits cause a throw.
std::optional<std::string> ReadConf(const std::string& ADir) {
  const std::string path = ConfPath(ADir);
  const TFileRead r = ReadRegularFile(path, 64 * 1024);
  if (r.Status == TFileReadStatus::Missing) return std::nullopt;
  if (r.Status != TFileReadStatus::Ok) throw ECentralError(kUsage, r.Error.empty() ? path + " cannot be read" : r.Error);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw ECentralError(kUsage, path + " may be read by others: make it owner-only (chmod 600)");
  std::string text = r.Data;
  // Trailing CR, LF and spaces are trimmed, so "host=db\r\n" becomes "host=db".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// A missing file is created private before anything is written, and the mode is tightened again
// afterwards in case an existing file was looser.
void WriteConf(const std::string& ADir, const std::string& AConninfo) {
  const std::string path = ConfPath(ADir);
  if (PathKind(path) == TPathKind::Missing) CreatePrivateFile(path);
  ReplaceFileContents(path, AConninfo + "\n");
  MakePrivate(path);
}

void CheckConninfo(const std::string& AConninfo) {
  // Without '=' or "://", libpq reads the string as a bare database name, so there are no keywords
  // to check.
  if (AConninfo.find('=') == std::string::npos && AConninfo.find("://") == std::string::npos)
    return;  // a plain database name
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(AConninfo.c_str(), &err);
  if (!opts) {
    std::string why = err ? OneLine(err) : "out of memory";
    if (err) PQfreemem(err);
    throw ECentralError(kUsage, "invalid connection string: " + why);
  }
  bool password = false;
  // Only a non-empty password value is refused; "password=" with nothing after it passes.
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
  PQconninfoFree(opts);
  if (password)
    throw ECentralError(kUsage,
                        "the connection string holds a password: put it in ~/.pgpass (or the "
                        "file PGPASSFILE names) instead, never on a command line");
}

namespace {
// Takes a copy so trailing spaces can be trimmed. Empty means libpq's default, and a leading '/'
// or '@' names a socket.
bool LocalHost(std::string AHost) {
  while (!AHost.empty() && AHost.back() == ' ') AHost.pop_back();
  return AHost.empty() || AHost[0] == '/' || AHost[0] == '@' || AHost == "localhost" ||
         AHost.rfind("127.", 0) == 0 || AHost == "::1";
}
}  // namespace

std::string TlsProblem(const std::string& AConninfo) {
  if (AConninfo.find('=') == std::string::npos && AConninfo.find("://") == std::string::npos)
    return "";  // a plain database name: the local server
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(AConninfo.c_str(), &err);
  if (err) PQfreemem(err);
  if (!opts) return "";  // CheckConninfo reports it
  std::string hosts, sslmode;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    const std::string k = o->keyword;
    // host and hostaddr values are pooled into one comma list, so a remote entry in either one
    // counts.
    if (k == "host" || k == "hostaddr") hosts += (hosts.empty() ? "" : ",") + std::string(o->val);
    if (k == "sslmode") sslmode = o->val;
  }
  PQconninfoFree(opts);
  bool remote = false;
  std::string host;
  for (size_t at = 0; at <= hosts.size(); ++at) {
    if (at == hosts.size() || hosts[at] == ',') {
      const auto b = host.find_first_not_of(' ');
      if (!LocalHost(b == std::string::npos ? "" : host.substr(b))) remote = true;
      host.clear();
    } else {
      host += hosts[at];
    }
  }
  if (!remote) return "";
  // Only these modes refuse to go on without TLS. An empty sslmode falls to the message with
  // libpq's default named.
  if (sslmode == "require" || sslmode == "verify-ca" || sslmode == "verify-full") return "";
  return "the central database is on another host but the connection string does not ask for "
         "TLS (sslmode=" + (sslmode.empty() ? std::string("prefer, libpq's default") : sslmode) +
         "): add sslmode=verify-full (or require), or give --insecure";
}

}  // namespace Central
