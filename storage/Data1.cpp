// SPDX-License-Identifier: MIT
// The data module over the sqlite3 C API.
#include "Data1.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Password.h"

namespace fs = std::filesystem;

namespace {

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

[[noreturn]] void Raise(sqlite3* ADb, const std::string& AWhat) {
  std::string msg = AWhat;
  if (ADb) msg += ": " + std::string(sqlite3_errmsg(ADb));
  throw EDatabaseError(msg);
}

bool IsBlank(const std::string& AText) {
  return std::all_of(AText.begin(), AText.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string JoinLines(std::initializer_list<const char*> ALines) {
  std::string out;
  bool first = true;
  for (const char* l : ALines) {
    if (!first) out += '\n';
    out += l;
    first = false;
  }
  return out;
}

const std::string kCreateConfigTRKs = JoinLines({"Create Table TRKs(",
                                                 "Key integer not null primary key,",
                                                 "TRKNo integre not null unique,",
                                                 "Adress integer not null);", ""});
const std::string kCreateConfigPars = JoinLines(
    {"Create Table Pars(", "ParKey string not null unique,", "ParValue string not null);", ""});
const std::string kAddCom = JoinLines({"INSERT INTO PARS VALUES ('TRKCOM','NONE');", ""});
const std::string kAddLangFile =
    JoinLines({"INSERT INTO PARS VALUES ('LangFile','.\\Lang\\Lang.Eng');", ""});
// The hash is bound, not spliced into the text.
const std::string kAddPass = JoinLines({"INSERT INTO PARS VALUES ('PASS',:ParValue);", ""});
const std::string kAddPar = "INSERT INTO PARS VALUES (:ParKey,:ParValue)";
const char* const kPollModeKey = "PollMode";
const std::string kCreateWorkOrders = JoinLines(
    {"Create Table Orders(", "Key integer not null primary key,", "DutyID integer not null,",
     "TRKNo integre not null,", "Price integer not null,", "LitrIn integer not null,",
     "CashIn integer not null,", "StartDate TimeStamp not null,", "StopDate TimeStamp,",
     "LitrOut integer,", "CashOut integer);", ""});
const std::string kCreateWorkDutys =
    JoinLines({"Create Table Dutys(", "Key integer not null primary key,",
               "DutyID integer not null,", "StartDate TimeStamp not null,", "StopDate TimeStamp);"});
const std::string kCreateWorkReports = JoinLines(
    {"Create Table Reports(", "Key integer not null primary key,", "DutyID integer not null,",
     "TRKNo integer not null,", "TRKStartSum integer not null, ", "TRKStopSum integer not null,",
     "TRKItog integer not null,", "OrderItog integer not null,", "DifItog integer not null);"});
// The per-dispenser queries of a duty (unfinished orders, sums) would scan the whole table
// without it; the tables themselves stay as created.
const std::string kCreateOrdersIndex =
    "CREATE INDEX IF NOT EXISTS IX_Orders_DutyID_TRKNo ON Orders(DutyID, TRKNo)";

struct TTableSpec {
  const char* Name;
  std::vector<const char*> Columns;
};
const std::vector<TTableSpec> kConfigTables = {{"TRKs", {"Key", "TRKNo", "Adress"}},
                                               {"Pars", {"ParKey", "ParValue"}}};
const std::vector<TTableSpec> kWorkTables = {
    {"Orders",
     {"Key", "DutyID", "TRKNo", "Price", "LitrIn", "CashIn", "StartDate", "StopDate", "LitrOut",
      "CashOut"}},
    {"Dutys", {"Key", "DutyID", "StartDate", "StopDate"}},
    {"Reports",
     {"Key", "DutyID", "TRKNo", "TRKStartSum", "TRKStopSum", "TRKItog", "OrderItog", "DifItog"}}};

// Raises unless ACon is an SQLite database holding every table (with its columns) of ASpec.
// Reads only: a foreign file is left exactly as it was.
void CheckTables(TConnection& ACon, const std::vector<TTableSpec>& ASpec) {
  for (const auto& t : ASpec) {
    TQuery q(ACon, "SELECT name FROM pragma_table_info(:Table)");
    q.SetParam("Table", TValue::Text(t.Name));
    q.Open();
    if (q.RecordCount() == 0)
      throw EDatabaseError(ACon.Path() + ": table " + t.Name + " is missing");
    for (const char* col : t.Columns) {
      bool found = false;
      for (q.First(); !q.Eof() && !found; q.Next())
        found = SameText(q.FieldByName("name").AsString(), col);
      if (!found)
        throw EDatabaseError(ACon.Path() + ": table " + t.Name + " has no column " + col);
    }
  }
}

int32_t NextKey(TQuery& AQuery, const char* AField) {
  AQuery.Close();
  AQuery.Open();
  if (AQuery.Eof()) return 1;
  const TValue v = AQuery.FieldByName(AField);
  AQuery.Close();
  if (v.IsNull()) return 1;
  return static_cast<int32_t>(v.AsInteger() + 1);
}

}  // namespace

namespace DMText {
const char* const ZPCreateConfigTRKs = kCreateConfigTRKs.c_str();
const char* const ZPCreateConfigPars = kCreateConfigPars.c_str();
const char* const ZPAddCom = kAddCom.c_str();
const char* const ZPAddLangFile = kAddLangFile.c_str();
const char* const ZPAddPass = kAddPass.c_str();
const char* const ZPCreateWorkOrders = kCreateWorkOrders.c_str();
const char* const ZPCreateWorkDutys = kCreateWorkDutys.c_str();
const char* const ZPCreateWorkReports = kCreateWorkReports.c_str();
const char* const CreateOrdersIndex = kCreateOrdersIndex.c_str();
}  // namespace DMText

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

int64_t TValue::AsInteger() const {
  switch (FKind) {
    case Kind::Null: return 0;
    case Kind::Int: return FInt;
    case Kind::Real: return std::llround(FReal);
    case Kind::Text: {
      const char* s = FText.c_str();
      char* end = nullptr;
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
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(APath.c_str(), &db, AFlags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open " + APath;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw EDatabaseError(msg);
  }
  FDb = db;
  FPath = APath;
  sqlite3_extended_result_codes(FDb, 1);
  // A second process (zarnic-admin beside a running station) waits instead of failing.
  sqlite3_busy_timeout(FDb, 5000);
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
        throw EDatabaseError(msg + " in: " + piece);
      }
    }
    start = end + 1;
  }
}

// ---- TTransaction ---------------------------------------------------------------------

TTransaction::TTransaction(TConnection& ACon) : FCon(ACon) {
  sqlite3* db = FCon.Handle();
  if (!db) throw EDatabaseError("not connected");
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
  if (FDone) return;
  sqlite3* db = FCon.Handle();
  if (!db) return;
  if (FSavepoint.empty()) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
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
  if (FStmt && FStmtDb == db) return FStmt;
  Finalize();
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, FSQL.c_str(), -1, &FStmt, &tail) != SQLITE_OK) {
    FStmt = nullptr;
    Raise(db, "cannot prepare \"" + FSQL + "\"");
  }
  if (!FStmt) throw EDatabaseError("empty statement");
  std::string rest = tail ? tail : "";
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
    known = name && SameText(name + 1, AName);
  }
  if (!known) throw EDatabaseError("no parameter " + AName + " in \"" + FSQL + "\"");
  for (auto& p : FParams)
    if (SameText(p.first, AName)) {
      p.second = AValue;
      return;
    }
  FParams.emplace_back(AName, AValue);
}

void TQuery::BindAll() {
  sqlite3_stmt* st = Prepared();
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
      rc = sqlite3_bind_text(st, i, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Raise(FCon.Handle(), "cannot bind parameter " + std::string(name));
  }
}

void TQuery::Open() {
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
      const std::string msg = sqlite3_errmsg(FCon.Handle());
      sqlite3_reset(st);
      FRows.clear();
      throw EDatabaseError("query failed \"" + FSQL + "\": " + msg);
    }
    std::vector<TValue> row;
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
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
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    const std::string msg = sqlite3_errmsg(FCon.Handle());
    sqlite3_reset(FStmt);
    throw EDatabaseError("statement failed \"" + FSQL + "\": " + msg);
  }
  FRowsAffected = sqlite3_changes64(FCon.Handle());
  sqlite3_reset(FStmt);
}

TValue TQuery::FieldByName(const std::string& AName) const {
  for (size_t c = 0; c < FColumns.size(); ++c)
    if (SameText(FColumns[c], AName)) return Eof() ? TValue() : FRows[FCur][c];
  throw EDatabaseError("no field " + AName + " in \"" + FSQL + "\"");
}

// ---- TOrdersView ----------------------------------------------------------------------

namespace {
std::optional<std::string> OptText(const TValue& V) {
  if (V.IsNull()) return std::nullopt;
  return V.AsString();
}
std::optional<int32_t> OptInt(const TValue& V) {
  if (V.IsNull()) return std::nullopt;
  return static_cast<int32_t>(V.AsInteger());
}
TValue ValueOf(const std::optional<std::string>& V) { return V ? TValue::Text(*V) : TValue(); }
TValue ValueOf(const std::optional<int32_t>& V) { return V ? TValue::Int(*V) : TValue(); }
}  // namespace

TOrdersView::TOrdersView(TConnection& ACon)
    : FCon(ACon),
      FSelect(ACon, "select * from Orders where dutyid=:dutyid"),
      FInsert(ACon,
              "INSERT INTO Orders (Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, "
              "StopDate, LitrOut, CashOut) VALUES (:Key, :DutyID, :TRKNo, :Price, :LitrIn, "
              ":CashIn, :StartDate, :StopDate, :LitrOut, :CashOut)"),
      FUpdate(ACon, "UPDATE Orders SET LitrOut=:LitrOut, CashOut=:CashOut WHERE Key=:Key"),
      FFinish(ACon,
              "UPDATE Orders SET LitrOut=:LitrOut, CashOut=:CashOut, StopDate=:StopDate "
              "WHERE Key=:Key") {}

void TOrdersView::Open(int32_t ADutyID) {
  FSelect.Close();
  FSelect.SetParam("dutyid", TValue::Int(ADutyID));
  FSelect.Open();
  std::vector<TOrderRow> rows;
  rows.reserve(static_cast<size_t>(FSelect.RecordCount()));
  for (FSelect.First(); !FSelect.Eof(); FSelect.Next()) {
    TOrderRow r;
    r.Key = FSelect.FieldByName("Key").AsInteger();
    r.DutyID = static_cast<int32_t>(FSelect.FieldByName("DutyID").AsInteger());
    r.TRKNo = static_cast<int32_t>(FSelect.FieldByName("TRKNo").AsInteger());
    r.Price = static_cast<int32_t>(FSelect.FieldByName("Price").AsInteger());
    r.LitrIn = static_cast<int32_t>(FSelect.FieldByName("LitrIn").AsInteger());
    r.CashIn = static_cast<int32_t>(FSelect.FieldByName("CashIn").AsInteger());
    r.StartDate = FSelect.FieldByName("StartDate").AsString();
    r.StopDate = OptText(FSelect.FieldByName("StopDate"));
    r.LitrOut = OptInt(FSelect.FieldByName("LitrOut"));
    r.CashOut = OptInt(FSelect.FieldByName("CashOut"));
    rows.push_back(std::move(r));
  }
  FSelect.Close();
  // The statement has no ordering clause and an index may hand rows back in another
  // order; the grid shows them by ascending key.
  std::sort(rows.begin(), rows.end(),
            [](const TOrderRow& a, const TOrderRow& b) { return a.Key < b.Key; });
  FRows = std::move(rows);
  FDutyID = ADutyID;
  FActive = true;
  if (OnReset) OnReset();
}

void TOrdersView::Close() {
  FRows.clear();
  FActive = false;
  if (OnReset) OnReset();
}

int TOrdersView::IndexOfKey(int64_t AKey) const {
  auto it = std::lower_bound(FRows.begin(), FRows.end(), AKey,
                             [](const TOrderRow& r, int64_t k) { return r.Key < k; });
  if (it == FRows.end() || it->Key != AKey) return -1;
  return static_cast<int>(it - FRows.begin());
}

void TOrdersView::Append(const TOrderRow& ARow) {
  TOrderRow row = ARow;
  if (row.StartDate.empty()) row.StartDate = NowStamp();
  FInsert.SetParam("Key", TValue::Int(row.Key));
  FInsert.SetParam("DutyID", TValue::Int(row.DutyID));
  FInsert.SetParam("TRKNo", TValue::Int(row.TRKNo));
  FInsert.SetParam("Price", TValue::Int(row.Price));
  FInsert.SetParam("LitrIn", TValue::Int(row.LitrIn));
  FInsert.SetParam("CashIn", TValue::Int(row.CashIn));
  FInsert.SetParam("StartDate", TValue::Text(row.StartDate));
  FInsert.SetParam("StopDate", ValueOf(row.StopDate));
  FInsert.SetParam("LitrOut", ValueOf(row.LitrOut));
  FInsert.SetParam("CashOut", ValueOf(row.CashOut));
  FInsert.ExecSQL();
  if (!FActive || row.DutyID != FDutyID) return;
  auto it = std::lower_bound(FRows.begin(), FRows.end(), row.Key,
                             [](const TOrderRow& r, int64_t k) { return r.Key < k; });
  const int index = static_cast<int>(it - FRows.begin());
  FRows.insert(it, row);
  if (OnRowInserted) OnRowInserted(index);
}

bool TOrdersView::UpdateOut(int64_t AKey, int32_t ALitrOut, int32_t ACashOut,
                            const std::optional<std::string>& AStopDate) {
  TQuery& q = AStopDate ? FFinish : FUpdate;
  q.SetParam("LitrOut", TValue::Int(ALitrOut));
  q.SetParam("CashOut", TValue::Int(ACashOut));
  if (AStopDate) q.SetParam("StopDate", TValue::Text(*AStopDate));
  q.SetParam("Key", TValue::Int(AKey));
  q.ExecSQL();
  if (q.RowsAffected() == 0) return false;
  const int index = FActive ? IndexOfKey(AKey) : -1;
  if (index >= 0) {
    TOrderRow& r = FRows[static_cast<size_t>(index)];
    r.LitrOut = ALitrOut;
    r.CashOut = ACashOut;
    if (AStopDate) r.StopDate = AStopDate;
    if (OnRowChanged) OnRowChanged(index);
  }
  return true;
}

// ---- Time stamps ----------------------------------------------------------------------

std::string FormatStamp(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", AYear, AMonth, ADay, AHour,
                AMin, ASec);
  return buf;
}

std::string NowStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return FormatStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

// ---- TDM ------------------------------------------------------------------------------

TDM::TDM()
    : ZQTRKs(zConConfig, "Select * from TRKS\norder by TRKNo"),
      ZQNewKey(zConConfig, "select Max(Key) as NewKey from TRKs"),
      ZQTRKsUpdate(zConConfig, "UPDATE TRKS \nSET TRKNo=:TRKNo, ADRESS=:ADRESS \nwhere key=:key"),
      ZQGetKeyTrk(zConConfig, "Select Key from TRKS\nwhere (TRKNo=:TRKNo) and (Adress=:Adress)"),
      ZPDelTRK(zConConfig, "DELETE FROM TRKs WHERE TRKNo=:TRKNo AND Adress=:Adress;"),
      ZQPAR(zConConfig, "Select ParValue from Pars where ParKey=:ParKey"),
      ZQPARUpdate(zConConfig, "Update Pars set ParValue=:ParValue where ParKey=:ParKey"),
      ZQOrders(ZConWork),
      ZQNewID(ZConWork, "select Max(Key) as NewID from Orders"),
      ZQDutyID(ZConWork, "SELECT MAX(DutyID) as DutyID from Dutys"),
      ZQDutyKey(ZConWork, "SELECT MAX(Key) as Key from Dutys"),
      ZQDutyOpen(ZConWork, "INSERT INTO DUTYS \nVALUES(:key,:DutyID,:StartDate,null)"),
      ZQDutyClose(ZConWork, "UPDATE DUTYS SET STOPDATE=:STOPDATE\nWHERE DUTYID=:DUTYID"),
      ZQBegSum(ZConWork,
               "SELECT TRKStopSum from Reports\nwhere (TRKNo=:TRKNo) AND (DutyID=:DutyID)"),
      ZQItog(ZConWork,
             "SELECT Sum(LitrOut) as Itog from Orders\nwhere (TRKNo=:TRKNo) AND (DutyID=:DutyID)"),
      ZQUnfinOrders(ZConWork,
                    "SELECT * FROM ORDERS \n"
                    "WHERE (DUTYID=:DUTYID)AND(TRKNo=:TRKNo)AND(STOPDATE IS NULL)"),
      ZQAddReport(ZConWork,
                  "INSERT INTO REPORTS VALUES(:key,:DutyID,:TRKNo,:TRKStartSum,\n"
                  "                         :TRKStopSum,:TRKItog,:OrderItog,:DifItog)"),
      ZQReportKey(ZConWork, "SELECT MAX(Key) as Key from Reports") {}

TDM::~TDM() = default;

namespace {

enum class TFileState { Missing, Empty, Present };

TFileState FileState(const std::string& APath) {
  std::error_code ec;
  const auto st = fs::status(APath, ec);
  if (ec || !fs::exists(st)) return TFileState::Missing;
  if (fs::is_regular_file(st) && fs::file_size(APath, ec) == 0 && !ec) return TFileState::Empty;
  return TFileState::Present;
}

// Every commit reaches the disk before the statement returns, so an order written at a tick
// survives a power cut: synchronous FULL on both files. Work.db, written at every tick of every
// fuelling dispenser, also uses the write-ahead log: with FULL it is just as durable (the log
// is synced at each commit) and a commit costs one sync instead of the rollback journal's
// several, three to four times less time on the user-interface thread
// (bench/storage_queries.cpp, BM_TickUpdateJournal). Config.db, rarely written, stays a single
// file. Set only after the file proved to be ours: a foreign file is never written.
void SetDurability(TConnection& ACon, bool AWal) {
  if (AWal) ACon.ExecScript("PRAGMA journal_mode=WAL");
  ACon.ExecScript("PRAGMA synchronous=FULL");
}

void OpenOne(TConnection& ACon, const std::string& APath, bool ACreate, bool AWal,
             const std::vector<TTableSpec>& ATables, const std::function<void()>& ACreateTables,
             const std::function<void()>& AAfterOpen) {
  const TFileState state = FileState(APath);
  if (state == TFileState::Missing && !ACreate) throw EDatabaseError(APath + " does not exist");
  try {
    if (state == TFileState::Present) {
      ACon.OpenExisting(APath);
      CheckTables(ACon, ATables);
      SetDurability(ACon, AWal);
      AAfterOpen();
    } else {
      // Missing or zero length: a new database, created in one transaction.
      ACon.Open(APath);
      SetDurability(ACon, AWal);
      TTransaction tr(ACon);
      ACreateTables();
      AAfterOpen();
      tr.Commit();
    }
  } catch (...) {
    ACon.Close();
    if (state != TFileState::Present) {
      // What failed to become a database was ours: leave nothing a next start would refuse.
      std::error_code ec;
      if (state == TFileState::Missing)
        fs::remove(APath, ec);
      else
        fs::resize_file(APath, 0, ec);
      for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(APath + suffix, ec);
    }
    throw;
  }
}

}  // namespace

void TDM::OpenConfigDatabase(const std::string& ADir, bool ACreate) {
  FDir = ADir;
  OpenOne(zConConfig, (fs::path(ADir) / "Config.db").string(), ACreate, false, kConfigTables,
          [this] { CreateConfigTables(); }, [] {});
}

void TDM::OpenWorkDatabase(const std::string& ADir, bool ACreate) {
  OpenOne(ZConWork, (fs::path(ADir) / "Work.db").string(), ACreate, true, kWorkTables,
          [this] { CreateWorkTables(); },
          [this] { ZConWork.ExecScript(kCreateOrdersIndex); });
}

void TDM::OpenDatabases(const std::string& ADir) {
  OpenConfigDatabase(ADir, true);
  OpenWorkDatabase(ADir, true);
}

void TDM::CreateConfigTables() {
  zConConfig.ExecScript(kCreateConfigTRKs);
  zConConfig.ExecScript(kCreateConfigPars);
  zConConfig.ExecScript(kAddCom);
  zConConfig.ExecScript(kAddLangFile);
  if (const auto initial = ReadInitialPassword(FDir)) {
    TQuery addPass(zConConfig, kAddPass);
    addPass.SetParam("ParValue", TValue::Text(HashPassword(*initial)));
    addPass.ExecSQL();
  }
}

void TDM::CreateWorkTables() {
  ZConWork.ExecScript(kCreateWorkOrders);
  ZConWork.ExecScript(kCreateWorkDutys);
  ZConWork.ExecScript(kCreateWorkReports);
}

std::optional<std::string> TDM::ReadPar(const std::string& AKey) {
  ZQPAR.Close();
  ZQPAR.SetParam("ParKey", TValue::Text(AKey));
  ZQPAR.Open();
  std::optional<std::string> r;
  if (!ZQPAR.Eof()) {
    const TValue v = ZQPAR.FieldByName("ParValue");
    if (!v.IsNull()) r = v.AsString();
  }
  ZQPAR.Close();
  return r;
}

void TDM::WritePar(const std::string& AKey, const std::string& AValue) {
  if (ReadPar(AKey) == AValue) return;
  ZQPARUpdate.SetParam("ParValue", TValue::Text(AValue));
  ZQPARUpdate.SetParam("ParKey", TValue::Text(AKey));
  ZQPARUpdate.ExecSQL();
}

TPollMode TDM::ReadPollMode() {
  return ReadPar(kPollModeKey) == std::optional<std::string>("fast") ? TPollMode::Fast
                                                                     : TPollMode::Standard;
}

void TDM::WritePollMode(TPollMode AMode) {
  if (ReadPollMode() == AMode) return;
  const std::string value = AMode == TPollMode::Fast ? "fast" : "standard";
  TTransaction tr(zConConfig);
  ZQPARUpdate.SetParam("ParValue", TValue::Text(value));
  ZQPARUpdate.SetParam("ParKey", TValue::Text(kPollModeKey));
  ZQPARUpdate.ExecSQL();
  if (ZQPARUpdate.RowsAffected() == 0) {
    TQuery add(zConConfig, kAddPar);
    add.SetParam("ParKey", TValue::Text(kPollModeKey));
    add.SetParam("ParValue", TValue::Text(value));
    add.ExecSQL();
  }
  tr.Commit();
}

void TDM::WritePassword(const std::string& AStored) {
  TTransaction tr(zConConfig);
  ZQPARUpdate.SetParam("ParValue", TValue::Text(AStored));
  ZQPARUpdate.SetParam("ParKey", TValue::Text("PASS"));
  ZQPARUpdate.ExecSQL();
  if (ZQPARUpdate.RowsAffected() == 0) {
    TQuery addPass(zConConfig, kAddPass);
    addPass.SetParam("ParValue", TValue::Text(AStored));
    addPass.ExecSQL();
  }
  tr.Commit();
}

int32_t TDM::NewTRKKey() { return NextKey(ZQNewKey, "NewKey"); }
int64_t TDM::NextOrderKey() { return NextKey(ZQNewID, "NewID"); }
int32_t TDM::NextDutyKey() { return NextKey(ZQDutyKey, "Key"); }
int32_t TDM::NextReportKey() { return NextKey(ZQReportKey, "Key"); }

std::vector<TTRKRow> TDM::ReadTRKs() {
  std::vector<TTRKRow> rows;
  ZQTRKs.Close();
  ZQTRKs.Open();
  for (ZQTRKs.First(); !ZQTRKs.Eof(); ZQTRKs.Next())
    rows.push_back({static_cast<int32_t>(ZQTRKs.FieldByName("Key").AsInteger()),
                    static_cast<int32_t>(ZQTRKs.FieldByName("TRKNo").AsInteger()),
                    static_cast<int32_t>(ZQTRKs.FieldByName("Adress").AsInteger())});
  ZQTRKs.Close();
  return rows;
}

TTRKClash TDM::CheckTRKClash(int32_t ATRKNo, int32_t AAdress, int32_t ASkipKey) {
  bool number = false, address = false;
  for (const auto& r : ReadTRKs()) {
    if (r.Key == ASkipKey) continue;
    number = number || r.TRKNo == ATRKNo;
    address = address || r.Adress == AAdress;
  }
  if (number && address) return tcBoth;
  if (number) return tcNumber;
  if (address) return tcAddress;
  return tcNone;
}

int32_t TDM::AppendTRK(int32_t ATRKNo, int32_t AAdress) {
  TTransaction tr(zConConfig);
  const int32_t key = NewTRKKey();
  TQuery ins(zConConfig, "INSERT INTO TRKs (Key, TRKNo, Adress) VALUES (:Key, :TRKNo, :Adress)");
  ins.SetParam("Key", TValue::Int(key));
  ins.SetParam("TRKNo", TValue::Int(ATRKNo));
  ins.SetParam("Adress", TValue::Int(AAdress));
  ins.ExecSQL();
  tr.Commit();
  return key;
}

bool TDM::UpdateTRK(int32_t AKey, int32_t ATRKNo, int32_t AAdress) {
  ZQTRKsUpdate.SetParam("TRKNo", TValue::Int(ATRKNo));
  ZQTRKsUpdate.SetParam("ADRESS", TValue::Int(AAdress));
  ZQTRKsUpdate.SetParam("key", TValue::Int(AKey));
  ZQTRKsUpdate.ExecSQL();
  return ZQTRKsUpdate.RowsAffected() > 0;
}

int32_t TDM::GetTRKKey(int32_t ATRKNo, int32_t AAdress) {
  ZQGetKeyTrk.Close();
  ZQGetKeyTrk.SetParam("TRKNo", TValue::Int(ATRKNo));
  ZQGetKeyTrk.SetParam("Adress", TValue::Int(AAdress));
  ZQGetKeyTrk.Open();
  const int32_t key =
      ZQGetKeyTrk.Eof() ? -1 : static_cast<int32_t>(ZQGetKeyTrk.FieldByName("Key").AsInteger());
  ZQGetKeyTrk.Close();
  return key;
}

int64_t TDM::DeleteTRK(int32_t ATRKNo, int32_t AAdress) {
  ZPDelTRK.SetParam("TRKNo", TValue::Int(ATRKNo));
  ZPDelTRK.SetParam("Adress", TValue::Int(AAdress));
  ZPDelTRK.ExecSQL();
  return ZPDelTRK.RowsAffected();
}
