// SPDX-License-Identifier: MIT
// The orders view: one duty's rows, writes by key, row-level notifications.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Data1.h"
#include "TempDir.h"

namespace {

// Builds an order with fixed in-values (price 4550, 220 litres in, cash 10010, a start date) and
// no out-values, so rows in these tests differ only in key, duty and dispenser.
TOrderRow Order(int64_t AKey, int32_t ADuty, int32_t ATRK) {
  TOrderRow r;
  r.Key = AKey;
  r.DutyID = ADuty;
  r.TRKNo = ATRK;
  r.Price = 4550;
  r.LitrIn = 220;
  r.CashIn = 10010;
  r.StartDate = "2024-03-01 09:05:03";
  return r;
}

class OrdersView : public ::testing::Test {
 protected:
  // The hooks count resets and record the row indexes passed to the insert and change
  // notifications, so each test can compare exactly which rows the view reported.
  void SetUp() override {
    FDM.OpenDatabases(FDir.Path());
    auto& v = FDM.ZQOrders;
    v.OnReset = [this] { ++FResets; };
    v.OnRowInserted = [this](int i) { FInserted.push_back(i); };
    v.OnRowChanged = [this](int i) { FChanged.push_back(i); };
  }
  // Reads one column straight from the Orders table over the work connection, past the view, so a
  // test can tell what was written apart from what is shown. ACol is spliced into the statement
  // text rather than bound, so it must be a plain column name. "<no row>" and "<null>" keep a
  // missing row and a NULL apart from real values.
  std::string Raw(int64_t AKey, const char* ACol) {
    TQuery q(FDM.ZConWork, std::string("select ") + ACol + " from Orders where Key=:k");
    q.SetParam("k", TValue::Int(AKey));
    q.Open();
    if (q.Eof()) return "<no row>";
    const TValue v = q.FieldByName(ACol);
    return v.IsNull() ? "<null>" : v.AsString();
  }
  TTempDir FDir;
  TDM FDM;
  int FResets = 0;
  std::vector<int> FInserted, FChanged;
};

}  // namespace

TEST_F(OrdersView, AppendedRowKeepsOutValuesNullAndShowsInItsDuty) {
  auto& v = FDM.ZQOrders;
  v.Open(1);
  v.Append(Order(1, 1, 3));
  // The first append into the open, empty view is reported at index 0.
  EXPECT_EQ(FInserted, std::vector<int>{0});
  ASSERT_EQ(v.RecordCount(), 1);
  EXPECT_FALSE(v.Row(0).LitrOut.has_value());
  // Out-values left unset are stored as NULL, not as zero or an empty string.
  for (const char* col : {"StopDate", "LitrOut", "CashOut"}) EXPECT_EQ(Raw(1, col), "<null>") << col;
  EXPECT_EQ(Raw(1, "StartDate"), "2024-03-01 09:05:03");
  EXPECT_EQ(Raw(1, "CashIn"), "10010");

  v.Append(Order(2, 2, 3));  // another duty: written, not shown
  // The row for duty 2 is written to the table but neither counted by the view nor reported as
  // inserted.
  EXPECT_EQ(v.RecordCount(), 1);
  EXPECT_EQ(FInserted.size(), 1u);
  EXPECT_EQ(Raw(2, "DutyID"), "2");
}

TEST_F(OrdersView, RowsComeInAscendingKeyWhateverTheIndexOrder) {
  auto& v = FDM.ZQOrders;
  // With the (DutyID, TRKNo) index the table would hand these back by dispenser.
  v.Append(Order(1, 1, 9));
  v.Append(Order(2, 1, 1));
  v.Append(Order(3, 1, 5));
  v.Append(Order(4, 2, 1));
  // The rows are appended before Open, so opening reads all of duty 1 at once.
  v.Open(1);
  // Loading on Open is reported as a single reset, not one insert per row.
  EXPECT_EQ(FResets, 1);
  ASSERT_EQ(v.RecordCount(), 3);
  // Keys 1, 2 and 3 land at indexes 0, 1 and 2 even though their dispensers are 9, 1 and 5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.Row(i).Key, i + 1);
  EXPECT_EQ(v.IndexOfKey(3), 2);
  // Key 4 exists in the table but belongs to duty 2, so the view gives -1.
  EXPECT_EQ(v.IndexOfKey(4), -1);
}

TEST_F(OrdersView, TickUpdateRewritesOneRowAndRefreshesOnlyIt) {
  auto& v = FDM.ZQOrders;
  v.Open(1);
  for (int k = 1; k <= 3; ++k) v.Append(Order(k, 1, k));
  // Forget the notifications from setting up the rows so that only the update's effects are
  // checked below.
  FInserted.clear();
  const int resets = FResets;
  // Key 2 sits at index 1. The update reports only that index and no reset.
  ASSERT_TRUE(v.UpdateOut(2, 150, 6825));
  EXPECT_EQ(FChanged, std::vector<int>{1});
  EXPECT_EQ(FResets, resets);
  EXPECT_EQ(v.Row(1).LitrOut, 150);
  EXPECT_EQ(v.Row(1).CashOut, 6825);
  // Without a stop date argument, StopDate stays unset in the row and NULL in the table.
  EXPECT_FALSE(v.Row(1).StopDate.has_value());
  EXPECT_EQ(Raw(2, "LitrOut"), "150");
  EXPECT_EQ(Raw(2, "StopDate"), "<null>");
  for (int64_t other : {1, 3}) EXPECT_EQ(Raw(other, "LitrOut"), "<null>");

  // With a stop date, it is written to both the table and the shown row.
  ASSERT_TRUE(v.UpdateOut(2, 220, 10010, std::string("2024-03-01 09:07:00")));
  EXPECT_EQ(Raw(2, "StopDate"), "2024-03-01 09:07:00");
  EXPECT_EQ(v.Row(1).StopDate, "2024-03-01 09:07:00");
}

TEST_F(OrdersView, UpdateLandsInItsOwnRowWhileTheViewShowsAnotherDuty) {
  auto& v = FDM.ZQOrders;
  v.Append(Order(1, 1, 1));  // held from duty 1
  v.Append(Order(2, 2, 1));
  // The view shows duty 2, while key 1 belongs to duty 1.
  v.Open(2);
  const TOrderRow shown = v.Row(0);
  // The update still reaches key 1's table row, but no shown row changes and no change is
  // reported.
  ASSERT_TRUE(v.UpdateOut(1, 300, 13650, std::string("2024-03-01 10:00:00")));
  EXPECT_EQ(Raw(1, "LitrOut"), "300");
  EXPECT_EQ(Raw(1, "StopDate"), "2024-03-01 10:00:00");
  EXPECT_EQ(Raw(2, "LitrOut"), "<null>");
  EXPECT_TRUE(FChanged.empty());
  EXPECT_EQ(v.Row(0).Key, shown.Key);
  EXPECT_FALSE(v.Row(0).LitrOut.has_value());
}

TEST_F(OrdersView, UpdateOfAMissingKeyWritesNothing) {
  auto& v = FDM.ZQOrders;
  v.Open(1);
  v.Append(Order(1, 1, 1));
  // sqlite3_total_changes counts rows changed on this connection, so an equal count afterwards
  // shows that neither call wrote anything.
  const int changes = sqlite3_total_changes(FDM.ZConWork.Handle());
  EXPECT_FALSE(v.UpdateOut(7, 1, 1));
  EXPECT_FALSE(v.UpdateOut(7, 1, 1, std::string("2024-03-01 10:00:00")));
  EXPECT_EQ(sqlite3_total_changes(FDM.ZConWork.Handle()), changes);
  EXPECT_TRUE(FChanged.empty());
  EXPECT_EQ(Raw(1, "LitrOut"), "<null>");
}

TEST_F(OrdersView, CloseEmptiesAndReopenReadsWhatWasWritten) {
  auto& v = FDM.ZQOrders;
  v.Open(1);
  v.Append(Order(1, 1, 1));
  v.UpdateOut(1, 5, 228);
  // Close makes the view inactive and leaves it with no rows.
  v.Close();
  EXPECT_FALSE(v.Active());
  EXPECT_EQ(v.RecordCount(), 0);
  TDM other;  // a second station start on the same files
  other.OpenDatabases(FDir.Path());
  other.ZQOrders.Open(1);
  ASSERT_EQ(other.ZQOrders.RecordCount(), 1);
  // The out-values written by UpdateOut and the price from the append are read back through a
  // separate TDM.
  EXPECT_EQ(other.ZQOrders.Row(0).LitrOut, 5);
  EXPECT_EQ(other.ZQOrders.Row(0).CashOut, 228);
  EXPECT_EQ(other.ZQOrders.Row(0).Price, 4550);
}
