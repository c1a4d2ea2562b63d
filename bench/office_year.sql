-- 100 stations with a year of shifts (three a day, 33 orders each: about 3.6 million orders),
-- written straight into the central tables for bench/office-pages. Triggers and foreign-key
-- checks are off for the load (session_replication_role); the rows are consistent anyway.
SET session_replication_role = replica;
INSERT INTO zarnic.stations(station, registered)
SELECT 'S-' || lpad(i::text, 3, '0'), now() - interval '400 days' FROM generate_series(1, 100) i;
INSERT INTO zarnic.shifts(station, duty_id, start_date, stop_date, digest, tests_digest, time_zone)
SELECT st.station, d,
       date_trunc('day', localtimestamp) - interval '365 days' + (d - 1) * interval '8 hours',
       date_trunc('day', localtimestamp) - interval '365 days' + d * interval '8 hours' - interval '1 second',
       'bench', 'bench', current_setting('TimeZone')
FROM zarnic.stations st, generate_series(1, 1095) d;
INSERT INTO zarnic.orders(station, key, duty_id, trk_no, price, litr_in, cash_in, start_date,
                          stop_date, litr_out, cash_out)
SELECT s.station, s.duty_id::bigint * 100 + k, s.duty_id, 1 + k % 4, 5000 + k, 2000 + 37 * k,
       (2000 + 37 * k) * (5000 + k) / 100, s.start_date + k * interval '14 minutes',
       s.start_date + k * interval '14 minutes' + interval '2 minutes',
       2000 + 37 * k - CASE WHEN k % 9 = 0 THEN 300 ELSE 0 END,
       (2000 + 37 * k - CASE WHEN k % 9 = 0 THEN 300 ELSE 0 END) * (5000 + k) / 100
FROM zarnic.shifts s, generate_series(1, 33) k;
INSERT INTO zarnic.report_rows(station, key, duty_id, trk_no, trk_start_sum, trk_stop_sum,
                               trk_itog, order_itog, dif_itog)
SELECT o.station, o.duty_id::bigint * 10 + o.trk_no, o.duty_id, o.trk_no, 100000000,
       100000000 + o.l + o.d, o.l + o.d, o.l, o.d
FROM (SELECT station, duty_id, trk_no, sum(litr_out) AS l,
             CASE WHEN (hashtext(station) + duty_id * 7 + trk_no) % 97 = 0 THEN 150 ELSE 0 END AS d
      FROM zarnic.orders GROUP BY station, duty_id, trk_no) o;
INSERT INTO zarnic.meter_tests(station, key, order_key, duty_id, trk_no, start_date, stop_date,
                               nominal, meter, measured, error, flow, flow_kind, tolerance, result,
                               void_reason)
SELECT s.station, s.duty_id::bigint * 10 + p, NULL, s.duty_id, p, s.start_date + interval '1 hour',
       s.start_date + interval '1 hour 3 minutes', 1000, 1000, 10000 + e, e, 3800, 'normal', 50,
       CASE WHEN abs(e) <= 50 THEN 'pass' ELSE 'fail' END,
       CASE WHEN s.duty_id % 450 = p THEN 'bench: voided' END
FROM zarnic.shifts s, generate_series(1, 4) p,
     LATERAL (SELECT ((hashtext(s.station || s.duty_id || p) % 70))::bigint AS e) x
WHERE s.duty_id % 90 = p;
-- Now and then a pump's end counter not read (every 200th shift), or typed by hand.
INSERT INTO zarnic.counter_marks(station, duty_id, trk_no, stop_unread, last_read, start_unread,
                                 stop_typed, typed_by, typed_at)
SELECT r.station, r.duty_id, r.trk_no, 1, NULL, 0,
       CASE WHEN r.duty_id % 400 = 0 THEN r.trk_stop_sum END,
       CASE WHEN r.duty_id % 400 = 0 THEN 'bench' END,
       CASE WHEN r.duty_id % 400 = 0 THEN s.stop_date END
FROM zarnic.report_rows r JOIN zarnic.shifts s ON s.station = r.station AND s.duty_id = r.duty_id
WHERE r.duty_id % 200 = 0 AND r.trk_no = 2;
INSERT INTO zarnic.shift_events(station, duty_id, digest)
SELECT station, duty_id, 'bench' FROM zarnic.shifts;
INSERT INTO zarnic.events(station, key, duty_id, event_date, kind, trk_no, old_value, new_value, info)
SELECT s.station, s.duty_id::bigint * 10 + j, s.duty_id, s.start_date + j * interval '50 minutes',
       CASE WHEN j % 2 = 0 THEN 'link-lost' ELSE 'link-back' END, 1 + (s.duty_id + j) % 4, NULL, NULL,
       'pump ' || (1 + (s.duty_id + j) % 4)
FROM zarnic.shifts s, generate_series(1, 4) j;
SET session_replication_role = origin;
INSERT INTO zarnic.sync_attempts(station, attempted_at, result, error, shifts_pending,
                                 software_version, time_zone)
SELECT station, now() - (hashtext(station) % 600 + 600) * interval '1 second',
       CASE WHEN station = 'S-007' THEN 'error' ELSE 'ok' END,
       CASE WHEN station = 'S-007' THEN 'bench: unreachable' END, 0, 'bench',
       current_setting('TimeZone')
FROM zarnic.stations;
INSERT INTO zarnic.parked_conflicts(station, duty_id, reason, station_digest, office_digest)
VALUES ('S-013', 700, 'bench: rows differ', 'a', 'b');
VACUUM ANALYZE;
