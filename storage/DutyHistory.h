// SPDX-License-Identifier: MIT
// Reading closed duties back: their times, their counter reports and their orders.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Data1.h"

struct TDutyInfo {
  int32_t DutyID = 0;
  std::string StartDate;                // "yyyy-mm-dd hh:mm:ss"
  std::optional<std::string> StopDate;  // NULL while the duty is open
};

// One row of a counter report (hundredths of a litre; counters of 12 digits).
struct TReportRow {
  int32_t TRKNo = 0;
  int64_t StartSum = 0;
  int64_t StopSum = 0;
  int64_t TRKItog = 0;
  int64_t OrderItog = 0;
  int64_t DifItog = 0;
  // A counter not read is not known, and neither are the differences it takes part in: the
  // numbers stored for it are no reading and are never shown as one. A stop counter typed
  // from the pump's own totalizer is known, and shown as typed.
  bool StartKnown = true;
  bool StopKnown = true;
  bool StopTyped = false;
  int64_t Key = 0;  // the stored row's key (0 for a row not stored)
  bool DifferencesKnown() const { return StartKnown && StopKnown; }
};

// Column sums of a report, wide enough never to wrap. A column with a value not known in
// any row has no sum (its flag is false).
struct TReportTotals {
  int64_t StartSum = 0, StopSum = 0, TRKItog = 0, OrderItog = 0, DifItog = 0;
  bool StartKnown = true, StopKnown = true, DifferencesKnown = true;
};
TReportTotals SumReport(const std::vector<TReportRow>& ARows);

// Closed duties (a stop date set), newest first.
std::vector<TDutyInfo> ReadClosedDuties(TConnection& AWork);
std::optional<TDutyInfo> ReadDuty(TConnection& AWork, int32_t ADutyID);
// The duty's report rows in ascending dispenser number, with what the duty's counter marks
// say is not known.
std::vector<TReportRow> ReadDutyReport(TConnection& AWork, int32_t ADutyID);
namespace ShiftDetails { struct TCounterMark; }
// Sets what the mark says is not known (or typed) in the row.
void ApplyCounterMark(TReportRow& ARow, const ShiftDetails::TCounterMark& AMark);
// The duty's orders in ascending key.
std::vector<TOrderRow> ReadDutyOrders(TConnection& AWork, int32_t ADutyID);
// The keys of a duty's orders, in key order (the rows themselves are read a page at a time).
std::vector<int64_t> ReadDutyOrderKeys(TConnection& AWork, int32_t ADutyID);
// Up to ACount orders of a duty whose key is AFromKey or above, in key order.
std::vector<TOrderRow> ReadDutyOrdersFrom(TConnection& AWork, int32_t ADutyID, int64_t AFromKey,
                                          int ACount);
