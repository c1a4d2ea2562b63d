// SPDX-License-Identifier: MIT
// zarnic-admin: sets up a station's databases from a script, through the station's own data
// module. Every command either does all of its write or none of it.
#include <QFile>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AdminCentral.h"
#include "Data1.h"
#include "EventLog.h"
#include "MeterTests.h"
#include "OrderCounters.h"
#include "LangTable.h"
#include "Password.h"
#include "Secret.h"
#include "ShiftDetails.h"
#include "ShiftReportData.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A failure the user can act on: the message goes to stderr, the exit code is kExitFailed.
struct EAdminError {
  std::string Message;
  int Code = kExitFailed;
};

struct TContext {
  std::string Dir = ".";
  std::vector<std::string> Args;  // the command's own arguments
};

// ---- English texts of the dialog's messages ---------------------------------------------

// Texts of the numbers asked for from DIR/Lang/Lang.Eng, read by the station's own language
// rules (an empty text counts as missing); built-in wording otherwise.
std::map<int, std::string> EnglishTexts(const std::string& ADir) {
  std::map<int, std::string> texts = {
      {59, "Both this number and this address are already in use."},
      {60, "This pump number is already in use."},
      {61, "This address is already in use."},
      {79, "The two passwords do not match."}};
  const auto data = ReadLanguageFile(
      QFile::decodeName((fs::path(ADir) / "Lang" / "Lang.Eng").string().c_str()));
  if (!data) return texts;
  TLangTable table;
  table.LoadFromBytes(*data);
  for (auto& [n, text] : texts) {
    const QString s = table.Get(n);
    if (!s.isEmpty() && s != MissingLangString(n)) text = s.toStdString();
  }
  return texts;
}

// ---- Arguments ------------------------------------------------------------------------

int32_t ParseByte(const std::string& AText, const char* AWhat) {
  const bool digits = !AText.empty() && AText.size() <= 3 &&
                      AText.find_first_not_of("0123456789") == std::string::npos;
  const int v = digits ? std::stoi(AText) : 0;
  if (v < 1 || v > 255)
    throw EAdminError{std::string("invalid ") + AWhat + " '" + AText +
                          "': expected an integer from 1 to 255",
                      kExitUsage};
  return v;
}

// ---- Opening the databases -----------------------------------------------------------------

void OpenConfig(TDM& ADM, const TContext& ACtx) {
  // A link (dangling or not) is not "missing": the data module refuses it by name.
  const fs::path cfg = fs::path(ACtx.Dir) / "Config.db";
  if (PathKind(cfg.string()) == TPathKind::Missing)
    throw EAdminError{"no Config.db in " + ACtx.Dir + " (run 'zarnic-admin init' first)"};
  ADM.OpenConfigDatabase(ACtx.Dir, false);
}

std::optional<TTRKRow> FindTRK(TDM& ADM, int32_t ATRKNo) {
  for (const auto& r : ADM.ReadTRKs())
    if (r.TRKNo == ATRKNo) return r;
  return std::nullopt;
}

void CheckClash(TDM& ADM, const TContext& ACtx, int32_t ATRKNo, int32_t AAdress, int32_t ASkipKey) {
  const TTRKClash clash = ADM.CheckTRKClash(ATRKNo, AAdress, ASkipKey);
  if (clash != tcNone) throw EAdminError{EnglishTexts(ACtx.Dir).at(static_cast<int>(clash))};
}

// ---- Commands ---------------------------------------------------------------------------

int CmdInit(TDM& ADM, const TContext& ACtx) {
  ADM.OpenDatabases(ACtx.Dir);
  std::cout << "Config.db and Work.db are ready in " << ACtx.Dir << "\n";
  if (!ADM.ReadPar("PASS"))
    std::cerr << "note: no configuration password is stored (no Install.ini with a "
                 "non-empty InitialPassword=); set one with 'zarnic-admin password'\n";
  return kExitOk;
}

int CmdPort(TDM& ADM, const TContext& ACtx) {
  const std::string& name = ACtx.Args[0];
  if (name.empty()) throw EAdminError{"the port name is empty", kExitUsage};
  OpenConfig(ADM, ACtx);
  if (!ADM.ReadPar("TRKCOM")) throw EAdminError{"Config.db has no TRKCOM parameter"};
  ADM.WritePar("TRKCOM", name);
  std::cout << "Port: " << name << "\n";
  return kExitOk;
}

int CmdAdd(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  const int32_t adr = ParseByte(ACtx.Args[1], "address");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  CheckClash(ADM, ACtx, no, adr, -1);
  ADM.AppendTRK(no, adr);
  tr.Commit();
  std::cout << "Added pump " << no << " at address " << adr << "\n";
  return kExitOk;
}

// A pump's number or address changes only between shifts: the open shift's orders of the
// pump (under its old number, or under the new one) would stay in its sum while its start
// counter is read at the new address. A station that never ran (no Work.db) has none.
void RefuseWithOpenOrders(TDM& ADM, const TContext& ACtx, int32_t ANo, int32_t ANewNo) {
  if (PathKind((fs::path(ACtx.Dir) / "Work.db").string()) == TPathKind::Missing) return;
  ADM.OpenWorkForReading(ACtx.Dir);
  for (const int32_t no : {ANo, ANewNo}) {
    const auto open = OrderCounters::OrdersInOpenDuty(ADM.ZConWork, no);
    if (!open || open->Orders == 0) continue;
    throw EAdminError{"pump " + std::to_string(no) + " has " + std::to_string(open->Orders) +
                      (open->Orders == 1 ? " order" : " orders") + " in the open shift " +
                      std::to_string(open->DutyID) +
                      ": close the shift at the station first, then change the pump's number or"
                      " address"};
  }
}

int CmdEdit(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  const int32_t newNo = ParseByte(ACtx.Args[1], "new number");
  const int32_t newAdr = ParseByte(ACtx.Args[2], "new address");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  const auto row = FindTRK(ADM, no);
  if (!row) throw EAdminError{"no pump with number " + std::to_string(no)};
  CheckClash(ADM, ACtx, newNo, newAdr, row->Key);
  if (newNo != row->TRKNo || newAdr != row->Adress) RefuseWithOpenOrders(ADM, ACtx, no, newNo);
  if (!ADM.UpdateTRK(row->Key, newNo, newAdr)) throw EAdminError{"the pump row vanished"};
  tr.Commit();
  std::cout << "Pump " << no << " is now pump " << newNo << " at address " << newAdr << "\n";
  return kExitOk;
}

int CmdRemove(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  const auto row = FindTRK(ADM, no);
  if (!row) throw EAdminError{"no pump with number " + std::to_string(no)};
  ADM.DeleteTRK(row->TRKNo, row->Adress);
  tr.Commit();
  std::cout << "Removed pump " << no << "\n";
  return kExitOk;
}

int CmdList(TDM& ADM, const TContext& ACtx) {
  OpenConfig(ADM, ACtx);
  for (const auto& r : ADM.ReadTRKs()) std::cout << r.TRKNo << " " << r.Adress << "\n";
  return kExitOk;
}

// Without an argument prints the mode ("standard" or "fast"); with one, stores it. The line
// takes it when it starts.
int CmdPoll(TDM& ADM, const TContext& ACtx) {
  std::optional<TPollMode> mode;
  if (!ACtx.Args.empty()) {
    if (ACtx.Args[0] == "fast")
      mode = TPollMode::Fast;
    else if (ACtx.Args[0] == "standard")
      mode = TPollMode::Standard;
    else
      throw EAdminError{"invalid polling mode '" + ACtx.Args[0] + "': expected fast or standard",
                        kExitUsage};
  }
  OpenConfig(ADM, ACtx);
  if (mode) {
    ADM.WritePollMode(*mode);
    std::cout << "Polling: ";
  }
  std::cout << (ADM.ReadPollMode() == TPollMode::Fast ? "fast" : "standard") << "\n";
  return kExitOk;
}

int CmdPassword(TDM& ADM, const TContext& ACtx) {
  OpenConfig(ADM, ACtx);
  auto first = ReadSecretLine("New password: ");
  auto second = first ? ReadSecretLine("Repeat password: ") : std::nullopt;
  auto wipe = [](std::optional<std::string>& s) {
    if (s && !s->empty()) sodium_memzero(s->data(), s->size());
  };
  if (!first || !second) {
    wipe(first);
    throw EAdminError{"the new password is expected twice, one line each, on standard input"};
  }
  const bool same = *first == *second;
  std::string hash;
  if (same) hash = HashPassword(*first);
  wipe(first);
  wipe(second);
  if (!same) throw EAdminError{EnglishTexts(ACtx.Dir).at(79)};
  ADM.WritePassword(hash);
  std::cout << "Password stored\n";
  return kExitOk;
}

// ---- Exports ----------------------------------------------------------------------------

// How an export is written. The default is for scripts (RFC 4180, a decimal point, the
// column names as headers); --decimal-comma is for spreadsheets in locales that write
// 123,45 (fields separated by ";"), --lang NAME puts the column titles of that language
// file in the header row.
struct TCsvFormat {
  char Separator = ',';
  char Decimal = '.';
  // Language string N of the chosen language (nullopt where the file has none); null for
  // the column names.
  std::function<std::optional<std::string>(int)> Title;
};

// The titles of the language file NAME in DIR/Lang (Eng, Rus), or of the file at a path.
std::function<std::optional<std::string>(int)> LanguageTitles(const std::string& ADir,
                                                               const std::string& AName) {
  const fs::path file = AName.find('/') != std::string::npos
                            ? fs::path(AName)
                            : fs::path(ADir) / "Lang" / ("Lang." + AName);
  // Regular files only, opened without blocking (a named pipe never stalls the export).
  const std::optional<QByteArray> bytes =
      AName.empty() ? std::nullopt : ReadLanguageFile(QString::fromStdString(file.string()));
  if (!bytes) throw EAdminError{"no language file " + file.string(), kExitUsage};
  auto table = std::make_shared<TLangTable>();
  table->LoadFromBytes(*bytes);
  return [table](int N) -> std::optional<std::string> {
    const QString t = table->Get(N);
    if (t.isEmpty() || t == MissingLangString(N)) return std::nullopt;
    return t.toStdString();
  };
}

// CSV as RFC 4180 has it: CRLF line ends; a field with the separator, a quote, CR or LF is
// quoted and its quotes doubled.
std::string CsvField(const std::string& AText, char ASeparator) {
  const char special[] = {ASeparator, '"', '\r', '\n', 0};
  if (AText.find_first_of(special) == std::string::npos) return AText;
  std::string out = "\"";
  for (char c : AText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void CsvRow(std::ostream& AOut, const std::vector<std::string>& AFields, char ASeparator) {
  for (size_t i = 0; i < AFields.size(); ++i) {
    if (i) AOut << ASeparator;
    AOut << CsvField(AFields[i], ASeparator);
  }
  AOut << "\r\n";
}

// Hundredths as units with two decimals: 12345 -> "123.45", -250 -> "-2.50"; NULL -> "".
std::string Units(const TValue& AValue) {
  if (AValue.IsNull()) return "";
  if (AValue.IsText()) {
    // A value that is no number (never written by the station) is passed on as it stands.
    const std::string t = AValue.AsString();
    if (t.empty() || t.find_first_not_of("-0123456789") != std::string::npos) return t;
  }
  const int64_t v = AValue.AsInteger();
  const uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", v < 0 ? "-" : "",
                static_cast<unsigned long long>(a / 100), static_cast<unsigned long long>(a % 100));
  return buf;
}

// A counter or difference of a report row: NULL when it is not known (a counter not read);
// WriteCsv says so in words.
std::string KnownUnits(const TValue& AValue) { return Units(AValue); }

// Millilitres as litres with three decimals (the measure is read to the millilitre).
std::string Litres3(const TValue& AValue) {
  if (AValue.IsNull()) return "";
  const int64_t v = AValue.AsInteger();
  const uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%llu.%03llu", v < 0 ? "-" : "",
                static_cast<unsigned long long>(a / 1000), static_cast<unsigned long long>(a % 1000));
  return buf;
}

// "yyyy-mm-dd hh:mm:ss" as ISO 8601 "yyyy-mm-ddThh:mm:ss"; anything else unchanged.
std::string IsoStamp(const TValue& AValue) {
  std::string t = AValue.AsString();
  if (t.size() == 19 && t[10] == ' ') t[10] = 'T';
  return t;
}

std::string Plain(const TValue& AValue) { return AValue.AsString(); }

// A text that may hold a number with two decimals (an event's old and new value: a price,
// a tolerance); only such a number takes the decimal comma.
std::string DecimalText(const TValue& AValue) { return AValue.AsString(); }
bool IsDecimalNumber(const std::string& AText) {
  const size_t start = !AText.empty() && AText[0] == '-' ? 1 : 0;
  const size_t dot = AText.find('.');
  return dot != std::string::npos && dot > start && dot + 3 == AText.size() &&
         AText.find_first_not_of("0123456789", start) == dot &&
         AText.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

// Marks, as the queries give them: "stop:<last read or empty>", "start", "stopped", "test",
// joined by "|". WriteCsv puts them in words (the chosen language's, or English).
std::string Marks(const TValue& AValue) { return AValue.AsString(); }

std::string MarkWords(const std::string& ATokens, const TCsvFormat& AFormat) {
  auto word = [&](int AId, const char* AEnglish) {
    const std::optional<std::string> t = AFormat.Title ? AFormat.Title(AId) : std::nullopt;
    return t ? *t : std::string(AEnglish);
  };
  // Fills the lowest %n left (%1, then %2, ...), as QString::arg does.
  auto arg = [](std::string AText, const std::string& AValue) {
    for (char n = '1'; n <= '9'; ++n) {
      const auto at = AText.find(std::string("%") + n);
      if (at == std::string::npos) continue;
      AText.replace(at, 2, AValue);
      break;
    }
    return AText;
  };
  std::string out;
  size_t from = 0;
  while (from < ATokens.size()) {
    size_t to = ATokens.find('|', from);
    if (to == std::string::npos) to = ATokens.size();
    const std::string t = ATokens.substr(from, to - from);
    std::string w;
    if (t.rfind("stop:", 0) == 0) {
      std::string when = t.substr(5);
      if (when.size() == 19 && when[10] == ' ') when[10] = 'T';
      w = when.empty() ? word(264, "counter not read: never read")
                       : arg(word(263, "counter not read: last read %1"), when);
    } else if (t.rfind("typed:", 0) == 0) {
      // typed:<hundredths>:<who>:<when>; the name is the rest between the first and last ':'
      const std::string rest = t.substr(6);
      const size_t a = rest.find(':');
      const size_t b = rest.size() >= 20 ? rest.size() - 20 : std::string::npos;
      if (a != std::string::npos && b != std::string::npos && b >= a && rest[b] == ':') {
        std::string when = rest.substr(b + 1);
        if (when.size() == 19 && when[10] == ' ') when[10] = 'T';
        std::string value = Units(TValue::Int(std::stoll(rest.substr(0, a))));
        if (AFormat.Decimal != '.') value[value.rfind('.')] = AFormat.Decimal;
        std::string text = word(554, "counter typed from the pump's totalizer: %1, by %2, %3");
        w = arg(arg(arg(text, value), rest.substr(a + 1, b - a - 1)), when);
      }
    } else if (t == "start") {
      w = word(265, "start counter not read");
    } else if (t == "stopped") {
      w = word(261, "stopped");
    } else if (t == "test") {
      w = word(262, "test delivery");
    }
    if (!w.empty()) out += (out.empty() ? "" : "; ") + w;
    from = to + 1;
  }
  return out;
}

int32_t ParseDuty(const std::string& AText) {
  const bool digits = !AText.empty() && AText.size() <= 10 &&
                      AText.find_first_not_of("0123456789") == std::string::npos;
  const long long v = digits ? std::stoll(AText) : 0;
  if (v < 1 || v > 2147483647)
    throw EAdminError{"invalid shift '" + AText + "': expected a shift number from 1", kExitUsage};
  return static_cast<int32_t>(v);
}

// The options of an export, in any order.
struct TExportArgs {
  std::optional<int32_t> Duty;
  bool List = false;  // reports only: the closed duties instead of a report
  TCsvFormat Format;
};

TExportArgs ParseExportArgs(const TContext& ACtx, bool AWithList) {
  TExportArgs a;
  const auto& args = ACtx.Args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& o = args[i];
    // --shift, as the station's window says; --duty, as the tables say, stays.
    if ((o == "--shift" || o == "--duty") && !a.Duty) {
      if (i + 1 >= args.size()) throw EAdminError{o + " needs a shift number", kExitUsage};
      a.Duty = ParseDuty(args[++i]);
    } else if (o == "--decimal-comma") {
      a.Format.Separator = ';';
      a.Format.Decimal = ',';
    } else if (o == "--lang") {
      if (i + 1 >= args.size()) throw EAdminError{"--lang needs a language", kExitUsage};
      a.Format.Title = LanguageTitles(ACtx.Dir, args[++i]);
    } else if (o == "--list" && AWithList) {
      a.List = true;
    } else {
      throw EAdminError{"unexpected argument '" + o + "'", kExitUsage};
    }
  }
  if (a.List && a.Duty) throw EAdminError{"--list lists every closed shift: no --shift", kExitUsage};
  return a;
}

// The duties an export covers: --duty N, or the current duty (the highest number) and the
// last closed one (the highest with a stop date). Missing ones are NULL and match nothing.
struct TDutyChoice {
  TValue First, Second;
};

TDutyChoice ChooseDuties(TDM& ADM, const TExportArgs& AArgs) {
  if (AArgs.Duty) {
    const int32_t duty = *AArgs.Duty;
    TQuery q(ADM.ZConWork, "SELECT Count(*) AS N FROM Dutys WHERE DutyID=:DutyID");
    q.SetParam("DutyID", TValue::Int(duty));
    q.Open();
    if (q.FieldByName("N").AsInteger() == 0)
      throw EAdminError{"no shift " + std::to_string(duty) + " in Work.db"};
    return {TValue::Int(duty), TValue()};
  }
  TQuery q(ADM.ZConWork,
           "SELECT (SELECT Max(DutyID) FROM Dutys) AS Cur,"
           " (SELECT Max(DutyID) FROM Dutys WHERE StopDate IS NOT NULL) AS Closed");
  q.Open();
  return {q.FieldByName("Cur"), q.FieldByName("Closed")};
}

// Exports only read: a station writing at the same time never waits for them.
void OpenWork(TDM& ADM, const TContext& ACtx) {
  if (PathKind((fs::path(ACtx.Dir) / "Work.db").string()) == TPathKind::Missing)
    throw EAdminError{"no Work.db in " + ACtx.Dir + " (the station creates it at its first start)"};
  ADM.OpenWorkForReading(ACtx.Dir);
}

struct TCsvColumn {
  const char* Name;  // result column, and the header for scripts
  std::string (*Format)(const TValue&);
  int Title;         // language string of the header in words
  // With --lang: the language string that says a stored value in words (0: as stored).
  int (*ValueTitle)(const std::string&) = nullptr;
};

// The words of the meter tests' stored flow kinds and results.
int FlowKindTitle(const std::string& AValue) {
  return AValue == MeterTests::FlowNormal ? 145 : AValue == MeterTests::FlowSlow ? 146 : 0;
}
int ResultTitle(const std::string& AValue) {
  return AValue == MeterTests::ResultPass      ? 174
         : AValue == MeterTests::ResultFail    ? 175
         : AValue == MeterTests::ResultAborted ? 176
                                               : 0;
}

// Runs the query and writes the CSV; ADuties fills :Duty1 and :Duty2 when given.
// The header, then one row per call of ANext while it returns true; AField gives a column's
// value in the row it moved to.
int WriteCsvRows(const TCsvFormat& AFormat, const std::vector<TCsvColumn>& AColumns,
                 const std::function<bool()>& ANext,
                 const std::function<TValue(const char*)>& AField) {
  // In words (--lang): a byte-order mark first, so that a spreadsheet reads the UTF-8 text
  // as UTF-8.
  if (AFormat.Title) std::cout << "\xEF\xBB\xBF";
  std::vector<std::string> row;
  for (const auto& c : AColumns) {
    const std::optional<std::string> title = AFormat.Title ? AFormat.Title(c.Title) : std::nullopt;
    row.push_back(title ? *title : c.Name);
  }
  CsvRow(std::cout, row, AFormat.Separator);
  while (ANext()) {
    row.clear();
    for (const auto& c : AColumns) {
      const TValue value = AField(c.Name);
      std::string v = c.Format(value);
      if (c.Format == Marks) v = MarkWords(v, AFormat);
      if (c.Format == KnownUnits && value.IsNull()) {
        const std::optional<std::string> t = AFormat.Title ? AFormat.Title(548) : std::nullopt;
        row.push_back(t ? *t : std::string("not known"));
        continue;
      }
      if ((c.Format == Units || c.Format == KnownUnits || c.Format == Litres3 ||
           (c.Format == DecimalText && IsDecimalNumber(v))) &&
          AFormat.Decimal != '.') {
        const auto dot = v.rfind('.');
        if (dot != std::string::npos) v[dot] = AFormat.Decimal;
      }
      if (AFormat.Title && c.ValueTitle) {
        if (const int n = c.ValueTitle(v))
          if (const std::optional<std::string> words = AFormat.Title(n)) v = *words;
      }
      row.push_back(std::move(v));
    }
    CsvRow(std::cout, row, AFormat.Separator);
  }
  std::cout.flush();
  if (!std::cout) throw EAdminError{"cannot write the export"};
  return kExitOk;
}

int WriteCsv(TDM& ADM, const TCsvFormat& AFormat, const char* ASQL,
             const std::vector<TCsvColumn>& AColumns, const TDutyChoice* ADuties,
             const std::vector<std::pair<const char*, TValue>>& AParams = {}) {
  TQuery q(ADM.ZConWork, ASQL);
  if (ADuties) {
    q.SetParam("Duty1", ADuties->First);
    q.SetParam("Duty2", ADuties->Second);
  }
  for (const auto& [name, value] : AParams) q.SetParam(name, value);
  q.Open();
  bool first = true;
  return WriteCsvRows(
      AFormat, AColumns,
      [&] {
        if (first)
          q.First();
        else
          q.Next();
        first = false;
        return !q.Eof();
      },
      [&](const char* AName) { return q.FieldByName(AName); });
}

int CmdOrders(TDM& ADM, const TContext& ACtx) {
  const TExportArgs args = ParseExportArgs(ACtx, false);
  OpenWork(ADM, ACtx);
  const TDutyChoice duties = ChooseDuties(ADM, args);
  // The marks come from tables an older file may lack (read only: nothing is added).
  const bool stopped = ShiftDetails::HasTable(ADM.ZConWork, "StoppedOrders");
  const bool tests = MeterTests::HasTable(ADM.ZConWork);
  const std::string sql =
      std::string("SELECT Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate,"
                  " LitrOut, CashOut, ") +
      (stopped ? "CASE WHEN EXISTS (SELECT 1 FROM StoppedOrders s WHERE s.OrderKey = Orders.Key)"
                 " THEN 'stopped|' ELSE '' END"
               : "''") +
      " || " +
      (tests ? "CASE WHEN EXISTS (SELECT 1 FROM MeterTests m WHERE m.OrderKey = Orders.Key)"
               " THEN 'test' ELSE '' END"
             : "''") +
      " AS Mark FROM Orders WHERE DutyID IN (:Duty1, :Duty2) ORDER BY DutyID, Key";
  return WriteCsv(ADM, args.Format, sql.c_str(),
                  {{"Key", Plain, 21},
                   {"DutyID", Plain, 22},
                   {"TRKNo", Plain, 23},
                   {"Price", Units, 24},
                   {"LitrIn", Units, 25},
                   {"CashIn", Units, 26},
                   {"StartDate", IsoStamp, 27},
                   {"StopDate", IsoStamp, 28},
                   {"LitrOut", Units, 29},
                   {"CashOut", Units, 30},
                   {"Mark", Marks, 260}},
                  &duties);
}

// The closed duties, oldest first, with the number of pumps in each one's counter report.
int ListClosedDuties(TDM& ADM, const TContext& ACtx, const TExportArgs& AArgs) {
  OpenWork(ADM, ACtx);
  return WriteCsv(ADM, AArgs.Format,
                  "SELECT d.DutyID AS DutyID, d.StartDate AS DutyStart, d.StopDate AS DutyStop,"
                  " (SELECT Count(*) FROM Reports r WHERE r.DutyID = d.DutyID) AS Pumps"
                  " FROM Dutys d WHERE d.StopDate IS NOT NULL ORDER BY d.DutyID",
                  {{"DutyID", Plain, 22},
                   {"DutyStart", IsoStamp, 27},
                   {"DutyStop", IsoStamp, 28},
                   {"Pumps", Plain, 199}},
                  nullptr);
}

int CmdReports(TDM& ADM, const TContext& ACtx) {
  const TExportArgs args = ParseExportArgs(ACtx, true);
  if (args.List) return ListClosedDuties(ADM, ACtx, args);
  OpenWork(ADM, ACtx);
  const TDutyChoice duties = ChooseDuties(ADM, args);
  // The rows, their marks and each pump's orders and money as the station's history and
  // paper show them (ShiftReportData). A counter not read, and a difference it takes part
  // in, is no number: NULL, said in words.
  std::vector<int32_t> list;
  for (const TValue& v : {duties.First, duties.Second})
    if (!v.IsNull() && std::find(list.begin(), list.end(), v.AsInteger()) == list.end())
      list.push_back(static_cast<int32_t>(v.AsInteger()));
  std::sort(list.begin(), list.end());
  std::vector<std::map<std::string, TValue>> rows;
  for (int32_t duty : list) {
    const std::optional<ShiftReportData::TShiftData> d = ShiftReportData::Read(ADM.ZConWork, duty);
    if (!d) continue;
    for (const TReportRow& r : d->Rows) {
      const ShiftDetails::TPumpMoney* money = ShiftReportData::MoneyOf(*d, r.TRKNo);
      std::string mark;
      for (const ShiftDetails::TCounterMark& m : d->Marks) {
        if (m.TRKNo != r.TRKNo) continue;
        if (m.StopUnread) mark += "stop:" + m.LastRead + "|";
        if (m.StopUnread && m.StopTyped)
          mark += "typed:" + std::to_string(*m.StopTyped) + ":" + m.TypedBy + ":" + m.TypedAt + "|";
        if (m.StartUnread) mark += "start";
      }
      auto known = [](bool AKnown, int64_t AValue) { return AKnown ? TValue::Int(AValue) : TValue(); };
      rows.push_back({{"Key", TValue::Int(r.Key)},
                      {"DutyID", TValue::Int(duty)},
                      {"DutyStart", TValue::Text(d->Duty.StartDate)},
                      {"DutyStop", d->Duty.StopDate ? TValue::Text(*d->Duty.StopDate) : TValue()},
                      {"TRKNo", TValue::Int(r.TRKNo)},
                      {"TRKStartSum", known(r.StartKnown, r.StartSum)},
                      {"TRKStopSum", known(r.StopKnown, r.StopSum)},
                      {"TRKItog", known(r.DifferencesKnown(), r.TRKItog)},
                      {"OrderItog", TValue::Int(r.OrderItog)},
                      {"DifItog", known(r.DifferencesKnown(), r.DifItog)},
                      {"OrderCount", TValue::Int(money ? money->Orders : 0)},
                      {"Money", TValue::Int(money ? money->Money : 0)},
                      {"CounterMark", TValue::Text(mark)}});
    }
  }
  size_t next = 0;
  return WriteCsvRows(args.Format,
                      {{"Key", Plain, 21},
                       {"DutyID", Plain, 22},
                       {"DutyStart", IsoStamp, 27},
                       {"DutyStop", IsoStamp, 28},
                       {"TRKNo", Plain, 23},
                       {"TRKStartSum", KnownUnits, 5},
                       {"TRKStopSum", KnownUnits, 6},
                       {"TRKItog", KnownUnits, 7},
                       {"OrderItog", Units, 8},
                       {"DifItog", KnownUnits, 9},
                       {"OrderCount", Plain, 253},
                       {"Money", Units, 255},
                       {"CounterMark", Marks, 260}},
                      [&] { return ++next <= rows.size(); },
                      [&](const char* AName) { return rows[next - 1].at(AName); });
}

// Pump figures of a duty (--duty N, or --shift N, the same): fuellings, average and peak
// flow (l/min), median time from Start to the first volume (s), orders stopped by the
// operator, link drops and time without link (s). Without the option: the current duty
// and the last closed one.
int CmdPumps(TDM& ADM, const TContext& ACtx) {
  TContext rest = ACtx;
  for (std::string& a : rest.Args)
    if (a == "--shift") a = "--duty";
  const TExportArgs args = ParseExportArgs(rest, false);
  OpenWork(ADM, ACtx);
  const TDutyChoice duties = ChooseDuties(ADM, args);
  const TCsvFormat& f = args.Format;
  auto title = [&](int AId, const char* AName) {
    const std::optional<std::string> t = f.Title ? f.Title(AId) : std::nullopt;
    return t ? *t : std::string(AName);
  };
  auto units = [&](std::optional<int64_t> AValue) {
    if (!AValue) return std::string();
    std::string v = Units(TValue::Int(*AValue));
    if (f.Decimal != '.') v[v.rfind('.')] = f.Decimal;
    return v;
  };
  CsvRow(std::cout,
         {title(22, "DutyID"), title(23, "TRKNo"), title(283, "Fuellings"), title(284, "FlowAvg"),
          title(285, "FlowPeak"), title(286, "StartMedian"), title(287, "Stopped"),
          title(288, "LinkDrops"), title(289, "NoLinkSeconds")},
         f.Separator);
  std::vector<int32_t> list;
  if (!duties.Second.IsNull() && duties.Second.AsInteger() != duties.First.AsInteger())
    list.push_back(static_cast<int32_t>(duties.Second.AsInteger()));
  if (!duties.First.IsNull()) list.push_back(static_cast<int32_t>(duties.First.AsInteger()));
  std::sort(list.begin(), list.end());
  for (int32_t duty : list)
    for (const ShiftDetails::TPumpFiguresRow& r : ShiftDetails::ReadPumpFigures(ADM.ZConWork, duty))
      CsvRow(std::cout,
             {std::to_string(duty), std::to_string(r.TRKNo), std::to_string(r.Fuellings),
              units(r.FlowAvg), units(r.FlowPeak),
              units(r.StartMedianMs ? std::optional<int64_t>((*r.StartMedianMs + 5) / 10) : std::nullopt),
              std::to_string(r.Stopped), std::to_string(r.Drops), std::to_string(r.NoLinkMs / 1000)},
             f.Separator);
  std::cout.flush();
  if (!std::cout) throw EAdminError{"cannot write the export"};
  return kExitOk;
}

// Meter tests, oldest first; --pump N keeps one pump's. A Work.db from before meter tests
// has none (only the header is written; the file is not changed).
int CmdTests(TDM& ADM, const TContext& ACtx) {
  TContext rest = ACtx;
  TValue pump;
  for (size_t i = 0; i < rest.Args.size(); ++i) {
    if (rest.Args[i] != "--pump" || !pump.IsNull()) continue;
    if (i + 1 >= rest.Args.size()) throw EAdminError{"--pump needs a pump number", kExitUsage};
    pump = TValue::Int(ParseByte(rest.Args[i + 1], "pump number"));
    rest.Args.erase(rest.Args.begin() + static_cast<std::ptrdiff_t>(i),
                    rest.Args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  const TExportArgs args = ParseExportArgs(rest, false);
  if (args.Duty) throw EAdminError{"unexpected argument '--shift'", kExitUsage};
  OpenWork(ADM, ACtx);
  const std::vector<TCsvColumn> columns = {
      {"Key", Plain, 21},         {"OrderKey", Plain, 163},  {"DutyID", Plain, 22},
      {"TRKNo", Plain, 23},       {"StartDate", IsoStamp, 166}, {"StopDate", IsoStamp, 28},
      {"Nominal", Units, 167},    {"Meter", Units, 168},     {"Measured", Litres3, 169},
      {"Error", Units, 170},      {"Flow", Units, 171},      {"FlowKind", Plain, 172, FlowKindTitle},
      {"Tolerance", Units, 165},  {"Result", Plain, 173, ResultTitle}};
  // An older file has no such table: the same columns, no rows.
  const char* sql = MeterTests::HasTable(ADM.ZConWork)
                        ? "SELECT Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal,"
                          " Meter, Measured, Error, Flow, FlowKind, Tolerance, Result"
                          " FROM MeterTests WHERE :TRKNo IS NULL OR TRKNo=:TRKNo"
                          " ORDER BY StartDate, Key"
                        : "SELECT NULL AS Key, NULL AS OrderKey, NULL AS DutyID, NULL AS TRKNo,"
                          " NULL AS StartDate, NULL AS StopDate, NULL AS Nominal, NULL AS Meter,"
                          " NULL AS Measured, NULL AS Error, NULL AS Flow, NULL AS FlowKind,"
                          " NULL AS Tolerance, NULL AS Result WHERE :TRKNo = 0";
  return WriteCsv(ADM, args.Format, sql, columns, nullptr, {{"TRKNo", pump}});
}

// "yyyy-mm-dd" and nothing else.
std::string ParseDate(const std::string& AText, const char* AOption) {
  bool ok = AText.size() == 10 && AText[4] == '-' && AText[7] == '-';
  for (size_t i = 0; ok && i < AText.size(); ++i)
    if (i != 4 && i != 7) ok = AText[i] >= '0' && AText[i] <= '9';
  if (ok) {
    const int m = std::stoi(AText.substr(5, 2)), d = std::stoi(AText.substr(8, 2));
    ok = m >= 1 && m <= 12 && d >= 1 && d <= 31;
  }
  if (!ok)
    throw EAdminError{std::string("invalid date '") + AText + "' for " + AOption +
                          ": expected yyyy-mm-dd",
                      kExitUsage};
  return AText;
}

// The event log, oldest first; --from and --to are dates (both days included), --kind one
// kind. A Work.db from before the log has none (the header only; the file is not changed).
int CmdEvents(TDM& ADM, const TContext& ACtx) {
  TContext rest = ACtx;
  TValue kind, from, to;
  rest.Args.clear();
  for (size_t i = 0; i < ACtx.Args.size(); ++i) {
    const std::string& o = ACtx.Args[i];
    TValue* target = o == "--from" ? &from : o == "--to" ? &to : o == "--kind" ? &kind : nullptr;
    if (!target || !target->IsNull()) {
      rest.Args.push_back(o);
      continue;
    }
    if (i + 1 >= ACtx.Args.size()) throw EAdminError{o + " needs a value", kExitUsage};
    const std::string v = ACtx.Args[++i];
    if (target == &kind) {
      if (!EventLog::KindFromCode(v)) {
        std::string all;
        for (EventLog::TKind k : EventLog::AllKinds()) all += std::string(" ") + EventLog::KindCode(k);
        throw EAdminError{"unknown kind '" + v + "'; kinds:" + all, kExitUsage};
      }
      kind = TValue::Text(v);
    } else {
      *target = TValue::Text(target == &to ? ParseDate(v, "--to") + " 23:59:59"
                                           : ParseDate(v, "--from"));
    }
  }
  const TExportArgs args = ParseExportArgs(rest, false);
  if (args.Duty) throw EAdminError{"unexpected argument '--duty'", kExitUsage};
  OpenWork(ADM, ACtx);
  const std::vector<TCsvColumn> columns = {
      {"Key", Plain, 21},           {"EventDate", IsoStamp, 332}, {"Kind", Plain, 323},
      {"TRKNo", Plain, 324},        {"DutyID", Plain, 325},       {"OldValue", DecimalText, 333},
      {"NewValue", DecimalText, 334}, {"Info", Plain, 335}};
  const char* sql = EventLog::HasTable(ADM.ZConWork)
                        ? "SELECT Key, EventDate, Kind, TRKNo, DutyID, OldValue, NewValue, Info"
                          " FROM Events WHERE (:Kind IS NULL OR Kind=:Kind)"
                          " AND (:FromDate IS NULL OR EventDate>=:FromDate)"
                          " AND (:ToDate IS NULL OR EventDate<=:ToDate)"
                          " ORDER BY EventDate, Key"
                        : "SELECT NULL AS Key, NULL AS EventDate, NULL AS Kind, NULL AS TRKNo,"
                          " NULL AS DutyID, NULL AS OldValue, NULL AS NewValue, NULL AS Info"
                          " WHERE :Kind = 0 AND :FromDate = 0 AND :ToDate = 0";
  return WriteCsv(ADM, args.Format, sql, columns, nullptr,
                  {{"Kind", kind}, {"FromDate", from}, {"ToDate", to}});
}

struct TCommand {
  const char* Name;
  const char* Args;  // for the usage text
  size_t MinArgs, MaxArgs;
  std::function<int(TDM&, const TContext&)> Run;
};

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"init", "", 0, 0, CmdInit},
      {"port", "NAME", 1, 1, CmdPort},
      {"add", "NUMBER ADDRESS", 2, 2, CmdAdd},
      {"edit", "NUMBER NEWNUMBER NEWADDRESS", 3, 3, CmdEdit},
      {"remove", "NUMBER", 1, 1, CmdRemove},
      {"list", "", 0, 0, CmdList},
      {"password", "", 0, 0, CmdPassword},
      {"poll", "[fast|standard]", 0, 1, CmdPoll},
      {"orders", "[--shift N] [--decimal-comma] [--lang NAME]", 0, 5, CmdOrders},
      {"reports", "[--shift N | --list] [--decimal-comma] [--lang NAME]", 0, 5, CmdReports},
      {"tests", "[--pump N] [--decimal-comma] [--lang NAME]", 0, 5, CmdTests},
      {"events", "[--from DATE] [--to DATE] [--kind K] [--decimal-comma] [--lang NAME]", 0, 9,
       CmdEvents},
      // Head office (AdminCentral.cpp): these parse their own arguments and use exit code 1
      // for usage.
      {"station-id", "[NAME]", 0, 16,
       [](TDM& ADM, const TContext& ACtx) { return AdminStationId(ADM, ACtx.Dir, ACtx.Args); }},
      {"central",
       "init --db CONNINFO [--create-role ROLE [--station NAME]] | set [--insecure] CONNINFO |\n"
       "          set-aside --db CONNINFO --station NAME |\n"
       "          alarms --db CONNINFO | alarm-settings --db CONNINFO [NAME VALUE] |\n"
       "          user add|remove|stations|list [NAME] [--station S]... --db CONNINFO",
       0, 16,
       [](TDM& ADM, const TContext& ACtx) { return AdminCentral(ADM, ACtx.Dir, ACtx.Args); }},
      {"sync", "[--db CONNINFO]", 0, 16,
       [](TDM&, const TContext& ACtx) { return AdminSync(ACtx.Dir, ACtx.Args); }},
      {"pumps", "[--duty N | --shift N] [--decimal-comma] [--lang NAME]", 0, 5, CmdPumps},
  };
  return commands;
}

void Usage(std::ostream& AOut) {
  AOut << "usage: zarnic-admin [--dir DIR] COMMAND\ncommands:\n";
  for (const auto& c : Commands()) {
    AOut << "  " << c.Name;
    if (*c.Args) AOut << " " << c.Args;
    AOut << "\n";
  }
  AOut << "Numbers and addresses are 1..255. 'password' reads the new password twice from "
          "standard input.\n"
          "'poll' prints the polling mode; 'poll fast' or 'poll standard' sets it (the station\n"
          "takes it when its line starts: at start-up and on leaving configuration mode).\n"
          "'orders' and 'reports' write CSV (RFC 4180, CRLF line ends, a header row) to standard\n"
          "output: volumes, money and prices in units with two decimals, times as\n"
          "yyyy-mm-ddThh:mm:ss, empty fields for values not recorded yet. With --shift N (or\n"
          "--duty N) they cover shift N; without it, the current shift and the last closed one:\n"
          "'orders' lists the orders of both, 'reports' the counter report of the last closed\n"
          "shift (a shift's report is written when it is closed, so the current one has none\n"
          "yet). The column names keep the tables' words (DutyID).\n"
          "'reports --list' lists the closed shifts (number, start, close, pumps reported).\n"
          "'tests' writes the meter tests the same way (all pumps, or pump N with --pump N):\n"
          "measured volumes in litres with three decimals, errors, tolerances and flows with\n"
          "two (percent, l/min); result pass, fail or aborted.\n"
          "'events' writes the event log the same way, oldest first: --from and --to take dates\n"
          "(yyyy-mm-dd, both days included), --kind one kind (program-started, price-changed,\n"
          "link-lost, ...; an unknown kind lists them all).\n"
          "'pumps' writes each pump's figures per duty (--duty N or --shift N): fuellings,\n"
          "average and peak flow (l/min), median time to start (s), orders stopped, link drops\n"
          "and seconds without link.\n"
          "--decimal-comma: for spreadsheets in locales with a decimal comma: fields separated\n"
          "by ';', 123,45 instead of 123.45. --lang NAME: the header row, the flow kinds and the\n"
          "results in the words of the language file DIR/Lang/Lang.NAME (Eng, Rus) instead of\n"
          "the stored names, the file starting with a UTF-8 byte-order mark.\n"
          "Head office: 'station-id NAME' names the station; 'central init' creates or upgrades\n"
          "the central PostgreSQL schema (and prints or creates a station role); 'central set'\n"
          "stores the connection string in DIR/central.conf (owner-only); 'sync' sends the\n"
          "closed shifts the central database lacks. CONNINFO is libpq's (never a password:\n"
          "use ~/.pgpass). sync exits 0 done, 1 usage or not set up, 2 a conflict (that shift\n"
          "parked at the office, later ones sent), 3 the server could not be reached or refused,\n"
          "4 behind (Work.db restored from an older copy; 'central set-aside' settles it).\n"
          "Office: 'central alarms' prints the current alarms as CSV (exit 1 when there are\n"
          "any); 'central alarm-settings' lists the alarm thresholds, with NAME VALUE sets one;\n"
          "'central user add NAME' adds a user of zarnic-office (the password twice on standard\n"
          "input; each --station limits the user to that station), 'remove' removes one,\n"
          "'stations' sets a user's stations (none given: all), 'list' lists them. Run these\n"
          "as the database's owner.\n";
}

}  // namespace

int main(int argc, char** argv) {
  TContext ctx;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      Usage(std::cout);
      return kExitOk;
    }
    if (args[i] == "--dir") {
      if (i + 1 >= args.size()) {
        std::cerr << "zarnic-admin: --dir needs a directory\n";
        return kExitUsage;
      }
      ctx.Dir = args[++i];
    } else if (args[i].rfind("--dir=", 0) == 0) {
      ctx.Dir = args[i].substr(6);
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    Usage(std::cerr);
    return kExitUsage;
  }
  const std::string name = args[i];
  ctx.Args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  const TCommand* cmd = nullptr;
  for (const auto& c : Commands())
    if (name == c.Name) cmd = &c;
  if (!cmd) {
    std::cerr << "zarnic-admin: unknown command '" << name << "'\n";
    Usage(std::cerr);
    return kExitUsage;
  }
  if (ctx.Args.size() < cmd->MinArgs || ctx.Args.size() > cmd->MaxArgs) {
    std::cerr << "zarnic-admin: usage: zarnic-admin [--dir DIR] " << cmd->Name
              << (*cmd->Args ? " " : "") << cmd->Args << "\n";
    return kExitUsage;
  }
  std::error_code ec;
  if (!fs::is_directory(ctx.Dir, ec)) {
    std::cerr << "zarnic-admin: " << ctx.Dir << " is not a directory\n";
    return kExitFailed;
  }
  // Commands that write take the station's lock (waiting a little for another writer): never
  // while a station runs in the folder, and no station starts in the middle of them.
  // Exports and other reads do not need it.
  const std::string cmdName = cmd->Name;
  const bool writes = cmdName == "init" || cmdName == "port" || cmdName == "add" ||
                      cmdName == "edit" || cmdName == "remove" || cmdName == "password" ||
                      ((cmdName == "poll" || cmdName == "station-id") && !ctx.Args.empty());
  std::unique_ptr<TDirLock> stationLock;
  if (writes) {
    try {
      stationLock = TakeStationLock(ctx.Dir, std::chrono::milliseconds(3000));
    } catch (const EStationBusy& e) {
      std::cerr << "zarnic-admin: a station is running in " << ctx.Dir
                << (e.Holder() > 0 ? " (process " + std::to_string(e.Holder()) + ")" : std::string())
                << "; stop it first (" << e.what() << ")\n";
      return kExitFailed;
    } catch (const std::exception& e) {
      std::cerr << "zarnic-admin: " << e.what() << "\n";
      return kExitFailed;
    }
  }
  TDM dm;
  // What the data module noted (the InitialPassword line removed from Install.ini, ...).
  auto notes = [&dm] {
    for (const TDMNote& n : dm.Notes) std::cerr << "note: " << n.Text << "\n";
    dm.Notes.clear();
  };
  try {
    const int rc = cmd->Run(dm, ctx);
    notes();
    return rc;
  } catch (const EAdminError& e) {
    notes();
    std::cerr << "zarnic-admin: " << e.Message << "\n";
    return e.Code;
  } catch (const std::exception& e) {
    notes();
    std::cerr << "zarnic-admin: " << e.what() << "\n";
    return kExitFailed;
  }
}
