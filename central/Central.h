// SPDX-License-Identifier: MIT
// The head office: a station's closed shifts, their counter reports, orders and meter tests
// copied into one PostgreSQL database that many stations share. The station's SQLite files
// stay the truth; the central copy is only ever added to, a shift at a time, and a shift that
// is already there with other content is reported, never overwritten.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

class TDM;

namespace Central {

// Exit codes of the office commands (sync, central ...).
constexpr int kOk = 0;
constexpr int kUsage = 1;        // usage, or the station is not set up for it
constexpr int kConflict = 2;     // a shift differs from the central copy: nothing was sent
constexpr int kUnreachable = 3;  // the server could not be reached, refused, or failed

// The central schema version this program writes and reads.
// 1: stations, shifts, counter report rows, orders, meter tests; 2: the event log.
constexpr int kSchemaVersion = 2;

// A failure with the exit code it ends with; Message is one line.
class ECentralError : public std::runtime_error {
 public:
  ECentralError(int ACode, const std::string& AMessage)
      : std::runtime_error(AMessage), Code(ACode) {}
  int Code;
};

// ---- Station identity (Pars row StationID of Config.db) ---------------------------------

extern const char* const StationIdPar;
// 1..64 bytes, beginning with a letter (ASCII or not), no control characters, no space at
// either end. A leading letter keeps SQLite's numeric affinity of Pars from ever reading
// the id as a number ("0042" would come back as 42).
bool ValidStationId(const std::string& AId);
// Reads the id from DIR/Config.db opened read-only; nullopt when unset or no Config.db.
std::optional<std::string> ReadStationId(const std::string& ADir);
// Stores the id through the data module (the update, or the row inserted when missing).
void WriteStationId(TDM& ADM, const std::string& AId);

// ---- central.conf beside the databases -----------------------------------------------------

std::string ConfPath(const std::string& ADir);
// The connection string of DIR/central.conf; nullopt when there is none. Raises
// ECentralError(kUsage) when the file is readable by others than its owner, or unreadable.
std::optional<std::string> ReadConf(const std::string& ADir);
// Writes the connection string, owner-only, replacing the file in one step.
void WriteConf(const std::string& ADir, const std::string& AConninfo);
// Raises ECentralError(kUsage) when the connection string cannot be parsed or carries a
// password (a password belongs in ~/.pgpass, PGPASSFILE or a service file, never on a
// command line).
void CheckConninfo(const std::string& AConninfo);

// ---- Schema -------------------------------------------------------------------------------

// Creates or upgrades the central schema, in one transaction, to AVersion (an older version
// than the program's only for tests of upgrades); returns the version found before (0: none).
// Raises ECentralError.
int InitSchema(const std::string& AConninfo, int AVersion = kSchemaVersion);
// The SQL that makes ARole a login role of station AStation: it may insert its own
// station's rows and read them, nothing of any other station. Raises on names that are not
// valid (role: [a-z_][a-z0-9_]{0,62}).
std::string StationRoleSql(const std::string& ARole, const std::string& AStation);
void CreateStationRole(const std::string& AConninfo, const std::string& ARole,
                       const std::string& AStation);

// ---- Sync -----------------------------------------------------------------------------------

struct TSyncResult {
  int Sent = 0;          // shifts sent now
  int AlreadyThere = 0;  // closed shifts found in the central copy with the same content
  int64_t Orders = 0, ReportRows = 0, MeterTests = 0, Events = 0;  // rows sent now
  std::vector<int32_t> Conflicts;                      // shifts that differ: nothing sent
};

struct TSyncOptions {
  std::string Dir = ".";
  std::string Conninfo;
  std::string Station;
  // Called for each shift once its transaction has committed.
  std::function<void(int32_t ADutyID)> OnShiftSent;
};

// Sends every closed shift of DIR/Work.db (opened read-only) that the central database
// lacks, with its rows and its events, and the events of shifts sent before the central
// database kept events. Whole shifts only: a few shifts per transaction (more as the sync
// goes on), never part of one. Events stamped with no shift, or with a shift still open,
// wait. Returns with Conflicts filled (and nothing sent) when any shift already there
// differs, in its rows or its events. Raises ECentralError.
TSyncResult Sync(const TSyncOptions& AOptions);

// A one-line form of a libpq message (its lines joined by "; ").
std::string OneLine(const std::string& AText);

}  // namespace Central
