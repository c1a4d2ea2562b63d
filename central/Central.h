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
constexpr int kConflict = 2;     // a shift differs from the central copy: parked, the rest sent
constexpr int kUnreachable = 3;  // the server could not be reached, refused, or failed
constexpr int kBehind = 4;       // the office holds shifts or keys this station no longer has

// The central schema version this program writes and reads.
// 1: stations, shifts, counter report rows, orders, meter tests; 2: the event log;
// 3: amendments, parked conflicts, sync attempts, counter marks, writes through the sync only.
constexpr int kSchemaVersion = 3;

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
// Why the connection string is not safe on a network: a host other than this machine
// without sslmode=require, verify-ca or verify-full (libpq's default falls back to an
// unencrypted, unverified connection). Empty when it is.
std::string TlsProblem(const std::string& AConninfo);
// Keeps the office's parked shifts of AStation whole in zarnic.set_aside and removes them,
// so that the station's next sync sends its own copies; returns how many. Raises.
int SetAsideParked(const std::string& AConninfo, const std::string& AStation);
// This program's version, as the office records it.
std::string ProgramVersion();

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
  int AlreadyThere = 0;  // closed shifts the central copy holds, unchanged now
  int64_t Orders = 0, ReportRows = 0, MeterTests = 0, Events = 0;  // rows sent now
  int Verified = 0;                    // older shifts compared with the office's copy now
  // The office's whole per-shift list was read: the station held no acknowledgement of this
  // office, or the office's summary no longer matched it (otherwise only a slice is read).
  bool FullList = false;
  std::vector<int32_t> Amended;        // shifts whose meter tests, marks or events were amended
  std::vector<int32_t> Parked;         // shifts parked at the office now (not sent)
  std::vector<std::string> ParkReasons;
  std::vector<int32_t> Conflicts;      // of those: the station's copy differs from the office's
  bool Behind = false;                 // the office holds shifts or keys the station lacks
  int Pending = 0;                     // closed shifts of the station not at the office
  std::string TimeZone;                // the station's zone as the office recorded it
};

struct TSyncOptions {
  std::string Dir = ".";
  std::string Conninfo;
  std::string Station;
  std::string SoftwareVersion;
  std::optional<std::string> TimeZone;  // default: the station's own (StationTimeZone)
  // How long a sync waits for the station's lock held by another sync of it.
  int LockWaitSeconds = 60;
  // Called for each shift once its transaction has committed.
  std::function<void(int32_t ADutyID)> OnShiftSent;
};

// The station's time zone name (TZ, /etc/timezone, /etc/localtime's link); empty if unknown.
std::string StationTimeZone();

// Sends every closed shift of DIR/Work.db (opened read-only) that the central database
// lacks, with its rows and its events, the events of no shift, and the amendments of shifts
// already there (meter tests, counter marks, events changed after the shift was sent).
// Whole shifts only: a few shifts per transaction (more as the sync goes on), never part of
// one. A shift whose core differs from the office's copy, or one the office holds and the
// station no longer has, is parked at the office (Parked, Conflicts, Behind); later shifts
// go on. Every attempt is recorded at the office (zarnic.sync_attempts). Raises
// ECentralError.
TSyncResult Sync(const TSyncOptions& AOptions);

// A one-line form of a libpq message (its lines joined by "; ").
std::string OneLine(const std::string& AText);

}  // namespace Central
