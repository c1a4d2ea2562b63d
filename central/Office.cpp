// SPDX-License-Identifier: MIT
#include "Office.h"

#include <cstdlib>
#include <map>

#include "Central.h"
#include "Pg.h"

namespace Central {

namespace {

// Run as one script by InitOfficeSchema, so every statement must be safe to repeat: tables and
// indexes use IF NOT EXISTS, and shifts_stop_day is dropped before shifts_start_day is created.
// report_rows_differ is a partial index holding only rows with dif_itog <> 0, the same filter the
// counter-difference branch of ReadAlarms uses.
const char* const kOfficeSchema = R"SQL(
CREATE TABLE IF NOT EXISTS zarnic.alarm_settings(
  name text PRIMARY KEY,
  value numeric NOT NULL CHECK (value >= 0));
CREATE TABLE IF NOT EXISTS zarnic.office_users(
  name text PRIMARY KEY,
  hash text NOT NULL,
  -- NULL: every station; otherwise only these.
  stations text[],
  created timestamptz NOT NULL DEFAULT now());
GRANT SELECT ON zarnic.alarm_settings, zarnic.office_users TO zarnic_office;
-- The alarms look at recent shifts and recent link drops of every station.
CREATE INDEX IF NOT EXISTS shifts_stop_date ON zarnic.shifts(stop_date);
-- station_day's day, the shift's start (the Stations page asks for today and yesterday of
-- every station; the Station page for a range of days).
DROP INDEX IF EXISTS zarnic.shifts_stop_day;
CREATE INDEX IF NOT EXISTS shifts_start_day ON zarnic.shifts((start_date::date));
CREATE INDEX IF NOT EXISTS shifts_station_start ON zarnic.shifts(station, start_date);
CREATE INDEX IF NOT EXISTS events_kind_date ON zarnic.events(kind, event_date);
-- Counter report rows with a difference: few among many.
CREATE INDEX IF NOT EXISTS report_rows_differ ON zarnic.report_rows(station, duty_id)
  INCLUDE (trk_no, dif_itog) WHERE dif_itog <> 0;
)SQL";

// A SQL NULL comes back as an empty string, so callers cannot tell NULL from ''; it is used only
// where that difference does not matter.
std::string Text(const PGresult* R, int ARow, int ACol) {
  return PQgetisnull(R, ARow, ACol) ? std::string() : std::string(PQgetvalue(R, ARow, ACol));
}

// nullopt is passed on unchanged, and the queries below treat a NULL $1 as every station. An empty
// list still becomes the literal {}, which matches no station.
std::optional<std::string> ArrayParam(const std::optional<std::vector<std::string>>& AItems) {
  if (!AItems) return std::nullopt;
  return TextArrayLiteral(*AItems);
}

}  // namespace

// Built once on first call. This order sets the order of ReadAlarmSettings' output and of the
// names listed in WriteAlarmSetting's unknown-name error.
const std::vector<TAlarmSetting>& AlarmSettingNames() {
  static const std::vector<TAlarmSetting> names = {
      {"counter_difference_litres", "1.00",
       "a pump's counter difference in a shift beyond this many litres (either sign)"},
      {"silent_hours", "24", "a station without a successful sync for longer than this"},
      {"link_drops_per_day", "5", "a pump that lost its link more often than this in a day"},
      {"alarm_days", "7", "how many days back differences and link drops are alarms"},
      {"meter_test_max_days", "365", "a pump whose last passed meter test is older than this"},
  };
  return names;
}

// The script holds many statements, so it is sent in one PQexec call; a missing result or any
// status other than PGRES_COMMAND_OK is handed to APg.Refused. Defaults are inserted with DO
// NOTHING, so values already changed through WriteAlarmSetting survive a rerun.
void InitOfficeSchema(TPg& APg) {
  TPgResult r(PQexec(APg.Handle(), kOfficeSchema));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) APg.Refused(r.get());
  for (const TAlarmSetting& s : AlarmSettingNames())
    APg.Exec("INSERT INTO zarnic.alarm_settings(name, value) VALUES ($1, $2::numeric)"
             " ON CONFLICT (name) DO NOTHING",
             {std::string(s.Name), std::string(s.Default)});
}

// The stored rows go into a map first, then the known names are walked. The result therefore has
// exactly one pair per entry of AlarmSettingNames, in that order. Stored rows under other names
// are dropped, and missing rows show the default text.
std::vector<std::pair<std::string, std::string>> ReadAlarmSettings(TPg& APg) {
  std::map<std::string, std::string> stored;
  TPgResult r = APg.Exec("SELECT name, value::text FROM zarnic.alarm_settings");
  for (int i = 0; i < PQntuples(r.get()); ++i) stored[Text(r.get(), i, 0)] = Text(r.get(), i, 1);
  std::vector<std::pair<std::string, std::string>> out;
  for (const TAlarmSetting& s : AlarmSettingNames()) {
    const auto it = stored.find(s.Name);
    out.emplace_back(s.Name, it != stored.end() ? it->second : s.Default);
  }
  return out;
}

// Only names from AlarmSettingNames are accepted; the value is checked here before the numeric
// cast and the table's CHECK (value >= 0) see it.
void WriteAlarmSetting(TPg& APg, const std::string& AName, const std::string& AValue) {
  bool known = false;
  for (const TAlarmSetting& s : AlarmSettingNames()) known = known || AName == s.Name;
  if (!known) {
    std::string all;
    for (const TAlarmSetting& s : AlarmSettingNames()) all += std::string(" ") + s.Name;
    throw ECentralError(kUsage, "unknown alarm setting '" + AName + "'; settings:" + all);
  }
  // Digits with at most one decimal point, up to 12 digits before it.
  const size_t dot = AValue.find('.');
  // No sign is allowed, so negative values are rejected here. "1.50" passes, ".5" passes (zero
  // digits before the dot), "." and "1.2.3" fail, and "1234567890123" fails with 13 digits before
  // the point. The total length is capped at 20 characters.
  bool ok = !AValue.empty() && AValue.size() <= 20 &&
            AValue.find_first_not_of("0123456789.") == std::string::npos &&
            (dot == std::string::npos || AValue.find('.', dot + 1) == std::string::npos) &&
            AValue != "." && (dot == std::string::npos ? AValue.size() : dot) <= 12;
  if (!ok)
    throw ECentralError(kUsage, "invalid value '" + AValue + "' for " + AName +
                                    ": expected a number from 0 (such as 1.50)");
  // An upsert, so a threshold whose row was deleted is recreated.
  APg.Exec("INSERT INTO zarnic.alarm_settings(name, value) VALUES ($1, $2::numeric)"
           " ON CONFLICT (name) DO UPDATE SET value = excluded.value",
           {AName, AValue});
}

// Each item is quoted, so an empty item or the word NULL stays text rather than becoming an array
// NULL. For example {a"b, c} gives {"a\"b","c"}, and an empty vector gives {}.
std::string TextArrayLiteral(const std::vector<std::string>& AItems) {
  std::string out = "{";
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : AItems[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// One query for every kind; the thresholds are read in the same statement. $1: the stations
// a user may see (NULL: all).
std::vector<TAlarm> ReadAlarms(TPg& APg, const std::optional<std::vector<std::string>>& AStations) {
  // The t CTE falls back to literal defaults when a row is missing. The silent branch counts from
  // registration when a station has no status row. dif_itog is in hundredths: at diff 1.00 a value
  // of 101 alarms and 100 does not. DISTINCT ON keeps only each pump's newest non-void pass or
  // fail test, so a later pass clears a failure. Link drops are counted per pump per day. ORDER BY
  // rank puts silent stations first and link drops last.
  static const char* const kSql = R"SQL(
WITH t AS (
  SELECT coalesce(max(value) FILTER (WHERE name = 'counter_difference_litres'), 1.00) AS diff,
         coalesce(max(value) FILTER (WHERE name = 'silent_hours'), 24) AS silent,
         coalesce(max(value) FILTER (WHERE name = 'link_drops_per_day'), 5) AS drops,
         coalesce(max(value) FILTER (WHERE name = 'alarm_days'), 7) AS days
  FROM zarnic.alarm_settings),
vis AS (SELECT station, registered FROM zarnic.stations
        WHERE $1::text[] IS NULL OR station = ANY($1::text[]))
SELECT 1 AS rank, 'silent' AS kind, v.station, NULL::integer AS duty_id, NULL::integer AS trk_no,
       to_char(st.last_success, 'YYYY-MM-DD"T"HH24:MI:SS') AS at,
       to_char(extract(epoch FROM coalesce(st.silent_for, now() - v.registered)) / 3600.0, 'FM999999990.0') AS value,
       t.silent::text AS lim, coalesce(st.last_error, '') AS detail
FROM vis v CROSS JOIN t LEFT JOIN zarnic.station_status st ON st.station = v.station
WHERE coalesce(st.silent_for, now() - v.registered) > make_interval(secs => t.silent * 3600)
UNION ALL
SELECT 2, 'parked-conflict', p.station, p.duty_id, NULL,
       to_char(p.parked_at, 'YYYY-MM-DD"T"HH24:MI:SS'), NULL, NULL, coalesce(p.reason, '')
FROM zarnic.parked_conflicts p JOIN vis v ON v.station = p.station
UNION ALL
SELECT 3, 'counter-difference', r.station, r.duty_id, r.trk_no,
       to_char(s.stop_date, 'YYYY-MM-DD"T"HH24:MI:SS'), (r.dif_itog / 100.0)::numeric(16,2)::text,
       t.diff::text, ''
FROM zarnic.shifts s JOIN vis v ON v.station = s.station CROSS JOIN t
JOIN zarnic.report_rows r ON r.station = s.station AND r.duty_id = s.duty_id
JOIN zarnic.pump_counter_known k ON k.station = r.station AND k.key = r.key AND k.known
WHERE s.stop_date >= current_date - t.days::integer AND r.dif_itog <> 0
  AND abs(r.dif_itog) > t.diff * 100
UNION ALL
SELECT 4, 'meter-test-failed', m.station, m.duty_id, m.trk_no,
       to_char(m.start_date, 'YYYY-MM-DD"T"HH24:MI:SS'), m.error_percent::text,
       m.tolerance_percent::text, ''
FROM (SELECT DISTINCT ON (x.station, x.trk_no) x.*
      FROM zarnic.meter_test_results x JOIN vis v ON v.station = x.station
      WHERE x.verdict IN ('pass', 'fail') AND NOT x.void
      ORDER BY x.station, x.trk_no, x.start_date DESC, x.key DESC) m
WHERE m.verdict = 'fail'
UNION ALL
SELECT 5, 'link-drops', e.station, NULL, e.trk_no, e.day::text, e.n::text, t.drops::text, ''
FROM (SELECT x.station, x.trk_no, x.event_date::date AS day, count(*) AS n
      FROM zarnic.events x JOIN vis v ON v.station = x.station
      WHERE x.kind = 'link-lost' AND x.trk_no IS NOT NULL
        AND x.event_date >= current_date - (SELECT days::integer FROM t)
      GROUP BY 1, 2, 3) e CROSS JOIN t
WHERE e.n > t.drops
ORDER BY rank, station, at, duty_id, trk_no
)SQL";
  // Columns 1 to 8 are read below; column 0 (rank) is used only for ordering.
  TPgResult r = APg.Exec(kSql, {ArrayParam(AStations)});
  std::vector<TAlarm> out;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    TAlarm a;
    a.Kind = Text(r.get(), i, 1);
    a.Station = Text(r.get(), i, 2);
    // A NULL duty or pump stays nullopt, so silent and link-drop alarms carry no duty.
    if (!PQgetisnull(r.get(), i, 3)) a.Duty = std::atoi(PQgetvalue(r.get(), i, 3));
    if (!PQgetisnull(r.get(), i, 4)) a.Pump = std::atoi(PQgetvalue(r.get(), i, 4));
    a.At = Text(r.get(), i, 5);
    a.Value = Text(r.get(), i, 6);
    a.Limit = Text(r.get(), i, 7);
    a.Detail = Text(r.get(), i, 8);
    out.push_back(std::move(a));
  }
  return out;
}

// special is NUL-terminated because find_first_of reads it as a C string. The field a,b is written
// as "a,b", and say "hi" as "say ""hi"""; fields without special characters, including empty ones,
// are written unchanged.
std::string CsvLine(const std::vector<std::string>& AFields, char ASeparator) {
  std::string out;
  const char special[] = {ASeparator, '"', '\r', '\n', 0};
  for (size_t i = 0; i < AFields.size(); ++i) {
    if (i) out += ASeparator;
    const std::string& f = AFields[i];
    if (f.find_first_of(special) == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out + "\r\n";
}

// A missing duty or pump becomes an empty field, so every record keeps eight columns.
std::string AlarmsCsv(const std::vector<TAlarm>& AAlarms) {
  std::string out =
      CsvLine({"Kind", "Station", "DutyID", "TRKNo", "At", "Value", "Limit", "Detail"});
  for (const TAlarm& a : AAlarms)
    out += CsvLine({a.Kind, a.Station, a.Duty ? std::to_string(*a.Duty) : "",
                    a.Pump ? std::to_string(*a.Pump) : "", a.At, a.Value, a.Limit, a.Detail});
  return out;
}

// ---- Users -----------------------------------------------------------------------------------

bool ValidUserName(const std::string& AName) {
  // "ann.b" and "9x" pass; ".ann" fails on its first character, and "Ann" fails because of the
  // capital letter.
  if (AName.empty() || AName.size() > 64) return false;
  const char f = AName[0];
  if (!((f >= 'a' && f <= 'z') || (f >= '0' && f <= '9'))) return false;
  return AName.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
}

void AddOfficeUser(TPg& APg, const std::string& AName, const std::string& AHash,
                   const std::optional<std::vector<std::string>>& AStations) {
  if (!ValidUserName(AName))
    throw ECentralError(kUsage, "invalid user name: 1 to 64 of a-z 0-9 . _ -, beginning with a "
                                "letter or digit");
  // With DO NOTHING a duplicate name changes no rows instead of raising a constraint error, and
  // the affected-row count of "0" is turned into the exists error below.
  TPgResult r = APg.Exec("INSERT INTO zarnic.office_users(name, hash, stations)"
                         " VALUES ($1, $2, $3::text[]) ON CONFLICT (name) DO NOTHING",
                         {AName, AHash, ArrayParam(AStations)});
  if (std::string(PQcmdTuples(r.get())) != "1")
    throw ECentralError(kUsage, "user " + AName + " exists already");
}

// name is the primary key, so at most one row is removed; false means no such user.
bool RemoveOfficeUser(TPg& APg, const std::string& AName) {
  TPgResult r = APg.Exec("DELETE FROM zarnic.office_users WHERE name = $1", {AName});
  return std::string(PQcmdTuples(r.get())) == "1";
}

// nullopt sets stations to NULL (every station); an empty list stores an empty array.
bool SetOfficeUserStations(TPg& APg, const std::string& AName,
                           const std::optional<std::vector<std::string>>& AStations) {
  TPgResult r = APg.Exec("UPDATE zarnic.office_users SET stations = $2::text[] WHERE name = $1",
                         {AName, ArrayParam(AStations)});
  return std::string(PQcmdTuples(r.get())) == "1";
}

namespace {
std::vector<TOfficeUser> Users(TPg& APg, const std::optional<std::string>& AName) {
  TPgResult r = APg.Exec(
      "SELECT u.name, u.hash, u.stations IS NULL, s.x FROM zarnic.office_users u"
      " LEFT JOIN LATERAL unnest(u.stations) WITH ORDINALITY s(x, i) ON true"
      " WHERE $1::text IS NULL OR u.name = $1 ORDER BY u.name, s.i",
      {AName});
  std::vector<TOfficeUser> out;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    const std::string name = Text(r.get(), i, 0);
    if (out.empty() || out.back().Name != name) {
      TOfficeUser u;
      u.Name = name;
      u.Hash = Text(r.get(), i, 1);
      // Column 2 is "t" when stations is NULL, so Stations stays nullopt (every station).
      // Otherwise it starts as an empty list, so an empty array means no station at all.
      if (std::string(PQgetvalue(r.get(), i, 2)) != "t") u.Stations.emplace();
      out.push_back(std::move(u));
    }
    if (!PQgetisnull(r.get(), i, 3) && out.back().Stations)
      out.back().Stations->push_back(PQgetvalue(r.get(), i, 3));
  }
  return out;
}
}  // namespace

std::vector<TOfficeUser> ListOfficeUsers(TPg& APg) { return Users(APg, std::nullopt); }

// The name filter matches at most one user, since name is the primary key.
std::optional<TOfficeUser> FindOfficeUser(TPg& APg, const std::string& AName) {
  auto all = Users(APg, AName);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace Central
