// SPDX-License-Identifier: MIT
#include "DutyOperator.h"

#include "Dataset.h"

namespace DutyOperator {

const char* const SettingKey = "AskOperator";

// Asks the table's schema for a column named Operator, so a file without the column is told apart
// before any statement names it.
bool HasColumn(TConnection& AWork) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM pragma_table_info('Dutys') WHERE name=:Name");
  q.SetParam("Name", TValue::Text("Operator"));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

void EnsureColumn(TConnection& AWork) {
  // The check comes first because ALTER TABLE ADD COLUMN fails on a column that already exists.
  if (!HasColumn(AWork)) AWork.ExecScript("ALTER TABLE Dutys ADD COLUMN Operator text");
}

// Uses the duty's newest row by Key. Returns empty when the column, the duty or a stored name is
// missing.
std::string Read(TConnection& AWork, int32_t ADutyID) {
  if (!HasColumn(AWork)) return {};
  TQuery q(AWork, "SELECT Operator FROM Dutys WHERE DutyID=:DutyID ORDER BY Key DESC LIMIT 1");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  if (q.Eof()) return {};
  const TValue v = q.FieldByName("Operator");
  return v.IsNull() ? std::string() : v.AsString();
}

std::string Clean(const std::string& AName) {
  // Control characters (tabs and line ends included) become blanks; then trimmed.
  std::string s;
  // Example: "\tAnn\n" becomes " Ann " here and "Ann" after trimming.
  for (const char c : AName) s += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s = s.substr(b, s.find_last_not_of(' ') - b + 1);
  // At most kMaxLength characters; a UTF-8 sequence is never cut.
  size_t chars = 0, i = 0;
  while (i < s.size() && chars < kMaxLength) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  s.resize(i);
  // Cutting at the limit can leave a blank at the end, so the result is trimmed again.
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

bool WriteOpen(TConnection& AWork, int32_t ADutyID, const std::string& AName) {
  EnsureColumn(AWork);
  const std::string name = Clean(AName);
  TQuery q(AWork, "UPDATE Dutys SET Operator=:Name WHERE DutyID=:DutyID AND StopDate IS NULL");
  // An empty cleaned name is stored as NULL, which Read returns as empty.
  q.SetParam("Name", name.empty() ? TValue() : TValue::Text(name));
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.ExecSQL();
  return q.RowsAffected() > 0;
}

}  // namespace DutyOperator
