// SPDX-License-Identifier: MIT
// The data module: both SQLite connections, every fixed statement, key allocation.
// No Qt here; the orders grid's model (ui/) observes TOrdersView.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dataset.h"

struct TInstallIni;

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

// Something the administrator or operator should hear about that is no failure of the
// start. Text is the English sentence (zarnic-admin prints it); Kind, File and Detail let
// the station say it in the operator's language.
enum class TDMNoteKind {
  PasswordLineRemoved,    // the InitialPassword line left Install.ini: its hash is stored
  PasswordLineLeft,       // the line could not be removed (Detail: why)
  PasswordLineNotStored,  // the line is not the stored password
  InstallIniUnread,       // Install.ini is there but was not read (Detail: why)
  PasswordNotText,        // the line's value is not text (Detail: the line number)
};
struct TDMNote {
  TDMNoteKind Kind;
  std::string File;
  std::string Detail;
  std::string Text;
  // Whether the operator has something to do about it (all but a removal that worked).
  bool NeedsAction() const { return Kind != TDMNoteKind::PasswordLineRemoved; }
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

  // Opens or creates both files in ADir (the working directory by default).
  // A file is new when it is missing, empty, or an SQLite database without any table (what
  // a creation cut short leaves); it is then created under the creation lock (kLockName in
  // ADir, waited for up to LockWait), readable by its owner only, its tables written in one
  // transaction and the journal mode set after that has committed. Only the process that
  // made a file ever removes it, and only when its creation failed before the commit.
  // Refused, never written: a symbolic link as the file itself (links higher up the path
  // are fine), anything that is not a regular file, and a file that holds anything else
  // than our tables. Every refusal raises EDatabaseError naming the file and the reason.
  void OpenDatabases(const std::string& ADir = ".");
  // The two halves of OpenDatabases. With ACreate false a missing file raises.
  void OpenConfigDatabase(const std::string& ADir = ".", bool ACreate = true);
  void OpenWorkDatabase(const std::string& ADir = ".", bool ACreate = true);
  // Work.db in ADir for reading only (exports beside a working station): opened read-only,
  // nothing set, created or rolled back, no lock taken that a writer would wait for. A file
  // that is missing, empty, not a regular file or not the station's is refused (raises
  // EDatabaseError naming the file and the reason).
  void OpenWorkForReading(const std::string& ADir = ".");
  // The seed row PASS holds the hash of InitialPassword from Install.ini in the directory
  // given to OpenConfigDatabase; without that file (or with an empty value) no PASS row is
  // written. Once the row has committed, the InitialPassword line is removed from
  // Install.ini; an open of an existing Config.db whose PASS the line still matches (a
  // creation cut short after its commit) removes it as well.
  void CreateConfigTables();
  void CreateWorkTables();

  static constexpr const char* kLockName = "Databases.lock";
  std::chrono::milliseconds LockWait{5000};
  // How long a statement waits for another program's lock once a file is open, before it
  // fails with SQLITE_BUSY. The station's user-interface thread waits at most kUiWriteWait:
  // what found the database busy is written at a later tick, or reported.
  std::chrono::milliseconds WriteWait{5000};
  static constexpr std::chrono::milliseconds kUiWriteWait{100};
  // True when AError is SQLite's "another connection holds the lock".
  static bool IsBusy(const EDatabaseError& AError);
  // What an administrator should hear about that is no failure: the InitialPassword line
  // removed from Install.ini, or why it could not be; an Install.ini that was not read; a
  // line that does not match the stored password or whose value is not text.
  std::vector<TDMNote> Notes;
  // Called at named steps of a creation, for tests that stop or interleave there:
  // "lock-busy" (the creation lock is held elsewhere; this process waits), "file" (the
  // empty file exists), "tables" (tables and seed rows written, not committed), "committed"
  // (before the journal mode is set), "ready" (created, before Install.ini is rewritten).
  std::function<void(const std::string& APath, const char* AStep)> OnCreationStep;

  // Pars by key: nullopt when the key has no row; writes only when the value differs.
  std::optional<std::string> ReadPar(const std::string& AKey);
  void WritePar(const std::string& AKey, const std::string& AValue);
  // The same, adding the row when the key has none.
  void WriteParAdding(const std::string& AKey, const std::string& AValue);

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

  // The configuration password, read from Config.db at each call. (zarnic-admin password
  // refuses while a station runs in the folder: a change it makes is there at the next
  // start.) Without a PASS row the installation's initial password applies; without either
  // there is none.
  bool HasConfigPassword();
  // True when ATyped is the password. A legacy plain value that matches is replaced by its
  // hash at once. With no password at all only an empty text is accepted.
  bool CheckConfigPassword(const std::string& ATyped);

  // Stores the password's stored form as PASS: updates the row, or inserts it when the
  // file has none (ZQPARUpdate alone would drop the change silently).
  void WritePassword(const std::string& AStored);

 private:
  void OpenOne(TConnection& ACon, const std::string& ADir, const char* AName, bool ACreate,
               bool AWal);
  void Step(const std::string& APath, const char* AStep) {
    if (OnCreationStep) OnCreationStep(APath, AStep);
  }
  void ForgetInstalledPassword();  // removes the line, notes what happened
  void CheckInstalledPassword();   // an existing Config.db: the line if PASS matches it
  void NoteInstallIni(const TInstallIni& AIni);  // a file not read, a value not text
  void Note(TDMNoteKind AKind, const std::string& ADetail, std::string AText);
  std::string FDir = ".";
  bool FStoredInitialPassword = false;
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
