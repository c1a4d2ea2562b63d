// SPDX-License-Identifier: MIT
// The event log in Work.db: one row per thing that happened to the station (a setting
// changed, a shift closed, a pump's link lost...). Its own table, added to older files when
// missing, indexed by time. The station only ever appends: nothing here updates or deletes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TConnection;

namespace EventLog {

enum class TKind {
  ProgramStarted,
  UncleanStop,      // the previous run did not end properly
  ProgramClosed,
  SetupEntered,
  SetupLeft,
  PumpAdded,
  PumpChanged,
  PumpRemoved,
  PriceChanged,
  PortChanged,
  PollModeChanged,
  ToleranceChanged,
  PasswordChanged,  // never a value
  LanguageChanged,
  ShiftClosed,
  LinkLost,
  LinkBack,
  PortLost,
  PortReopened,
  OrderStopped,     // stopped by the operator
  OrderClosedRecorded,  // closed with the values recorded so far
  MeterTest,
  LineStopped,      // the line stopped (setup mode, program end) while a pump had no link
  PasswordRefused,  // a wrong setup password typed (never the text)
  OperatorNamed,    // the shift's operator named or changed
};

// Every kind, in the order above.
const std::vector<TKind>& AllKinds();
// The kind as stored (and as zarnic-admin --kind takes it): "program-started", ...
const char* KindCode(TKind AKind);
std::optional<TKind> KindFromCode(const std::string& ACode);
// The language string that names the kind.
int KindString(TKind AKind);

extern const char* const CreateTable;  // table and index; IF NOT EXISTS

struct TEvent {
  int64_t Key = 0;
  std::string Date;  // "yyyy-mm-dd hh:mm:ss"; empty: now
  std::string Kind;  // KindCode
  std::optional<int32_t> TRKNo;
  std::optional<int32_t> DutyID;
  std::optional<std::string> OldValue;
  std::optional<std::string> NewValue;
  std::string Text;
};
TEvent Make(TKind AKind, std::optional<int32_t> ATRKNo = std::nullopt,
            std::optional<std::string> AOld = std::nullopt,
            std::optional<std::string> ANew = std::nullopt, std::string AText = {});

bool HasTable(TConnection& AWork);
// Adds the table and its index to a Work.db that lacks them.
void EnsureTable(TConnection& AWork);

// Inserts the row (the table is added first when the file lacks it; Key = maximum + 1) inside whatever transaction is open on AWork, so a
// change rolled back takes its event with it. Returns the key.
int64_t Append(TConnection& AWork, TEvent AEvent);

// What the window and the export ask for. Empty fields do not filter. From and To are dates
// ("yyyy-mm-dd", To taken to the day's end) or full stamps.
struct TFilter {
  std::vector<std::string> Kinds;
  std::optional<int32_t> TRKNo;
  std::optional<int32_t> DutyID;
  std::string From;
  std::string To;
};
// Where a page ends: the next page starts after it (newest first).
struct TCursor {
  std::string Date;
  int64_t Key = 0;
};
// Up to ALimit events, newest first, older than AAfter when given. An empty list when the
// table is missing.
std::vector<TEvent> ReadPage(TConnection& AWork, const TFilter& AFilter, int ALimit,
                             const std::optional<TCursor>& AAfter = std::nullopt);
// Every matching event, oldest first.
std::vector<TEvent> ReadAll(TConnection& AWork, const TFilter& AFilter);

// The last run's end as the log tells it: true when the newest of the start and close
// events is a start (that run never wrote its close). Its start time in AStartedAt.
bool PreviousRunUnclean(TConnection& AWork, std::string* AStartedAt = nullptr);

// Hundredths as "45.50" (prices, litres).
std::string Hundredths(int64_t AValue);
// The short text a CSV or the window shows for a value (empty for none).
std::string ValueText(const std::optional<std::string>& AValue);

}  // namespace EventLog
