// SPDX-License-Identifier: MIT
#include "ShiftReportData.h"

#include "DutyOperator.h"
#include "OrderCounters.h"

namespace ShiftReportData {

// Read turns these kinds into codes to filter the event log.
std::vector<EventLog::TKind> ReportEventKinds() {
  using K = EventLog::TKind;
  return {K::PriceChanged, K::SetupEntered,    K::SetupLeft,        K::PumpAdded,
          K::PumpChanged,  K::PumpRemoved,     K::PortChanged,      K::PollModeChanged,
          K::ToleranceChanged, K::PasswordChanged};
}

// An unknown duty returns nullopt before anything else is read. Events stay empty when the event
// table is missing. Orders are loaded only when AWithOrders is set. TestKeys is derived from
// TestDeliveries.
std::optional<TShiftData> Read(TConnection& AWork, int32_t ADutyID, bool AWithOrders) {
  const std::optional<TDutyInfo> duty = ReadDuty(AWork, ADutyID);
  if (!duty) return std::nullopt;
  TShiftData d;
  d.Duty = *duty;
  d.Operator = DutyOperator::Read(AWork, ADutyID);
  d.Rows = ReadDutyReport(AWork, ADutyID);
  d.Marks = ShiftDetails::ReadCounterMarks(AWork, ADutyID);
  d.Money = ShiftDetails::ShiftMoney(AWork, ADutyID);
  d.TestDeliveries = MeterTests::ShiftTestDeliveries(AWork, ADutyID);
  for (const MeterTests::TDelivery& t : d.TestDeliveries) d.TestKeys.insert(t.OrderKey);
  if (EventLog::HasTable(AWork)) {
    EventLog::TFilter f;
    f.DutyID = ADutyID;
    for (EventLog::TKind k : ReportEventKinds()) f.Kinds.push_back(EventLog::KindCode(k));
    d.Events = EventLog::ReadAll(AWork, f);
  }
  d.StoppedKeys = ShiftDetails::StoppedOrders(AWork, ADutyID);
  const std::vector<int64_t> endUnread = OrderCounters::EndUnread(AWork, ADutyID);
  d.EndUnreadKeys = std::set<int64_t>(endUnread.begin(), endUnread.end());
  if (AWithOrders) d.Orders = ReadDutyOrders(AWork, ADutyID);
  d.Figures = ShiftDetails::ReadPumpFigures(AWork, ADutyID);
  return d;
}

// Searches linearly and returns nullptr for a pump without orders in the shift, since ShiftMoney
// only lists pumps that have orders.
const ShiftDetails::TPumpMoney* MoneyOf(const TShiftData& AData, int32_t ATRKNo) {
  for (const ShiftDetails::TPumpMoney& m : AData.Money)
    if (m.TRKNo == ATRKNo) return &m;
  return nullptr;
}

}  // namespace ShiftReportData
