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

// Results as stored. A test is written when it starts ("running"); the close of its order
// turns it into "delivered" (the whole dose ran: the measure is to be read) or "aborted" in
// the same statement (a trigger on Orders), and the measured volume into pass or fail.
extern const char* const ResultPass;
extern const char* const ResultFail;
extern const char* const ResultAborted;
extern const char* const ResultRunning;
extern const char* const ResultDelivered;
// Reasons of an abort found by the station (a typed reason is kept as typed).
extern const char* const ReasonNoPump;   // the order ended while its pump was gone or silent
extern const char* const ReasonStopped;  // stopped before its dose
extern const char* const ReasonNoOrder;  // the order's row is missing
// The trigger that completes a running test's row when its order is closed.
extern const char* const CreateCloseTrigger;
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
  std::string Result;                    // running, delivered, pass, fail or aborted
  std::optional<std::string> Reason;     // why it was aborted, as typed or as found
  std::optional<std::string> VoidReason; // set: the row is void (kept, left out of verdicts)
  std::optional<int32_t> Adress;         // the pump's bus address at the test (none: older rows)
  std::string MeasureID;                 // the test measure's identification as typed
  bool Unfinished() const { return Result == ResultRunning || Result == ResultDelivered; }
  bool Void() const { return VoidReason.has_value(); }
};

// Adds the table (and its columns added later, and the close trigger) to a Work.db that lacks
// them; the other tables' definitions stay as they are.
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
// Writes every column of an existing row (by its key).
void Update(TConnection& AWork, const TRow& ARow);
std::optional<TRow> ReadOne(TConnection& AWork, int64_t AKey);
// Tests not yet recorded or abandoned (running or delivered), oldest first.
std::vector<TRow> ReadUnfinished(TConnection& AWork);
// Marks a stored test void with a reason; false when there is no such row or it is unfinished.
bool MarkVoid(TConnection& AWork, int64_t AKey, const std::string& AReason);
// Tests of one pump, oldest first (an empty list when the table is missing).
std::vector<TRow> ReadPump(TConnection& AWork, int32_t ATRKNo);
// Tests of one duty, by pump and key.
std::vector<TRow> ReadDuty(TConnection& AWork, int32_t ADutyID);

// A meter-test certificate as issued: its number (the key), the pump, when the number was
// given, the tests it covers and the tests its figures count (keys, ascending). A reprint of
// the same tests with the same counted keeps the number.
extern const char* const CreateCertificates;
struct TCertificateRow {
  int64_t Number = 0;
  int32_t TRKNo = 0;
  std::string IssuedAt;  // "yyyy-mm-dd hh:mm:ss"
  std::vector<int64_t> Tests;
  std::vector<int64_t> Counted;
};
// The stored certificate of exactly these lists, if any (the lowest number).
std::optional<TCertificateRow> FindCertificate(TConnection& AWork, int32_t ATRKNo,
                                               const std::vector<int64_t>& ATests,
                                               const std::vector<int64_t>& ACounted);
// Stores a certificate under the next number (max + 1); returns it.
TCertificateRow InsertCertificate(TConnection& AWork, TCertificateRow ARow);
std::optional<TCertificateRow> ReadCertificate(TConnection& AWork, int64_t ANumber);
// Every certificate, by number (none when the table is missing).
std::vector<TCertificateRow> ReadCertificates(TConnection& AWork);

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
