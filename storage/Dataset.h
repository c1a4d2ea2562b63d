// SPDX-License-Identifier: MIT
// The dataset layer over SQLite: values that keep NULL apart, connections, RAII transactions,
// and statements with named parameters. No statement text of the station lives here.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // AResult: SQLite's extended result code; ASysErrno: the operating system's error behind
  // it (0 when none).
  EDatabaseError(const std::string& AWhat, int AResult, int ASysErrno)
      : std::runtime_error(AWhat), FResult(AResult), FSysErrno(ASysErrno) {}
  int Result() const { return FResult; }      // 0 when the error did not come from SQLite
  int SysErrno() const { return FSysErrno; }

 private:
  int FResult = 0;
  int FSysErrno = 0;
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
  // Opens or creates APath; raises EDatabaseError. Refused when APath contains a symbolic
  // link anywhere (SQLite's rule for links): pass a resolved directory.
  void Open(const std::string& APath);
  // Opens an existing file only; raises when it is missing.
  void OpenExisting(const std::string& APath);
  // Opens an existing file for reading only. Nothing is ever written to it: no journal is
  // rolled back, and closing folds no write-ahead log into it. With AMainFileOnly the
  // file's own bytes are read as they are, its journal or log ignored (for a look at a file
  // whose unfinished transaction a read-only connection cannot resolve).
  void OpenReadOnly(const std::string& APath, bool AMainFileOnly = false);
  // How long a statement waits for another connection's lock before it fails with
  // SQLITE_BUSY; applies to the open connection and to later opens.
  void SetBusyTimeout(int AMilliseconds);
  int BusyTimeout() const { return FBusyMs; }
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
  int FBusyMs = 5000;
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

// ASCII comparison without regard to case (parameter and column names).
bool SameText(const std::string& A, const std::string& B);
