// SPDX-License-Identifier: MIT
// The central schema, step by step (each step takes the schema one version up), and the
// station roles with row-level security.
#include <cctype>
#include <string>
#include <tuple>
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
)SQL";

// Version 1 goes on after the function shift_rows_changed (see RowsChangedFunction).
const char* const kStep1Rest = R"SQL(
CREATE FUNCTION zarnic.shift_changed() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  NEW.digest := NULL;
  RETURN NEW;
END $$;
CREATE TRIGGER shift_changed BEFORE UPDATE ON zarnic.shifts
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_changed();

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
CREATE TRIGGER shift_events_changed BEFORE UPDATE ON zarnic.shift_events
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_changed();
-- (Then the function events_changed and its triggers on events, see Step2.)
)SQL";
// Runs at the end of version 2, after kStep2 has made shift_events and events, and after the
// events_changed function and its triggers on events. It adds a view counting events per station,
// business day and kind. It also gives stations SELECT and INSERT on the two new tables and the
// office SELECT on them. The group roles these grants name were made by step 1, so this text only
// works on a schema already at version 1.
const char* const kStep2Rest = R"SQL(

-- Events per station, day and kind.
CREATE VIEW zarnic.station_day_events WITH (security_invoker = true) AS
SELECT station, event_date::date AS day, kind, count(*)::integer AS events
FROM zarnic.events
GROUP BY station, event_date::date, kind;

GRANT SELECT, INSERT ON zarnic.shift_events, zarnic.events TO zarnic_station;
GRANT SELECT ON zarnic.shift_events, zarnic.events, zarnic.station_day_events TO zarnic_office;
GRANT SELECT ON zarnic.station_day_events TO zarnic_station;
)SQL";

// Version 3: the station's own lock, writes only through the sync's functions, amendments,
// parked conflicts, the sync's attempts, counter marks, texts kept as sent, times with zones.
//
// A shift's content has three digests, computed on both sides from the same canonical text
// (Sync.cpp builds the station's): `digest` its core (times, operator, counter report,
// orders; what never changes after the close), `tests_digest` its meter tests and counter
// marks, shift_events.digest its events. The last two may change after the close (a test
// recorded, discarded or voided later, an event stamped with the shift): the sync sends
// them as an amendment and the shift's `version` goes up. A change of the core is a
// conflict: the shift is parked, later shifts go on. Digests of version 2 hold the meter
// tests: all are computed again, a bounded slice per sync (sync_digests).
const char* const kStep3 = R"SQL(
ALTER TABLE zarnic.stations
  ADD COLUMN lock_key bigint NOT NULL
    DEFAULT ('x' || substr(md5(gen_random_uuid()::text), 1, 16))::bit(64)::bigint,
  ADD COLUMN verified_through integer NOT NULL DEFAULT 0,
  ADD COLUMN time_zone text,
  ADD COLUMN software_version text;
ALTER TABLE zarnic.shifts
  ADD COLUMN version integer NOT NULL DEFAULT 1,
  ADD COLUMN amended timestamptz,
  ADD COLUMN operator text,
  ADD COLUMN tests_digest text,
  ADD COLUMN time_zone text;
-- Shifts sent before the zone was recorded: the office's own zone.
UPDATE zarnic.shifts SET time_zone = current_setting('TimeZone'), digest = NULL;
ALTER TABLE zarnic.shifts
  ALTER COLUMN time_zone SET NOT NULL,
  ADD COLUMN start_at timestamptz GENERATED ALWAYS AS (start_date AT TIME ZONE time_zone) STORED,
  ADD COLUMN stop_at timestamptz GENERATED ALWAYS AS (stop_date AT TIME ZONE time_zone) STORED;
UPDATE zarnic.shift_events SET digest = NULL;
ALTER TABLE zarnic.orders ADD COLUMN start_counter bigint, ADD COLUMN stop_counter bigint;
ALTER TABLE zarnic.meter_tests ADD COLUMN reason text, ADD COLUMN void_reason text,
  ADD COLUMN adress integer;
CREATE INDEX meter_tests_order ON zarnic.meter_tests(station, order_key);
CREATE TABLE zarnic.counter_marks(
  station text NOT NULL,
  duty_id integer NOT NULL,
  trk_no integer NOT NULL,
  stop_unread integer NOT NULL,
  last_read timestamp,
  start_unread integer NOT NULL,
  stop_typed bigint,
  typed_by text,
  typed_at timestamp,
  PRIMARY KEY (station, duty_id, trk_no),
  FOREIGN KEY (station, duty_id) REFERENCES zarnic.shifts DEFERRABLE INITIALLY DEFERRED);
-- Events stamped with no shift are sent as they come.
ALTER TABLE zarnic.events ALTER COLUMN duty_id DROP NOT NULL;
CREATE INDEX events_no_shift ON zarnic.events(station, key) WHERE duty_id IS NULL;
-- A text that was not UTF-8 (or held a NUL byte) arrives with U+FFFD in place of each bad
-- sequence; its original bytes are kept here.
CREATE TABLE zarnic.raw_texts(
  station text NOT NULL,
  table_name text NOT NULL,
  key text NOT NULL,
  column_name text NOT NULL,
  duty_id integer,
  original_hex text NOT NULL,
  PRIMARY KEY (station, table_name, key, column_name));
CREATE TABLE zarnic.parked_conflicts(
  station text NOT NULL,
  duty_id integer NOT NULL,
  reason text NOT NULL,
  station_digest text,
  office_digest text,
  parked_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (station, duty_id));
CREATE TABLE zarnic.sync_attempts(
  station text NOT NULL,
  attempted_at timestamptz NOT NULL DEFAULT now(),
  result text NOT NULL CHECK (result IN ('ok', 'conflict', 'behind', 'error')),
  error text,
  shifts_pending integer,
  software_version text,
  time_zone text);
CREATE INDEX sync_attempts_station ON zarnic.sync_attempts(station, attempted_at DESC);
CREATE INDEX sync_attempts_done ON zarnic.sync_attempts(station, attempted_at DESC)
  WHERE result <> 'error';
-- Shifts the office set aside (zarnic-admin central set-aside): the whole shift as it was.
CREATE TABLE zarnic.set_aside(
  station text NOT NULL,
  duty_id integer NOT NULL,
  reason text,
  set_aside_at timestamptz NOT NULL DEFAULT now(),
  content jsonb NOT NULL);
CREATE INDEX set_aside_station ON zarnic.set_aside(station, duty_id);

-- A shift's digest clears when its core changes, not when the sync sets the digests or
-- the version; its meter tests and counter marks clear tests_digest.
CREATE FUNCTION zarnic.shift_core_changed() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.digest IS NOT DISTINCT FROM OLD.digest AND
     (NEW.station, NEW.duty_id, NEW.start_date, NEW.stop_date, NEW.operator, NEW.time_zone)
       IS DISTINCT FROM
     (OLD.station, OLD.duty_id, OLD.start_date, OLD.stop_date, OLD.operator, OLD.time_zone) THEN
    NEW.digest := NULL;
  END IF;
  RETURN NEW;
END $$;
CREATE OR REPLACE TRIGGER shift_changed BEFORE UPDATE ON zarnic.shifts
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_core_changed();
CREATE FUNCTION zarnic.shift_events_row_changed() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.digest IS NOT DISTINCT FROM OLD.digest THEN
    NEW.digest := NULL;
  END IF;
  RETURN NEW;
END $$;
CREATE OR REPLACE TRIGGER shift_events_changed BEFORE UPDATE ON zarnic.shift_events
  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_events_row_changed();
-- Meter tests and counter marks clear tests_digest instead of digest: their triggers go
-- (then the function tests_rows_changed and their triggers, see Step3).
DROP TRIGGER meter_tests_inserted ON zarnic.meter_tests;
DROP TRIGGER meter_tests_updated ON zarnic.meter_tests;
DROP TRIGGER meter_tests_deleted ON zarnic.meter_tests;
)SQL";
// The adjacent raw literals below are joined into this one string. It runs in Step3 after the
// tests_rows_changed triggers. The three digest functions must build exactly the text that
// Sync.cpp builds, byte for byte, field order included. Any change to the format changes every
// digest, and every stored shift then compares as a conflict. Each sync function runs as the
// schema's owner and first calls sync_caller. So a station role reaches the tables only through
// the checks written here.
const char* const kStep3Rest =
    // The digests' canonical texts (see Sync.cpp): fields joined by "|", NULL as \N, times
    // as YYYY-MM-DD HH:MM:SS, free texts as their length in bytes, ":" and the text.
    R"SQL(
CREATE FUNCTION zarnic.core_digest(p_station text, p_duty integer) RETURNS text
  LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
SELECT encode(sha256(convert_to(
  'S|' || s.duty_id || '|' || coalesce(to_char(s.start_date, 'YYYY-MM-DD HH24:MI:SS'), '\N')
  || '|' || coalesce(to_char(s.stop_date, 'YYYY-MM-DD HH24:MI:SS'), '\N')
  || '|' || coalesce(octet_length(s.operator) || ':' || s.operator, '\N') || E'\n'
  || coalesce((SELECT string_agg('R|' || x.key || '|' || x.trk_no || '|' || x.trk_start_sum
       || '|' || x.trk_stop_sum || '|' || x.trk_itog || '|' || x.order_itog || '|' || x.dif_itog
       || E'\n', '' ORDER BY x.key) FROM zarnic.report_rows x
       WHERE x.station = s.station AND x.duty_id = s.duty_id), '')
  || coalesce((SELECT string_agg('O|' || x.key || '|' || x.trk_no || '|' || x.price || '|'
       || x.litr_in || '|' || x.cash_in || '|'
       || coalesce(to_char(x.start_date, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|'
       || coalesce(to_char(x.stop_date, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|'
       || coalesce(x.litr_out::text, '\N') || '|' || coalesce(x.cash_out::text, '\N') || '|'
       || coalesce(x.start_counter::text, '\N') || '|' || coalesce(x.stop_counter::text, '\N')
       || E'\n', '' ORDER BY x.key) FROM zarnic.orders x
       WHERE x.station = s.station AND x.duty_id = s.duty_id), '')
  , 'UTF8')), 'hex')
FROM zarnic.shifts s WHERE s.station = p_station AND s.duty_id = p_duty $$;

CREATE FUNCTION zarnic.tests_digest(p_station text, p_duty integer) RETURNS text
  LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
SELECT encode(sha256(convert_to(
  coalesce((SELECT string_agg('T|' || x.key || '|' || coalesce(x.order_key::text, '\N') || '|'
       || x.trk_no || '|' || coalesce(to_char(x.start_date, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|'
       || coalesce(to_char(x.stop_date, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|' || x.nominal || '|'
       || coalesce(x.meter::text, '\N') || '|' || coalesce(x.measured::text, '\N') || '|'
       || coalesce(x.error::text, '\N') || '|' || coalesce(x.flow::text, '\N') || '|'
       || coalesce(octet_length(x.flow_kind) || ':' || x.flow_kind, '\N') || '|' || x.tolerance || '|'
       || coalesce(octet_length(x.result) || ':' || x.result, '\N') || '|'
       || coalesce(octet_length(x.reason) || ':' || x.reason, '\N') || '|'
       || coalesce(octet_length(x.void_reason) || ':' || x.void_reason, '\N') || '|'
       || coalesce(x.adress::text, '\N') || E'\n', '' ORDER BY x.key)
       FROM zarnic.meter_tests x WHERE x.station = p_station AND x.duty_id = p_duty), '')
  || coalesce((SELECT string_agg('M|' || x.trk_no || '|' || x.stop_unread || '|'
       || coalesce(to_char(x.last_read, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|' || x.start_unread
       || '|' || coalesce(x.stop_typed::text, '\N') || '|'
       || coalesce(octet_length(x.typed_by) || ':' || x.typed_by, '\N') || '|'
       || coalesce(to_char(x.typed_at, 'YYYY-MM-DD HH24:MI:SS'), '\N') || E'\n', '' ORDER BY x.trk_no)
       FROM zarnic.counter_marks x WHERE x.station = p_station AND x.duty_id = p_duty), '')
  , 'UTF8')), 'hex') $$;

CREATE FUNCTION zarnic.events_digest(p_station text, p_duty integer) RETURNS text
  LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
SELECT encode(sha256(convert_to(
  coalesce((SELECT string_agg('E|' || x.key || '|'
       || coalesce(to_char(x.event_date, 'YYYY-MM-DD HH24:MI:SS'), '\N') || '|'
       || coalesce(octet_length(x.kind) || ':' || x.kind, '\N') || '|'
       || coalesce(x.trk_no::text, '\N') || '|'
       || coalesce(octet_length(x.old_value) || ':' || x.old_value, '\N') || '|'
       || coalesce(octet_length(x.new_value) || ':' || x.new_value, '\N') || '|'
       || coalesce(octet_length(x.info) || ':' || x.info, '\N') || E'\n', '' ORDER BY x.key)
       FROM zarnic.events x WHERE x.station = p_station AND x.duty_id = p_duty), '')
  , 'UTF8')), 'hex') $$;
)SQL"
    R"SQL(
-- Who may sync a station: its own station role, or a member of the schema's owner (the
-- office's administrator). Raises otherwise.
CREATE FUNCTION zarnic.sync_caller(p_station text) RETURNS void
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text;
BEGIN
  SELECT r.station INTO me FROM zarnic.station_roles r WHERE r.role = session_user;
  IF me IS NULL THEN
    IF NOT pg_has_role(session_user, current_user, 'MEMBER') THEN
      RAISE EXCEPTION 'role % is not a station role', session_user USING ERRCODE = '42501';
    END IF;
  ELSIF me IS DISTINCT FROM p_station THEN
    RAISE EXCEPTION 'role % may sync station % only', session_user, me USING ERRCODE = '42501';
  END IF;
END $$;

-- The start of a sync: the station's row (made at its first sync), its zone and program
-- version, the staging tables of this session (owned by the schema's owner; the station
-- may only add rows to them), and the station's lock key, which no other station can read.
CREATE FUNCTION zarnic.sync_begin(p_station text, p_zone text, p_version text)
  RETURNS TABLE(lock_key bigint, verified_through integer, time_zone text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
DECLARE
  z text := nullif(p_zone, '');
BEGIN
  PERFORM zarnic.sync_caller(p_station);
  IF z IS NOT NULL THEN
    BEGIN
      PERFORM now() AT TIME ZONE z;
    EXCEPTION WHEN others THEN
      z := NULL;
    END;
  END IF;
  INSERT INTO zarnic.stations AS s(station, time_zone, software_version)
  VALUES (p_station, z, p_version)
  ON CONFLICT (station) DO UPDATE
    SET time_zone = coalesce(EXCLUDED.time_zone, s.time_zone),
        software_version = EXCLUDED.software_version;
  IF EXISTS (SELECT FROM pg_class c WHERE c.relnamespace = pg_my_temp_schema()
             AND c.relname LIKE 'in\_%' AND c.relowner <> (SELECT oid FROM pg_roles WHERE rolname = current_user)) THEN
    RAISE EXCEPTION 'this session has staging tables of its own' USING ERRCODE = '42501';
  END IF;
  CREATE TEMP TABLE IF NOT EXISTS in_report_rows (LIKE zarnic.report_rows) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_orders (LIKE zarnic.orders) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_meter_tests (LIKE zarnic.meter_tests) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_counter_marks (LIKE zarnic.counter_marks) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_events (LIKE zarnic.events) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_shifts (station text, duty_id integer,
    start_date timestamp, stop_date timestamp, operator text, time_zone text, digest text,
    tests_digest text, events_digest text) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_amend (station text, duty_id integer, version integer,
    tests boolean, tests_digest text, events boolean, events_digest text) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_parked (station text, duty_id integer, reason text,
    station_digest text, office_digest text) ON COMMIT DELETE ROWS;
  CREATE TEMP TABLE IF NOT EXISTS in_raw (station text, table_name text, key text,
    column_name text, duty_id integer, original_hex text) ON COMMIT DELETE ROWS;
  EXECUTE format('GRANT INSERT ON pg_temp.in_report_rows, pg_temp.in_orders, pg_temp.in_meter_tests,'
                 ' pg_temp.in_counter_marks, pg_temp.in_events, pg_temp.in_shifts, pg_temp.in_amend,'
                 ' pg_temp.in_parked, pg_temp.in_raw TO %I', session_user);
  RETURN QUERY SELECT s.lock_key, s.verified_through, s.time_zone
               FROM zarnic.stations s WHERE s.station = p_station;
END $$;

-- Digests the office lacks (after an upgrade, or cleared by an edit), computed and kept:
-- at most p_limit shifts of each kind per call, so a sync's cost stays bounded.
CREATE FUNCTION zarnic.sync_digests(p_station text, p_limit integer) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM zarnic.sync_caller(p_station);
  UPDATE zarnic.shifts s SET digest = zarnic.core_digest(s.station, s.duty_id)
   WHERE s.station = p_station AND s.duty_id IN (SELECT duty_id FROM zarnic.shifts
     WHERE station = p_station AND digest IS NULL ORDER BY duty_id LIMIT p_limit);
  UPDATE zarnic.shifts s SET tests_digest = zarnic.tests_digest(s.station, s.duty_id)
   WHERE s.station = p_station AND s.duty_id IN (SELECT duty_id FROM zarnic.shifts
     WHERE station = p_station AND tests_digest IS NULL ORDER BY duty_id LIMIT p_limit);
  UPDATE zarnic.shift_events s SET digest = zarnic.events_digest(s.station, s.duty_id)
   WHERE s.station = p_station AND s.duty_id IN (SELECT duty_id FROM zarnic.shift_events
     WHERE station = p_station AND digest IS NULL ORDER BY duty_id LIMIT p_limit);
END $$;
)SQL"
    R"SQL(
-- A batch of the sync, in its transaction: the staged rows go into the tables. New shifts
-- must be new and their rows must belong to them; amendments replace a stored shift's meter
-- tests and counter marks and/or its events and raise its version (when the version the
-- station read is still the office's); events of no shift are added once; conflicts parked.
CREATE FUNCTION zarnic.sync_apply(p_station text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM zarnic.sync_caller(p_station);
  IF EXISTS (SELECT FROM pg_temp.in_shifts WHERE station IS DISTINCT FROM p_station)
     OR EXISTS (SELECT FROM pg_temp.in_amend WHERE station IS DISTINCT FROM p_station)
     OR EXISTS (SELECT FROM pg_temp.in_parked WHERE station IS DISTINCT FROM p_station)
     OR EXISTS (SELECT FROM pg_temp.in_raw WHERE station IS DISTINCT FROM p_station)
     OR EXISTS (SELECT FROM pg_temp.in_report_rows r WHERE r.station IS DISTINCT FROM p_station
                OR NOT EXISTS (SELECT FROM pg_temp.in_shifts i WHERE i.duty_id = r.duty_id))
     OR EXISTS (SELECT FROM pg_temp.in_orders r WHERE r.station IS DISTINCT FROM p_station
                OR NOT EXISTS (SELECT FROM pg_temp.in_shifts i WHERE i.duty_id = r.duty_id))
     OR EXISTS (SELECT FROM pg_temp.in_meter_tests r WHERE r.station IS DISTINCT FROM p_station
                OR (NOT EXISTS (SELECT FROM pg_temp.in_shifts i WHERE i.duty_id = r.duty_id)
                    AND NOT EXISTS (SELECT FROM pg_temp.in_amend a WHERE a.duty_id = r.duty_id AND a.tests)))
     OR EXISTS (SELECT FROM pg_temp.in_counter_marks r WHERE r.station IS DISTINCT FROM p_station
                OR (NOT EXISTS (SELECT FROM pg_temp.in_shifts i WHERE i.duty_id = r.duty_id)
                    AND NOT EXISTS (SELECT FROM pg_temp.in_amend a WHERE a.duty_id = r.duty_id AND a.tests)))
     OR EXISTS (SELECT FROM pg_temp.in_events r WHERE r.station IS DISTINCT FROM p_station
                OR (r.duty_id IS NOT NULL
                    AND NOT EXISTS (SELECT FROM pg_temp.in_shifts i WHERE i.duty_id = r.duty_id)
                    AND NOT EXISTS (SELECT FROM pg_temp.in_amend a WHERE a.duty_id = r.duty_id AND a.events)))
  THEN
    RAISE EXCEPTION 'rows of another station, or of a shift not sent in this transaction'
      USING ERRCODE = '42501';
  END IF;
  IF EXISTS (SELECT FROM pg_temp.in_shifts i JOIN zarnic.shifts s
             ON s.station = i.station AND s.duty_id = i.duty_id) THEN
    RAISE EXCEPTION 'a shift sent is stored already: its rows change only by amendments'
      USING ERRCODE = '23505';
  END IF;
  IF EXISTS (SELECT FROM pg_temp.in_amend a LEFT JOIN zarnic.shifts s
             ON s.station = a.station AND s.duty_id = a.duty_id
             WHERE a.duty_id IS NOT NULL AND s.version IS DISTINCT FROM a.version) THEN
    RAISE EXCEPTION 'an amended shift changed at the office meanwhile' USING ERRCODE = '40001';
  END IF;
  DELETE FROM zarnic.meter_tests t USING pg_temp.in_amend a
   WHERE a.tests AND t.station = a.station AND t.duty_id = a.duty_id;
  DELETE FROM zarnic.counter_marks t USING pg_temp.in_amend a
   WHERE a.tests AND t.station = a.station AND t.duty_id = a.duty_id;
  DELETE FROM zarnic.events t USING pg_temp.in_amend a
   WHERE a.events AND t.station = a.station AND t.duty_id = a.duty_id;
  -- An amendment with no shift: the station's events of no shift in place of the office's.
  DELETE FROM zarnic.events t USING pg_temp.in_amend a
   WHERE a.events AND a.duty_id IS NULL AND t.station = a.station AND t.duty_id IS NULL;
  INSERT INTO zarnic.report_rows SELECT * FROM pg_temp.in_report_rows;
  INSERT INTO zarnic.orders SELECT * FROM pg_temp.in_orders;
  INSERT INTO zarnic.meter_tests SELECT * FROM pg_temp.in_meter_tests;
  INSERT INTO zarnic.counter_marks SELECT * FROM pg_temp.in_counter_marks;
  INSERT INTO zarnic.events SELECT * FROM pg_temp.in_events WHERE duty_id IS NOT NULL;
  INSERT INTO zarnic.events SELECT * FROM pg_temp.in_events WHERE duty_id IS NULL
    ON CONFLICT DO NOTHING;
  INSERT INTO zarnic.shifts(station, duty_id, start_date, stop_date, operator, time_zone,
                            digest, tests_digest)
  SELECT station, duty_id, start_date, stop_date, operator, time_zone, digest, tests_digest
  FROM pg_temp.in_shifts;
  INSERT INTO zarnic.shift_events(station, duty_id, digest)
  SELECT station, duty_id, events_digest FROM pg_temp.in_shifts;
  UPDATE zarnic.shifts s
     SET version = s.version + 1, amended = now(),
         tests_digest = CASE WHEN a.tests THEN a.tests_digest ELSE s.tests_digest END
    FROM pg_temp.in_amend a WHERE s.station = a.station AND s.duty_id = a.duty_id;
  INSERT INTO zarnic.shift_events AS e(station, duty_id, digest)
  SELECT station, duty_id, events_digest FROM pg_temp.in_amend WHERE events AND duty_id IS NOT NULL
  ON CONFLICT (station, duty_id) DO UPDATE SET digest = EXCLUDED.digest, synced = now();
  -- Original bytes kept only for the rows there now.
  DELETE FROM zarnic.raw_texts r USING pg_temp.in_amend a
   WHERE r.station = a.station AND r.duty_id IS NOT DISTINCT FROM a.duty_id
     AND ((a.tests AND r.table_name IN ('meter_tests', 'counter_marks'))
          OR (a.events AND r.table_name = 'events'));
  DELETE FROM zarnic.raw_texts r USING pg_temp.in_events x
   WHERE r.station = x.station AND r.table_name = 'events' AND r.key = x.key::text;
  DELETE FROM zarnic.raw_texts r USING pg_temp.in_meter_tests x
   WHERE r.station = x.station AND r.table_name = 'meter_tests' AND r.key = x.key::text;
  DELETE FROM zarnic.raw_texts r USING pg_temp.in_counter_marks x
   WHERE r.station = x.station AND r.table_name = 'counter_marks'
     AND r.key = x.duty_id || ':' || x.trk_no;
  DELETE FROM zarnic.raw_texts r USING pg_temp.in_shifts x
   WHERE r.station = x.station AND r.table_name = 'shifts' AND r.key = x.duty_id::text;
  INSERT INTO zarnic.raw_texts AS r(station, table_name, key, column_name, duty_id, original_hex)
  SELECT station, table_name, key, column_name, duty_id, original_hex FROM pg_temp.in_raw
  ON CONFLICT (station, table_name, key, column_name)
    DO UPDATE SET original_hex = EXCLUDED.original_hex, duty_id = EXCLUDED.duty_id;
  DELETE FROM zarnic.parked_conflicts p USING pg_temp.in_shifts i
   WHERE p.station = i.station AND p.duty_id = i.duty_id;
  INSERT INTO zarnic.parked_conflicts AS p(station, duty_id, reason, station_digest, office_digest)
  SELECT station, duty_id, reason, station_digest, office_digest FROM pg_temp.in_parked
  ON CONFLICT (station, duty_id) DO UPDATE
    SET reason = EXCLUDED.reason, station_digest = EXCLUDED.station_digest,
        office_digest = EXCLUDED.office_digest;
END $$;

-- One attempt of a sync, whatever its result (and where the slice verified so far ends).
CREATE FUNCTION zarnic.sync_attempt(p_station text, p_result text, p_error text,
                                    p_pending integer, p_version text, p_zone text,
                                    p_verified_through integer, p_unparked integer[])
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM zarnic.sync_caller(p_station);
  INSERT INTO zarnic.sync_attempts(station, result, error, shifts_pending, software_version, time_zone)
  VALUES (p_station, p_result, p_error, p_pending, p_version, p_zone);
  IF p_verified_through IS NOT NULL THEN
    UPDATE zarnic.stations SET verified_through = p_verified_through WHERE station = p_station;
  END IF;
  IF p_unparked IS NOT NULL THEN
    DELETE FROM zarnic.parked_conflicts WHERE station = p_station AND duty_id = ANY (p_unparked);
  END IF;
END $$;

-- The office settles a station's parked shifts (a Work.db restored from an older copy, a
-- conflict looked at): each is kept whole in set_aside, then removed with its rows, so the
-- next sync sends the station's own copy. Returns the number of shifts set aside.
CREATE FUNCTION zarnic.set_aside_parked(p_station text) RETURNS integer
  LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  n integer;
BEGIN
  PERFORM pg_advisory_xact_lock(s.lock_key) FROM zarnic.stations s WHERE s.station = p_station;
  INSERT INTO zarnic.set_aside(station, duty_id, reason, content)
  SELECT s.station, s.duty_id, p.reason, jsonb_build_object(
      'shift', to_jsonb(s),
      'report_rows', (SELECT jsonb_agg(x ORDER BY x.key) FROM zarnic.report_rows x WHERE x.station = s.station AND x.duty_id = s.duty_id),
      'orders', (SELECT jsonb_agg(x ORDER BY x.key) FROM zarnic.orders x WHERE x.station = s.station AND x.duty_id = s.duty_id),
      'meter_tests', (SELECT jsonb_agg(x ORDER BY x.key) FROM zarnic.meter_tests x WHERE x.station = s.station AND x.duty_id = s.duty_id),
      'counter_marks', (SELECT jsonb_agg(x ORDER BY x.trk_no) FROM zarnic.counter_marks x WHERE x.station = s.station AND x.duty_id = s.duty_id),
      'events', (SELECT jsonb_agg(x ORDER BY x.key) FROM zarnic.events x WHERE x.station = s.station AND x.duty_id = s.duty_id))
  FROM zarnic.parked_conflicts p JOIN zarnic.shifts s ON s.station = p.station AND s.duty_id = p.duty_id
  WHERE p.station = p_station;
  GET DIAGNOSTICS n = ROW_COUNT;
  -- Events of no shift written since the first of those shifts began were lost with them
  -- (the station sends the ones it has again): kept under shift number 0.
  INSERT INTO zarnic.set_aside(station, duty_id, reason, content)
  SELECT p_station, 0, 'events of no shift', jsonb_build_object('events', jsonb_agg(x ORDER BY x.key))
  FROM zarnic.events x
  WHERE x.station = p_station AND x.duty_id IS NULL
    AND x.key >= (SELECT min(e.key) FROM zarnic.events e JOIN zarnic.parked_conflicts p
                  ON p.station = e.station AND p.duty_id = e.duty_id WHERE p.station = p_station)
  HAVING count(*) > 0;
  DELETE FROM zarnic.events x
   WHERE x.station = p_station AND x.duty_id IS NULL
     AND x.key >= (SELECT min(e.key) FROM zarnic.events e JOIN zarnic.parked_conflicts p
                   ON p.station = e.station AND p.duty_id = e.duty_id WHERE p.station = p_station);
  CREATE TEMP TABLE set_aside_now ON COMMIT DROP AS
    SELECT duty_id FROM zarnic.parked_conflicts WHERE station = p_station;
  DELETE FROM zarnic.events x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.shift_events x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.counter_marks x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.meter_tests x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.orders x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.report_rows x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.raw_texts x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.raw_texts r WHERE r.station = p_station AND r.table_name = 'events'
     AND NOT EXISTS (SELECT FROM zarnic.events e WHERE e.station = r.station AND e.key::text = r.key);
  DELETE FROM zarnic.shifts x USING set_aside_now a WHERE x.station = p_station AND x.duty_id = a.duty_id;
  DELETE FROM zarnic.parked_conflicts WHERE station = p_station;
  -- The slice of verification starts again from the first shift.
  UPDATE zarnic.stations SET verified_through = 0 WHERE station = p_station;
  RETURN n;
END $$;
REVOKE ALL ON FUNCTION zarnic.set_aside_parked(text) FROM PUBLIC;
)SQL"
    R"SQL(
-- Views. Business day: the day a shift started. Sales leave test deliveries out (they go
-- back to the tank); counter figures leave out pumps whose counter was not read (the report
-- row then holds a counter confirmed, not read), and say how many.
CREATE VIEW zarnic.pump_counter_known WITH (security_invoker = true) AS
SELECT r.station, r.key, NOT EXISTS (SELECT FROM zarnic.counter_marks c
   WHERE c.station = r.station AND c.duty_id = r.duty_id AND c.trk_no = r.trk_no
     AND ((c.stop_unread <> 0 AND c.stop_typed IS NULL) OR c.start_unread <> 0)) AS known
FROM zarnic.report_rows r;

CREATE OR REPLACE VIEW zarnic.station_day WITH (security_invoker = true) AS
SELECT s.station,
       s.start_date::date AS day,
       count(*)::integer AS shifts,
       sum(o.orders)::integer AS orders,
       (sum(o.litres) / 100.0)::numeric(16,2) AS litres,
       (sum(o.money) / 100.0)::numeric(16,2) AS money,
       (sum(r.counter) / 100.0)::numeric(16,2) AS counter_litres,
       (sum(r.reported) / 100.0)::numeric(16,2) AS report_order_litres,
       (sum(r.difference) / 100.0)::numeric(16,2) AS difference,
       sum(o.test_orders)::integer AS test_orders,
       (sum(o.test_litres) / 100.0)::numeric(16,2) AS test_litres,
       sum(r.unread)::integer AS unread_counters,
       min(s.start_at) AS first_start,
       max(s.stop_at) AS last_stop
FROM zarnic.shifts s
CROSS JOIN LATERAL (
  SELECT count(*) FILTER (WHERE NOT t.test) AS orders,
         coalesce(sum(x.litr_out) FILTER (WHERE NOT t.test), 0) AS litres,
         coalesce(sum(x.cash_out) FILTER (WHERE NOT t.test), 0) AS money,
         count(*) FILTER (WHERE t.test) AS test_orders,
         coalesce(sum(x.litr_out) FILTER (WHERE t.test), 0) AS test_litres
  FROM zarnic.orders x
  CROSS JOIN LATERAL (SELECT EXISTS (SELECT FROM zarnic.meter_tests m
                      WHERE m.station = x.station AND m.order_key = x.key) AS test) t
  WHERE x.station = s.station AND x.duty_id = s.duty_id) o
CROSS JOIN LATERAL (
  SELECT coalesce(sum(x.trk_itog) FILTER (WHERE k.known), 0) AS counter,
         coalesce(sum(x.order_itog) FILTER (WHERE k.known), 0) AS reported,
         coalesce(sum(x.dif_itog) FILTER (WHERE k.known), 0) AS difference,
         count(*) FILTER (WHERE NOT k.known) AS unread
  FROM zarnic.report_rows x JOIN zarnic.pump_counter_known k ON k.station = x.station AND k.key = x.key
  WHERE x.station = s.station AND x.duty_id = s.duty_id) r
GROUP BY s.station, s.start_date::date;

CREATE OR REPLACE VIEW zarnic.pump_shift WITH (security_invoker = true) AS
SELECT r.station, r.duty_id, s.start_date, s.stop_date, r.trk_no,
       (r.trk_start_sum / 100.0)::numeric(16,2) AS counter_start,
       (r.trk_stop_sum / 100.0)::numeric(16,2) AS counter_stop,
       (r.trk_itog / 100.0)::numeric(16,2) AS counter_litres,
       (r.order_itog / 100.0)::numeric(16,2) AS order_litres,
       (r.dif_itog / 100.0)::numeric(16,2) AS difference,
       o.orders::integer AS orders,
       (o.litres / 100.0)::numeric(16,2) AS litres,
       (o.money / 100.0)::numeric(16,2) AS money,
       k.known AS counter_known,
       o.test_orders::integer AS test_orders,
       (o.test_litres / 100.0)::numeric(16,2) AS test_litres,
       s.start_at, s.stop_at
FROM zarnic.report_rows r
JOIN zarnic.shifts s ON s.station = r.station AND s.duty_id = r.duty_id
JOIN zarnic.pump_counter_known k ON k.station = r.station AND k.key = r.key
CROSS JOIN LATERAL (
  SELECT count(*) FILTER (WHERE NOT t.test) AS orders,
         coalesce(sum(x.litr_out) FILTER (WHERE NOT t.test), 0) AS litres,
         coalesce(sum(x.cash_out) FILTER (WHERE NOT t.test), 0) AS money,
         count(*) FILTER (WHERE t.test) AS test_orders,
         coalesce(sum(x.litr_out) FILTER (WHERE t.test), 0) AS test_litres
  FROM zarnic.orders x
  CROSS JOIN LATERAL (SELECT EXISTS (SELECT FROM zarnic.meter_tests m
                      WHERE m.station = x.station AND m.order_key = x.key) AS test) t
  WHERE x.station = r.station AND x.duty_id = r.duty_id AND x.trk_no = r.trk_no) o;

CREATE OR REPLACE VIEW zarnic.meter_test_results WITH (security_invoker = true) AS
SELECT station, key, duty_id, trk_no, start_date, stop_date,
       (nominal / 100.0)::numeric(16,2) AS nominal_litres,
       (meter / 100.0)::numeric(16,2) AS meter_litres,
       (measured / 1000.0)::numeric(16,3) AS measured_litres,
       (error / 100.0)::numeric(8,2) AS error_percent,
       (tolerance / 100.0)::numeric(8,2) AS tolerance_percent,
       (flow / 100.0)::numeric(10,2) AS flow_l_min,
       flow_kind,
       result AS verdict,
       void_reason IS NOT NULL AS void,
       void_reason,
       reason,
       adress
FROM zarnic.meter_tests;

-- Orders in units, times with the station's zone, test deliveries marked.
CREATE VIEW zarnic.orders_in_units WITH (security_invoker = true) AS
SELECT o.station, o.key, o.duty_id, o.trk_no,
       (o.price / 100.0)::numeric(16,2) AS price,
       (o.litr_in / 100.0)::numeric(16,2) AS litres_ordered,
       (o.cash_in / 100.0)::numeric(16,2) AS money_ordered,
       (o.litr_out / 100.0)::numeric(16,2) AS litres,
       (o.cash_out / 100.0)::numeric(16,2) AS money,
       o.start_date AT TIME ZONE s.time_zone AS started,
       o.stop_date AT TIME ZONE s.time_zone AS stopped,
       EXISTS (SELECT FROM zarnic.meter_tests m WHERE m.station = o.station AND m.order_key = o.key)
         AS test_delivery,
       (o.start_counter / 100.0)::numeric(16,2) AS counter_start,
       (o.stop_counter / 100.0)::numeric(16,2) AS counter_stop
FROM zarnic.orders o JOIN zarnic.shifts s ON s.station = o.station AND s.duty_id = o.duty_id;

-- Per station: its last completed sync, its last attempt and how that ended, how long it has
-- been silent, what it has not sent, its parked shifts.
CREATE VIEW zarnic.station_status WITH (security_invoker = true) AS
SELECT st.station,
       ok.last_success,
       la.attempted_at AS last_attempt,
       la.result AS last_result,
       la.error AS last_error,
       now() - coalesce(ok.last_success, st.registered) AS silent_for,
       la.shifts_pending,
       (SELECT count(*)::integer FROM zarnic.parked_conflicts p WHERE p.station = st.station)
         AS parked_conflicts,
       coalesce(la.software_version, st.software_version) AS software_version,
       coalesce(la.time_zone, st.time_zone) AS time_zone
FROM zarnic.stations st
LEFT JOIN LATERAL (SELECT a.* FROM zarnic.sync_attempts a WHERE a.station = st.station
                   ORDER BY a.attempted_at DESC LIMIT 1) la ON true
LEFT JOIN LATERAL (SELECT max(a.attempted_at) AS last_success FROM zarnic.sync_attempts a
                   WHERE a.station = st.station AND a.result <> 'error') ok ON true;
)SQL"
    R"SQL(
-- Rights: a station role writes nothing itself (the sync's functions do, checked), reads its
-- own rows and its own role row; the office reads everything.
REVOKE INSERT, UPDATE, DELETE ON zarnic.stations, zarnic.shifts, zarnic.report_rows,
  zarnic.orders, zarnic.meter_tests, zarnic.shift_events, zarnic.events FROM zarnic_station;
ALTER TABLE zarnic.station_roles ENABLE ROW LEVEL SECURITY;
CREATE POLICY own_role ON zarnic.station_roles FOR SELECT TO zarnic_station
  USING (role = current_user);
CREATE POLICY office_reads ON zarnic.station_roles FOR SELECT TO zarnic_office USING (true);
GRANT SELECT ON zarnic.station_roles TO zarnic_station;
-- station_of runs with the caller's rights: a station role finds its own role only.
ALTER FUNCTION zarnic.station_of(name) SECURITY INVOKER;
GRANT EXECUTE ON FUNCTION zarnic.station_of(name) TO zarnic_office;
GRANT SELECT ON zarnic.counter_marks, zarnic.raw_texts, zarnic.parked_conflicts,
  zarnic.sync_attempts, zarnic.pump_counter_known, zarnic.orders_in_units,
  zarnic.station_status TO zarnic_station, zarnic_office;
GRANT SELECT ON zarnic.set_aside TO zarnic_office;
REVOKE ALL ON FUNCTION zarnic.sync_caller(text), zarnic.sync_begin(text, text, text),
  zarnic.sync_digests(text, integer), zarnic.sync_apply(text),
  zarnic.sync_attempt(text, text, text, integer, text, text, integer, integer[]),
  zarnic.core_digest(text, integer), zarnic.tests_digest(text, integer),
  zarnic.events_digest(text, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION zarnic.sync_caller(text), zarnic.sync_begin(text, text, text),
  zarnic.sync_digests(text, integer), zarnic.sync_apply(text),
  zarnic.sync_attempt(text, text, text, integer, text, text, integer, integer[])
  TO zarnic_station;
)SQL";

// Row-level security (as version 1 made it) on each table of station rows: a station role reads and inserts rows
// of its own station; the office reads all.
std::string Policies() {
  // Collects version 1's row-level-security statements as one text, appended to step 1 after
  // station_of exists, since the policies call it.
  std::string s;
  // The five tables of version 1. Step2 rewrites own_station on this same list, so a table added
  // here must be added there too.
  for (const char* t : {"stations", "shifts", "report_rows", "orders", "meter_tests"}) {
    const std::string tab = std::string("zarnic.") + t;
    // With row-level security on, a row that matches no policy for a role is neither seen nor
    // written by it. The tables' owner is not held by these policies, because FORCE is not set. So
    // the owner-run sync functions are not filtered by them.
    s += "ALTER TABLE " + tab + " ENABLE ROW LEVEL SECURITY;\n";
    // FOR ALL with USING and WITH CHECK: a station role sees, updates and deletes only rows of its
    // own station, and every row it writes must name that station. For example, a role mapped to
    // station A that inserts a row with station B is refused. Here station_of is evaluated per
    // row; Step2 replaces this with the once-per-statement form.
    s += "CREATE POLICY own_station ON " + tab +
         " FOR ALL TO zarnic_station USING (station = zarnic.station_of(current_user))"
         " WITH CHECK (station = zarnic.station_of(current_user));\n";
    // Policies for different roles are permissive and combine with OR. The office gets SELECT
    // only, so with RLS on it writes no row of these tables, whatever its table rights.
    s += "CREATE POLICY office_reads ON " + tab + " FOR SELECT TO zarnic_office USING (true);\n";
  }
  return s;
}

// A statement trigger's function: a change of rows after their shift's own transaction
// clears the digest AColumn of the shift's row in ATarget (shifts or shift_events). A sync
// writes that row last (the foreign keys wait for the commit), so its own rows find no row
// to clear.
std::string RowsChangedFunction(const std::string& AName, const std::string& ATarget,
                                const std::string& AColumn, bool AReplace = false) {
  // Builds an AFTER … FOR EACH STATEMENT trigger function. AReplace chooses CREATE OR REPLACE,
  // which RepairFirstVersion1 needs because the function may already exist. The function runs as
  // its owner, with a pinned search_path. Its UPDATE of ATarget therefore works whichever role
  // fired the trigger, and it is not narrowed by that role's policies.
  std::string s = std::string(AReplace ? "CREATE OR REPLACE" : "CREATE") + " FUNCTION zarnic." + AName +
                  "() RETURNS trigger\n"
                  "  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$\n"
                  "BEGIN\n";
  // Two passes write two guarded blocks. The "INSERT" pass reads old_rows and runs for UPDATE and
  // DELETE. The "DELETE" pass reads new_rows and runs for INSERT and UPDATE. An UPDATE thus clears
  // both the shift a row came from and the one it went to. Each event only ever reads a transition
  // table it actually has: INSERT has only new_rows, DELETE only old_rows.
  for (const auto& [op, rows, alias] : {std::tuple{"INSERT", "old_rows", "o"}, {"DELETE", "new_rows", "n"}}) {
    // The subquery's alias: "o" when the block reads the old rows, "n" when it reads the new rows.
    const std::string a = alias;
    // DISTINCT makes each touched shift a single UPDATE per statement, however many rows changed.
    // For example, deleting three orders of shift 7 sets the digest of (station, 7) to NULL once.
    // "IS NOT NULL" skips shifts already cleared, so they get no new row version and their BEFORE
    // UPDATE trigger does not fire again.
    s += std::string("  IF TG_OP <> '") + op + "' THEN\n"
         "    UPDATE zarnic." + ATarget + " s SET " + AColumn + " = NULL FROM (SELECT DISTINCT station, duty_id FROM " +
         rows + ") " + a + "\n"
         "     WHERE s.station = " + a + ".station AND s.duty_id = " + a + ".duty_id AND s." + AColumn +
         " IS NOT NULL;\n"
         "  END IF;\n";
  }
  // The return value of an AFTER statement trigger is ignored, so NULL is returned. EXECUTE is
  // then taken away from PUBLIC, so no role is granted the function by default.
  return s + "  RETURN NULL;\nEND $$;\nREVOKE ALL ON FUNCTION zarnic." + AName + "() FROM PUBLIC;\n";
}

// Its statement triggers on a table (one per event: transition tables allow no more).
std::string RowsChangedTriggers(const std::string& ATable, const std::string& AFunction,
                                bool AReplace = false) {
  // The OR REPLACE form lets the repair of version 1 recreate triggers that may already be there.
  // CREATE OR REPLACE TRIGGER needs PostgreSQL 14 or later.
  const std::string create = AReplace ? "CREATE OR REPLACE TRIGGER " : "CREATE TRIGGER ";
  // The qualified table and the shared EXECUTE clause, reused by all three triggers.
  const std::string tab = "zarnic." + ATable, run = " EXECUTE FUNCTION zarnic." + AFunction + "();\n";
  // One trigger per event, named <table>_inserted, _updated and _deleted. Each declares only the
  // transition tables its event provides, which are the ones the function's TG_OP guards read.
  // kStep3 drops meter_tests' triggers by these exact names.
  return create + ATable + "_inserted AFTER INSERT ON " + tab +
         " REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT" + run +
         create + ATable + "_updated AFTER UPDATE ON " + tab +
         " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT" + run +
         create + ATable + "_deleted AFTER DELETE ON " + tab +
         " REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT" + run;
}

// Version 1's: the counter report, orders and meter tests clear the shift's digest.
std::string DigestTriggers(bool AReplace = false) {
  // Builds version 1's statement triggers for the three row tables of a shift.
  std::string s;
  for (const char* t : {"report_rows", "orders", "meter_tests"})
    s += RowsChangedTriggers(t, "shift_rows_changed", AReplace);
  // All three sets call shift_rows_changed, which clears shifts.digest. From version 3 on,
  // meter_tests' set is dropped and rebuilt on tests_rows_changed instead.
  return s;
}

// The station's name taken once per statement (an init plan), not once per row: a first
// sync adds a million rows, each checked by the policy.
const char* const kOwnStationOnce = "station = (SELECT zarnic.station_of(current_user))";

// Version 2 also gives the tables of version 1 that form of the policy, and the new tables
// their policies in it.
std::string Step2() {
  // Order matters. kStep2 makes shift_events and events, then events_changed (clearing
  // shift_events.digest) is created, then the triggers that call it, and only then the view and
  // grants of kStep2Rest.
  std::string s = std::string(kStep2) + RowsChangedFunction("events_changed", "shift_events", "digest") +
                  RowsChangedTriggers("events", "events_changed") + kStep2Rest;
  // ALTER POLICY keeps each policy's command and roles (FOR ALL, zarnic_station) and only swaps
  // both expressions for the init-plan form. Row visibility stays as it was.
  for (const char* t : {"stations", "shifts", "report_rows", "orders", "meter_tests"})
    s += std::string("ALTER POLICY own_station ON zarnic.") + t + " USING (" + kOwnStationOnce +
         ") WITH CHECK (" + kOwnStationOnce + ");\n";
  // The two new tables get the same pair of policies as version 1's tables, already in the
  // once-per-statement form.
  for (const char* t : {"shift_events", "events"}) {
    const std::string tab = std::string("zarnic.") + t;
    // Enabled before the policies, so the new tables are never readable by a station role without
    // a filter.
    s += "ALTER TABLE " + tab + " ENABLE ROW LEVEL SECURITY;\n";
    s += "CREATE POLICY own_station ON " + tab + " FOR ALL TO zarnic_station USING (" +
         kOwnStationOnce + ") WITH CHECK (" + kOwnStationOnce + ");\n";
    s += "CREATE POLICY office_reads ON " + tab + " FOR SELECT TO zarnic_office USING (true);\n";
  }
  // Returns the policy statements appended after kStep2Rest.
  return s;
}

// The first databases of version 1 had no digests, foreign keys checked at once and no
// triggers: version 2 brings them to the later form of version 1 first (each statement does
// nothing where the later form is there already).
std::string RepairFirstVersion1() {
  // Every statement here is written to be harmless where the later form of version 1 exists: the
  // column is added only if absent, and the functions and trigger are created or replaced. This
  // text is prepended to Step2, so it also runs right after a fresh step 1 when a new database
  // goes straight to version 2 or higher.
  std::string s =
      "ALTER TABLE zarnic.shifts ADD COLUMN IF NOT EXISTS digest text;\n" +
      RowsChangedFunction("shift_rows_changed", "shifts", "digest", true) +
      "CREATE OR REPLACE FUNCTION zarnic.shift_changed() RETURNS trigger LANGUAGE plpgsql AS $$\n"
      "BEGIN NEW.digest := NULL; RETURN NEW; END $$;\n"
      "CREATE OR REPLACE TRIGGER shift_changed BEFORE UPDATE ON zarnic.shifts\n"
      "  FOR EACH ROW EXECUTE FUNCTION zarnic.shift_changed();\n";
  // The constraint names are PostgreSQL's default ones for a foreign key on (station, duty_id). If
  // a database had other names, this statement would fail and the whole initialisation transaction
  // would stay uncommitted.
  for (const char* t : {"report_rows", "orders", "meter_tests"}) {
    // Deferred to the commit, so a sync may insert a shift's rows before the shift row itself. The
    // digest triggers depend on that order.
    s += std::string("ALTER TABLE zarnic.") + t + " ALTER CONSTRAINT " + t +
         "_station_duty_id_fkey DEFERRABLE INITIALLY DEFERRED;\n";
  }
  // Triggers are replaced, not created, because the later databases of version 1 already have
  // them.
  return s + DigestTriggers(true);
}

// Version 3's tables get the policies of version 2's.
std::string Step3() {
  // kStep3 has already dropped meter_tests' triggers, so the same names can be created again
  // without OR REPLACE. Their changes now clear shifts.tests_digest instead of digest. That UPDATE
  // leaves digest and the core columns alone, so shift_core_changed lets it through unchanged.
  std::string s = std::string(kStep3) + RowsChangedFunction("tests_rows_changed", "shifts", "tests_digest");
  // Counter marks, new in this version, share the trigger function with meter tests, since both
  // feed tests_digest.
  for (const char* t : {"meter_tests", "counter_marks"}) s += RowsChangedTriggers(t, "tests_rows_changed");
  // The digest functions, sync functions, views and rights follow, once the tables and triggers
  // they name exist.
  s += kStep3Rest;
  // These tables are read-only for stations: their policies are FOR SELECT only, and rows are
  // written by the owner-run sync functions. set_aside also gets a station policy, but kStep3Rest
  // grants SELECT on it to the office alone.
  for (const char* t : {"counter_marks", "raw_texts", "parked_conflicts", "sync_attempts", "set_aside"}) {
    const std::string tab = std::string("zarnic.") + t;
    s += "ALTER TABLE " + tab + " ENABLE ROW LEVEL SECURITY;\n";
    s += "CREATE POLICY own_station ON " + tab + " FOR SELECT TO zarnic_station USING (" +
         kOwnStationOnce + ");\n";
    // The office reads all rows of each of these tables.
    s += "CREATE POLICY office_reads ON " + tab + " FOR SELECT TO zarnic_office USING (true);\n";
  }
  return s;
}

// Element i is the script that takes the schema from version i to i + 1. InitSchema indexes it
// with i below AVersion, and AVersion is at most kSchemaVersion, so the list needs at least
// kSchemaVersion entries.
std::vector<std::string> Steps() {
  // Step 1 order: tables and station_of, then shift_rows_changed, then kStep1Rest (shift_changed,
  // views, group roles, grants), then the triggers that call shift_rows_changed, then the policies
  // that call station_of. kStep1Rest grants on zarnic.schema_version, which InitSchema creates
  // before any step runs.
  return {std::string(kStep1) + RowsChangedFunction("shift_rows_changed", "shifts", "digest") + kStep1Rest +
              DigestTriggers() + Policies(),
          RepairFirstVersion1() + Step2(),
          Step3()};
}

// Runs a whole text of several statements in one call. PQexec's simple protocol allows that, while
// TPg::Exec allows a single statement. It is also used for BEGIN and COMMIT.
void Script(TPg& APg, const std::string& AText) {
  // The result is freed when r leaves scope, on the throw path too.
  TPgResult r(PQexec(APg.Handle(), AText.c_str()));
  // With several statements, PQexec stops at the first error and reports the last result. A null
  // result means libpq had no result to give. Only PGRES_COMMAND_OK passes, so a text ending in a
  // row-returning statement would count as refused.
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    // Takes the statement's error when there is a result, and the connection's error otherwise;
    // newlines are folded into one line.
    const std::string why = OneLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(APg.Handle()));
    // Unlike TPg::Fail, this does not tell a lost connection apart from a refusal: both get the
    // same message.
    throw ECentralError(kUnreachable, "the central database refused the schema: " + why);
  }
}

// The role name is put unquoted into CREATE ROLE and GRANT, so it must be a plain identifier that
// the server keeps as written. That means a lower-case letter or _ first, then lower-case letters,
// digits or _. Under the default C locale islower accepts only a to z. For example, "st_01"
// passes, while "Station1" and "1st" fail.
bool ValidRoleName(const std::string& ARole) {
  // 63 bytes is the longest identifier the server keeps whole. A longer one would be cut for the
  // role but stored uncut in station_roles.
  if (ARole.empty() || ARole.size() > 63) return false;
  // A digit may not come first; the server would not read it as an identifier.
  if (!(std::islower(static_cast<unsigned char>(ARole[0])) || ARole[0] == '_')) return false;
  for (char c : ARole)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  // Names starting with pg_ are refused by the server for new roles. The two group roles are
  // excluded so that a login cannot take their names.
  return ARole.rfind("pg_", 0) != 0 && ARole != "zarnic_station" && ARole != "zarnic_office";
}

// A string literal for printed SQL: quotes doubled (the id never holds a backslash
// escape: standard_conforming_strings is on in every supported server).
std::string Literal(const std::string& AText) {
  // Quotes doubled, so O'Brien becomes 'O''Brien'. Used only for the printed SQL of
  // StationRoleSql; the executed path binds parameters instead.
  std::string out = "'";
  for (char c : AText) {
    if (c == '\'') out += '\'';
    out += c;
  }
  // Closes the literal; an empty input gives ''.
  return out + "'";
}

}  // namespace

// All steps and the version row change in one transaction, so a failure at any step leaves the
// database as it was. Returns the version found before. For example, from version 1 with AVersion
// 3, steps[1] and steps[2] run, 3 is stored and 1 is returned. If AVersion is not above the stored
// version, nothing runs: there is no downgrade.
int InitSchema(const std::string& AConninfo, int AVersion) {
  // Connects with TPg's defaults. A failure throws before any transaction opens.
  TPg pg(AConninfo);
  // Everything up to COMMIT is one transaction. Any exception below leaves it open and unfinished
  // when pg is destroyed, so nothing is kept.
  Script(pg, "BEGIN");
  // One initialiser at a time; a second one waits and then finds the work done.
  pg.Exec("SELECT pg_advisory_xact_lock(hashtext('zarnic schema'))");
  // The version table must exist before it is read here and before step 1 grants on it.
  Script(pg,
         "CREATE SCHEMA IF NOT EXISTS zarnic;"
         "CREATE TABLE IF NOT EXISTS zarnic.schema_version(version integer NOT NULL)");
  // max() over an empty table still yields one row, holding NULL.
  TPgResult v = pg.Exec("SELECT max(version) FROM zarnic.schema_version");
  // NULL means nothing was ever installed, that is version 0.
  const int before = PQgetisnull(v.get(), 0, 0) ? 0 : std::stoi(PQgetvalue(v.get(), 0, 0));
  // Checked after the lock and table creation. A refusal throws, and the uncommitted work is
  // dropped with the connection.
  if (AVersion < 1 || AVersion > kSchemaVersion)
    throw ECentralError(kUsage, "no central schema version " + std::to_string(AVersion));
  // A schema newer than this program's steps is left untouched: the program would not know the
  // tables.
  if (before > kSchemaVersion)
    throw ECentralError(kUsage, "the central database has schema version " +
                                    std::to_string(before) + ", newer than this program's (" +
                                    std::to_string(kSchemaVersion) + ")");
  // The step scripts are built once, as plain strings; nothing is sent yet.
  const auto steps = Steps();
  // Starts at the stored version, so steps already applied are never run again.
  for (int i = before; i < AVersion; ++i) Script(pg, steps[static_cast<size_t>(i)]);
  // The table keeps a single row: the old ones are removed and the new version inserted.
  if (before < AVersion) {
    pg.Exec("DELETE FROM zarnic.schema_version");
    // The version goes as a text parameter, converted by the server to integer.
    pg.Exec("INSERT INTO zarnic.schema_version VALUES ($1)", {std::to_string(AVersion)});
  }
  // Committing also releases the advisory lock taken by pg_advisory_xact_lock.
  Script(pg, "COMMIT");
  // The caller can compare the returned version with the one asked for to tell whether anything
  // changed.
  return before;
}

// Returns SQL for an administrator to run by hand, with the same effect as CreateStationRole. The
// role name goes bare, since it was checked above; role and station go into the INSERT as quoted
// literals.
std::string StationRoleSql(const std::string& ARole, const std::string& AStation) {
  if (!ValidRoleName(ARole))
    throw ECentralError(kUsage, "invalid role name '" + ARole +
                                    "': expected lower-case letters, digits and _ (not pg_..., "
                                    "not zarnic_station or zarnic_office)");
  // The station id is checked by ValidStationId before it is used in any statement.
  if (!ValidStationId(AStation)) throw ECentralError(kUsage, "invalid station id");
  // In this order, the role exists before it is granted the group role and recorded. Running these
  // lines needs the right to create roles and to insert into station_roles.
  return "CREATE ROLE " + ARole + " LOGIN;\n"
         "GRANT zarnic_station TO " + ARole + ";\n"
         "INSERT INTO zarnic.station_roles(role, station) VALUES (" + Literal(ARole) + ", " +
         Literal(AStation) + ");\n";
}

// Makes a login role, puts it in zarnic_station and maps it to its station, all in one
// transaction. Role creation is transactional in PostgreSQL, so a failed GRANT or INSERT leaves no
// role behind.
void CreateStationRole(const std::string& AConninfo, const std::string& ARole,
                       const std::string& AStation) {
  // The returned SQL is thrown away; the call is made only for its checks, which throw before any
  // connection is opened.
  StationRoleSql(ARole, AStation);  // validates both names
  // Opens its own connection with TPg's defaults, separate from any other.
  TPg pg(AConninfo);
  // Opens the one transaction that holds all three statements until COMMIT.
  Script(pg, "BEGIN");
  // The role name is checked above to be a plain identifier; the station goes as a parameter.
  Script(pg, "CREATE ROLE " + ARole + " LOGIN");
  // Membership in zarnic_station gives the login all the station rights granted by the steps.
  Script(pg, "GRANT zarnic_station TO " + ARole);
  // A role already listed in station_roles breaks its primary key. The throw then leaves the
  // transaction uncommitted, so the new role goes too.
  pg.Exec("INSERT INTO zarnic.station_roles(role, station) VALUES ($1, $2)", {ARole, AStation});
  // The role, its membership and its mapping become visible together here.
  Script(pg, "COMMIT");
}

}  // namespace Central
