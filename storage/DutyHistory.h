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
};

// Column sums of a report, wide enough never to wrap.
struct TReportTotals {
  int64_t StartSum = 0, StopSum = 0, TRKItog = 0, OrderItog = 0, DifItog = 0;
};
TReportTotals SumReport(const std::vector<TReportRow>& ARows);

// Closed duties (a stop date set), newest first.
std::vector<TDutyInfo> ReadClosedDuties(TConnection& AWork);
std::optional<TDutyInfo> ReadDuty(TConnection& AWork, int32_t ADutyID);
// The duty's report rows in ascending dispenser number.
std::vector<TReportRow> ReadDutyReport(TConnection& AWork, int32_t ADutyID);
// The duty's orders in ascending key.
std::vector<TOrderRow> ReadDutyOrders(TConnection& AWork, int32_t ADutyID);
// The keys of a duty's orders, in key order (the rows themselves are read a page at a time).
std::vector<int64_t> ReadDutyOrderKeys(TConnection& AWork, int32_t ADutyID);
// Up to ACount orders of a duty whose key is AFromKey or above, in key order.
std::vector<TOrderRow> ReadDutyOrdersFrom(TConnection& AWork, int32_t ADutyID, int64_t AFromKey,
                                          int ACount);
