// SPDX-License-Identifier: MIT
// A station folder with closed shifts made up from a seed: Config.db and Work.db as the
// station creates them, then shifts whose counter reports reconcile with their orders as a
// close writes them (OrderItog the pump's dispensed volume, TRKItog the counter's move,
// DifItog their difference), some meter tests, events stamped with their shift (free texts
// with tabs, new lines, backslashes, "|" and Cyrillic), and an open shift at the end (never
// sent) with an event of its own and one event stamped with no shift.
#pragma once
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Data1.h"
#include "Dataset.h"
#include "EventLog.h"
#include "MeterTests.h"

struct TFillOptions {
  int Shifts = 10;
  int OrdersPerShift = 20;
  int Pumps = 4;
  unsigned Seed = 1;
  int FirstDuty = 1;
  // The pumps' counters when the first shift starts; they come round after 12 digits.
  long long FirstCounter = 1000000;
};

namespace fill_detail {
// A statement must finish with SQLITE_DONE; the reset lets the same prepared statement be bound
// and run again for the next row.
inline void Exec(sqlite3_stmt* S) {
  if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error("fill: insert failed");
  sqlite3_reset(S);
}
inline sqlite3_stmt* Prep(sqlite3* D, const char* SQL) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(D, SQL, -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("fill: ") + sqlite3_errmsg(D));
  return s;
}
// Example: duty 3 starts at 32400 s, which is day 0 and 32400 s into it, giving "2026-01-01
// 09:00:00". The month is 1 + (day / 28) % 12, so it returns to January after 336 days.
inline std::string Stamp(long long ASeconds) {
  // Days of 86400 s from 2026-01-01, months of 28 days: any valid calendar time will do.
  const long long day = ASeconds / 86400, sec = ASeconds % 86400;
  char b[32];
  std::snprintf(b, sizeof b, "2026-%02lld-%02lld %02lld:%02lld:%02lld", 1 + (day / 28) % 12,
                1 + day % 28, sec / 3600, (sec / 60) % 60, sec % 60);
  return b;
}
}  // namespace fill_detail

// Creates DIR's databases (when missing) and appends AOptions.Shifts closed shifts after the
// last one there, then one open shift.
inline void FillStation(const std::string& ADir, const TFillOptions& AOptions) {
  using namespace fill_detail;
  TDM dm;
  dm.OpenDatabases(ADir);
  MeterTests::EnsureTable(dm.ZConWork);
  EventLog::EnsureTable(dm.ZConWork);
  sqlite3* db = dm.ZConWork.Handle();
  std::mt19937 rng(AOptions.Seed);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The whole fill is one transaction; only the COMMIT at the end is checked.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // The open shift left by an earlier fill is removed with its orders and events, so the new
  // shifts follow the last closed one and the file ends with exactly one open shift.
  sqlite3_exec(db,
               "DELETE FROM Orders WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NULL);"
               "DELETE FROM Events WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NULL);"
               "DELETE FROM Dutys WHERE StopDate IS NULL",
               nullptr, nullptr, nullptr);
  // Returns the first column of the first row, or 0 when there is no row.
  auto maxOf = [&](const char* SQL) {
    sqlite3_stmt* s = Prep(db, SQL);
    long long v = 0;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  };
  // Keys continue after the highest one present, and each insert increments its key before binding
  // it, so new rows never collide with existing ones.
  long long orderKey = maxOf("SELECT coalesce(max(Key),0) FROM Orders");
  long long reportKey = maxOf("SELECT coalesce(max(Key),0) FROM Reports");
  long long testKey = maxOf("SELECT coalesce(max(Key),0) FROM MeterTests");
  long long eventKey = maxOf("SELECT coalesce(max(Key),0) FROM Events");
  int duty = static_cast<int>(maxOf("SELECT coalesce(max(DutyID),0) FROM Dutys"));
  // On an empty file with FirstDuty 100 the first shift written is 100; a file whose last shift is
  // 120 continues at 121 whatever FirstDuty says.
  if (duty < AOptions.FirstDuty - 1) duty = AOptions.FirstDuty - 1;
  sqlite3_stmt* insDuty = Prep(db, "INSERT INTO Dutys(DutyID,StartDate,StopDate) VALUES(?1,?2,?3)");
  sqlite3_stmt* insOrder = Prep(db,
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut)"
      " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  sqlite3_stmt* insReport = Prep(db,
      "INSERT INTO Reports(Key,DutyID,TRKNo,TRKStartSum,TRKStopSum,TRKItog,OrderItog,DifItog)"
      " VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  sqlite3_stmt* insTest = Prep(db,
      "INSERT INTO MeterTests(Key,OrderKey,DutyID,TRKNo,StartDate,StopDate,Nominal,Meter,Measured,"
      "Error,Flow,FlowKind,Tolerance,Result) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,'normal',50,?12)");
  sqlite3_stmt* insEvent = Prep(db,
      "INSERT INTO Events(Key,EventDate,Kind,TRKNo,DutyID,OldValue,NewValue,Info)"
      " VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  // An event; ADuty 0: stamped with no shift; empty texts of AOld/ANew: NULL.
  auto event = [&](int ADuty, const std::string& ADate, const char* AKind, int ATRK,
                   const std::string& AOld, const std::string& ANew, const std::string& AInfo) {
    sqlite3_bind_int64(insEvent, 1, ++eventKey);
    sqlite3_bind_text(insEvent, 2, ADate.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insEvent, 3, AKind, -1, SQLITE_STATIC);
    if (ATRK) sqlite3_bind_int(insEvent, 4, ATRK); else sqlite3_bind_null(insEvent, 4);
    if (ADuty) sqlite3_bind_int(insEvent, 5, ADuty); else sqlite3_bind_null(insEvent, 5);
    if (AOld.empty()) sqlite3_bind_null(insEvent, 6);
    else sqlite3_bind_text(insEvent, 6, AOld.c_str(), -1, SQLITE_TRANSIENT);
    if (ANew.empty()) sqlite3_bind_null(insEvent, 7);
    else sqlite3_bind_text(insEvent, 7, ANew.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insEvent, 8, AInfo.c_str(), -1, SQLITE_TRANSIENT);
    Exec(insEvent);
  };
  // Indexed by pump number 1..Pumps, so slot 0 is unused. The vector lives across shifts, so each
  // shift's start counter is the previous shift's stop.
  std::vector<long long> counter(static_cast<size_t>(AOptions.Pumps) + 1, AOptions.FirstCounter);
  constexpr long long kWrap = 1000000000000LL;  // the totalizer's 12 digits
  for (int i = 0; i <= AOptions.Shifts; ++i) {
    ++duty;
    const bool open = i == AOptions.Shifts;
    // Each shift spans three hours starting at duty × 10800 s and ends one second before the next
    // one starts: duty 1 runs from 03:00:00 to 05:59:59.
    const long long t0 = static_cast<long long>(duty) * 3 * 3600;
    sqlite3_bind_int(insDuty, 1, duty);
    const std::string start = Stamp(t0), stop = Stamp(t0 + 3 * 3600 - 1);
    sqlite3_bind_text(insDuty, 2, start.c_str(), -1, SQLITE_TRANSIENT);
    if (open)
      sqlite3_bind_null(insDuty, 3);
    else
      sqlite3_bind_text(insDuty, 3, stop.c_str(), -1, SQLITE_TRANSIENT);
    Exec(insDuty);
    std::vector<long long> litres(counter.size(), 0);
    const int orders = open ? 3 : AOptions.OrdersPerShift;
    for (int o = 0; o < orders; ++o) {
      const int pump = rnd(1, AOptions.Pumps);
      const int price = rnd(4500, 6200);
      const int in = rnd(200, 6000);
      // About one order in ten dispenses less than was asked, anywhere from 0 to LitrIn.
      const int out = rnd(0, 9) == 0 ? rnd(0, in) : in;
      const std::string os = Stamp(t0 + 60 + o), oe = Stamp(t0 + 120 + o);
      sqlite3_bind_int64(insOrder, 1, ++orderKey);
      sqlite3_bind_int(insOrder, 2, duty);
      sqlite3_bind_int(insOrder, 3, pump);
      sqlite3_bind_int(insOrder, 4, price);
      sqlite3_bind_int(insOrder, 5, in);
      // The amount is litres × price / 100 in integer arithmetic: 1000 at a price of 5000 gives
      // 50000.
      sqlite3_bind_int64(insOrder, 6, static_cast<long long>(in) * price / 100);
      sqlite3_bind_text(insOrder, 7, os.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insOrder, 8, oe.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insOrder, 9, out);
      sqlite3_bind_int64(insOrder, 10, static_cast<long long>(out) * price / 100);
      Exec(insOrder);
      if (o == 0)
        event(duty, os, "price-changed", pump, std::to_string(price - rnd(1, 99)),
              std::to_string(price), "");
      if (o == 1 && rnd(0, 1) == 0) event(duty, os, "link-lost", pump, "", "", "pump " + std::to_string(pump));
      litres[static_cast<size_t>(pump)] += out;
      // About a third of closed shifts get a meter test on their first order, tied to it through
      // the key just inserted. Measured is 10000 + err, and the result is "pass" when |err| ≤ 50,
      // the Tolerance written in the statement.
      if (!open && o == 0 && rnd(0, 2) == 0) {
        const int err = rnd(-80, 80);
        sqlite3_bind_int64(insTest, 1, ++testKey);
        sqlite3_bind_int64(insTest, 2, orderKey);
        sqlite3_bind_int(insTest, 3, duty);
        sqlite3_bind_int(insTest, 4, pump);
        sqlite3_bind_text(insTest, 5, os.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insTest, 6, oe.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insTest, 7, 1000);
        sqlite3_bind_int(insTest, 8, out);
        sqlite3_bind_int64(insTest, 9, 10000 + err);
        sqlite3_bind_int(insTest, 10, err);
        sqlite3_bind_int(insTest, 11, 3800);
        sqlite3_bind_text(insTest, 12, std::abs(err) <= 50 ? "pass" : "fail", -1, SQLITE_STATIC);
        Exec(insTest);
      }
    }
    // The open shift gets its two events and stops here, so it has no close event and no report
    // rows.
    if (open) {
      event(duty, start, "setup-entered", 0, "", "", "");
      event(0, start, "program-started", 0, "", "", "");
      break;
    }
    event(duty, stop, "shift-closed", 0, std::to_string(duty), std::to_string(duty + 1),
          "Смена закрыта\tкасса|1\\2\nвсё " + std::to_string(rnd(0, 999)));
    for (int p = 1; p <= AOptions.Pumps; ++p) {
      // About one pump in four gets a drift of −20..40 between what the counter moved and what the
      // orders dispensed; DifItog records it.
      const long long drift = rnd(0, 3) == 0 ? rnd(-20, 40) : 0;
      const long long a = counter[static_cast<size_t>(p)];
      const long long moved = litres[static_cast<size_t>(p)] + drift;
      // The stop counter comes round after 12 digits: a = 999999999990 with moved 25 gives b = 15.
      // TRKItog stays the move of 25 rather than b − a.
      const long long b = (a + moved) % kWrap;
      counter[static_cast<size_t>(p)] = b;
      sqlite3_bind_int64(insReport, 1, ++reportKey);
      sqlite3_bind_int(insReport, 2, duty);
      sqlite3_bind_int(insReport, 3, p);
      sqlite3_bind_int64(insReport, 4, a);
      sqlite3_bind_int64(insReport, 5, b);
      sqlite3_bind_int64(insReport, 6, moved);
      sqlite3_bind_int64(insReport, 7, litres[static_cast<size_t>(p)]);
      sqlite3_bind_int64(insReport, 8, drift);
      Exec(insReport);
    }
  }
  // The statements are finalized before COMMIT so that none of them is still active when the
  // transaction ends.
  for (sqlite3_stmt* s : {insDuty, insOrder, insReport, insTest, insEvent}) sqlite3_finalize(s);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error("fill: commit failed");
}
