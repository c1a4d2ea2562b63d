// SPDX-License-Identifier: MIT
// What a shift report adds to the counter report: money and orders per pump and price, the
// orders stopped by the operator, and the marks of counters that were not read at a close.
// The marks live in tables of their own in Work.db (added when missing); Orders and Reports
// keep their columns.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TConnection;

namespace ShiftDetails {

// Creation scripts (CREATE TABLE IF NOT EXISTS).
extern const char* const CreateStoppedOrders;
extern const char* const CreateCounterMarks;
// Adds the tables to a Work.db that lacks them, and the typed-reading columns to an older
// CounterMarks.
void EnsureTables(TConnection& AWork);
bool HasTable(TConnection& AWork, const char* AName);
bool HasColumn(TConnection& AWork, const char* ATable, const char* AColumn);

// ---- Orders stopped before their dose ----------------------------------------------------

// Records that the operator stopped order AOrderKey (the first stop counts; again is a no-op).
void MarkStopped(TConnection& AWork, int64_t AOrderKey, const std::string& AWhen);
bool IsStopped(TConnection& AWork, int64_t AOrderKey);
// The stopped orders of a duty (empty when the table is missing).
std::set<int64_t> StoppedOrders(TConnection& AWork, int32_t ADutyID);

// ---- Counters not read -------------------------------------------------------------------

// One pump's mark at a close: its stop counter was not read (the operator confirmed the last
// one read, LastRead empty when never read in that run), and/or its start counter was never
// read (no counter of the pump was read for the previous close).
// The stop counter not read is not known: the report holds no number for it unless the
// operator typed the reading shown on the pump's own totalizer (StopTyped, with who typed it
// and when), which is then the report's stop counter, shown as typed.
struct TCounterMark {
  int32_t TRKNo = 0;
  bool StopUnread = false;
  std::string LastRead;  // "yyyy-mm-dd hh:mm:ss"; empty: never read
  bool StartUnread = false;
  std::optional<int64_t> StopTyped;  // hundredths
  std::string TypedBy;
  std::string TypedAt;  // "yyyy-mm-dd hh:mm:ss"
};
// Writes the duty's marks (rows without a mark are not written); inside the caller's
// transaction, so the marks are kept exactly when the report is.
void WriteCounterMarks(TConnection& AWork, int32_t ADutyID, const std::vector<TCounterMark>& AMarks);
// The duty's marks by pump (empty when the table is missing).
std::vector<TCounterMark> ReadCounterMarks(TConnection& AWork, int32_t ADutyID);
// The stop counter of the pump at the close of ADutyID was not read, or the duty has no
// report row for it: the next duty's start counter was never read.
bool StartCounterUnread(TConnection& AWork, int32_t APrevDutyID, int32_t ATRKNo);

// ---- Money --------------------------------------------------------------------------------

// Orders of one pump at one price (hundredths).
struct TPriceLine {
  int32_t Price = 0;
  int32_t Orders = 0;
  int64_t Litres = 0;
  int64_t Money = 0;
};
struct TPumpMoney {
  int32_t TRKNo = 0;
  int32_t Orders = 0;
  int64_t Litres = 0;
  int64_t Money = 0;
  std::vector<TPriceLine> Prices;  // in the order the prices were first used
};
// Per pump in ascending number: the orders, their dispensed litres and money (CashOut, NULL
// as 0), and one line per price.
std::vector<TPumpMoney> ShiftMoney(TConnection& AWork, int32_t ADutyID);

// ---- Pump figures -------------------------------------------------------------------------

extern const char* const CreateOrderFigures;
extern const char* const CreateLinkFigures;
// One fuelling's figures, kept with its order (values that could not be worked out as NULL).
void WriteFuelling(TConnection& AWork, int64_t AOrderKey, std::optional<int32_t> AFlowAvg,
                   std::optional<int32_t> AFlowPeak, std::optional<int64_t> AStartMs);
// Adds link drops and time without link to the pump's figures of the duty.
void AddLink(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t ADrops, int64_t ANoLinkMs);

// A pump's figures over a duty.
struct TPumpFiguresRow {
  int32_t TRKNo = 0;
  int32_t Fuellings = 0;                  // orders with a measured flow
  std::optional<int32_t> FlowAvg;         // mean of the fuellings' average flows (l/min x 100)
  std::optional<int32_t> FlowPeak;        // highest peak flow
  std::optional<int64_t> StartMedianMs;   // median time from Start to the first volume
  int32_t Stopped = 0;                    // orders stopped by the operator
  int32_t Drops = 0;
  int64_t NoLinkMs = 0;
};
// Every pump with an order or a link figure in the duty, in ascending number.
std::vector<TPumpFiguresRow> ReadPumpFigures(TConnection& AWork, int32_t ADutyID);

}  // namespace ShiftDetails
