// SPDX-License-Identifier: MIT
// A shift's report as numbers and marks, read from Work.db in one place: the counter rows
// (with what the counter marks say is not known or typed), the marks, orders and money per
// pump and price, the test deliveries, the shift's price and setup events, the orders' marks
// and the pump figures. The history window, the paper and zarnic-admin all take their
// numbers from here; words and number formatting are theirs.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DutyHistory.h"
#include "EventLog.h"
#include "MeterTests.h"
#include "ShiftDetails.h"

namespace ShiftReportData {

struct TShiftData {
  TDutyInfo Duty;
  std::string Operator;  // empty when nobody was named
  // The stored report rows (none while the shift is open: a current shift's rows come from
  // the counters its caller reads), with what the marks say.
  std::vector<TReportRow> Rows;
  std::vector<ShiftDetails::TCounterMark> Marks;     // stored at the close
  std::vector<ShiftDetails::TPumpMoney> Money;       // per pump and price
  std::vector<MeterTests::TDelivery> TestDeliveries;  // part of the orders' totals
  std::vector<EventLog::TEvent> Events;               // price and setup changes
  std::set<int64_t> StoppedKeys;    // orders stopped by the operator before their dose
  std::set<int64_t> TestKeys;       // meter tests' deliveries
  std::set<int64_t> EndUnreadKeys;  // closed orders whose end totalizer is not read
  std::vector<TOrderRow> Orders;    // only when asked for (a shift may hold 50,000)
  std::vector<ShiftDetails::TPumpFiguresRow> Figures;
};

// The event kinds a shift's report lists.
std::vector<EventLog::TKind> ReportEventKinds();

// The shift ADutyID; none when Work.db has no such shift.
std::optional<TShiftData> Read(TConnection& AWork, int32_t ADutyID, bool AWithOrders = false);

// A pump's orders and money in the shift (zero when it has none).
const ShiftDetails::TPumpMoney* MoneyOf(const TShiftData& AData, int32_t ATRKNo);

}  // namespace ShiftReportData
