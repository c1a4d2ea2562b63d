// SPDX-License-Identifier: MIT
// The dataset layer over the sqlite3 C API: values, connections, transactions, statements
// with named parameters.
#include "Dataset.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// With no handle the error carries result 0; otherwise SQLite's message is appended and its
// extended code and system errno travel with the exception. It must run before any other call on
// ADb, since that call would replace the error state read here.
[[noreturn]] void Raise(sqlite3* ADb, const std::string& AWhat) {
  std::string msg = AWhat;
  if (!ADb) throw EDatabaseError(msg);
  msg += ": " + std::string(sqlite3_errmsg(ADb));
  throw EDatabaseError(msg, sqlite3_extended_errcode(ADb), sqlite3_system_errno(ADb));
}

// A file name as an SQLite URI path ("file:" form): '%', '?' and '#' escaped.
std::string UriPath(const std::string& APath) {
  // Each escaped byte becomes '%' and two uppercase hex digits, for example '#' (0x23) gives
  // "%23". Without this, a '?' in the file name would start the URI's parameters and a '#' its
  // fragment.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : APath) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An empty text counts as blank as well, so ExecScript skips empty pieces and Prepared accepts a
// statement with nothing after it.
bool IsBlank(const std::string& AText) {
  return std::all_of(AText.begin(), AText.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Lengths are compared first, so "Key" and "Keys" differ without a byte-by-byte loop.
bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

// ---- TValue ---------------------------------------------------------------------------

TValue TValue::Int(int64_t v) {
  TValue r;
  r.FKind = Kind::Int;
  r.FInt = v;
  return r;
}
TValue TValue::Real(double v) {
  TValue r;
  r.FKind = Kind::Real;
  r.FReal = v;
  return r;
}
TValue TValue::Text(std::string v) {
  TValue r;
  r.FKind = Kind::Text;
  r.FText = std::move(v);
  return r;
}
bool TValue::IsNull() const { return FKind == Kind::Null; }

// Real values round half away from zero (2.5 gives 3). Text must be a whole base-10 integer apart
// from surrounding white space: " 42 " gives 42, while "42x", "" and a value outside long long
// raise.
int64_t TValue::AsInteger() const {
  switch (FKind) {
    case Kind::Null: return 0;
    case Kind::Int: return FInt;
    case Kind::Real: return std::llround(FReal);
    case Kind::Text: {
      const char* s = FText.c_str();
      char* end = nullptr;
      // Cleared so that an ERANGE left by an earlier call is not taken for an overflow of this
      // one.
      errno = 0;
      const long long v = std::strtoll(s, &end, 10);
      while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (end == s || (end && *end) || errno == ERANGE)
        throw EDatabaseError("'" + FText + "' is not an integer");
      return v;
    }
  }
  return 0;
}

// Unlike AsInteger, only a leading number is required and the rest is ignored: "3.5kg" gives 3.5,
// while "" or "kg" raise.
double TValue::AsFloat() const {
  switch (FKind) {
    case Kind::Null: return 0;
    case Kind::Int: return static_cast<double>(FInt);
    case Kind::Real: return FReal;
    case Kind::Text: {
      const char* s = FText.c_str();
      char* end = nullptr;
      const double v = std::strtod(s, &end);
      if (end == s) throw EDatabaseError("'" + FText + "' is not a number");
      return v;
    }
  }
  return 0;
}

std::string TValue::AsString() const {
  switch (FKind) {
    case Kind::Null: return {};
    case Kind::Int: return std::to_string(FInt);
    case Kind::Real: {
      char buf[40];
      // Fifteen significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
      std::snprintf(buf, sizeof buf, "%.15g", FReal);
      return buf;
    }
    case Kind::Text: return FText;
  }
  return {};
}

// ---- TConnection ----------------------------------------------------------------------

TConnection::~TConnection() { Close(); }

void TConnection::OpenWithFlags(const std::string& APath, int AFlags) {
  // Reopening a connection drops its earlier handle first, so at most one handle is ever owned.
  Close();
  sqlite3* db = nullptr;
  // A link as the database file itself is refused (SQLite also refuses links higher up the
  // path it is given: callers that allow those pass a resolved directory).
  const int rc = sqlite3_open_v2(APath.c_str(), &db,
                                 AFlags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  // sqlite3_open_v2 can fail yet still return a handle. The error text and codes are read from it
  // before it is closed, and only then is the exception thrown.
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open " + APath;
    msg += ": ";
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const int sys = db ? sqlite3_system_errno(db) : 0;
    if (code == SQLITE_CANTOPEN_SYMLINK)
      msg += "a symbolic link in its path";
    else
      msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw EDatabaseError(msg, code, sys);
  }
  FDb = db;
  FPath = APath;
  // Extended codes let IsBusy and callers tell apart variants such as a busy snapshot from a plain
  // busy.
  sqlite3_extended_result_codes(FDb, 1);
  // A second process (zarnic-admin beside a running station) waits instead of failing.
  sqlite3_busy_timeout(FDb, FBusyMs);
}

void TConnection::SetBusyTimeout(int AMilliseconds) {
  // The value is kept so that later opens get it too, not only the handle open now.
  FBusyMs = AMilliseconds;
  if (FDb) sqlite3_busy_timeout(FDb, FBusyMs);
}

void TConnection::OpenReadOnly(const std::string& APath, bool AMainFileOnly) {
  if (AMainFileOnly) {
    // immutable=1 makes SQLite read the main file as it stands, with no locks and no look at its
    // journal or log. FPath is reset afterwards because OpenWithFlags stored the URI form.
    OpenWithFlags(UriPath(APath) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    FPath = APath;
  } else {
    OpenWithFlags(APath, SQLITE_OPEN_READONLY);
  }
  // The last connection to close would otherwise fold the write-ahead log into the file.
  sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void TConnection::Open(const std::string& APath) {
  OpenWithFlags(APath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void TConnection::OpenExisting(const std::string& APath) {
  OpenWithFlags(APath, SQLITE_OPEN_READWRITE);
}

void TConnection::Close() {
  if (!FDb) return;
  // v2: statements still prepared by queries keep the handle alive until finalized.
  sqlite3_close_v2(FDb);
  FDb = nullptr;
  FPath.clear();
}

// The split is a plain search for ';', so a script must carry no ';' inside a literal. "A;B" runs
// A then B, and "A;" runs A and skips the empty tail. Statements that ran before a failing one
// stay applied unless the caller wrapped the script in a transaction.
void TConnection::ExecScript(const std::string& AText) {
  if (!FDb) throw EDatabaseError("not connected");
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = AText.find(';', start);
    if (end == std::string::npos) end = AText.size();
    const std::string piece = AText.substr(start, end - start);
    if (!IsBlank(piece)) {
      char* err = nullptr;
      if (sqlite3_exec(FDb, piece.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "script failed";
        sqlite3_free(err);
        throw EDatabaseError(msg + " in: " + piece, sqlite3_extended_errcode(FDb),
                             sqlite3_system_errno(FDb));
      }
    }
    start = end + 1;
  }
}

// ---- TTransaction ---------------------------------------------------------------------

TTransaction::TTransaction(TConnection& ACon) : FCon(ACon) {
  sqlite3* db = FCon.Handle();
  if (!db) throw EDatabaseError("not connected");
  // With no transaction open, BEGIN IMMEDIATE takes the write lock at once, so a busy database
  // fails here rather than at the first write. Inside an open transaction a uniquely numbered
  // savepoint (zarnic_sp1, zarnic_sp2, ...) nests instead.
  if (sqlite3_get_autocommit(db)) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      Raise(db, "cannot begin a transaction");
  } else {
    static unsigned counter = 0;
    FSavepoint = "zarnic_sp" + std::to_string(++counter);
    if (sqlite3_exec(db, ("SAVEPOINT " + FSavepoint).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      Raise(db, "cannot begin a savepoint");
  }
}

TTransaction::~TTransaction() {
  // An uncommitted top-level transaction is rolled back only while one is still open, since SQLite
  // may already have rolled it back after an error. Errors are ignored here because a destructor
  // must not throw.
  if (FDone) return;
  sqlite3* db = FCon.Handle();
  if (!db) return;
  if (FSavepoint.empty()) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    // ROLLBACK TO undoes the work but keeps the savepoint, and RELEASE then removes it, so the
    // enclosing transaction goes on.
    const std::string sql = "ROLLBACK TO " + FSavepoint + "; RELEASE " + FSavepoint;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
}

void TTransaction::Commit() {
  if (FDone) throw EDatabaseError("transaction already committed");
  sqlite3* db = FCon.Handle();
  if (!db) throw EDatabaseError("not connected");
  const std::string sql = FSavepoint.empty() ? "COMMIT" : "RELEASE " + FSavepoint;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    Raise(db, "commit failed");
  // Set only after success, so a failed commit still leaves the rollback to the destructor.
  FDone = true;
}

// ---- TQuery ---------------------------------------------------------------------------

TQuery::TQuery(TConnection& ACon, std::string ASQL) : FCon(ACon), FSQL(std::move(ASQL)) {}

TQuery::~TQuery() { Finalize(); }

void TQuery::Finalize() {
  if (FStmt) sqlite3_finalize(FStmt);
  FStmt = nullptr;
  FStmtDb = nullptr;
}

sqlite3_stmt* TQuery::Prepared() {
  sqlite3* db = FCon.Handle();
  if (!db) throw EDatabaseError("not connected: " + FSQL);
  // The statement is reused only on the handle it was prepared for; after the connection reopens,
  // it is prepared again.
  if (FStmt && FStmtDb == db) return FStmt;
  Finalize();
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, FSQL.c_str(), -1, &FStmt, &tail) != SQLITE_OK) {
    FStmt = nullptr;
    Raise(db, "cannot prepare \"" + FSQL + "\"");
  }
  // SQLite returns OK and no statement for text holding only comments or white space.
  if (!FStmt) throw EDatabaseError("empty statement");
  std::string rest = tail ? tail : "";
  // Text after the first statement may hold only ';' and white space: "select 1;" passes, while
  // "select 1; select 2" raises.
  rest.erase(std::remove(rest.begin(), rest.end(), ';'), rest.end());
  if (!IsBlank(rest)) {
    Finalize();
    throw EDatabaseError("more than one statement in \"" + FSQL + "\"");
  }
  FStmtDb = db;
  return FStmt;
}

void TQuery::SetParam(const std::string& AName, const TValue& AValue) {
  sqlite3_stmt* st = Prepared();
  bool known = false;
  for (int i = 1, n = sqlite3_bind_parameter_count(st); i <= n && !known; ++i) {
    const char* name = sqlite3_bind_parameter_name(st, i);
    // SQLite reports names with their prefix character (":Key"), hence the comparison skips one
    // character. Preparing here rejects unknown names at once.
    known = name && SameText(name + 1, AName);
  }
  if (!known) throw EDatabaseError("no parameter " + AName + " in \"" + FSQL + "\"");
  for (auto& p : FParams)
    if (SameText(p.first, AName)) {
      p.second = AValue;
      return;
    }
  // Values are only stored here and bound in BindAll, and a name in another case replaces the
  // earlier entry.
  FParams.emplace_back(AName, AValue);
}

void TQuery::BindAll() {
  sqlite3_stmt* st = Prepared();
  // Binding requires a reset statement, and clearing bindings turns every parameter absent from
  // FParams into NULL.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  for (int i = 1, n = sqlite3_bind_parameter_count(st); i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(st, i);
    if (!name) continue;
    const TValue* v = nullptr;
    for (const auto& p : FParams)
      if (SameText(name + 1, p.first)) v = &p.second;
    int rc = SQLITE_OK;
    if (!v || v->IsNull()) {
      rc = sqlite3_bind_null(st, i);  // a parameter never set is NULL
    } else if (v->IsInteger()) {
      rc = sqlite3_bind_int64(st, i, v->AsInteger());
    } else if (v->IsReal()) {
      rc = sqlite3_bind_double(st, i, v->AsFloat());
    } else {
      const std::string text = v->AsString();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, because the local string dies at the end of
      // this block.
      rc = sqlite3_bind_text(st, i, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Raise(FCon.Handle(), "cannot bind parameter " + std::string(name));
  }
}

void TQuery::Open() {
  // Close comes first, so a failed run leaves the query inactive with no rows.
  Close();
  BindAll();
  sqlite3_stmt* st = FStmt;
  const int n = sqlite3_column_count(st);
  FColumns.clear();
  for (int c = 0; c < n; ++c) FColumns.emplace_back(sqlite3_column_name(st, c));
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3* db = FCon.Handle();
      const std::string msg = sqlite3_errmsg(db);
      const int code = sqlite3_extended_errcode(db), sys = sqlite3_system_errno(db);
      sqlite3_reset(st);
      FRows.clear();
      throw EDatabaseError("query failed \"" + FSQL + "\": " + msg, code, sys);
    }
    std::vector<TValue> row;
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      // Types are read per value, so one column can hold different kinds from row to row. BLOBs
      // fall into the default case and are read as text of their byte length.
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: row.push_back(TValue::Int(sqlite3_column_int64(st, c))); break;
        case SQLITE_FLOAT: row.push_back(TValue::Real(sqlite3_column_double(st, c))); break;
        case SQLITE_NULL: row.emplace_back(); break;
        default: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.push_back(TValue::Text(
              t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, c))) : ""));
        }
      }
    }
    FRows.push_back(std::move(row));
  }
  // Every row has been loaded, so resetting releases the statement's read lock before the rows are
  // used.
  sqlite3_reset(st);
  FCur = 0;
  FActive = true;
}

void TQuery::Close() {
  FRows.clear();
  FCur = 0;
  FActive = false;
}

void TQuery::ExecSQL() {
  Close();
  BindAll();
  const int rc = sqlite3_step(FStmt);
  // SQLITE_ROW is accepted, so a statement that returns rows runs only its first step.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    sqlite3* db = FCon.Handle();
    const std::string msg = sqlite3_errmsg(db);
    const int code = sqlite3_extended_errcode(db), sys = sqlite3_system_errno(db);
    sqlite3_reset(FStmt);
    throw EDatabaseError("statement failed \"" + FSQL + "\": " + msg, code, sys);
  }
  // sqlite3_changes64 counts the last INSERT, UPDATE or DELETE completed on the connection, so any
  // other statement reports an earlier count.
  FRowsAffected = sqlite3_changes64(FCon.Handle());
  sqlite3_reset(FStmt);
}

TValue TQuery::FieldByName(const std::string& AName) const {
  for (size_t c = 0; c < FColumns.size(); ++c)
    if (SameText(FColumns[c], AName)) return Eof() ? TValue() : FRows[FCur][c];
  throw EDatabaseError("no field " + AName + " in \"" + FSQL + "\"");
}
