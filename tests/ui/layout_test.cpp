// SPDX-License-Identifier: MIT
// Panel layout arithmetic and the main window's sizing.
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <cmath>

#include "VisTrk.h"
#include <QStatusBar>

#include "ui_fixture.h"

namespace {

struct TLayoutCase {
  const char* Name;
  int N, W, H;
  char Case;
  int RowHeight;
  int GridGrow;
  std::vector<std::tuple<int, int, int>> Probes;  // index, left, top
};

class LayoutTable : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(LayoutTable, CaseRowsAndGrid) {
  const TLayoutCase& c = GetParam();
  const TPanelLayout L = ComputePanelLayout(c.N, 193, 310, c.W, c.H, c.H);
  EXPECT_EQ(L.Case, c.Case);
  EXPECT_EQ(L.RowHeight, c.RowHeight);
  EXPECT_EQ(L.GridGrow, c.GridGrow);
  if (c.Case == 'e') {
    EXPECT_TRUE(L.Pos.empty());
    return;
  }
  ASSERT_EQ(L.Pos.size(), static_cast<size_t>(c.N));
  for (const auto& [i, left, top] : c.Probes) {
    EXPECT_EQ(L.Pos[static_cast<size_t>(i)].first, left) << "panel " << i;
    EXPECT_EQ(L.Pos[static_cast<size_t>(i)].second, top) << "panel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, LayoutTable,
    ::testing::Values(
        // The tab 1900 x 780.
        TLayoutCase{"one_full_height", 1, 1900, 780, 'a', 780, 0, {{0, 0, 3}}},
        TLayoutCase{"two_full_height", 2, 1900, 780, 'a', 780, 0, {{0, 0, 3}, {1, 482, 3}}},
        TLayoutCase{"seven_one_row", 7, 1900, 780, 'b', 426, 354,
                    {{0, 0, 3}, {1, 261, 3}, {6, 1566, 3}}},
        TLayoutCase{"eight_two_rows", 8, 1900, 780, 'c', 390, 0,
                    {{0, 0, 3}, {6, 1434, 3}, {7, 0, 393}}},
        TLayoutCase{"seven_per_row_full", 14, 1900, 780, 'c', 390, 0,
                    {{7, 0, 393}, {13, 1434, 393}}},
        TLayoutCase{"sixteen_three_rows", 16, 1900, 780, 'd', 260, 260,
                    {{11, 1738, 3}, {12, 0, 263}, {15, 474, 263}}},
        TLayoutCase{"thirty_third_row_used", 30, 1900, 780, 'd', 260, 0,
                    {{24, 0, 523}, {29, 790, 523}}},
        TLayoutCase{"thirty_six_last_that_fits", 36, 1900, 780, 'd', 260, 0, {{35, 1738, 523}}},
        TLayoutCase{"thirty_seven_too_many", 37, 1900, 780, 'e', 0, 0, {}},
        TLayoutCase{"forty_natural_size", 40, 1900, 780, 'e', 0, 0, {}},
        // Products beyond 32 bits must not wrap into a layout that does not fit.
        TLayoutCase{"huge_products", 5000, 2000000, 3000000, 'e', 0, 0, {}}),
    [](const ::testing::TestParamInfo<TLayoutCase>& AInfo) { return AInfo.param.Name; });

TEST(Layout, DegenerateInputsKeepNaturalPlaces) {
  EXPECT_EQ(ComputePanelLayout(0, 193, 310, 1900, 780, 780).Case, 'e');
  EXPECT_EQ(ComputePanelLayout(3, 193, 310, 0, 780, 780).Case, 'e');
  EXPECT_EQ(ComputePanelLayout(3, 193, 310, 1900, 4, 4).Case, 'e');
}

TEST(Layout, GridGrowsByClientHeightMinusUsedRows) {
  // The grid takes the tab's client height minus the rows in use.
  EXPECT_EQ(ComputePanelLayout(7, 193, 310, 1900, 780, 800).GridGrow, 800 - 426);
  EXPECT_EQ(ComputePanelLayout(16, 193, 310, 1900, 780, 800).GridGrow, 800 - 520);
}

// ---- The window ------------------------------------------------------------------------

class WindowLayout : public TStationFixture {
 protected:
  static int AvailHeight() { return QGuiApplication::primaryScreen()->availableGeometry().height(); }
};

TEST_F(WindowLayout, FormCreateSizesToScreenAndSplitsThreeQuarters) {
  CreateStationObjects();
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(Form1->size(), avail.size());
  EXPECT_EQ(Form1->pos(), avail.topLeft());
  EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize()) << "fixed size";
  const int outer = avail.height();  // the window's outer size is the available area
  EXPECT_EQ(Form1->vPages->geometry().top(), 0);
  EXPECT_EQ(Form1->vPages->height(), static_cast<int>(std::nearbyint(outer * 3 / 4.0)));
  EXPECT_EQ(Form1->TntOrderGrid->y(), Form1->vPages->height());
  // The status bar under the grid takes the rest; the page control keeps its share.
  EXPECT_EQ(Form1->TntOrderGrid->y() + Form1->TntOrderGrid->height() + Form1->StatusBarHeight(),
            Form1->height());
  EXPECT_EQ(Form1->sbLine->y(), Form1->TntOrderGrid->y() + Form1->TntOrderGrid->height());
  EXPECT_EQ(Form1->vPages->currentIndex(), 0);
  EXPECT_FALSE(Form1->FDBFailed);
  EXPECT_EQ(Form1->vPages->count(), 3);
}

TEST_F(WindowLayout, ArrangePanelsFollowsTheComputedLayout) {
  std::vector<std::pair<int, int>> trks;
  for (int i = 1; i <= 7; ++i) trks.emplace_back(i, i);
  PrepareConfig(SimPortName, trks);
  ASSERT_TRUE(StartStation());
  const int pagesBefore = static_cast<int>(std::nearbyint(AvailHeight() * 3 / 4.0));
  const QRect tab = Form1->ControlTabRect();
  const TPanelLayout& L = Form1->FLastLayout;
  const TPanelLayout expect = ComputePanelLayout(7, 193, 310, tab.width(), tab.height(), tab.height());
  // The page rectangle did not change by shrinking vPages for rows that stay empty.
  ASSERT_NE(L.Case, 'e');
  EXPECT_EQ(L.Case, expect.Case);
  for (size_t i = 0; i < Form1->FTRKs.size(); ++i) {
    const QGroupBox* g = Form1->FTRKs[i]->FVisTRK->FGroup;
    EXPECT_EQ(g->pos(), QPoint(L.Pos[i].first, L.Pos[i].second)) << "panel " << i;
    EXPECT_LE(g->height(), L.RowHeight);
    EXPECT_GE(g->height(), L.RowHeight - 8);
  }
  EXPECT_EQ(Form1->vPages->height(), pagesBefore - L.GridGrow);
  EXPECT_EQ(Form1->TntOrderGrid->y(), Form1->vPages->height());
  // The status bar under the grid takes the rest; the page control keeps its share.
  EXPECT_EQ(Form1->TntOrderGrid->y() + Form1->TntOrderGrid->height() + Form1->StatusBarHeight(),
            Form1->height());
  EXPECT_EQ(Form1->sbLine->y(), Form1->TntOrderGrid->y() + Form1->TntOrderGrid->height());

  // Once shown, the Control tab has exactly the rectangle the layout was computed for
  // (less what was given to the grid).
  Form1->show();
  ASSERT_TRUE(WaitFor([] { return Form1->TntTabSheet1->isVisible(); }));
  EXPECT_EQ(Form1->TntTabSheet1->width(), tab.width());
  EXPECT_EQ(Form1->TntTabSheet1->height(), tab.height() - L.GridGrow);
  Form1->hide();
}

TEST_F(WindowLayout, TooManyPanelsStayAtTheirCreationPlaces) {
  std::vector<std::pair<int, int>> trks;
  for (int i = 1; i <= 40; ++i) trks.emplace_back(i, i);
  PrepareConfig(SimPortName, trks);
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FLastLayout.Case, 'e') << "this screen fits 40 panels; the test needs it not to";
  for (size_t i = 0; i < Form1->FTRKs.size(); ++i) {
    const QGroupBox* g = Form1->FTRKs[i]->FVisTRK->FGroup;
    EXPECT_EQ(g->pos(), QPoint(199 * static_cast<int>(i) + 3, 3));
    EXPECT_EQ(g->size(), QSize(193, 310));
  }
  // The grid keeps the three quarters split.
  EXPECT_EQ(Form1->vPages->height(),
            static_cast<int>(std::nearbyint(AvailHeight() * 3 / 4.0)));
}

TEST_F(WindowLayout, RestartingTheLineStartsFromTheThreeQuarterSplit) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}});
  ASSERT_TRUE(StartStation());
  const int first = Form1->vPages->height();
  Form1->StopLine();
  Form1->StartLine();
  EXPECT_EQ(Form1->vPages->height(), first) << "the grid does not grow twice";
  EXPECT_EQ(Form1->FTRKs.size(), 7u);
}

}  // namespace
