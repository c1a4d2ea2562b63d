// SPDX-License-Identifier: MIT
// What the office reads beyond the views: alarm thresholds, the current alarms, and the
// office's web users. The tables are made by the schema's owner (zarnic-admin central init);
// the office role only reads them.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace Central {

class TPg;

// Creates what the office needs when missing (alarm thresholds with their defaults, office
// users) and grants the office role read access. Idempotent; run by `central init` as the
// database owner after the schema's own steps.
void InitOfficeSchema(TPg& APg);

// ---- Alarm thresholds (zarnic.alarm_settings) -------------------------------------------

struct TAlarmSetting {
  const char* Name;
  const char* Default;  // as numeric text
  const char* Meaning;
};
// The known thresholds with their defaults.
const std::vector<TAlarmSetting>& AlarmSettingNames();
// Name -> value as the database has them (defaults where a row is missing).
std::vector<std::pair<std::string, std::string>> ReadAlarmSettings(TPg& APg);
// Sets one threshold; raises ECentralError(kUsage) for an unknown name or a value that is no
// non-negative number.
void WriteAlarmSetting(TPg& APg, const std::string& AName, const std::string& AValue);

// ---- Current alarms ------------------------------------------------------------------------

struct TAlarm {
  std::string Kind;      // counter-difference, meter-test-failed, silent, link-drops, parked-conflict
  std::string Station;
  std::optional<int> Duty;
  std::optional<int> Pump;
  std::string At;        // yyyy-mm-ddThh:mm:ss (or a day yyyy-mm-dd)
  std::string Value;     // the measured figure (litres, percent, hours, drops)
  std::string Limit;     // the threshold it went beyond
  std::string Detail;    // free text (a conflict's reason)
};
// Worst kinds first, then station. AStations: only these stations (nullopt: all).
std::vector<TAlarm> ReadAlarms(TPg& APg, const std::optional<std::vector<std::string>>& AStations);

// A PostgreSQL text[] literal of AItems (for a bound parameter): every item quoted, quotes
// and backslashes escaped.
std::string TextArrayLiteral(const std::vector<std::string>& AItems);

// One CSV record as zarnic-admin writes them (RFC 4180): fields with the separator, a quote,
// CR or LF quoted, quotes doubled; CRLF at the end.
std::string CsvLine(const std::vector<std::string>& AFields, char ASeparator = ',');
// The alarms as CSV, a header row of column names first.
std::string AlarmsCsv(const std::vector<TAlarm>& AAlarms);

// ---- Office users (zarnic.office_users) ------------------------------------------------------

struct TOfficeUser {
  std::string Name;
  std::string Hash;                                    // Argon2id
  std::optional<std::vector<std::string>> Stations;   // nullopt: every station
};
// 1..64 of [a-z0-9._-], beginning with a letter or digit.
bool ValidUserName(const std::string& AName);
void AddOfficeUser(TPg& APg, const std::string& AName, const std::string& AHash,
                   const std::optional<std::vector<std::string>>& AStations);
bool RemoveOfficeUser(TPg& APg, const std::string& AName);
bool SetOfficeUserStations(TPg& APg, const std::string& AName,
                           const std::optional<std::vector<std::string>>& AStations);
std::vector<TOfficeUser> ListOfficeUsers(TPg& APg);
std::optional<TOfficeUser> FindOfficeUser(TPg& APg, const std::string& AName);

}  // namespace Central
