// SPDX-License-Identifier: MIT
// The event log's table: added when missing, appended inside the caller's transaction, read
// newest first page by page and filtered.
#include "EventLog.h"

#include <gtest/gtest.h>

#include <set>

#include "Data1.h"
#include "TempDir.h"

namespace {

using EventLog::TEvent;
using EventLog::TFilter;
using EventLog::TKind;

// Each test opens Work.db in its own TTempDir, runs the orders creation script and ensures the
// event table, so the table starts present and empty and the first Append returns key 1.
class EventLogStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    Con.Open(Dir.File("Work.db"));
    Con.ExecScript(DMText::ZPCreateWorkOrders);
    // The orders script runs first because the rolled-back test inserts into Orders in the same
    // transaction as an event.
    EventLog::EnsureTable(Con);
  }
  // Make stamps the current time, so Add overwrites Date afterwards; the tests can then fix the
  // order of events and get back the key Append assigns.
  int64_t Add(const std::string& ADate, TKind AKind, std::optional<int32_t> ATRK = std::nullopt,
              std::optional<int32_t> ADuty = std::nullopt) {
    TEvent e = EventLog::Make(AKind, ATRK, std::string("o"), std::string("n"), "t");
    e.Date = ADate;
    e.DutyID = ADuty;
    return EventLog::Append(Con, e);
  }
  // Reduces events to their keys so an expected order compares as one plain vector.
  static std::vector<int64_t> Keys(const std::vector<TEvent>& AEvents) {
    std::vector<int64_t> k;
    for (const TEvent& e : AEvents) k.push_back(e.Key);
    return k;
  }
  TTempDir Dir;
  TConnection Con;
};

TEST_F(EventLogStorage, TableAndTimeIndexAreAddedOnceAndKeepRows) {
  EXPECT_TRUE(EventLog::HasTable(Con));
  Add("2026-01-01 08:00:00", TKind::ProgramStarted);
  // A second EnsureTable must neither add a second time index nor drop the row written before it.
  EventLog::EnsureTable(Con);  // a second start
  // Counting the index by its name in sqlite_master shows whether EnsureTable created it once or
  // twice.
  TQuery idx(Con, "SELECT Count(*) AS N FROM sqlite_master WHERE type='index' AND "
                  "tbl_name='Events' AND name='IX_Events_EventDate'");
  idx.Open();
  EXPECT_EQ(idx.FieldByName("N").AsInteger(), 1);
  EXPECT_EQ(EventLog::ReadAll(Con, {}).size(), 1u);
}

TEST_F(EventLogStorage, RowHoldsEveryFieldAndNullsStayNull) {
  TEvent e = EventLog::Make(TKind::PriceChanged, 3, std::string("45.50"), std::string("47.10"),
                            "by operator");
  e.Date = "2026-02-03 10:11:12";
  e.DutyID = 7;
  EXPECT_EQ(EventLog::Append(Con, e), 1);
  // Make with only a kind leaves pump, duty and old value unset, and these read back as empty
  // optionals, not as zero or "".
  EXPECT_EQ(EventLog::Append(Con, EventLog::Make(TKind::SetupEntered)), 2);
  const auto rows = EventLog::ReadAll(Con, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Date, "2026-02-03 10:11:12");
  EXPECT_EQ(rows[0].Kind, "price-changed");
  EXPECT_EQ(rows[0].TRKNo, 3);
  EXPECT_EQ(rows[0].DutyID, 7);
  EXPECT_EQ(rows[0].OldValue, "45.50");
  EXPECT_EQ(rows[0].NewValue, "47.10");
  EXPECT_EQ(rows[0].Text, "by operator");
  EXPECT_EQ(rows[1].Kind, "setup-entered");
  EXPECT_FALSE(rows[1].TRKNo);
  EXPECT_FALSE(rows[1].DutyID);
  EXPECT_FALSE(rows[1].OldValue);
  // Nineteen characters is the "YYYY-MM-DD HH:MM:SS" length of the stamped time, since this
  // event's date was never set.
  EXPECT_EQ(rows[1].Date.size(), 19u);  // stamped now
}

TEST_F(EventLogStorage, RolledBackChangeLeavesNoEvent) {
  {
    // Append writes through the caller's connection and does not commit, so its event shares the
    // fate of the order insert when tr is destroyed without Commit.
    TTransaction tr(Con);
    Con.ExecScript("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,1000,45500,'2026-01-01 09:00:00',NULL,"
                   "NULL,NULL)");
    Add("2026-01-01 09:00:00", TKind::OrderStopped, 1);
    // no commit
  }
  EXPECT_TRUE(EventLog::ReadAll(Con, {}).empty());
  {
    TTransaction tr(Con);
    Add("2026-01-01 09:00:00", TKind::OrderStopped, 1);
    tr.Commit();
  }
  EXPECT_EQ(EventLog::ReadAll(Con, {}).size(), 1u);
}

TEST_F(EventLogStorage, PagesRunNewestFirstWithoutGapsOrRepeats) {
  // Same second for several events: the key breaks the tie; a late key with an early time
  // still sorts by time.
  Add("2026-01-01 08:00:00", TKind::ProgramStarted);   // 1
  Add("2026-01-01 08:00:05", TKind::LinkLost, 1);      // 2
  Add("2026-01-01 08:00:05", TKind::LinkBack, 1);      // 3
  Add("2026-01-01 08:00:05", TKind::LinkLost, 2);      // 4
  Add("2026-01-01 07:59:00", TKind::PortLost);         // 5
  Add("2026-01-01 09:00:00", TKind::ProgramClosed);    // 6
  // With pages of 2 ordered by date and then key, both descending, the pages are {6,4}, {3,2},
  // {1,5} and then an empty page, which ends the loop.
  std::vector<int64_t> all;
  std::optional<EventLog::TCursor> cur;
  for (;;) {
    const auto page = EventLog::ReadPage(Con, {}, 2, cur);
    if (page.empty()) break;
    for (const TEvent& e : page) all.push_back(e.Key);
    // The cursor carries both date and key; after the first page it is (08:00:05, 4), so the next
    // page starts at 3 and the three same-second events are neither repeated nor skipped.
    cur = EventLog::TCursor{page.back().Date, page.back().Key};
  }
  EXPECT_EQ(all, (std::vector<int64_t>{6, 4, 3, 2, 1, 5}));
}

TEST_F(EventLogStorage, FilterByKindPumpShiftAndDates) {
  Add("2026-01-01 08:00:00", TKind::ProgramStarted, std::nullopt, 1);  // 1
  Add("2026-01-01 10:00:00", TKind::LinkLost, 2, 1);                   // 2
  Add("2026-01-02 00:00:00", TKind::LinkLost, 3, 2);                   // 3
  Add("2026-01-02 23:59:59", TKind::LinkBack, 2, 2);                   // 4
  Add("2026-01-03 00:00:00", TKind::PriceChanged, 2, 2);               // 5
  // The filter fields run kinds, pump, duty, from date, to date, and an empty string leaves a date
  // bound open.
  struct TCase {
    TFilter Filter;
    std::vector<int64_t> Expected;  // newest first
  } cases[] = {
      {{}, {5, 4, 3, 2, 1}},
      {{{"link-lost"}, {}, {}, "", ""}, {3, 2}},
      {{{"link-lost", "link-back"}, {}, {}, "", ""}, {4, 3, 2}},
      {{{}, 2, {}, "", ""}, {5, 4, 2}},
      {{{}, {}, 2, "", ""}, {5, 4, 3}},
      {{{}, {}, {}, "2026-01-02", "2026-01-02"}, {4, 3}},
      {{{}, {}, {}, "2026-01-02", ""}, {5, 4, 3}},
      {{{}, {}, {}, "", "2026-01-01"}, {2, 1}},
      {{{"link-lost"}, 2, {}, "2026-01-01", "2026-01-03"}, {2}},
      {{{"no-such-kind"}, {}, {}, "", ""}, {}},
  };
  // ReadPage with room for 100 rows returns every match newest first, and ReadAll must return the
  // same rows oldest first.
  for (const TCase& c : cases) {
    EXPECT_EQ(Keys(EventLog::ReadPage(Con, c.Filter, 100)), c.Expected);
    auto all = EventLog::ReadAll(Con, c.Filter);
    std::vector<int64_t> rev(c.Expected.rbegin(), c.Expected.rend());
    EXPECT_EQ(Keys(all), rev);
  }
}

TEST_F(EventLogStorage, UncleanStopIsTheNewestStartWithoutAClose) {
  EXPECT_FALSE(EventLog::PreviousRunUnclean(Con));
  Add("2026-01-01 08:00:00", TKind::ProgramStarted);
  Add("2026-01-01 08:00:01", TKind::LinkLost, 1);
  std::string at;
  // A LinkLost after the start is not a close, so the run still counts as unclean, and at receives
  // the start's date.
  EXPECT_TRUE(EventLog::PreviousRunUnclean(Con, &at));
  EXPECT_EQ(at, "2026-01-01 08:00:00");
  Add("2026-01-01 18:00:00", TKind::ProgramClosed);
  EXPECT_FALSE(EventLog::PreviousRunUnclean(Con));
}

TEST_F(EventLogStorage, KindCodesRoundTripAndAreUnique) {
  std::set<std::string> codes;
  std::set<int> strings;
  for (TKind k : EventLog::AllKinds()) {
    // Every kind's code must map back to the same kind.
    EXPECT_EQ(EventLog::KindFromCode(EventLog::KindCode(k)), k);
    codes.insert(EventLog::KindCode(k));
    strings.insert(EventLog::KindString(k));
  }
  EXPECT_EQ(codes.size(), EventLog::AllKinds().size());
  EXPECT_EQ(strings.size(), EventLog::AllKinds().size());
  // A string that is not one of the codes gives no kind.
  EXPECT_FALSE(EventLog::KindFromCode("Program-Started"));
}

// This test does not use the fixture, so EnsureTable never runs and the reads face a file that has
// no Events table.
TEST(EventLogMissing, ReadsOfAFileWithoutTheTableAreEmpty) {
  TTempDir dir;
  TConnection c;
  c.Open(dir.File("Work.db"));
  EXPECT_FALSE(EventLog::HasTable(c));
  // Reads on the missing table return nothing instead of failing, and no earlier run is reported
  // as unclean.
  EXPECT_TRUE(EventLog::ReadPage(c, {}, 10).empty());
  EXPECT_TRUE(EventLog::ReadAll(c, {}).empty());
  EXPECT_FALSE(EventLog::PreviousRunUnclean(c));
}

}  // namespace
