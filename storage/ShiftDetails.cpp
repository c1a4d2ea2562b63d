// SPDX-License-Identifier: MIT
// Money, stopped orders and counter marks of a shift.
#include "ShiftDetails.h"

#include "Data1.h"

namespace ShiftDetails {

const char* const CreateStoppedOrders =
    "Create Table If Not Exists StoppedOrders(\n"
    "OrderKey integer not null primary key,\n"
    "StopDate TimeStamp not null);\n";
const char* const CreateCounterMarks =
    "Create Table If Not Exists CounterMarks(\n"
    "DutyID integer not null,\n"
    "TRKNo integer not null,\n"
    "StopUnread integer not null,\n"
    "LastRead TimeStamp,\n"
    "StartUnread integer not null,\n"
    "primary key (DutyID, TRKNo));\n";

bool HasTable(TConnection& AWork, const char* AName) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text(AName));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

void EnsureTables(TConnection& AWork) {
  if (!HasTable(AWork, "StoppedOrders")) AWork.ExecScript(CreateStoppedOrders);
  if (!HasTable(AWork, "CounterMarks")) AWork.ExecScript(CreateCounterMarks);
}

void MarkStopped(TConnection& AWork, int64_t AOrderKey, const std::string& AWhen) {
  if (!HasTable(AWork, "StoppedOrders")) AWork.ExecScript(CreateStoppedOrders);
  TQuery q(AWork, "INSERT OR IGNORE INTO StoppedOrders VALUES(:OrderKey, :StopDate)");
  q.SetParam("OrderKey", TValue::Int(AOrderKey));
  q.SetParam("StopDate", TValue::Text(AWhen));
  q.ExecSQL();
}

bool IsStopped(TConnection& AWork, int64_t AOrderKey) {
  if (!HasTable(AWork, "StoppedOrders")) return false;
  TQuery q(AWork, "SELECT Count(*) AS N FROM StoppedOrders WHERE OrderKey=:OrderKey");
  q.SetParam("OrderKey", TValue::Int(AOrderKey));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

std::set<int64_t> StoppedOrders(TConnection& AWork, int32_t ADutyID) {
  std::set<int64_t> out;
  if (!HasTable(AWork, "StoppedOrders")) return out;
  TQuery q(AWork,
           "SELECT s.OrderKey AS OrderKey FROM StoppedOrders s JOIN Orders o ON o.Key = s.OrderKey"
           " WHERE o.DutyID=:DutyID");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) out.insert(q.FieldByName("OrderKey").AsInteger());
  return out;
}

void WriteCounterMarks(TConnection& AWork, int32_t ADutyID, const std::vector<TCounterMark>& AMarks) {
  if (!HasTable(AWork, "CounterMarks")) AWork.ExecScript(CreateCounterMarks);
  TQuery q(AWork,
           "INSERT OR REPLACE INTO CounterMarks VALUES(:DutyID, :TRKNo, :StopUnread, :LastRead,"
           " :StartUnread)");
  for (const TCounterMark& m : AMarks) {
    if (!m.StopUnread && !m.StartUnread) continue;
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.SetParam("TRKNo", TValue::Int(m.TRKNo));
    q.SetParam("StopUnread", TValue::Int(m.StopUnread ? 1 : 0));
    q.SetParam("LastRead", m.StopUnread && !m.LastRead.empty() ? TValue::Text(m.LastRead) : TValue());
    q.SetParam("StartUnread", TValue::Int(m.StartUnread ? 1 : 0));
    q.ExecSQL();
  }
}

std::vector<TCounterMark> ReadCounterMarks(TConnection& AWork, int32_t ADutyID) {
  std::vector<TCounterMark> out;
  if (!HasTable(AWork, "CounterMarks")) return out;
  TQuery q(AWork,
           "SELECT TRKNo, StopUnread, LastRead, StartUnread FROM CounterMarks"
           " WHERE DutyID=:DutyID ORDER BY TRKNo");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    TCounterMark m;
    m.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    m.StopUnread = q.FieldByName("StopUnread").AsInteger() != 0;
    m.LastRead = q.FieldByName("LastRead").AsString();
    m.StartUnread = q.FieldByName("StartUnread").AsInteger() != 0;
    out.push_back(m);
  }
  return out;
}

bool StartCounterUnread(TConnection& AWork, int32_t APrevDutyID, int32_t ATRKNo) {
  {
    TQuery q(AWork, "SELECT Count(*) AS N FROM Reports WHERE DutyID=:DutyID AND TRKNo=:TRKNo");
    q.SetParam("DutyID", TValue::Int(APrevDutyID));
    q.SetParam("TRKNo", TValue::Int(ATRKNo));
    q.Open();
    if (q.FieldByName("N").AsInteger() == 0) return true;
  }
  if (!HasTable(AWork, "CounterMarks")) return false;
  TQuery q(AWork,
           "SELECT Count(*) AS N FROM CounterMarks WHERE DutyID=:DutyID AND TRKNo=:TRKNo"
           " AND StopUnread <> 0 AND LastRead IS NULL");
  q.SetParam("DutyID", TValue::Int(APrevDutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

std::vector<TPumpMoney> ShiftMoney(TConnection& AWork, int32_t ADutyID) {
  TQuery q(AWork,
           "SELECT TRKNo, Price, Count(*) AS N, Sum(Coalesce(LitrOut, 0)) AS L,"
           " Sum(Coalesce(CashOut, 0)) AS M, Min(Key) AS First FROM Orders"
           " WHERE DutyID=:DutyID GROUP BY TRKNo, Price ORDER BY TRKNo, First");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  std::vector<TPumpMoney> out;
  for (q.First(); !q.Eof(); q.Next()) {
    const int32_t trk = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    if (out.empty() || out.back().TRKNo != trk) {
      out.emplace_back();
      out.back().TRKNo = trk;
    }
    TPriceLine l;
    l.Price = static_cast<int32_t>(q.FieldByName("Price").AsInteger());
    l.Orders = static_cast<int32_t>(q.FieldByName("N").AsInteger());
    l.Litres = q.FieldByName("L").AsInteger();
    l.Money = q.FieldByName("M").AsInteger();
    TPumpMoney& p = out.back();
    p.Orders += l.Orders;
    p.Litres += l.Litres;
    p.Money += l.Money;
    p.Prices.push_back(l);
  }
  return out;
}

}  // namespace ShiftDetails
