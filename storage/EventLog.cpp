// SPDX-License-Identifier: MIT
// The event log in Work.db.
#include "EventLog.h"

#include "Data1.h"

namespace EventLog {

namespace {

// Ties a kind to the code stored in the Kind column and to the language string that names it.
// Every lookup below walks kKinds.
struct TKindInfo {
  TKind Kind;
  const char* Code;
  int String;
};

// Language strings 300-321, 470 and 476 name the kinds.
const TKindInfo kKinds[] = {
    {TKind::ProgramStarted, "program-started", 300},
    {TKind::UncleanStop, "unclean-stop", 301},
    {TKind::ProgramClosed, "program-closed", 302},
    {TKind::SetupEntered, "setup-entered", 303},
    {TKind::SetupLeft, "setup-left", 304},
    {TKind::PumpAdded, "pump-added", 305},
    {TKind::PumpChanged, "pump-changed", 306},
    {TKind::PumpRemoved, "pump-removed", 307},
    {TKind::PriceChanged, "price-changed", 308},
    {TKind::PortChanged, "port-changed", 309},
    {TKind::PollModeChanged, "poll-mode-changed", 310},
    {TKind::ToleranceChanged, "tolerance-changed", 311},
    {TKind::PasswordChanged, "password-changed", 312},
    {TKind::LanguageChanged, "language-changed", 313},
    {TKind::ShiftClosed, "shift-closed", 314},
    {TKind::LinkLost, "link-lost", 315},
    {TKind::LinkBack, "link-back", 316},
    {TKind::PortLost, "port-lost", 317},
    {TKind::PortReopened, "port-reopened", 318},
    {TKind::OrderStopped, "order-stopped", 319},
    {TKind::OrderClosedRecorded, "order-closed-recorded", 320},
    {TKind::MeterTest, "meter-test", 321},
    {TKind::LineStopped, "line-stopped", 608},
    {TKind::PasswordRefused, "password-refused", 470},
    {TKind::OperatorNamed, "operator-named", 476},
};

// Linear search over kKinds. A kind not in the table gets the first entry.
const TKindInfo& Info(TKind AKind) {
  for (const TKindInfo& k : kKinds)
    if (k.Kind == AKind) return k;
  return kKinds[0];
}

// An empty optional binds as NULL, so unset columns stay NULL rather than 0 or empty text.
TValue OptInt(const std::optional<int32_t>& A) { return A ? TValue::Int(*A) : TValue(); }
TValue OptText(const std::optional<std::string>& A) { return A ? TValue::Text(*A) : TValue(); }

// The WHERE clause of a filter (fixed fragments; every value is bound by Bind).
std::string Where(const TFilter& AFilter, bool ACursor) {
  // "1=1" lets every condition below start with AND, whichever ones are present.
  std::string w = " WHERE 1=1";
  if (!AFilter.Kinds.empty()) {
    w += " AND Kind IN (";
    for (size_t i = 0; i < AFilter.Kinds.size(); ++i)
      w += (i ? ",:Kind" : ":Kind") + std::to_string(i);
    w += ")";
  }
  if (AFilter.TRKNo) w += " AND TRKNo=:TRKNo";
  if (AFilter.DutyID) w += " AND DutyID=:DutyID";
  if (!AFilter.From.empty()) w += " AND EventDate>=:FromDate";
  if (!AFilter.To.empty()) w += " AND EventDate<=:ToDate";
  // Older than the cursor: the range stays on the time index.
  if (ACursor) w += " AND EventDate<=:CurDate AND (EventDate<:CurDate OR Key<:CurKey)";
  return w;
}

// Sets each parameter under the same condition Where used to write its placeholder, so every
// placeholder gets a value and none is left over.
void Bind(TQuery& AQuery, const TFilter& AFilter, const std::optional<TCursor>& ACursor) {
  for (size_t i = 0; i < AFilter.Kinds.size(); ++i)
    AQuery.SetParam("Kind" + std::to_string(i), TValue::Text(AFilter.Kinds[i]));
  if (AFilter.TRKNo) AQuery.SetParam("TRKNo", TValue::Int(*AFilter.TRKNo));
  if (AFilter.DutyID) AQuery.SetParam("DutyID", TValue::Int(*AFilter.DutyID));
  if (!AFilter.From.empty()) AQuery.SetParam("FromDate", TValue::Text(AFilter.From));
  if (!AFilter.To.empty()) {
    // A date alone runs to the end of that day.
    const std::string to = AFilter.To.size() == 10 ? AFilter.To + " 23:59:59" : AFilter.To;
    AQuery.SetParam("ToDate", TValue::Text(to));
  }
  if (ACursor) {
    AQuery.SetParam("CurDate", TValue::Text(ACursor->Date));
    AQuery.SetParam("CurKey", TValue::Int(ACursor->Key));
  }
}

std::vector<TEvent> ReadRows(TQuery& AQuery) {
  std::vector<TEvent> out;
  // Reserves room for the whole result up front, using RecordCount.
  out.reserve(static_cast<size_t>(AQuery.RecordCount()));
  for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
    TEvent e;
    e.Key = AQuery.FieldByName("Key").AsInteger();
    e.Date = AQuery.FieldByName("EventDate").AsString();
    e.Kind = AQuery.FieldByName("Kind").AsString();
    const TValue trk = AQuery.FieldByName("TRKNo");
    if (!trk.IsNull()) e.TRKNo = static_cast<int32_t>(trk.AsInteger());
    const TValue duty = AQuery.FieldByName("DutyID");
    if (!duty.IsNull()) e.DutyID = static_cast<int32_t>(duty.AsInteger());
    const TValue o = AQuery.FieldByName("OldValue");
    if (!o.IsNull()) e.OldValue = o.AsString();
    const TValue n = AQuery.FieldByName("NewValue");
    if (!n.IsNull()) e.NewValue = n.AsString();
    e.Text = AQuery.FieldByName("Info").AsString();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// The table, its time index and the three filter indexes. Every statement is IF NOT EXISTS, so
// running the script again changes nothing.
const char* const CreateTable =
    "Create Table If Not Exists Events(\n"
    "Key integer not null primary key,\n"
    "EventDate TimeStamp not null,\n"
    "Kind text not null,\n"
    "TRKNo integer,\n"
    "DutyID integer,\n"
    "OldValue text,\n"
    "NewValue text,\n"
    "Info text not null);\n"
    "Create Index If Not Exists IX_Events_EventDate ON Events(EventDate);\n"
    // A kind, a pump or a shift with few events is found without walking the whole log.
    "Create Index If Not Exists IX_Events_Kind ON Events(Kind, EventDate);\n"
    "Create Index If Not Exists IX_Events_TRKNo ON Events(TRKNo, EventDate);\n"
    "Create Index If Not Exists IX_Events_DutyID ON Events(DutyID, EventDate);\n";

const std::vector<TKind>& AllKinds() {
  // Built once, on the first call, in kKinds order.
  static const std::vector<TKind> all = [] {
    std::vector<TKind> v;
    for (const TKindInfo& k : kKinds) v.push_back(k.Kind);
    return v;
  }();
  return all;
}

const char* KindCode(TKind AKind) { return Info(AKind).Code; }

int KindString(TKind AKind) { return Info(AKind).String; }

// Returns nullopt for a code no kind has.
std::optional<TKind> KindFromCode(const std::string& ACode) {
  for (const TKindInfo& k : kKinds)
    if (ACode == k.Code) return k.Kind;
  return std::nullopt;
}

// Date stays empty so that Append stamps the current time. DutyID stays unset and Key stays 0,
// because Append assigns the key.
TEvent Make(TKind AKind, std::optional<int32_t> ATRKNo, std::optional<std::string> AOld,
            std::optional<std::string> ANew, std::string AText) {
  TEvent e;
  e.Kind = KindCode(AKind);
  e.TRKNo = ATRKNo;
  e.OldValue = std::move(AOld);
  e.NewValue = std::move(ANew);
  e.Text = std::move(AText);
  return e;
}

bool HasTable(TConnection& AWork) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text("Events"));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

void EnsureTable(TConnection& AWork) { AWork.ExecScript(CreateTable); }

int64_t Append(TConnection& AWork, TEvent AEvent) {
  // A file the station has not opened yet (a tool, a test's bare file) gains the table here.
  if (!HasTable(AWork)) EnsureTable(AWork);
  // An empty date is filled at write time, so an event made earlier is stamped when stored.
  if (AEvent.Date.empty()) AEvent.Date = NowStamp();
  TQuery key(AWork, "SELECT Max(Key) AS NewKey FROM Events");
  key.Open();
  const TValue v = key.FieldByName("NewKey");
  // The first event of an empty table gets key 1, and each later one gets the largest key plus
  // one.
  AEvent.Key = v.IsNull() ? 1 : v.AsInteger() + 1;
  TQuery q(AWork,
           "INSERT INTO Events(Key, EventDate, Kind, TRKNo, DutyID, OldValue, NewValue, Info)"
           " VALUES(:Key, :EventDate, :Kind, :TRKNo, :DutyID, :OldValue, :NewValue, :Info)");
  q.SetParam("Key", TValue::Int(AEvent.Key));
  q.SetParam("EventDate", TValue::Text(AEvent.Date));
  q.SetParam("Kind", TValue::Text(AEvent.Kind));
  q.SetParam("TRKNo", OptInt(AEvent.TRKNo));
  q.SetParam("DutyID", OptInt(AEvent.DutyID));
  q.SetParam("OldValue", OptText(AEvent.OldValue));
  q.SetParam("NewValue", OptText(AEvent.NewValue));
  q.SetParam("Info", TValue::Text(AEvent.Text));
  q.ExecSQL();
  return AEvent.Key;
}

std::vector<TEvent> ReadPage(TConnection& AWork, const TFilter& AFilter, int ALimit,
                             const std::optional<TCursor>& AAfter) {
  // A missing table or a non-positive limit returns empty without any query.
  if (!HasTable(AWork) || ALimit <= 0) return {};
  TQuery q(AWork, "SELECT * FROM Events" + Where(AFilter, AAfter.has_value()) +
                      " ORDER BY EventDate DESC, Key DESC LIMIT :Limit");
  Bind(q, AFilter, AAfter);
  q.SetParam("Limit", TValue::Int(ALimit));
  q.Open();
  return ReadRows(q);
}

std::vector<TEvent> ReadAll(TConnection& AWork, const TFilter& AFilter) {
  if (!HasTable(AWork)) return {};
  // Unlike ReadPage, there is no limit and no cursor, and the order runs oldest first.
  TQuery q(AWork, "SELECT * FROM Events" + Where(AFilter, false) + " ORDER BY EventDate, Key");
  Bind(q, AFilter, std::nullopt);
  q.Open();
  return ReadRows(q);
}

// Finds the newest start or close event by Key. Example: start, close, start gives the last start,
// so true and that start's date. An empty log or a close on top gives false. This must run before
// the current run appends its own start event, or it finds that one.
bool PreviousRunUnclean(TConnection& AWork, std::string* AStartedAt) {
  if (!HasTable(AWork)) return false;
  TQuery q(AWork,
           "SELECT Kind, EventDate FROM Events WHERE Kind IN (:Started, :Closed)"
           " ORDER BY Key DESC LIMIT 1");
  q.SetParam("Started", TValue::Text(KindCode(TKind::ProgramStarted)));
  q.SetParam("Closed", TValue::Text(KindCode(TKind::ProgramClosed)));
  q.Open();
  if (q.Eof() || q.FieldByName("Kind").AsString() != KindCode(TKind::ProgramStarted)) return false;
  if (AStartedAt) *AStartedAt = q.FieldByName("EventDate").AsString();
  return true;
}

std::string Hundredths(int64_t AValue) {
  const int64_t a = AValue < 0 ? -AValue : AValue;
  // The sign is handled apart so the quotient and remainder are of the absolute value. Example:
  // -4550 gives "-45.50" and 5 gives "0.05".
  return (AValue < 0 ? "-" : "") + std::to_string(a / 100) + "." + (a % 100 < 10 ? "0" : "") +
         std::to_string(a % 100);
}

std::string ValueText(const std::optional<std::string>& AValue) {
  // An empty optional gives empty text.
  return AValue ? *AValue : std::string();
}

}  // namespace EventLog
