// SPDX-License-Identifier: MIT
#include "StartCounters.h"

#include "Dataset.h"

namespace StartCounters {

const char* const CreateTable =
    "CREATE TABLE IF NOT EXISTS StartCounters ("
    " DutyID integer NOT NULL,"
    " TRKNo integer NOT NULL,"
    " Counter integer NOT NULL,"
    " ReadAt varchar(19),"
    " PRIMARY KEY (DutyID, TRKNo))";

void EnsureTable(TConnection& AWork) { AWork.ExecScript(CreateTable); }

std::optional<int64_t> Read(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo) {
  TQuery q(AWork, "SELECT Counter FROM StartCounters WHERE DutyID=:DutyID AND TRKNo=:TRKNo");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  if (q.Eof()) return std::nullopt;
  return q.FieldByName("Counter").AsInteger();
}

void Write(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int64_t ACounter,
           const std::string& AReadAt) {
  TQuery q(AWork,
           "INSERT OR IGNORE INTO StartCounters(DutyID, TRKNo, Counter, ReadAt)"
           " VALUES(:DutyID, :TRKNo, :Counter, :ReadAt)");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.SetParam("Counter", TValue::Int(ACounter));
  q.SetParam("ReadAt", TValue::Text(AReadAt));
  q.ExecSQL();
}

}  // namespace StartCounters
