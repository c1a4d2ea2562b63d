// SPDX-License-Identifier: MIT
// The data module: both SQLite connections, every fixed statement, key allocation.
// No Qt here; the orders grid's model (ui/) observes TOrdersView.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// ---- Dataset layer -------------------------------------------------------------------

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One column value; NULL stays distinguishable from 0 and "".
class TValue {
 public:
  TValue() = default;  // NULL
  static TValue Int(int64_t v);
  static TValue Real(double v);
  static TValue Text(std::string v);
  bool IsNull() const;
  bool IsInteger() const { return FKind == Kind::Int; }
  bool IsReal() const { return FKind == Kind::Real; }
  bool IsText() const { return FKind == Kind::Text; }
  int64_t AsInteger() const;      // text is converted as an integer, NULL gives 0
  double AsFloat() const;
  std::string AsString() const;   // NULL gives ""
 private:
  enum class Kind { Null, Int, Real, Text } FKind = Kind::Null;
  int64_t FInt = 0;
  double FReal = 0;
  std::string FText;
};

class TConnection {
 public:
  TConnection() = default;
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  void Open(const std::string& APath);  // raises EDatabaseError
  // Opens an existing file only; raises when it is missing.
  void OpenExisting(const std::string& APath);
  void Close();
  bool Connected() const { return FDb != nullptr; }
  // Runs a script split into statements at each ";" (empty pieces skipped).
  void ExecScript(const std::string& AText);
  sqlite3* Handle() const { return FDb; }
  const std::string& Path() const { return FPath; }
 private:
  void OpenWithFlags(const std::string& APath, int AFlags);
  sqlite3* FDb = nullptr;
  std::string FPath;
};

// RAII transaction: rolls back in its destructor unless committed.
class TTransaction {
 public:
  explicit TTransaction(TConnection& ACon);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();
 private:
  TConnection& FCon;
  bool FDone = false;
  std::string FSavepoint;  // set when nested inside an open transaction
};

// A statement with named parameters (":Name", matched without regard to case). Opened
// statements load their rows; ExecSQL runs one that returns none.
class TQuery {
 public:
  TQuery(TConnection& ACon, std::string ASQL);
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  const std::string& SQL() const { return FSQL; }
  void SetParam(const std::string& AName, const TValue& AValue);  // raises on unknown name
  void Open();     // runs the statement, loads all rows, cursor on the first
  void Close();
  bool Active() const { return FActive; }
  void ExecSQL();  // runs a statement that returns no rows
  int64_t RowsAffected() const { return FRowsAffected; }

  int RecordCount() const { return static_cast<int>(FRows.size()); }
  bool Eof() const { return FCur >= FRows.size(); }
  void First() { FCur = 0; }
  void Next() { ++FCur; }
  // Value of a column of the current row, by result column name (case-insensitive).
  TValue FieldByName(const std::string& AName) const;
  const std::vector<std::string>& Columns() const { return FColumns; }
 private:
  sqlite3_stmt* Prepared();  // prepared once per connection, reused
  void BindAll();
  void Finalize();
  TConnection& FCon;
  sqlite3_stmt* FStmt = nullptr;
  sqlite3* FStmtDb = nullptr;
  std::string FSQL;
  std::vector<std::pair<std::string, TValue>> FParams;
  std::vector<std::string> FColumns;
  std::vector<std::vector<TValue>> FRows;
  size_t FCur = 0;
  bool FActive = false;
  int64_t FRowsAffected = 0;
};

// ---- The orders view (ZQOrders) -------------------------------------------------------

struct TOrderRow {
  int64_t Key = 0;
  int32_t DutyID = 0;
  int32_t TRKNo = 0;
  int32_t Price = 0;
  int32_t LitrIn = 0;
  int32_t CashIn = 0;
  std::string StartDate;                 // "yyyy-mm-dd hh:mm:ss"
  std::optional<std::string> StopDate;   // NULL while unfinished
  std::optional<int32_t> LitrOut;        // NULL until first written
  std::optional<int32_t> CashOut;
};

// "select * from Orders where dutyid=:dutyid": the current duty's orders, ascending Key.
// Writes go to Orders by Key, so an order's row is found even when the view shows another
// duty. Observers are told exactly what changed so that a grid refreshes one row, not all.
class TOrdersView {
 public:
  explicit TOrdersView(TConnection& ACon);
  void Open(int32_t ADutyID);  // (re)reads the duty's rows
  void Close();
  bool Active() const { return FActive; }
  int32_t DutyID() const { return FDutyID; }
  int RecordCount() const { return static_cast<int>(FRows.size()); }
  const TOrderRow& Row(int AIndex) const { return FRows.at(static_cast<size_t>(AIndex)); }
  int IndexOfKey(int64_t AKey) const;  // -1 when the row is not in the view

  // INSERT of a new row; StopDate, LitrOut and CashOut stay NULL unless the row carries them.
  // An empty StartDate is written as NowStamp().
  void Append(const TOrderRow& ARow);
  // UPDATE Orders set LitrOut, CashOut (and StopDate when given) where Key = AKey.
  // Returns false when no row has that key (nothing is written).
  bool UpdateOut(int64_t AKey, int32_t ALitrOut, int32_t ACashOut,
                 const std::optional<std::string>& AStopDate = std::nullopt);

  std::function<void()> OnReset;                 // rows re-read or closed
  std::function<void(int AIndex)> OnRowInserted;
  std::function<void(int AIndex)> OnRowChanged;

 private:
  TConnection& FCon;
  TQuery FSelect, FInsert, FUpdate, FFinish;
  bool FActive = false;
  int32_t FDutyID = 0;
  std::vector<TOrderRow> FRows;
};

// ---- The data module -------------------------------------------------------------------

// Local time now as "yyyy-mm-dd hh:mm:ss".
std::string NowStamp();
// A broken-down time as "yyyy-mm-dd hh:mm:ss".
std::string FormatStamp(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec);

// What the dispenser dialog's uniqueness check found: the language string to show.
enum TTRKClash : int { tcNone = 0, tcBoth = 59, tcNumber = 60, tcAddress = 61 };

struct TTRKRow {
  int32_t Key = 0;
  int32_t TRKNo = 0;
  int32_t Adress = 0;
};

// How the line polls its dispensers: every exchange as specified for the controller, or the
// fast mode for long lines. Stored as the Pars row PollMode ("standard" or "fast").
enum class TPollMode { Standard, Fast };

class TDM {
 public:
  TDM();
  ~TDM();

  TConnection zConConfig;
  TConnection ZConWork;

  // Configuration database.
  TQuery ZQTRKs, ZQNewKey, ZQTRKsUpdate, ZQGetKeyTrk, ZPDelTRK, ZQPAR, ZQPARUpdate;
  // Work database.
  TOrdersView ZQOrders;
  TQuery ZQNewID, ZQDutyID, ZQDutyKey, ZQDutyOpen, ZQDutyClose, ZQBegSum, ZQItog,
      ZQUnfinOrders, ZQAddReport, ZQReportKey;

  // Opens or creates both files in ADir (the working directory by default). A zero-length
  // file is new; a file that is not a database of ours is refused (raises), never touched.
  void OpenDatabases(const std::string& ADir = ".");
  // The two halves of OpenDatabases. With ACreate false a missing file raises.
  void OpenConfigDatabase(const std::string& ADir = ".", bool ACreate = true);
  void OpenWorkDatabase(const std::string& ADir = ".", bool ACreate = true);
  // The seed row PASS holds the hash of InitialPassword from Install.ini in the directory
  // given to OpenConfigDatabase; without that file no PASS row is written.
  void CreateConfigTables();
  void CreateWorkTables();

  // Pars by key: nullopt when the key has no row; writes only when the value differs.
  std::optional<std::string> ReadPar(const std::string& AKey);
  void WritePar(const std::string& AKey, const std::string& AValue);

  // Key allocation: maximum + 1, 1 for an empty table.
  int32_t NewTRKKey();
  int64_t NextOrderKey();
  int32_t NextDutyKey();
  int32_t NextReportKey();

  // Dispensers (TRKs), ascending number.
  std::vector<TTRKRow> ReadTRKs();
  // The dialog's uniqueness rule; ASkipKey is the row being edited (-1: none).
  TTRKClash CheckTRKClash(int32_t ATRKNo, int32_t AAdress, int32_t ASkipKey = -1);
  // Appends a row with Key = NewTRKKey; returns that key.
  int32_t AppendTRK(int32_t ATRKNo, int32_t AAdress);
  // ZQTRKsUpdate; returns false when no row has that key.
  bool UpdateTRK(int32_t AKey, int32_t ATRKNo, int32_t AAdress);
  // ZQGetKeyTrk: key of the row with this number and address, -1 when none.
  int32_t GetTRKKey(int32_t ATRKNo, int32_t AAdress);
  // ZPDelTRK; returns the number of rows removed.
  int64_t DeleteTRK(int32_t ATRKNo, int32_t AAdress);

  // PollMode; a missing row, or a value other than "fast", reads as standard.
  TPollMode ReadPollMode();
  // Updates the PollMode row, or inserts it when the file has none (rows beyond the seed
  // rows are only ever added this way). Writes nothing when the mode read already is AMode.
  void WritePollMode(TPollMode AMode);

  // Stores the password's stored form as PASS: updates the row, or inserts it when the
  // file has none (ZQPARUpdate alone would drop the change silently).
  void WritePassword(const std::string& AStored);

 private:
  std::string FDir = ".";
};

// The statement texts used by TDM, for tests and tools that need to see them.
namespace DMText {
extern const char* const ZPCreateConfigTRKs;
extern const char* const ZPCreateConfigPars;
extern const char* const ZPAddCom;
extern const char* const ZPAddLangFile;
extern const char* const ZPAddPass;
extern const char* const ZPCreateWorkOrders;
extern const char* const ZPCreateWorkDutys;
extern const char* const ZPCreateWorkReports;
extern const char* const CreateOrdersIndex;
}  // namespace DMText
