// SPDX-License-Identifier: MIT
// The data module: the statement texts, the orders view, opening and creating the two files.
#include "Data1.h"

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Password.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace {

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
// The second holds every column of a duty's money per pump and price: those sums over a
// long shift are read from the index alone, not from 50,000 table rows.
const std::string kCreateOrdersIndex =
    "CREATE INDEX IF NOT EXISTS IX_Orders_DutyID_TRKNo ON Orders(DutyID, TRKNo);\n"
    "CREATE INDEX IF NOT EXISTS IX_Orders_DutyMoney ON Orders(DutyID, TRKNo, Price, LitrOut, CashOut);\n"
    // A shift's counter report: the office's sync reads a few shifts' rows of a long history.
    "CREATE INDEX IF NOT EXISTS IX_Reports_DutyID ON Reports(DutyID)";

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
      throw EDatabaseError(ACon.Path() + " is not a database of this station: table " + t.Name +
                           " is missing");
    for (const char* col : t.Columns) {
      bool found = false;
      for (q.First(); !q.Eof() && !found; q.Next())
        found = SameText(q.FieldByName("name").AsString(), col);
      if (!found)
        throw EDatabaseError(ACon.Path() + " is not a database of this station: table " +
                             t.Name + " has no column " + col);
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
      ZQDutyOpen(ZConWork,
                 "INSERT INTO DUTYS (Key,DutyID,StartDate,StopDate)\nVALUES(:key,:DutyID,:StartDate,null)"),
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

// Every commit reaches the disk before the statement returns, so an order written at a tick
// survives a power cut: synchronous FULL on both files. Work.db, written at every tick of every
// fuelling dispenser, also uses the write-ahead log: with FULL it is just as durable (the log
// is synced at each commit) and a commit costs one sync instead of the rollback journal's
// several, three to four times less time on the user-interface thread
// (bench/storage_queries.cpp, BM_TickUpdateJournal). Config.db, rarely written, stays a single
// file. Set only after the file proved to be ours, or after its creation has committed: a
// foreign file is never written, and a creation cut short leaves no database header behind
// that would make the file look like someone else's.
void SetDurability(TConnection& ACon, bool AWal) {
  if (AWal) ACon.ExecScript("PRAGMA journal_mode=WAL");
  ACon.ExecScript("PRAGMA synchronous=FULL");
}

// What an SQLite error on a database file means for the operator, taken from the error's
// own code and the system error behind it.
std::string ReasonOf(const EDatabaseError& AError, std::chrono::milliseconds AWaited) {
  const int sys = AError.SysErrno();
  switch (AError.Result() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: {
      const auto ms = AWaited.count();
      return "is locked by another program (still after waiting " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             ")";
    }
    case SQLITE_READONLY:
      return "cannot be written (a read-only file or folder)";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "cannot be opened: permission denied";
    case SQLITE_NOTADB:
      return "is not an SQLite database";
    case SQLITE_CORRUPT:
      return "is damaged (SQLite finds it malformed): stop every program that uses it, move it "
             "and the files beside it whose names begin with it (-journal, -wal, -shm) to "
             "another folder, then put back the last backup copy of it (without one, the "
             "station makes an empty file at its next start; keep the moved files for "
             "recovery)";
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      if (sys == EACCES || sys == EPERM) return "cannot be opened: permission denied";
      if (sys == EROFS) return "cannot be written (a read-only file system)";
      if (sys != 0) return std::string("cannot be opened: ") + std::strerror(sys);
      break;
    default:
      break;
  }
  return std::string("cannot be used (") + AError.what() + ")";
}

// Number of tables (the first read of a file: it fails when the file is no database).
int64_t TableCount(TConnection& ACon) {
  TQuery q(ACon, "SELECT count(*) AS N FROM sqlite_master WHERE type='table'");
  q.Open();
  return q.FieldByName("N").AsInteger();
}

// The number of tables APath holds once its hot journal is rolled back (checked to be ours
// when there are any), found on a private copy of the file and its journal in a folder of
// its own; the file itself is not touched.
int64_t LookAfterRollback(const std::string& APath, const std::vector<TTableSpec>& ATables) {
  std::string tmpl = (fs::temp_directory_path() / "zarnic-look-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw EDatabaseError("cannot make a folder to look at " + APath + ": " + std::strerror(errno));
  const fs::path dir = tmpl;
  struct TCleanup {
    fs::path Dir;
    ~TCleanup() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } cleanup{dir};
  const fs::path copy = dir / "look.db";
  std::error_code ec;
  fs::copy_file(APath, copy, ec);
  if (!ec && PathKind(APath + "-journal") == TPathKind::Regular)
    fs::copy_file(APath + "-journal", copy.string() + "-journal", ec);
  if (ec) throw EDatabaseError("cannot copy " + APath + " to look at it: " + ec.message());
  TConnection look;
  look.OpenExisting(copy.string());  // the first read rolls the copy back
  const int64_t count = TableCount(look);
  try {
    if (count > 0) CheckTables(look, ATables);
  } catch (const EDatabaseError& e) {
    // Named by the file itself, not by the copy.
    std::string text = e.what();
    const std::string copyName = copy.string();
    for (size_t at; (at = text.find(copyName)) != std::string::npos;)
      text.replace(at, copyName.size(), APath);
    throw EDatabaseError(text, e.Result(), e.SysErrno());
  }
  return count;
}

// Raises unless this process may write APath and make its journal beside it.
void RequireWritable(const std::string& APath, const fs::path& ADir) {
  auto fail = [&](const std::string& AWhat, int AErr) {
    throw EDatabaseError(APath + " cannot be written (" + AWhat +
                         (AErr == EROFS ? "on a read-only file system)" : "read-only for this user)"));
  };
  if (::access(APath.c_str(), W_OK) != 0) fail("the file is ", errno);
  if (::access(ADir.c_str(), W_OK) != 0) fail("its folder " + ADir.string() + " is ", errno);
}

void RefuseOddFile(const std::string& APath, TPathKind AKind) {
  if (AKind == TPathKind::SymLink)
    throw EDatabaseError(APath + " is a symbolic link: a database is never opened through a "
                                 "link (replace it with the file itself)");
  if (AKind == TPathKind::Other)
    throw EDatabaseError(APath + " is not a regular file (a directory, pipe or device)");
}

// The companions SQLite keeps beside a database.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

}  // namespace

void TDM::OpenOne(TConnection& ACon, const std::string& ADir, const char* AName, bool ACreate,
                  bool AWal) {
  const bool config = &ACon == &zConConfig;
  const auto& tables = config ? kConfigTables : kWorkTables;
  // SQLite is told never to follow a link as the file itself, and it counts links anywhere
  // in the path it is given; with the directory resolved first, links higher up (a linked
  // home or data folder) stay fine.
  std::error_code ec;
  const fs::path dir = fs::canonical(ADir, ec);
  if (ec) throw EDatabaseError(ADir + ": " + ec.message());
  const std::string path = (dir / AName).string();

  // An existing file with tables: ours (checked) or refused. False when it has no table.
  // It is looked at read-only first, so a file that is refused is never changed (no journal
  // rolled back, no log folded in); only a file known to be ours is opened for writing.
  auto openExisting = [&]() -> bool {
    {
      TConnection look;
      look.SetBusyTimeout(static_cast<int>(LockWait.count()));
      int64_t count = 0;
      try {
        try {
          look.OpenReadOnly(path);
          count = TableCount(look);
          if (count > 0) CheckTables(look, tables);
        } catch (const EDatabaseError& e) {
          // An unfinished transaction (a hot journal left by a kill) that a reader may not
          // resolve: the file is judged by what it holds once rolled back, which is done
          // on a private copy of it and its journal (never on the file itself, which may
          // still turn out not to be ours). Its uncommitted pages say nothing.
          if ((e.Result() & 0xFF) != SQLITE_READONLY) throw;
          look.Close();
          count = LookAfterRollback(path, tables);
        }
      } catch (const EDatabaseError& e) {
        if (e.Result() == 0) throw;  // CheckTables: names the file and the table
        throw EDatabaseError(path + " " + ReasonOf(e, LockWait), e.Result(), e.SysErrno());
      }
      if (count == 0) return false;
    }
    RequireWritable(path, dir);
    try {
      ACon.SetBusyTimeout(static_cast<int>(LockWait.count()));
      ACon.OpenExisting(path);
      SetDurability(ACon, AWal);
      if (!config) ACon.ExecScript(kCreateOrdersIndex);
    } catch (const EDatabaseError& e) {
      ACon.Close();
      throw EDatabaseError(path + " " + ReasonOf(e, LockWait), e.Result(), e.SysErrno());
    }
    return true;
  };
  auto usable = [&](TPathKind AKind) {
    RefuseOddFile(path, AKind);
    return AKind == TPathKind::Regular && RegularFileSize(path) > 0 && openExisting();
  };

  TPathKind kind = PathKind(path);
  if (kind == TPathKind::Missing && !ACreate) throw EDatabaseError(path + " does not exist");
  if (usable(kind)) {
    ACon.SetBusyTimeout(static_cast<int>(WriteWait.count()));
    if (config) CheckInstalledPassword();
    return;
  }

  // A new database. Under the lock exactly one process creates; one that waited finds the
  // file made and opens it like any existing one.
  std::optional<TDirLock> lock;
  try {
    lock.emplace(dir.string(), kLockName, LockWait, [&] { Step(path, "lock-busy"); });
  } catch (const ELockBusy& e) {
    throw EDatabaseError("cannot create " + path + ": " + e.what() +
                         " (the databases are being created by another process)");
  } catch (const EFileError& e) {
    throw EDatabaseError("cannot create " + path + ": " + e.what());
  }
  kind = PathKind(path);
  if (usable(kind)) {
    lock.reset();
    ACon.SetBusyTimeout(static_cast<int>(WriteWait.count()));
    if (config) CheckInstalledPassword();
    return;
  }

  bool made = false, committed = false;
  std::vector<std::string> ours;  // companions that did not exist before: made by this creation
  for (const char* suffix : kCompanions)
    if (PathKind(path + suffix) == TPathKind::Missing) ours.push_back(path + suffix);
  FStoredInitialPassword = false;
  try {
    if (kind == TPathKind::Missing) {
      CreatePrivateFile(path);  // SQLite gives its companions the file's mode
      made = true;
    } else {
      MakePrivate(path);  // empty, or tables never committed: ours to create now
      for (const char* suffix : kCompanions)
        if (PathKind(path + suffix) == TPathKind::Regular) MakePrivate(path + suffix);
    }
    Step(path, "file");
    ACon.Open(path);
    {
      TTransaction tr(ACon);
      if (config) {
        CreateConfigTables();
      } else {
        CreateWorkTables();
        ACon.ExecScript(kCreateOrdersIndex);
      }
      Step(path, "tables");
      tr.Commit();
    }
    committed = true;
    Step(path, "committed");
    SetDurability(ACon, AWal);
  } catch (...) {
    ACon.Close();
    // Only what this process made, and only while nobody could have used it: after the
    // commit another process may have the database open.
    if (made && !committed) {
      ::unlink(path.c_str());
      for (const std::string& p : ours) ::unlink(p.c_str());
    }
    try {
      throw;
    } catch (const EFileError& e) {
      throw EDatabaseError(std::string("cannot create the database: ") + e.what());
    }
  }
  lock.reset();
  ACon.SetBusyTimeout(static_cast<int>(WriteWait.count()));
  Step(path, "ready");
  if (config && FStoredInitialPassword) ForgetInstalledPassword();
}

void TDM::Note(TDMNoteKind AKind, const std::string& ADetail, std::string AText) {
  std::error_code ec;
  fs::path dir = fs::canonical(FDir, ec);
  if (ec) dir = FDir;
  Notes.push_back({AKind, (dir / "Install.ini").string(), ADetail, std::move(AText)});
}

void TDM::NoteInstallIni(const TInstallIni& AIni) {
  const std::string ini = (fs::path(FDir) / "Install.ini").string();
  if (!AIni.Problem.empty())
    Note(TDMNoteKind::InstallIniUnread, AIni.Problem, AIni.Problem + " (not read)");
  if (AIni.InvalidPasswordLine > 0)
    Note(TDMNoteKind::PasswordNotText, std::to_string(AIni.InvalidPasswordLine),
         ini + ", line " + std::to_string(AIni.InvalidPasswordLine) +
             ": the initial password is not valid text (save the file as UTF-8 or UTF-16); "
             "no password was stored from it");
}

void TDM::ForgetInstalledPassword() {
  const std::string ini = (fs::path(FDir) / "Install.ini").string();
  try {
    if (RemoveInitialPassword(FDir))
      Note(TDMNoteKind::PasswordLineRemoved, "",
           "the InitialPassword line was removed from " + ini + "; its hash is stored in Config.db");
  } catch (const EFileError& e) {
    Note(TDMNoteKind::PasswordLineLeft, e.what(),
         ini + " still holds the initial password; the line could not be removed (" + e.what() +
             "): delete that line by hand");
  }
}

void TDM::CheckInstalledPassword() {
  TInstallIni ini = ReadInstallIni(FDir);
  NoteInstallIni(ini);
  if (!ini.InitialPassword) return;
  // Without a PASS row the line is what the station goes by: it stays.
  const auto stored = ReadPar("PASS");
  if (!stored) {
    sodium_memzero(ini.InitialPassword->data(), ini.InitialPassword->size());
    return;
  }
  const bool same = CheckPassword(*ini.InitialPassword, *stored);
  sodium_memzero(ini.InitialPassword->data(), ini.InitialPassword->size());
  if (same)
    ForgetInstalledPassword();  // stored before, the line left behind by a cut-short start
  else
    Note(TDMNoteKind::PasswordLineNotStored, "",
         (fs::path(FDir) / "Install.ini").string() +
             " holds an InitialPassword line that is not the stored password; it is not used "
             "while Config.db has one: delete that line");
}

void TDM::OpenConfigDatabase(const std::string& ADir, bool ACreate) {
  FDir = ADir;
  OpenOne(zConConfig, ADir, "Config.db", ACreate, false);
}

void TDM::OpenWorkDatabase(const std::string& ADir, bool ACreate) {
  OpenOne(ZConWork, ADir, "Work.db", ACreate, true);
}

bool TDM::IsBusy(const EDatabaseError& AError) {
  const int code = AError.Result() & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

void TDM::OpenWorkForReading(const std::string& ADir) {
  std::error_code ec;
  const fs::path dir = fs::canonical(ADir, ec);
  if (ec) throw EDatabaseError(ADir + ": " + ec.message());
  const std::string path = (dir / "Work.db").string();
  const TPathKind kind = PathKind(path);
  if (kind == TPathKind::Missing)
    throw EDatabaseError(path + " does not exist (the station creates it at its first start)");
  RefuseOddFile(path, kind);
  if (RegularFileSize(path) == 0)
    throw EDatabaseError(path + " is empty (the station creates its tables at its next start)");
  try {
    try {
      ZConWork.OpenReadOnly(path);
      TableCount(ZConWork);
    } catch (const EDatabaseError& e) {
      // A log-mode file that this user may not write, in a folder where no log can be made
      // (a read-only copy): with no log or journal beside it, the file alone is the whole
      // database and is read as it is.
      const int code = e.Result() & 0xFF;
      if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) ||
          PathKind(path + "-wal") != TPathKind::Missing ||
          PathKind(path + "-journal") != TPathKind::Missing)
        throw;
      ZConWork.OpenReadOnly(path, true);
    }
    if (TableCount(ZConWork) == 0)
      throw EDatabaseError(path + " has no tables (the station creates them at its next start)");
    CheckTables(ZConWork, kWorkTables);
  } catch (const EDatabaseError& e) {
    ZConWork.Close();
    if (e.Result() == 0) throw;
    throw EDatabaseError(path + " " + ReasonOf(e, std::chrono::milliseconds(ZConWork.BusyTimeout())),
                         e.Result(), e.SysErrno());
  }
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
  TInstallIni ini = ReadInstallIni(FDir);
  NoteInstallIni(ini);
  if (ini.InitialPassword) {
    TQuery addPass(zConConfig, kAddPass);
    addPass.SetParam("ParValue", TValue::Text(HashPassword(*ini.InitialPassword)));
    sodium_memzero(ini.InitialPassword->data(), ini.InitialPassword->size());
    addPass.ExecSQL();
    FStoredInitialPassword = true;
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

void TDM::WriteParAdding(const std::string& AKey, const std::string& AValue) {
  if (ReadPar(AKey) == AValue) return;
  TTransaction tr(zConConfig);
  ZQPARUpdate.SetParam("ParValue", TValue::Text(AValue));
  ZQPARUpdate.SetParam("ParKey", TValue::Text(AKey));
  ZQPARUpdate.ExecSQL();
  if (ZQPARUpdate.RowsAffected() == 0) {
    TQuery add(zConConfig, kAddPar);
    add.SetParam("ParKey", TValue::Text(AKey));
    add.SetParam("ParValue", TValue::Text(AValue));
    add.ExecSQL();
  }
  tr.Commit();
}

TPollMode TDM::ReadPollMode() {
  return ReadPar(kPollModeKey) == std::optional<std::string>("fast") ? TPollMode::Fast
                                                                     : TPollMode::Standard;
}

void TDM::WritePollMode(TPollMode AMode) {
  if (ReadPollMode() == AMode) return;
  WriteParAdding(kPollModeKey, AMode == TPollMode::Fast ? "fast" : "standard");
}

bool TDM::HasConfigPassword() {
  if (ReadPar("PASS")) return true;
  TInstallIni ini = ReadInstallIni(FDir);
  if (!ini.InitialPassword) return false;
  sodium_memzero(ini.InitialPassword->data(), ini.InitialPassword->size());
  return true;
}

bool TDM::CheckConfigPassword(const std::string& ATyped) {
  if (const auto stored = ReadPar("PASS")) {
    if (!CheckPassword(ATyped, *stored)) return false;
    if (!IsPasswordHash(*stored)) WritePassword(HashPassword(ATyped));
    return true;
  }
  TInstallIni ini = ReadInstallIni(FDir);
  if (!ini.InitialPassword) return ATyped.empty();
  const bool right = CheckPassword(ATyped, *ini.InitialPassword);  // constant time
  sodium_memzero(ini.InitialPassword->data(), ini.InitialPassword->size());
  return right;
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
