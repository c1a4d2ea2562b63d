// SPDX-License-Identifier: MIT
// Meter tests in Work.db: their own table, added to older files when missing, and the
// tolerance kept in Pars of Config.db. The specified tables are never touched.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TConnection;

namespace MeterTests {

// The table's creation script (its own; CREATE TABLE IF NOT EXISTS).
extern const char* const CreateTable;
// Pars key of the tolerance, its value in percent with two decimals.
extern const char* const TolerancePar;
constexpr int32_t kDefaultTolerance = 50;  // 0.50 %

// Results as stored.
extern const char* const ResultPass;
extern const char* const ResultFail;
extern const char* const ResultAborted;
// Flow kinds as stored.
extern const char* const FlowNormal;
extern const char* const FlowSlow;

struct TRow {
  int64_t Key = 0;
  int64_t OrderKey = 0;
  int32_t DutyID = 0;
  int32_t TRKNo = 0;
  std::string StartDate;                 // "yyyy-mm-dd hh:mm:ss"
  std::optional<std::string> StopDate;
  int32_t Nominal = 0;                   // hundredths of a litre
  std::optional<int32_t> Meter;          // hundredths of a litre (the controller's volume)
  std::optional<int64_t> Measured;       // millilitres read on the measure
  std::optional<int32_t> Error;          // hundredths of a percent
  std::optional<int32_t> Flow;           // hundredths of a litre per minute
  std::string FlowKind = FlowNormal;
  int32_t Tolerance = kDefaultTolerance; // hundredths of a percent
  std::string Result;                    // pass, fail or aborted
};

// Adds the table to a Work.db that lacks it; the other tables' definitions stay as they are.
void EnsureTable(TConnection& AWork);
bool HasTable(TConnection& AWork);
// Inserts the tolerance row into Pars of Config.db when it is missing.
void EnsureTolerancePar(TConnection& AConfig);
// The tolerance in hundredths of a percent (the default when the row is missing or unreadable).
int32_t ReadTolerance(TConnection& AConfig);
// Writes the tolerance (inserting its row when missing); only when it differs.
void WriteTolerance(TConnection& AConfig, int32_t AHundredthsPct);

int64_t NextKey(TConnection& AWork);
// Inserts ARow with Key = NextKey when ARow.Key is 0; returns the key.
int64_t Insert(TConnection& AWork, TRow ARow);
// Tests of one pump, oldest first (an empty list when the table is missing).
std::vector<TRow> ReadPump(TConnection& AWork, int32_t ATRKNo);
// Tests of one duty, by pump and key.
std::vector<TRow> ReadDuty(TConnection& AWork, int32_t ADutyID);

// What the Orders row of an order finally holds: dispensed volume (0 when none) and stop time.
struct TOrderOut {
  int32_t LitrIn = 0;
  int32_t LitrOut = 0;
  std::optional<std::string> StopDate;
};
std::optional<TOrderOut> ReadOrderOut(TConnection& AWork, int64_t AOrderKey);

// One test delivery of a shift: the order a test ran, as the shift's orders record it.
struct TDelivery {
  int64_t OrderKey = 0;
  int32_t TRKNo = 0;
  int32_t LitrOut = 0;   // hundredths of a litre (0 when none recorded)
  std::string Result;
};
// The shift's test deliveries by pump and order; they are part of the orders total.
std::vector<TDelivery> ShiftTestDeliveries(TConnection& AWork, int32_t ADutyID);

}  // namespace MeterTests
