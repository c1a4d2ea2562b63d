// SPDX-License-Identifier: MIT
// Money per pump and price, stopped orders and counter marks of a shift in Work.db.
#include "ShiftDetails.h"

#include <gtest/gtest.h>

#include "Data1.h"
#include "TempDir.h"

namespace {

using namespace ShiftDetails;

class ShiftDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    FDM = std::make_unique<TDM>();
    FDM->OpenWorkDatabase(FDir.Path(), true);
    EnsureTables(Work());
  }
  // A restart: the connection closed and opened again on the same file.
  void Reopen() {
    FDM.reset();
    Open();
  }
  TConnection& Work() { return FDM->ZConWork; }
  void Order(int AKey, int ADuty, int ATRK, int APrice, std::optional<int> ALitrOut,
             std::optional<int> ACashOut) {
    TQuery q(Work(), "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(:k,:d,:t,:p,1000,1000,'2026-12-14 09:00:00',"
                     "'2026-12-14 09:05:00',:lo,:co)");
    q.SetParam("k", TValue::Int(AKey));
    q.SetParam("d", TValue::Int(ADuty));
    q.SetParam("t", TValue::Int(ATRK));
    q.SetParam("p", TValue::Int(APrice));
    q.SetParam("lo", ALitrOut ? TValue::Int(*ALitrOut) : TValue());
    q.SetParam("co", ACashOut ? TValue::Int(*ACashOut) : TValue());
    q.ExecSQL();
  }
  TTempDir FDir;
  std::unique_ptr<TDM> FDM;
};

// Orders typed at two prices within one shift: the totals are worked out by hand.
TEST_F(ShiftDetailsTest, MoneyPerPumpAndOnePerPriceWhenThePriceChanged) {
  // Pump 1: two orders at 52.00 (10.00 l = 520.00, 5.50 l = 286.00), then the price went to
  // 54.90 (20.00 l = 1098.00) and back to 52.00 (1.00 l = 52.00).
  Order(1, 7, 1, 5200, 1000, 52000);
  Order(2, 7, 1, 5200, 550, 28600);
  Order(3, 7, 1, 5490, 2000, 109800);
  Order(5, 7, 1, 5200, 100, 5200);
  // Pump 2: one price; an order still without values counts, with 0 litres and 0 money.
  Order(4, 7, 2, 6100, 1234, 75274);
  Order(6, 7, 2, 6100, std::nullopt, std::nullopt);
  // Another shift's order is not this shift's money.
  Order(8, 6, 1, 5200, 99900, 5194800);

  const std::vector<TPumpMoney> m = ShiftMoney(Work(), 7);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].TRKNo, 1);
  EXPECT_EQ(m[0].Orders, 4);
  EXPECT_EQ(m[0].Litres, 3650);    // 10.00 + 5.50 + 20.00 + 1.00
  EXPECT_EQ(m[0].Money, 195600);   // 520.00 + 286.00 + 1098.00 + 52.00 = 1956.00
  ASSERT_EQ(m[0].Prices.size(), 2u);
  // In the order the prices were first used.
  EXPECT_EQ(m[0].Prices[0].Price, 5200);
  EXPECT_EQ(m[0].Prices[0].Orders, 3);
  EXPECT_EQ(m[0].Prices[0].Litres, 1650);
  EXPECT_EQ(m[0].Prices[0].Money, 85800);
  EXPECT_EQ(m[0].Prices[1].Price, 5490);
  EXPECT_EQ(m[0].Prices[1].Orders, 1);
  EXPECT_EQ(m[0].Prices[1].Litres, 2000);
  EXPECT_EQ(m[0].Prices[1].Money, 109800);
  EXPECT_EQ(m[1].TRKNo, 2);
  EXPECT_EQ(m[1].Orders, 2);
  EXPECT_EQ(m[1].Litres, 1234);
  EXPECT_EQ(m[1].Money, 75274);
  ASSERT_EQ(m[1].Prices.size(), 1u);
  EXPECT_TRUE(ShiftMoney(Work(), 99).empty());
}

TEST_F(ShiftDetailsTest, StoppedOrdersAreKeptOnceAndFoundByTheirShift) {
  Order(1, 1, 1, 5200, 100, 5200);
  Order(2, 2, 1, 5200, 300, 15600);
  Order(3, 2, 2, 5200, 300, 15600);
  MarkStopped(Work(), 2, "2026-12-14 10:00:00");
  MarkStopped(Work(), 2, "2026-12-14 10:00:05");  // pressed again: the first stop stands
  MarkStopped(Work(), 1, "2026-12-13 10:00:00");
  Reopen();
  EXPECT_EQ(StoppedOrders(Work(), 2), (std::set<int64_t>{2}));
  EXPECT_EQ(StoppedOrders(Work(), 1), (std::set<int64_t>{1}));
  EXPECT_TRUE(IsStopped(Work(), 2));
  EXPECT_FALSE(IsStopped(Work(), 3));
  TQuery q(Work(), "SELECT StopDate FROM StoppedOrders WHERE OrderKey=2");
  q.Open();
  EXPECT_EQ(q.FieldByName("StopDate").AsString(), "2026-12-14 10:00:00");
}

TEST_F(ShiftDetailsTest, CounterMarksAreKeptWithTheCloseOrNotAtAll) {
  const std::vector<TCounterMark> marks = {
      {1, false, "", false},                    // read: no row
      {2, true, "2026-12-14 13:02:00", false},  // confirmed unread, last read at 13:02
      {3, true, "", true}};                     // never read at all
  {
    TTransaction tr(Work());
    WriteCounterMarks(Work(), 5, marks);
    // No commit: a close that fails keeps no marks.
  }
  EXPECT_TRUE(ReadCounterMarks(Work(), 5).empty());
  {
    TTransaction tr(Work());
    WriteCounterMarks(Work(), 5, marks);
    tr.Commit();
  }
  Reopen();
  const std::vector<TCounterMark> back = ReadCounterMarks(Work(), 5);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].TRKNo, 2);
  EXPECT_TRUE(back[0].StopUnread);
  EXPECT_EQ(back[0].LastRead, "2026-12-14 13:02:00");
  EXPECT_FALSE(back[0].StartUnread);
  EXPECT_EQ(back[1].TRKNo, 3);
  EXPECT_TRUE(back[1].StopUnread);
  EXPECT_EQ(back[1].LastRead, "");
  EXPECT_TRUE(back[1].StartUnread);
}

TEST_F(ShiftDetailsTest, StartCounterUnreadWhenThePreviousCloseHadNone) {
  Work().ExecScript(
      "INSERT INTO Reports VALUES(1,4,1,0,1000,1000,1000,0);"
      "INSERT INTO Reports VALUES(2,4,2,0,1000,1000,1000,0);"
      "INSERT INTO Reports VALUES(3,4,3,0,1000,1000,1000,0);");
  {
    TTransaction tr(Work());
    WriteCounterMarks(Work(), 4, {{2, true, "2026-12-14 13:02:00", false}, {3, true, "", false}});
    tr.Commit();
  }
  const struct {
    int Prev, TRK;
    bool Unread;
  } cases[] = {
      {4, 1, false},  // read at the previous close
      {4, 2, false},  // not read then, but an older reading stands: a real counter
      {4, 3, true},   // not read then and never before: its stop was a stand-in
      {4, 9, true},   // no report row for the pump (added since)
      {0, 1, true},   // the first shift: nothing before it
  };
  for (const auto& c : cases)
    EXPECT_EQ(StartCounterUnread(Work(), c.Prev, c.TRK), c.Unread) << c.Prev << "/" << c.TRK;
}

TEST_F(ShiftDetailsTest, AnOlderFileWithoutTheTablesReadsAsUnmarked) {
  TTempDir dir;
  TDM dm;
  dm.OpenWorkDatabase(dir.Path(), true);
  EXPECT_FALSE(HasTable(dm.ZConWork, "StoppedOrders"));
  EXPECT_TRUE(StoppedOrders(dm.ZConWork, 1).empty());
  EXPECT_TRUE(ReadCounterMarks(dm.ZConWork, 1).empty());
  EXPECT_FALSE(IsStopped(dm.ZConWork, 1));
  // The first stop adds its table.
  MarkStopped(dm.ZConWork, 1, "2026-12-14 10:00:00");
  EXPECT_TRUE(IsStopped(dm.ZConWork, 1));
}

}  // namespace
