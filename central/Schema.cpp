// SPDX-License-Identifier: MIT
// The central schema, step by step (each step takes the schema one version up), and the
// station roles with row-level security.
#include <cctype>
#include <string>
#include <vector>

#include "Central.h"
#include "Pg.h"

namespace Central {

namespace {

// Everything lives in schema "zarnic". Amounts are kept as the station keeps them
// (hundredths of a litre or of the money unit, millilitres on the measure); the views show
// them in units. Times are the station's local times.
const char* const kStep1 = R"SQL(
CREATE TABLE zarnic.stations(
  station text PRIMARY KEY,
  registered timestamptz NOT NULL DEFAULT now());
CREATE TABLE zarnic.station_roles(
  role name PRIMARY KEY,
  station text NOT NULL);
CREATE TABLE zarnic.shifts(
  station text NOT NULL REFERENCES zarnic.stations,
  duty_id integer NOT NULL,
  start_date timestamp NOT NULL,
  stop_date timestamp NOT NULL,
  synced timestamptz NOT NULL DEFAULT now(),
  -- The digest of the shift's content as the station sent it; cleared by any later change
  -- of the shift or of its rows (triggers below), so that a sync compares again.
  digest text,
  PRIMARY KEY (station, duty_id));
CREATE TABLE zarnic.report_rows(
  station text NOT NULL,
  key bigint NOT NULL,
  duty_id integer NOT NULL,
  trk_no integer NOT NULL,
  trk_start_sum bigint NOT NULL,
  trk_stop_sum bigint NOT NULL,
  trk_itog bigint NOT NULL,
  order_itog bigint NOT NULL,
  dif_itog bigint NOT NULL,
  PRIMARY KEY (station, key),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shifts DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX report_rows_shift ON zarnic.report_rows(station, duty_id);
CREATE TABLE zarnic.orders(
  station text NOT NULL,
  key bigint NOT NULL,
  duty_id integer NOT NULL,
  trk_no integer NOT NULL,
  price bigint NOT NULL,
  litr_in bigint NOT NULL,
  cash_in bigint NOT NULL,
  start_date timestamp NOT NULL,
  stop_date timestamp,
  litr_out bigint,
  cash_out bigint,
  PRIMARY KEY (station, key),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shifts DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX orders_shift ON zarnic.orders(station, duty_id);
CREATE TABLE zarnic.meter_tests(
  station text NOT NULL,
  key bigint NOT NULL,
  order_key bigint,
  duty_id integer NOT NULL,
  trk_no integer NOT NULL,
  start_date timestamp NOT NULL,
  stop_date timestamp,
  nominal bigint NOT NULL,
  meter bigint,
  measured bigint,
  error bigint,
  flow bigint,
  flow_kind text NOT NULL,
  tolerance bigint NOT NULL,
  result text NOT NULL,
  PRIMARY KEY (station, key),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shifts DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX meter_tests_shift ON zarnic.meter_tests(station, duty_id);

-- The station a login role belongs to (none: NULL). Runs as the schema's owner, so that
-- station roles need no right on station_roles.
CREATE FUNCTION zarnic.station_of(r name) RETURNS text
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
  AS $$ SELECT station FROM zarnic.station_roles WHERE role = r $$;

-- A change to a shift's rows after its own transaction clears the shift's digest. A sync
-- writes the shift's row last (the foreign keys wait for the commit), so its own rows find
-- no shift row to clear.
CREATE FUNCTION zarnic.shift_rows_changed() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE zarnic.shifts s SET digest = NULL FROM (SELECT DISTINCT station, duty_id FROM old_rows) o
     WHERE s.station = o.station AND s.duty_id = o.duty_id AND s.digest IS NOT NULL;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    UPDATE zarnic.shifts s SET digest = NULL FROM (SELECT DISTINCT station, duty_id FROM new_rows) n
     WHERE s.station = n.station AND s.duty_id = n.duty_id AND s.digest IS NOT NULL;
  END IF;
  RETURN NULL;
END $$;
CREATE FUNCTION zarnic.shift_changed() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  NEW.digest := NULL;
  RETURN NEW;
END $$;
CREATE TRIGGER shift_changed BEFORE UPDATE ON zarnic.shifts
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_changed();
REVOKE ALL ON FUNCTION zarnic.shift_rows_changed() FROM PUBLIC;

-- Per station and day of the shift's close: what the orders say and what the counters say.
CREATE VIEW zarnic.station_day WITH (security_invoker = true) AS
SELECT s.station,
       s.stop_date::date AS day,
       count(*)::integer AS shifts,
       sum(o.orders)::integer AS orders,
       (sum(o.litres) / 100.0)::numeric(16,2) AS litres,
       (sum(o.money) / 100.0)::numeric(16,2) AS money,
       (sum(r.counter) / 100.0)::numeric(16,2) AS counter_litres,
       (sum(r.reported) / 100.0)::numeric(16,2) AS report_order_litres,
       (sum(r.difference) / 100.0)::numeric(16,2) AS difference
FROM zarnic.shifts s
CROSS JOIN LATERAL (SELECT count(*) AS orders, coalesce(sum(litr_out), 0) AS litres,
                           coalesce(sum(cash_out), 0) AS money
                    FROM zarnic.orders x
                    WHERE x.station = s.station AND x.duty_id = s.duty_id) o
CROSS JOIN LATERAL (SELECT coalesce(sum(trk_itog), 0) AS counter,
                           coalesce(sum(order_itog), 0) AS reported,
                           coalesce(sum(dif_itog), 0) AS difference
                    FROM zarnic.report_rows x
                    WHERE x.station = s.station AND x.duty_id = s.duty_id) r
GROUP BY s.station, s.stop_date::date;

-- Per pump and shift: the counter report row beside the pump's orders.
CREATE VIEW zarnic.pump_shift WITH (security_invoker = true) AS
SELECT r.station, r.duty_id, s.start_date, s.stop_date, r.trk_no,
       (r.trk_start_sum / 100.0)::numeric(16,2) AS counter_start,
       (r.trk_stop_sum / 100.0)::numeric(16,2) AS counter_stop,
       (r.trk_itog / 100.0)::numeric(16,2) AS counter_litres,
       (r.order_itog / 100.0)::numeric(16,2) AS order_litres,
       (r.dif_itog / 100.0)::numeric(16,2) AS difference,
       o.orders::integer AS orders,
       (o.litres / 100.0)::numeric(16,2) AS litres,
       (o.money / 100.0)::numeric(16,2) AS money
FROM zarnic.report_rows r
JOIN zarnic.shifts s ON s.station = r.station AND s.duty_id = r.duty_id
CROSS JOIN LATERAL (SELECT count(*) AS orders, coalesce(sum(litr_out), 0) AS litres,
                           coalesce(sum(cash_out), 0) AS money
                    FROM zarnic.orders x
                    WHERE x.station = r.station AND x.duty_id = r.duty_id
                      AND x.trk_no = r.trk_no) o;

-- Meter tests in units, with their verdicts.
CREATE VIEW zarnic.meter_test_results WITH (security_invoker = true) AS
SELECT station, key, duty_id, trk_no, start_date, stop_date,
       (nominal / 100.0)::numeric(16,2) AS nominal_litres,
       (meter / 100.0)::numeric(16,2) AS meter_litres,
       (measured / 1000.0)::numeric(16,3) AS measured_litres,
       (error / 100.0)::numeric(8,2) AS error_percent,
       (tolerance / 100.0)::numeric(8,2) AS tolerance_percent,
       (flow / 100.0)::numeric(10,2) AS flow_l_min,
       flow_kind,
       result AS verdict
FROM zarnic.meter_tests;

-- Two group roles: stations (each sees and adds only its own rows) and the office (reads
-- everything). Login roles are made members of one of them.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zarnic_station') THEN
    CREATE ROLE zarnic_station NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zarnic_office') THEN
    CREATE ROLE zarnic_office NOLOGIN;
  END IF;
END $$;
GRANT USAGE ON SCHEMA zarnic TO zarnic_station, zarnic_office;
GRANT SELECT ON zarnic.schema_version TO zarnic_station, zarnic_office;
GRANT EXECUTE ON FUNCTION zarnic.station_of(name) TO zarnic_station;
GRANT SELECT, INSERT ON zarnic.stations, zarnic.shifts, zarnic.report_rows, zarnic.orders,
  zarnic.meter_tests TO zarnic_station;
GRANT SELECT ON zarnic.stations, zarnic.shifts, zarnic.report_rows, zarnic.orders,
  zarnic.meter_tests, zarnic.station_roles, zarnic.station_day, zarnic.pump_shift,
  zarnic.meter_test_results TO zarnic_office;
GRANT SELECT ON zarnic.station_day, zarnic.pump_shift, zarnic.meter_test_results
  TO zarnic_station;
REVOKE ALL ON FUNCTION zarnic.station_of(name) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION zarnic.station_of(name) TO zarnic_station;
)SQL";

// Version 2: the station's event log. Events go with their shift (the shift they are
// stamped with); shift_events records that a shift's events are in, with their digest
// (cleared by any later change of those events, as for the shifts). A shift sent before
// version 2 has no shift_events row yet: the next sync sends its events. Removing a shift
// removes its events with it, so an office that mends a conflict by removing the shift gets
// all of it again with the next sync.
const char* const kStep2 = R"SQL(
CREATE TABLE zarnic.shift_events(
  station text NOT NULL,
  duty_id integer NOT NULL,
  synced timestamptz NOT NULL DEFAULT now(),
  digest text,
  PRIMARY KEY (station, duty_id),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shifts ON DELETE CASCADE
    DEFERRABLE INITIALLY DEFERRED);
CREATE TABLE zarnic.events(
  station text NOT NULL,
  key bigint NOT NULL,
  duty_id integer NOT NULL,
  event_date timestamp NOT NULL,
  kind text NOT NULL,
  trk_no integer,
  old_value text,
  new_value text,
  info text NOT NULL,
  PRIMARY KEY (station, key),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shift_events ON DELETE CASCADE
    DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX events_shift ON zarnic.events(station, duty_id);
CREATE INDEX events_day ON zarnic.events(station, event_date);

CREATE FUNCTION zarnic.events_changed() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE zarnic.shift_events s SET digest = NULL FROM (SELECT DISTINCT station, duty_id FROM old_rows) o
     WHERE s.station = o.station AND s.duty_id = o.duty_id AND s.digest IS NOT NULL;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    UPDATE zarnic.shift_events s SET digest = NULL FROM (SELECT DISTINCT station, duty_id FROM new_rows) n
     WHERE s.station = n.station AND s.duty_id = n.duty_id AND s.digest IS NOT NULL;
  END IF;
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION zarnic.events_changed() FROM PUBLIC;
CREATE TRIGGER shift_events_changed BEFORE UPDATE ON zarnic.shift_events
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_changed();
CREATE TRIGGER events_inserted AFTER INSERT ON zarnic.events
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION zarnic.events_changed();
CREATE TRIGGER events_updated AFTER UPDATE ON zarnic.events
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT
  EXECUTE FUNCTION zarnic.events_changed();
CREATE TRIGGER events_deleted AFTER DELETE ON zarnic.events
  REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION zarnic.events_changed();

-- Events per station, day and kind.
CREATE VIEW zarnic.station_day_events WITH (security_invoker = true) AS
SELECT station, event_date::date AS day, kind, count(*)::integer AS events
FROM zarnic.events
GROUP BY station, event_date::date, kind;

GRANT SELECT, INSERT ON zarnic.shift_events, zarnic.events TO zarnic_station;
GRANT SELECT ON zarnic.shift_events, zarnic.events, zarnic.station_day_events TO zarnic_office;
GRANT SELECT ON zarnic.station_day_events TO zarnic_station;
)SQL";

// Row-level security (as version 1 made it) on each table of station rows: a station role reads and inserts rows
// of its own station; the office reads all.
std::string Policies() {
  std::string s;
  for (const char* t : {"stations", "shifts", "report_rows", "orders", "meter_tests"}) {
    const std::string tab = std::string("zarnic.") + t;
    s += "ALTER TABLE " + tab + " ENABLE ROW LEVEL SECURITY;\n";
    s += "CREATE POLICY own_station ON " + tab +
         " FOR ALL TO zarnic_station USING (station = zarnic.station_of(current_user))"
         " WITH CHECK (station = zarnic.station_of(current_user));\n";
    s += "CREATE POLICY office_reads ON " + tab + " FOR SELECT TO zarnic_office USING (true);\n";
  }
  return s;
}

// Statement triggers (one per event: transition tables allow no more) that clear digests.
std::string DigestTriggers() {
  std::string s;
  for (const char* t : {"report_rows", "orders", "meter_tests"}) {
    const std::string tab = std::string("zarnic.") + t;
    s += std::string("CREATE TRIGGER ") + t + "_inserted AFTER INSERT ON " + tab +
         " REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT"
         " EXECUTE FUNCTION zarnic.shift_rows_changed();\n";
    s += std::string("CREATE TRIGGER ") + t + "_updated AFTER UPDATE ON " + tab +
         " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT"
         " EXECUTE FUNCTION zarnic.shift_rows_changed();\n";
    s += std::string("CREATE TRIGGER ") + t + "_deleted AFTER DELETE ON " + tab +
         " REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT"
         " EXECUTE FUNCTION zarnic.shift_rows_changed();\n";
  }
  return s;
}

// The station's name taken once per statement (an init plan), not once per row: a first
// sync adds a million rows, each checked by the policy.
const char* const kOwnStationOnce = "station = (SELECT zarnic.station_of(current_user))";

// Version 2 also gives the tables of version 1 that form of the policy, and the new tables
// their policies in it.
std::string Step2() {
  std::string s = kStep2;
  for (const char* t : {"stations", "shifts", "report_rows", "orders", "meter_tests"})
    s += std::string("ALTER POLICY own_station ON zarnic.") + t + " USING (" + kOwnStationOnce +
         ") WITH CHECK (" + kOwnStationOnce + ");\n";
  for (const char* t : {"shift_events", "events"}) {
    const std::string tab = std::string("zarnic.") + t;
    s += "ALTER TABLE " + tab + " ENABLE ROW LEVEL SECURITY;\n";
    s += "CREATE POLICY own_station ON " + tab + " FOR ALL TO zarnic_station USING (" +
         kOwnStationOnce + ") WITH CHECK (" + kOwnStationOnce + ");\n";
    s += "CREATE POLICY office_reads ON " + tab + " FOR SELECT TO zarnic_office USING (true);\n";
  }
  return s;
}

std::vector<std::string> Steps() {
  return {std::string(kStep1) + DigestTriggers() + Policies(), Step2()};
}

void Script(TPg& APg, const std::string& AText) {
  TPgResult r(PQexec(APg.Handle(), AText.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    const std::string why = OneLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(APg.Handle()));
    throw ECentralError(kUnreachable, "the central database refused the schema: " + why);
  }
}

bool ValidRoleName(const std::string& ARole) {
  if (ARole.empty() || ARole.size() > 63) return false;
  if (!(std::islower(static_cast<unsigned char>(ARole[0])) || ARole[0] == '_')) return false;
  for (char c : ARole)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return ARole.rfind("pg_", 0) != 0 && ARole != "zarnic_station" && ARole != "zarnic_office";
}

// A string literal for printed SQL: quotes doubled (the id never holds a backslash
// escape: standard_conforming_strings is on in every supported server).
std::string Literal(const std::string& AText) {
  std::string out = "'";
  for (char c : AText) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

int InitSchema(const std::string& AConninfo, int AVersion) {
  TPg pg(AConninfo);
  Script(pg, "BEGIN");
  // One initialiser at a time; a second one waits and then finds the work done.
  pg.Exec("SELECT pg_advisory_xact_lock(hashtext('zarnic schema'))");
  Script(pg,
         "CREATE SCHEMA IF NOT EXISTS zarnic;"
         "CREATE TABLE IF NOT EXISTS zarnic.schema_version(version integer NOT NULL)");
  TPgResult v = pg.Exec("SELECT max(version) FROM zarnic.schema_version");
  const int before = PQgetisnull(v.get(), 0, 0) ? 0 : std::stoi(PQgetvalue(v.get(), 0, 0));
  if (AVersion < 1 || AVersion > kSchemaVersion)
    throw ECentralError(kUsage, "no central schema version " + std::to_string(AVersion));
  if (before > kSchemaVersion)
    throw ECentralError(kUsage, "the central database has schema version " +
                                    std::to_string(before) + ", newer than this program's (" +
                                    std::to_string(kSchemaVersion) + ")");
  const auto steps = Steps();
  for (int i = before; i < AVersion; ++i) Script(pg, steps[static_cast<size_t>(i)]);
  if (before < AVersion) {
    pg.Exec("DELETE FROM zarnic.schema_version");
    pg.Exec("INSERT INTO zarnic.schema_version VALUES ($1)", {std::to_string(AVersion)});
  }
  Script(pg, "COMMIT");
  return before;
}

std::string StationRoleSql(const std::string& ARole, const std::string& AStation) {
  if (!ValidRoleName(ARole))
    throw ECentralError(kUsage, "invalid role name '" + ARole +
                                    "': expected lower-case letters, digits and _ (not pg_..., "
                                    "not zarnic_station or zarnic_office)");
  if (!ValidStationId(AStation)) throw ECentralError(kUsage, "invalid station id");
  return "CREATE ROLE " + ARole + " LOGIN;\n"
         "GRANT zarnic_station TO " + ARole + ";\n"
         "INSERT INTO zarnic.station_roles(role, station) VALUES (" + Literal(ARole) + ", " +
         Literal(AStation) + ");\n";
}

void CreateStationRole(const std::string& AConninfo, const std::string& ARole,
                       const std::string& AStation) {
  StationRoleSql(ARole, AStation);  // validates both names
  TPg pg(AConninfo);
  Script(pg, "BEGIN");
  // The role name is checked above to be a plain identifier; the station goes as a parameter.
  Script(pg, "CREATE ROLE " + ARole + " LOGIN");
  Script(pg, "GRANT zarnic_station TO " + ARole);
  pg.Exec("INSERT INTO zarnic.station_roles(role, station) VALUES ($1, $2)", {ARole, AStation});
  Script(pg, "COMMIT");
}

}  // namespace Central
