// SPDX-License-Identifier: MIT
// Meter tests in Work.db and their tolerance in Config.db.
#include "MeterTests.h"

#include "../link/Decimal.h"

#include <cctype>
#include <cstdio>

#include "Data1.h"

namespace MeterTests {

// One row per meter test. Key is assigned by NextKey unless the caller sets it. Result holds one
// of the Result codes below, and Reason and VoidReason hold free text or a Reason code.
const char* const CreateTable =
    "Create Table If Not Exists MeterTests(\n"
    "Key integer not null primary key,\n"
    "OrderKey integer,\n"
    "DutyID integer not null,\n"
    "TRKNo integer not null,\n"
    "StartDate TimeStamp not null,\n"
    "StopDate TimeStamp,\n"
    "Nominal integer not null,\n"
    "Meter integer,\n"
    "Measured integer,\n"
    "Error integer,\n"
    "Flow integer,\n"
    "FlowKind text not null,\n"
    "Tolerance integer not null,\n"
    "Result text not null,\n"
    "Reason text,\n"
    "VoidReason text,\n"
    "Adress integer,\n"
    "MeasureID text);\n";
// Tests and Counted hold keys as KeyList writes them, comma-separated in the given order.
// FindCertificate matches that text exactly.
const char* const CreateCertificates =
    "Create Table If Not Exists MeterCertificates(\n"
    "Key integer not null primary key,\n"
    "TRKNo integer not null,\n"
    "IssuedAt TimeStamp not null,\n"
    "Tests text not null,\n"
    "Counted text not null);\n";
// Fires when an order's StopDate goes from NULL to a value. Each running test of that order takes
// the delivered litres as Meter and the order's stop time. The test becomes delivered when at
// least the ordered amount came out of an order above zero, and aborted otherwise. Example: LitrIn
// 1000 with LitrOut 1000 gives delivered, and LitrOut NULL gives Meter 0 and aborted. The trigger
// runs within the statement that closes the order.
const char* const CreateCloseTrigger =
    "CREATE TRIGGER IF NOT EXISTS MeterTestsOrderClosed AFTER UPDATE OF StopDate ON Orders\n"
    "WHEN new.StopDate IS NOT NULL AND old.StopDate IS NULL\n"
    "BEGIN\n"
    " UPDATE MeterTests SET Meter = coalesce(new.LitrOut, 0), StopDate = new.StopDate,\n"
    "  Result = CASE WHEN coalesce(new.LitrOut, 0) >= new.LitrIn AND new.LitrIn > 0\n"
    "           THEN 'delivered' ELSE 'aborted' END\n"
    " WHERE OrderKey = new.Key AND Result = 'running';\n"
    "END;\n";
const char* const TolerancePar = "MeterTolerance";
const char* const ResultPass = "pass";
const char* const ResultFail = "fail";
const char* const ResultAborted = "aborted";
const char* const ResultRunning = "running";
const char* const ReasonNoPump = "no pump";
const char* const ReasonStopped = "stopped";
const char* const ReasonNoOrder = "no order";
const char* const ResultDelivered = "delivered";
const char* const FlowNormal = "normal";
const char* const FlowSlow = "slow";

namespace {

// Formats hundredths as a percent with two decimals. Example: 50 gives "0.50" and -125 gives
// "-1.25".
std::string PercentText(int32_t AHundredths) {
  const int64_t v = AHundredths;
  const int64_t a = v < 0 ? -v : v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", v < 0 ? "-" : "",
                static_cast<long long>(a / 100), static_cast<long long>(a % 100));
  return buf;
}

// "0.5", "0.50", "1" -> hundredths; nothing for anything else (never negative).
std::optional<int32_t> ParsePercent(const std::string& AText) {
  const std::optional<int64_t> v = ParseHundredths(AText, {false, false, false, 99999999});
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

TValue OptInt(const std::optional<int64_t>& A) { return A ? TValue::Int(*A) : TValue(); }
TValue OptText(const std::optional<std::string>& A) { return A ? TValue::Text(*A) : TValue(); }

// Maps rows selected with SELECT *. Nullable columns read as NULL become empty optionals, and
// numbers are narrowed to int32 where TRow holds them so.
std::vector<TRow> ReadRows(TQuery& AQuery) {
  std::vector<TRow> rows;
  auto opt32 = [](const TValue& v) -> std::optional<int32_t> {
    if (v.IsNull()) return std::nullopt;
    return static_cast<int32_t>(v.AsInteger());
  };
  for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
    TRow r;
    r.Key = AQuery.FieldByName("Key").AsInteger();
    r.OrderKey = AQuery.FieldByName("OrderKey").AsInteger();
    r.DutyID = static_cast<int32_t>(AQuery.FieldByName("DutyID").AsInteger());
    r.TRKNo = static_cast<int32_t>(AQuery.FieldByName("TRKNo").AsInteger());
    r.StartDate = AQuery.FieldByName("StartDate").AsString();
    const TValue stop = AQuery.FieldByName("StopDate");
    if (!stop.IsNull()) r.StopDate = stop.AsString();
    r.Nominal = static_cast<int32_t>(AQuery.FieldByName("Nominal").AsInteger());
    r.Meter = opt32(AQuery.FieldByName("Meter"));
    const TValue m = AQuery.FieldByName("Measured");
    if (!m.IsNull()) r.Measured = m.AsInteger();
    r.Error = opt32(AQuery.FieldByName("Error"));
    r.Flow = opt32(AQuery.FieldByName("Flow"));
    r.FlowKind = AQuery.FieldByName("FlowKind").AsString();
    r.Tolerance = static_cast<int32_t>(AQuery.FieldByName("Tolerance").AsInteger());
    r.Result = AQuery.FieldByName("Result").AsString();
    const TValue reason = AQuery.FieldByName("Reason");
    if (!reason.IsNull()) r.Reason = reason.AsString();
    const TValue vr = AQuery.FieldByName("VoidReason");
    if (!vr.IsNull()) r.VoidReason = vr.AsString();
    r.Adress = opt32(AQuery.FieldByName("Adress"));
    const TValue id = AQuery.FieldByName("MeasureID");
    if (!id.IsNull()) r.MeasureID = id.AsString();
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

bool HasTable(TConnection& AWork) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text("MeterTests"));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

bool HasColumn(TConnection& AWork, const std::string& AColumn) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM pragma_table_info('MeterTests') WHERE name=:Name");
  q.SetParam("Name", TValue::Text(AColumn));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

// Adds the table, then each missing column on its own. Each ALTER only runs when the column is
// absent, since adding an existing column fails. The certificates table and the close trigger are
// added last. Every step is skipped or ignored once done, so this can run on each start.
void EnsureTable(TConnection& AWork) {
  if (!HasTable(AWork)) AWork.ExecScript(CreateTable);
  // Columns a table of an older station lacks.
  if (!HasColumn(AWork, "Reason")) AWork.ExecScript("ALTER TABLE MeterTests ADD COLUMN Reason text");
  if (!HasColumn(AWork, "VoidReason"))
    AWork.ExecScript("ALTER TABLE MeterTests ADD COLUMN VoidReason text");
  if (!HasColumn(AWork, "Adress")) AWork.ExecScript("ALTER TABLE MeterTests ADD COLUMN Adress integer");
  if (!HasColumn(AWork, "MeasureID"))
    AWork.ExecScript("ALTER TABLE MeterTests ADD COLUMN MeasureID text");
  AWork.ExecScript(CreateCertificates);
  TQuery trigger(AWork, CreateCloseTrigger);  // one statement with ';' inside
  trigger.ExecSQL();
}

// Inserts the row only when no row has the key, in a single statement. A tolerance already stored
// is left as it is. The default is written as PercentText of kDefaultTolerance.
void EnsureTolerancePar(TConnection& AConfig) {
  TQuery q(AConfig,
           "INSERT INTO Pars SELECT :ParKey, :ParValue"
           " WHERE NOT EXISTS (SELECT 1 FROM Pars WHERE ParKey=:ParKey)");
  q.SetParam("ParKey", TValue::Text(TolerancePar));
  q.SetParam("ParValue", TValue::Text(PercentText(kDefaultTolerance)));
  q.ExecSQL();
}

// A missing row or unparsable text gives kDefaultTolerance.
int32_t ReadTolerance(TConnection& AConfig) {
  TQuery q(AConfig, "Select ParValue from Pars where ParKey=:ParKey");
  q.SetParam("ParKey", TValue::Text(TolerancePar));
  q.Open();
  if (q.Eof()) return kDefaultTolerance;
  // Pars' numeric affinity may have stored "0.50" as the number 0.5.
  const TValue v = q.FieldByName("ParValue");
  // A real value is turned back into hundredths with rounding. Example: 0.5 gives 50.5, which
  // truncates to 50, which is formatted as "0.50" and parsed back to 50.
  std::string text = v.IsReal() ? PercentText(static_cast<int32_t>(v.AsFloat() * 100 + 0.5))
                                : v.AsString();
  return ParsePercent(text).value_or(kDefaultTolerance);
}

void WriteTolerance(TConnection& AConfig, int32_t AHundredthsPct) {
  // The sign is dropped, so -50 is stored as 50.
  if (AHundredthsPct < 0) AHundredthsPct = -AHundredthsPct;
  EnsureTolerancePar(AConfig);
  // The row is ensured first so the UPDATE has a row to hit. No write happens when the stored
  // value already equals the new one.
  if (ReadTolerance(AConfig) == AHundredthsPct) return;
  TQuery q(AConfig, "Update Pars set ParValue=:ParValue where ParKey=:ParKey");
  q.SetParam("ParKey", TValue::Text(TolerancePar));
  q.SetParam("ParValue", TValue::Text(PercentText(AHundredthsPct)));
  q.ExecSQL();
}

// Returns 1 for an empty table, otherwise the largest key plus one.
int64_t NextKey(TConnection& AWork) {
  TQuery q(AWork, "select Max(Key) as NewKey from MeterTests");
  q.Open();
  const TValue v = q.FieldByName("NewKey");
  return v.IsNull() ? 1 : v.AsInteger() + 1;
}

namespace {
// Shared by Insert and Update so both statements bind the same names. An OrderKey of 0 and every
// empty optional are bound as NULL.
void BindRow(TQuery& q, const TRow& ARow) {
  q.SetParam("Key", TValue::Int(ARow.Key));
  q.SetParam("OrderKey", ARow.OrderKey ? TValue::Int(ARow.OrderKey) : TValue());
  q.SetParam("DutyID", TValue::Int(ARow.DutyID));
  q.SetParam("TRKNo", TValue::Int(ARow.TRKNo));
  q.SetParam("StartDate", TValue::Text(ARow.StartDate));
  q.SetParam("StopDate", OptText(ARow.StopDate));
  q.SetParam("Nominal", TValue::Int(ARow.Nominal));
  q.SetParam("Meter", ARow.Meter ? TValue::Int(*ARow.Meter) : TValue());
  q.SetParam("Measured", OptInt(ARow.Measured));
  q.SetParam("Error", ARow.Error ? TValue::Int(*ARow.Error) : TValue());
  q.SetParam("Flow", ARow.Flow ? TValue::Int(*ARow.Flow) : TValue());
  q.SetParam("FlowKind", TValue::Text(ARow.FlowKind));
  q.SetParam("Tolerance", TValue::Int(ARow.Tolerance));
  q.SetParam("Result", TValue::Text(ARow.Result));
  q.SetParam("Reason", OptText(ARow.Reason));
  q.SetParam("VoidReason", OptText(ARow.VoidReason));
  q.SetParam("Adress", ARow.Adress ? TValue::Int(*ARow.Adress) : TValue());
  q.SetParam("MeasureID", TValue::Text(ARow.MeasureID));
}
}  // namespace

// A Key of 0 asks for the next free key. The key used is returned.
int64_t Insert(TConnection& AWork, TRow ARow) {
  if (ARow.Key == 0) ARow.Key = NextKey(AWork);
  TQuery q(AWork,
           "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal,"
           " Meter, Measured, Error, Flow, FlowKind, Tolerance, Result, Reason, VoidReason, Adress,"
           " MeasureID)"
           " VALUES(:Key, :OrderKey, :DutyID, :TRKNo, :StartDate, :StopDate, :Nominal, :Meter,"
           " :Measured, :Error, :Flow, :FlowKind, :Tolerance, :Result, :Reason, :VoidReason,"
           " :Adress, :MeasureID)");
  BindRow(q, ARow);
  q.ExecSQL();
  return ARow.Key;
}

// Overwrites every column of the row with ARow.Key, including those left empty in ARow, which
// become NULL.
void Update(TConnection& AWork, const TRow& ARow) {
  TQuery q(AWork,
           "UPDATE MeterTests SET OrderKey=:OrderKey, DutyID=:DutyID, TRKNo=:TRKNo,"
           " StartDate=:StartDate, StopDate=:StopDate, Nominal=:Nominal, Meter=:Meter,"
           " Measured=:Measured, Error=:Error, Flow=:Flow, FlowKind=:FlowKind,"
           " Tolerance=:Tolerance, Result=:Result, Reason=:Reason, VoidReason=:VoidReason,"
           " Adress=:Adress, MeasureID=:MeasureID WHERE Key=:Key");
  BindRow(q, ARow);
  q.ExecSQL();
}

std::optional<TRow> ReadOne(TConnection& AWork, int64_t AKey) {
  if (!HasTable(AWork)) return std::nullopt;
  TQuery q(AWork, "SELECT * FROM MeterTests WHERE Key=:Key");
  q.SetParam("Key", TValue::Int(AKey));
  q.Open();
  std::vector<TRow> rows = ReadRows(q);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Both running and delivered rows are returned. Aborted rows and any row holding another result
// are not.
std::vector<TRow> ReadUnfinished(TConnection& AWork) {
  if (!HasTable(AWork)) return {};
  TQuery q(AWork,
           "SELECT * FROM MeterTests WHERE Result IN (:Running, :Delivered) ORDER BY Key");
  q.SetParam("Running", TValue::Text(ResultRunning));
  q.SetParam("Delivered", TValue::Text(ResultDelivered));
  q.Open();
  return ReadRows(q);
}

bool MarkVoid(TConnection& AWork, int64_t AKey, const std::string& AReason) {
  std::optional<TRow> r = ReadOne(AWork, AKey);
  // Returns false with nothing written when the key has no row or the row reports itself
  // unfinished. All other columns are written back as read.
  if (!r || r->Unfinished()) return false;
  r->VoidReason = AReason;
  Update(AWork, *r);
  return true;
}

std::vector<TRow> ReadPump(TConnection& AWork, int32_t ATRKNo) {
  if (!HasTable(AWork)) return {};
  // Oldest start first, with Key breaking ties.
  TQuery q(AWork, "SELECT * FROM MeterTests WHERE TRKNo=:TRKNo ORDER BY StartDate, Key");
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  return ReadRows(q);
}

std::vector<TRow> ReadDuty(TConnection& AWork, int32_t ADutyID) {
  if (!HasTable(AWork)) return {};
  // Selects by the test's own DutyID, unlike ShiftTestDeliveries, which goes by the order's duty.
  TQuery q(AWork, "SELECT * FROM MeterTests WHERE DutyID=:DutyID ORDER BY TRKNo, Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  return ReadRows(q);
}

std::optional<TOrderOut> ReadOrderOut(TConnection& AWork, int64_t AOrderKey) {
  TQuery q(AWork, "SELECT LitrIn, LitrOut, StopDate FROM Orders WHERE Key=:Key");
  q.SetParam("Key", TValue::Int(AOrderKey));
  q.Open();
  // Returns nullopt when no order has the key. The order need not be closed, and StopDate stays
  // empty while it is open.
  if (q.Eof()) return std::nullopt;
  TOrderOut o;
  o.LitrIn = static_cast<int32_t>(q.FieldByName("LitrIn").AsInteger());
  o.LitrOut = static_cast<int32_t>(q.FieldByName("LitrOut").AsInteger());
  const TValue stop = q.FieldByName("StopDate");
  if (!stop.IsNull()) o.StopDate = stop.AsString();
  return o;
}

std::vector<TDelivery> ShiftTestDeliveries(TConnection& AWork, int32_t ADutyID) {
  if (!HasTable(AWork)) return {};
  // The order's own duty decides: a test belongs to the shift its order was counted in.
  TQuery q(AWork,
           "SELECT o.Key AS OrderKey, o.TRKNo AS TRKNo, o.LitrOut AS LitrOut, m.Result AS Result"
           " FROM MeterTests m JOIN Orders o ON o.Key = m.OrderKey"
           " WHERE o.DutyID=:DutyID ORDER BY o.TRKNo, o.Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  std::vector<TDelivery> out;
  for (q.First(); !q.Eof(); q.Next()) {
    TDelivery d;
    d.OrderKey = q.FieldByName("OrderKey").AsInteger();
    d.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    d.LitrOut = static_cast<int32_t>(q.FieldByName("LitrOut").AsInteger());
    d.Result = q.FieldByName("Result").AsString();
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// Example: {3, 7, 12} gives "3,7,12", and an empty list gives empty text.
std::string KeyList(const std::vector<int64_t>& AKeys) {
  std::string s;
  for (const int64_t k : AKeys) {
    if (!s.empty()) s += ',';
    s += std::to_string(k);
  }
  return s;
}

// Empty pieces are skipped. Example: "3,,7," gives {3, 7}, and empty text gives an empty list.
std::vector<int64_t> ParseKeyList(const std::string& AText) {
  std::vector<int64_t> keys;
  size_t i = 0;
  while (i < AText.size()) {
    size_t j = AText.find(',', i);
    if (j == std::string::npos) j = AText.size();
    if (j > i) keys.push_back(std::stoll(AText.substr(i, j - i)));
    i = j + 1;
  }
  return keys;
}

bool HasCertificates(TConnection& AWork) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text("MeterCertificates"));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

std::vector<TCertificateRow> ReadCertificateRows(TQuery& AQuery) {
  std::vector<TCertificateRow> rows;
  for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
    TCertificateRow r;
    r.Number = AQuery.FieldByName("Key").AsInteger();
    r.TRKNo = static_cast<int32_t>(AQuery.FieldByName("TRKNo").AsInteger());
    r.IssuedAt = AQuery.FieldByName("IssuedAt").AsString();
    r.Tests = ParseKeyList(AQuery.FieldByName("Tests").AsString());
    r.Counted = ParseKeyList(AQuery.FieldByName("Counted").AsString());
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

std::optional<TCertificateRow> FindCertificate(TConnection& AWork, int32_t ATRKNo,
                                               const std::vector<int64_t>& ATests,
                                               const std::vector<int64_t>& ACounted) {
  // The match is on the exact text, so the same keys in another order do not match. The
  // lowest-numbered certificate found is returned.
  if (!HasCertificates(AWork)) return std::nullopt;
  TQuery q(AWork,
           "SELECT * FROM MeterCertificates WHERE TRKNo=:TRKNo AND Tests=:Tests"
           " AND Counted=:Counted ORDER BY Key LIMIT 1");
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.SetParam("Tests", TValue::Text(KeyList(ATests)));
  q.SetParam("Counted", TValue::Text(KeyList(ACounted)));
  q.Open();
  std::vector<TCertificateRow> rows = ReadCertificateRows(q);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

TCertificateRow InsertCertificate(TConnection& AWork, TCertificateRow ARow) {
  // Adds the table when missing, so a certificate can be written before EnsureTable has run.
  AWork.ExecScript(CreateCertificates);
  {
    TQuery q(AWork, "SELECT Max(Key) AS NewKey FROM MeterCertificates");
    q.Open();
    const TValue v = q.FieldByName("NewKey");
    // The number is always assigned here as the largest plus one, replacing any number ARow
    // carried. The returned row holds the new number.
    ARow.Number = v.IsNull() ? 1 : v.AsInteger() + 1;
  }
  TQuery q(AWork,
           "INSERT INTO MeterCertificates(Key, TRKNo, IssuedAt, Tests, Counted)"
           " VALUES(:Key, :TRKNo, :IssuedAt, :Tests, :Counted)");
  q.SetParam("Key", TValue::Int(ARow.Number));
  q.SetParam("TRKNo", TValue::Int(ARow.TRKNo));
  q.SetParam("IssuedAt", TValue::Text(ARow.IssuedAt));
  q.SetParam("Tests", TValue::Text(KeyList(ARow.Tests)));
  q.SetParam("Counted", TValue::Text(KeyList(ARow.Counted)));
  q.ExecSQL();
  return ARow;
}

std::optional<TCertificateRow> ReadCertificate(TConnection& AWork, int64_t ANumber) {
  if (!HasCertificates(AWork)) return std::nullopt;
  TQuery q(AWork, "SELECT * FROM MeterCertificates WHERE Key=:Key");
  q.SetParam("Key", TValue::Int(ANumber));
  q.Open();
  std::vector<TCertificateRow> rows = ReadCertificateRows(q);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::vector<TCertificateRow> ReadCertificates(TConnection& AWork) {
  // Returns every certificate in number order, or empty when the table is missing.
  if (!HasCertificates(AWork)) return {};
  TQuery q(AWork, "SELECT * FROM MeterCertificates ORDER BY Key");
  q.Open();
  return ReadCertificateRows(q);
}

}  // namespace MeterTests
