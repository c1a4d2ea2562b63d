// SPDX-License-Identifier: MIT
// Panel layout arithmetic and the main window's sizing.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QHeaderView>
#include <QTableView>
#include <QTableWidget>
#include <cmath>

#include "VisTrk.h"
#include <QStatusBar>

#include "AddForm.h"
#include "LineMonitor.h"
#include "Pass.h"
#include "ShiftHistory.h"
#include "fChangePass.h"
#include "fMeterTests.h"
#include "ui_fixture.h"
#include "modal_helpers.h"
#include "EventLog.h"
#include "EventLogWindow.h"
#include "WindowFit.h"
#include <QFileDialog>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>

#include "LangIds.h"
#include "LangLocale.h"
#include "LangTable.h"
#include "MeterCertificate.h"
#include "MeterTestReport.h"
#include "ShiftReport.h"

namespace {

// The windows are looked at on the screen the station is made for (1280 x 1024), not on the
// offscreen platform's default 800 x 800: set before the test program makes its application.
const bool kScreenSet = [] {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + ZARNIC_SOURCE_DIR +
                                   "/tests/ui/screen-1280x1024.json");
  return true;
}();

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

  // Once shown, the window's frame lies inside the screen's work area (the offscreen
  // platform draws a frame of its own), and the Control tab has exactly the rectangle the
  // layout was computed for, computed again for the client area the frame left (less what
  // was given to the grid).
  Form1->show();
  ASSERT_TRUE(WaitFor([] { return Form1->TntTabSheet1->isVisible(); }));
  QApplication::processEvents();
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(avail.contains(Form1->frameGeometry()))
      << Form1->frameGeometry().width() << "x" << Form1->frameGeometry().height();
  const QRect shownTab = Form1->ControlTabRect();
  const TPanelLayout shown = Form1->FLastLayout;
  EXPECT_EQ(Form1->TntTabSheet1->width(), shownTab.width());
  EXPECT_EQ(Form1->TntTabSheet1->height(), shownTab.height() - shown.GridGrow);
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

// ---- Every word fits -----------------------------------------------------------------------

namespace {

// What is clipped or overlaps in AWindow: each visible button, label, check box and drop-down
// list is at least as large as its size hint (a word-wrapped label at least as high as its
// width needs), and no two visible ones of the same parent overlap. The panels of the Control
// tab scale as a whole and are left out.
QStringList TextFaults(QWidget* AWindow) {
  QStringList faults;
  const auto name = [](const QWidget* w) {
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text);
  };
  const auto inPanel = [](const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
      if (qobject_cast<const QGroupBox*>(p) && p->parentWidget() == Form1->TntTabSheet1) return true;
    return false;
  };
  QList<QWidget*> checked;
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(AWindow) || w->window() != AWindow || inPanel(w)) continue;
    // Parts of tables, tab bars and scroll areas are laid out by their owners.
    if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()) ||
        qobject_cast<QAbstractItemView*>(w->parentWidget()) || qobject_cast<QTabBar*>(w->parentWidget()) ||
        (w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget())))
      continue;
    const auto* label = qobject_cast<QLabel*>(w);
    const bool button = qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) ||
                        qobject_cast<QRadioButton*>(w);
    const bool combo = qobject_cast<QComboBox*>(w) != nullptr;
    if (!label && !button && !combo) continue;
    if (label && label->text().isEmpty() && !label->pixmap().isNull()) continue;
    if (label && label->text().isEmpty()) continue;
    checked << w;
    QSize hint = w->sizeHint();
    // A push button's hint carries the style's minimum width for any text (80 pixels here):
    // the text needs its own width and the button's margins and frame.
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      const int text = b->fontMetrics().horizontalAdvance(b->text()) +
                       2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                       2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
      hint.setWidth(std::min(hint.width(), text));
    }
    if (label && label->wordWrap()) {
      if (w->height() < label->heightForWidth(w->width()))
        faults << name(w) + QStringLiteral(" height %1 < %2").arg(w->height()).arg(label->heightForWidth(w->width()));
    } else if (w->width() < hint.width() || w->height() < hint.height()) {
      faults << name(w) + QStringLiteral(" %1x%2 < hint %3x%4")
                              .arg(w->width()).arg(w->height()).arg(hint.width()).arg(hint.height());
    }
  }
  for (int i = 0; i < checked.size(); ++i)
    for (int j = i + 1; j < checked.size(); ++j)
      if (checked[i]->parentWidget() == checked[j]->parentWidget() &&
          checked[i]->geometry().intersects(checked[j]->geometry()))
        faults << name(checked[i]) + QStringLiteral(" overlaps ") + name(checked[j]);
  return faults;
}

class TextFit : public TStationFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void UseLanguage() {
    Form1->FLangFile = QStringLiteral(".\\Lang\\") + QString::fromLatin1(GetParam());
    Form1->LoadLanguage();
    Form1->ApplyLanguage();
  }
  void ExpectFits(QWidget* AWindow, const char* AWhere) {
    AWindow->show();
    QApplication::processEvents();
    const QStringList faults = TextFaults(AWindow);
    EXPECT_TRUE(faults.isEmpty()) << AWhere << ":\n  " << faults.join("\n  ").toStdString();
  }
};

TEST_P(TextFit, MainWindowTabsAndSetupModeShowEveryText) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ASSERT_TRUE(StartStation());
  UseLanguage();
  ASSERT_NE(Form1->GetLangString(2), MissingLangString(2));
  for (int page = 0; page < 3; ++page) {
    Form1->vPages->setCurrentIndex(page);
    ExpectFits(Form1, page == 0 ? "Control" : page == 1 ? "Summary counters" : "Settings");
  }
  // Setup mode: the controls of the Settings tab enabled, the button's other caption.
  SetMsgBoxAnswerer([](const QString&, const QString&, int) { return ID_OK_; });
  Form1->FConfigMode = true;
  Form1->StopLine();
  Form1->tbtSave->setText(Form1->GetLangString(14));
  Form1->FitSetupButton();
  Form1->EnableConfigControls();
  Form1->TntTabSheet3Show();
  ExpectFits(Form1, "Settings in setup mode");
}

TEST_P(TextFit, DialogsAndToolWindowsShowEveryText) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  UseLanguage();
  fAddForm->ApplyLanguage();
  ExpectFits(fAddForm, "pump dialog");
  fAddForm->hide();
  ExpectFits(fPass, "password dialog");
  fPass->hide();
  ExpectFits(ChangePass, "change password dialog");
  ChangePass->hide();
  Form1->ShowMeterTests();
  ExpectFits(Form1->FMeterTests, "meter tests");
  // Its history shows every column without scrolling sideways.
  if (auto* history = Form1->FMeterTests->findChild<QTableWidget*>()) {
    EXPECT_GE(history->viewport()->width(), history->horizontalHeader()->length()) << GetParam();
  }
  Form1->FMeterTests->hide();
  Form1->ShowLineMonitor();
  ExpectFits(Form1->FLineMonitor, "line monitor");
  Form1->FLineMonitor->hide();
  Form1->ShowShiftHistory();
  ExpectFits(Form1->FShiftHistory, "shift history");
  Form1->FShiftHistory->hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::Values("Lang.Eng", "Lang.Rus"),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param).substr(5);
                         });

}  // namespace

namespace {

// The shift history's order list shows every column, the finish time and the dispensed
// volume among them, without scrolling sideways, and each title and value fits its column.
TEST_P(TextFit, ShiftHistoryOrdersShowEveryColumnInView) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork(
      "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
      "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00',NULL);"
      "INSERT INTO Reports VALUES(1,1,1,0,99999999,99999999,99999999,0);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1234567,1,1,99999,9999999,9999999,'2026-12-01 21:00:00',"
      "'2026-12-01 21:05:00',9999999,9999999);");
  ASSERT_TRUE(StartStation());
  UseLanguage();
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  ASSERT_NE(w, nullptr);
  w->show();
  w->FShiftGrid->setCurrentCell(1, 0);
  QApplication::processEvents();
  QTableView* g = w->FOrdersGrid;
  ASSERT_EQ(g->model()->rowCount(), 1);
  const QFontMetrics fm(g->font());
  for (int c = 0; c < g->model()->columnCount(); ++c) {
    if (g->isColumnHidden(c)) continue;
    const QString title = g->model()->headerData(c, Qt::Horizontal).toString();
    const QString text = g->model()->index(0, c).data().toString();
    EXPECT_LE(g->horizontalHeader()->sectionSizeHint(c), g->columnWidth(c)) << GetParam() << " title " << title.toStdString();
    EXPECT_LT(fm.horizontalAdvance(text), g->columnWidth(c)) << GetParam() << " value " << text.toStdString();
    EXPECT_LE(g->columnViewportPosition(c) + g->columnWidth(c), g->viewport()->width())
        << GetParam() << " column " << title.toStdString() << " lies beyond the view";
  }
  if (const QByteArray dir = qgetenv("ZARNIC_SHOT_DIR"); !dir.isEmpty())
    w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/history-") +
                   QString::fromLatin1(GetParam()) + QStringLiteral(".png"));
  w->hide();
}

}  // namespace

// ---- Every window and table, both languages --------------------------------------------------

namespace {

// The texts a table cuts: a title wider than its column, a cell's text wider than its column
// (the font's metrics and the item view's text margins), a column that lies beyond the view.
// AMaxRows bounds the rows looked at.
QStringList TableFaults(QTableView* AView, const QString& AWhere, int AMaxRows = 40) {
  QStringList faults;
  QAbstractItemModel* m = AView->model();
  if (!m || !AView->isVisible()) return faults;
  QHeaderView* h = AView->horizontalHeader();
  const int margin = 2 * (AView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AView) + 1);
  for (int c = 0; c < m->columnCount(); ++c) {
    if (AView->isColumnHidden(c)) continue;
    const QString title = m->headerData(c, Qt::Horizontal).toString();
    const int w = AView->columnWidth(c);
    // A title that wraps needs room for its longest word; one that does not, for itself.
    int titleNeed = h->sectionSizeHint(c);
    if (h->defaultAlignment() & Qt::TextWordWrap) {
      titleNeed = 0;
      for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        titleNeed = std::max(titleNeed, h->fontMetrics().horizontalAdvance(word) + margin);
    }
    if (!h->isHidden() && titleNeed > w)
      faults << QStringLiteral("%1: title \"%2\" needs %3 > %4").arg(AWhere, title).arg(titleNeed).arg(w);
    // Beyond the view is out of reach only where the view cannot scroll sideways.
    if (AView->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        AView->columnViewportPosition(c) + w > AView->viewport()->width() + 1)
      faults << QStringLiteral("%1: column \"%2\" reaches %3 beyond the view's %4")
                    .arg(AWhere, title)
                    .arg(AView->columnViewportPosition(c) + w)
                    .arg(AView->viewport()->width());
    for (int r = 0; r < std::min(m->rowCount(), AMaxRows); ++r) {
      const QModelIndex i = m->index(r, c);
      const QString text = i.data(Qt::DisplayRole).toString();
      // Cut by design where the tooltip shows the whole (the line monitor's bytes).
      if (text.isEmpty() || !i.data(Qt::ToolTipRole).toString().isEmpty()) continue;
      QFont f = AView->font();
      if (const QVariant fv = i.data(Qt::FontRole); fv.isValid()) f = fv.value<QFont>();
      const int need = QFontMetrics(f).horizontalAdvance(text) + margin;
      if (need > w)
        faults << QStringLiteral("%1: cell \"%2\" (column \"%3\") needs %4 > %5").arg(AWhere, text, title).arg(need).arg(w);
    }
  }
  return faults;
}

QStringList AllTableFaults(QWidget* AWindow, const QString& AWhere) {
  QStringList faults;
  for (QTableView* v : AWindow->findChildren<QTableView*>())
    if (v->isVisible()) faults << TableFaults(v, AWhere + QLatin1Char('/') + v->objectName());
  return faults;
}

// Words of the station's English left in a window shown in Russian: a visible label, button,
// check box, title or cell text with three Latin letters in a row that are no name of a
// file, a port or a unit (ZARNIC, MX7LINK, CRC, CSV, PDF).
QStringList EnglishLeft(QWidget* AWindow) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z0-9]*[A-Za-z]{3,}[A-Za-z0-9]*"));
  static const QStringList allowed = {QStringLiteral("ZARNIC"), QStringLiteral("MX7LINK"), QStringLiteral("CRC"),
                                      QStringLiteral("CSV"), QStringLiteral("PDF"), QStringLiteral("SIM")};
  QStringList found;
  auto check = [&](const QString& AText, const QString& AWhat) {
    auto it = word.globalMatch(AText);
    while (it.hasNext()) {
      const QString w = it.next().captured();
      if (!allowed.contains(w)) found << AWhat + QStringLiteral(": \"") + AText + QLatin1Char('"');
    }
  };
  check(AWindow->windowTitle(), QStringLiteral("title"));
  for (QWidget* w : AWindow->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(AWindow)) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) check(b->text(), QStringLiteral("button"));
    if (auto* l = qobject_cast<QLabel*>(w)) check(l->text(), QStringLiteral("label"));
    if (auto* v = qobject_cast<QTableView*>(w); v && v->model()) {
      for (int c = 0; c < v->model()->columnCount(); ++c)
        check(v->model()->headerData(c, Qt::Horizontal).toString(), QStringLiteral("column"));
    }
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) check(t->tabText(i), QStringLiteral("tab"));
  }
  return found;
}

class EveryWindow : public TStationFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    // A closed shift with a stopped order, a current one with an order and events.
    ExecWork(
        "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00',NULL);"
        "INSERT INTO Reports VALUES(1,1,1,0,99999999,99999999,99999999,0);"
        "INSERT INTO Reports VALUES(2,1,2,0,5000,5000,4000,1000);"
        "INSERT INTO Orders VALUES(1,1,1,4730,1000,4730,'2026-12-01 09:00:00','2026-12-01 09:05:00',1000,4730);"
        "INSERT INTO Orders VALUES(2,2,1,4730,99999,472995,'2026-12-28 23:58:58','2026-12-28 23:59:59',50000,236500);");
    ASSERT_TRUE(StartStation());
    ExecWork("INSERT INTO StoppedOrders(OrderKey, StopDate) VALUES(2,'2026-12-28 23:59:00')");
    Form1->FLangFile = QStringLiteral(".\\Lang\\") + QString::fromLatin1(GetParam());
    Form1->LoadLanguage();
    Form1->ApplyLanguage();
    Form1->LogEvent(EventLog::Make(EventLog::TKind::LinkLost, 1, std::nullopt, std::nullopt, "short drops so far: 0"));
    Form1->LogEvent(EventLog::Make(EventLog::TKind::PumpAdded, 2, std::nullopt, "number 5, address 9"));
    Form1->show();
    // The panels' state texts follow at the next tick.
    WaitFor([] { return false; }, 700);
  }
  bool Russian() const { return QString::fromLatin1(GetParam()).endsWith(QLatin1String("Rus")); }
  // The window's frame inside the screen's work area, no clipped table text, in Russian no
  // English word; a picture when ZARNIC_SHOT_DIR names a folder.
  void Check(QWidget* AWindow, const QString& AName) {
    ASSERT_NE(AWindow, nullptr);
    QApplication::processEvents();
    const QRect work = AWindow->screen()->availableGeometry();
    EXPECT_TRUE(work.contains(AWindow->frameGeometry()))
        << AName.toStdString() << ": frame " << AWindow->frameGeometry().x() << "," << AWindow->frameGeometry().y()
        << " " << AWindow->frameGeometry().width() << "x" << AWindow->frameGeometry().height()
        << " outside the work area " << work.width() << "x" << work.height();
    const QStringList tables = AllTableFaults(AWindow, AName);
    EXPECT_TRUE(tables.isEmpty()) << GetParam() << "\n  " << tables.join(QStringLiteral("\n  ")).toStdString();
    if (Russian()) {
      const QStringList english = EnglishLeft(AWindow);
      EXPECT_TRUE(english.isEmpty()) << AName.toStdString() << " in Russian:\n  "
                                     << english.join(QStringLiteral("\n  ")).toStdString();
    }
    if (const QByteArray dir = qgetenv("ZARNIC_SHOT_DIR"); !dir.isEmpty())
      AWindow->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + AName + QLatin1Char('-') +
                           QString::fromLatin1(GetParam()).mid(5) + QStringLiteral(".png"));
  }
};

TEST_P(EveryWindow, MainWindowPagesAndGrids) {
  // Every pump has answered: the summary grid holds numbers.
  ASSERT_TRUE(WaitFor([] { return Form1->LineStatus().Answering == 2; }));
  // The operator's field shown (the setting on) with a long name.
  DM->WriteParAdding("AskOperator", "1");
  Form1->SetOperatorName(Form1->FDutyID, QString(40, QChar(u'Ж')));
  for (int page = 0; page < 3; ++page) {
    Form1->vPages->setCurrentIndex(page);
    QApplication::processEvents();
    Check(Form1, QStringLiteral("main%1").arg(page));
  }
}

TEST_P(EveryWindow, ToolWindowsOpenInsideTheWorkAreaWithEveryTextWhole) {
  ASSERT_TRUE(WaitFor([] { return Form1->FLineTraffic && Form1->LineStatus().Answering == 2; }));
  Form1->ShowLineMonitor();
  ASSERT_TRUE(WaitFor([] { return Form1->FLineMonitor->Table()->model()->rowCount() > 4; }));
  Check(Form1->FLineMonitor, QStringLiteral("linemonitor"));
  Form1->FLineMonitor->hide();
  Form1->ShowEventLog();
  Check(Form1->FEventLog, QStringLiteral("eventlog"));
  Form1->FEventLog->hide();
  Form1->ShowShiftHistory();
  Form1->FShiftHistory->FShiftGrid->setCurrentCell(1, 0);
  Check(Form1->FShiftHistory, QStringLiteral("history"));
  Form1->FShiftHistory->hide();
  Form1->ShowMeterTests();
  Check(Form1->FMeterTests, QStringLiteral("metertests"));
  Form1->FMeterTests->hide();
}

// A window that showed a box is in front of the main window afterwards, though the window
// system activated the main window while the box was up.
TEST_P(EveryWindow, HistoryStaysInFrontAfterItsSavedBox) {
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* h = Form1->FShiftHistory;
  h->FShiftGrid->setCurrentCell(1, 0);
  QApplication::setActiveWindow(h);
  ASSERT_TRUE(WaitFor([h] { return QApplication::activeWindow() == h; }));
  const QString pdf = WorkDir() + QStringLiteral("/shift.pdf");
  OnModal<QFileDialog>([pdf](QFileDialog* d) {
    d->selectFile(pdf);
    QMetaObject::invokeMethod(d, "accept");
  });
  OnBox = [](const TShownBox&) {
    Form1->raise();
    QApplication::setActiveWindow(Form1);
  };
  h->PdfClick();
  OnBox = nullptr;
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(QFile::exists(pdf));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), h) << "the main window stayed in front";
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryWindow, ::testing::Values("Lang.Eng", "Lang.Rus"),
                         [](const auto& AInfo) { return std::string(AInfo.param).substr(5); });

TEST(WorkArea, FrameIsMovedAndShrunkInside) {
  const QRect work(0, 0, 800, 600);
  const std::tuple<QRect, QRect> cases[] = {
      {QRect(10, 10, 300, 200), QRect(10, 10, 300, 200)},
      {QRect(600, 500, 300, 200), QRect(500, 400, 300, 200)},
      {QRect(-50, -20, 300, 200), QRect(0, 0, 300, 200)},
      {QRect(100, 100, 1100, 700), QRect(0, 0, 800, 600)},
  };
  for (const auto& [frame, want] : cases) EXPECT_EQ(FrameInsideWorkArea(frame, work), want) << frame.x() << "," << frame.y();
}

// ---- The papers, both languages ----------------------------------------------------------

// What a paper clips: a text whose laid-out box (the font's metrics at the paper's resolution,
// with the flags it is drawn with: wrapped or on one line) leaves the rectangle it is drawn
// in, and any rectangle outside the page's printable area.
QStringList PaperFaults(QPaintDevice& ADevice, const std::vector<TPaperText>& ATexts) {
  QStringList faults;
  for (const TPaperText& t : ATexts) {
    if (t.Text.isEmpty()) continue;
    const QString where = QStringLiteral("page %1 \"%2\"").arg(t.Page).arg(t.Text);
    if (!t.PageRect.contains(t.Rect))
      faults << where + QStringLiteral(": outside the printable area");
    const QFontMetricsF fm(t.Font, &ADevice);
    const QRectF need = fm.boundingRect(QRectF(t.Rect), t.Flags, t.Text);
    const QRectF room = QRectF(t.Rect).adjusted(-1, -1, 1, 1);  // a device pixel of rounding
    if (!room.contains(need))
      faults << where + QStringLiteral(" needs %1x%2 in %3x%4")
                            .arg(need.width(), 0, 'f', 0).arg(need.height(), 0, 'f', 0)
                            .arg(t.Rect.width()).arg(t.Rect.height());
  }
  return faults;
}

class Papers : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadLanguage(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + QString::fromLatin1(GetParam())));
    FDir.reset(new QTemporaryDir);
  }
  void TearDown() override { SetLangTable(nullptr); }
  bool Russian() const { return QString::fromLatin1(GetParam()).endsWith(QLatin1String("Rus")); }
  // An A4 writer as the station makes its papers.
  static void Setup(QPdfWriter& APdf) {
    APdf.setResolution(300);
    APdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
  }
  QString Pdf(const QString& AName) const { return FDir->filePath(AName + QStringLiteral(".pdf")); }
  // The paper's pages as pictures in ZARNIC_SHOT_DIR (NAME-Eng-1.png, ...), to be looked at.
  void Shoot(const QString& APdf, const QString& AName) const {
    const QByteArray dir = qgetenv("ZARNIC_SHOT_DIR");
    if (dir.isEmpty()) return;
    const QString prefix = QString::fromLocal8Bit(dir) + QLatin1Char('/') + AName + QLatin1Char('-') +
                           QString::fromLatin1(GetParam()).mid(5);
    EXPECT_EQ(QProcess::execute(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"), APdf, prefix}),
              0);
  }
  QString Long(const char* AEnglish, const char* ARussian) const {
    return QString::fromUtf8(Russian() ? ARussian : AEnglish);
  }
  std::unique_ptr<QTemporaryDir> FDir;
};

// The shift report at its widest: 16 pumps with twelve-digit counters and differences,
// counters not read and typed, a pump with three prices, long names and paths, an order list
// with every mark.
TShiftReport WideShiftReport(const QString& AOperator, const QString& AEventText) {
  TShiftReport r;
  r.DutyID = 123456;
  r.Start = LangStamp(QStringLiteral("2026-12-28 07:58:58"));
  r.Stop = LangStamp(QStringLiteral("2026-12-29 07:59:59"));
  r.Operator = AOperator;
  for (int32_t n = 1; n <= 16; ++n) {
    TReportRow row;
    row.TRKNo = n == 16 ? 255 : n;
    row.StartSum = 999999999999LL - 123456789012LL * (n % 3);
    row.StopSum = 999999999999LL;
    row.TRKItog = row.StopSum - row.StartSum;
    row.OrderItog = row.TRKItog - (n % 2 ? 123456789 : -987654321);
    row.DifItog = row.TRKItog - row.OrderItog;
    row.StartKnown = n != 3;
    row.StopKnown = n != 4;
    row.StopTyped = n == 5;
    r.Rows.push_back(row);
  }
  for (int32_t n : {3, 4, 5}) {
    ShiftDetails::TCounterMark m;
    m.TRKNo = n;
    m.StartUnread = n == 3;
    m.StopUnread = n != 3;
    m.LastRead = "2026-12-28 23:58:58";
    if (n == 5) {
      m.StopTyped = 999999999999LL;
      m.TypedBy = AOperator.toStdString();
      m.TypedAt = "2026-12-29 07:59:00";
    }
    r.Marks.push_back(m);
  }
  r.Moved = {7, 255};
  for (int32_t n = 1; n <= 16; ++n) {
    ShiftDetails::TPumpMoney p{n == 16 ? 255 : n, 99999, 99999999999LL, 2147483647LL * 20, {}};
    p.Prices.push_back({99999, 50000, 49999999999LL, 2147483647LL * 10});
    if (n == 2)
      for (int32_t price : {4730, 123456}) p.Prices.push_back({price, 25000, 25000000000LL, 2147483647LL * 5});
    r.Money.push_back(p);
  }
  for (int32_t n = 1; n <= 16; ++n)
    r.Figures.push_back({n == 16 ? 255 : n, 99999, 99999, 999999, 86399999, 99999, 99999, 86399999999LL});
  r.TestDeliveries = TestDeliveryLines({{9999999, 255, 2147483647, MeterTests::ResultPass},
                                        {9999998, 7, 100000, MeterTests::ResultDelivered}});
  r.Events = {GetLangString(lang::lsEventsShiftChanges),
              LangStamp(QStringLiteral("2026-12-28 23:58:58")) + QStringLiteral("  ") + AEventText};
  for (int i = 0; i < 3; ++i) {
    TShiftReport::TOrder o;
    o.Row.Key = 9999999 - i;
    o.Row.DutyID = r.DutyID;
    o.Row.TRKNo = 255;
    // The largest an order holds: a price of six characters, a dose of eight, money up to
    // the 32-bit limit.
    o.Row.Price = 99999;
    o.Row.LitrIn = 9999999;
    o.Row.CashIn = 2147483647;
    o.Row.StartDate = "2026-12-28 23:58:58";
    o.Row.StopDate = "2026-12-29 00:01:59";
    o.Row.LitrOut = 9999999;
    o.Row.CashOut = 2147483647;
    o.Stopped = true;
    o.Test = i > 0;
    o.EndUnread = i > 1;
    r.Orders.push_back(o);
  }
  return r;
}

TEST_P(Papers, ShiftReportClipsNoTextAndStaysOnThePage) {
  const TShiftReport report = WideShiftReport(
      Long("Maximilian Alexander Featherstonehaugh-Montgomery-Smythe", "Константин Константинович Константинопольский-Щ"),
      Long("Port changed: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> "
           "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0",
           "Порт изменён: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> "
           "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0"));
  TReportHeading heading;
  heading.Computer = QStringLiteral("station-north-17-fuel-terminal.example-company.local");
  heading.Folder = Long("/home/technician/stations/North Highway 17 fuel terminal/2026",
                        "/home/technician/станции/АЗС-17 Северное шоссе, топливный терминал/2026");
  heading.Station = QStringLiteral("AZS-0017-NORTH-HIGHWAY-TERMINAL");
  heading.Printed = QDateTime(QDate(2026, 12, 29), QTime(8, 0));
  const QString path = Pdf(QStringLiteral("report"));
  std::vector<TPaperText> drawn;
  {
    QPdfWriter pdf(path);
    Setup(pdf);
    ASSERT_GE(PaintShiftReport(pdf, report, heading, [&drawn](const TPaperText& t) { drawn.push_back(t); }), 2);
    const QStringList faults = PaperFaults(pdf, drawn);
    EXPECT_TRUE(faults.isEmpty()) << GetParam() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }
  // Every part of the report was drawn (the check saw them).
  auto drew = [&drawn](const QString& AText) {
    return std::any_of(drawn.begin(), drawn.end(), [&AText](const TPaperText& t) { return t.Text == AText; });
  };
  EXPECT_TRUE(drew(ReportRowCells(report.Rows[0])[1]));
  EXPECT_TRUE(drew(OrderListCells(report.Orders.back()).back()));
  EXPECT_TRUE(drew(SignatureLine()));
  Shoot(path, QStringLiteral("report"));
}

TEST_P(Papers, CertificateClipsNoTextAndStaysOnThePage) {
  TMeterCertificate c;
  c.Station = QStringLiteral("station-north-17-fuel-terminal.example-company.local");
  c.Folder = Long("/home/technician/stations/North Highway 17 fuel terminal/2026",
                  "/home/technician/станции/АЗС-17 Северное шоссе, топливный терминал/2026");
  c.Printed = QDateTime(QDate(2026, 12, 29), QTime(8, 0));
  c.Cert.Stored = {9999999, 255, "2026-12-29 07:59:59", {}, {}};
  const std::string measure = Russian() ? "Мерник М2Р-20-01 зав. №0123456789, поверен 2026-05-12"
                                        : "Measure M2R-20-01 serial 0123456789, verified 2026-05-12";
  const std::string voided = Russian() ? "мерник был не выставлен по уровню, пролив повторён после проверки"
                                       : "the measure was not levelled; the run was repeated after the check";
  for (int i = 0; i < 12; ++i) {
    MeterTests::TRow t;
    t.Key = 9999990 + i;
    t.TRKNo = 255;
    t.StartDate = i < 6 ? "2026-12-28 23:58:58" : "2026-12-29 00:01:59";
    // A 1000 l measure, a session across midnight (the time column holds the date too).
    t.Nominal = 100000;
    t.Meter = 100355;
    t.Measured = 999950;
    t.Error = i % 2 ? -1234 : 355;
    t.Flow = 13000;
    t.FlowKind = i % 2 ? MeterTests::FlowSlow : MeterTests::FlowNormal;
    t.Tolerance = 10000;
    t.Result = i % 3 == 0 ? MeterTests::ResultFail : MeterTests::ResultPass;
    if (i == 4) {
      t.Result = MeterTests::ResultAborted;
      t.Reason = MeterTests::ReasonNoPump;
      t.Meter.reset();
      t.Measured.reset();
      t.Error.reset();
    }
    if (i == 5) t.VoidReason = voided;
    t.Adress = 200 + i;
    t.MeasureID = measure;
    c.Cert.Tests.push_back(t);
  }
  c.Cert.Figures = MeterSession::Figures(c.Cert.Tests);
  const QString path = Pdf(QStringLiteral("cert"));
  std::vector<TPaperText> drawn;
  {
    QPdfWriter pdf(path);
    Setup(pdf);
    ASSERT_GE(PaintMeterCertificate(pdf, c, [&drawn](const TPaperText& t) { drawn.push_back(t); }), 1);
    const QStringList faults = PaperFaults(pdf, drawn);
    EXPECT_TRUE(faults.isEmpty()) << GetParam() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const TPaperText& t) {
    return t.Text == CertificateSummaryLines(c).back();
  }));
  Shoot(path, QStringLiteral("cert"));
}

// The check itself sees a clipped text: a word wider than its cell, a line below the page.
TEST(PaperCheck, SeesAClippedCellAndATextOffThePage) {
  QTemporaryDir dir;
  QPdfWriter pdf(dir.filePath(QStringLiteral("x.pdf")));
  pdf.setResolution(300);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(10);
  const QRect page(0, 0, pdf.width(), pdf.height());
  const int h = QFontMetrics(f, &pdf).height();
  const std::vector<TPaperText> texts = {
      {1, QRect(0, 0, 2000, h), page, QStringLiteral("fits"), f, Qt::AlignLeft | Qt::AlignVCenter},
      {1, QRect(0, 0, 100, h * 3), page, QStringLiteral("Расхождение"), f, Qt::AlignCenter | Qt::TextWordWrap},
      {1, QRect(0, 0, 600, h * 3 / 2), page, QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen"), f, Qt::AlignCenter | Qt::TextWordWrap},
      {1, QRect(0, page.height() - h / 2, 2000, h), page, QStringLiteral("low"), f, Qt::AlignLeft},
  };
  const QStringList faults = PaperFaults(pdf, texts);
  ASSERT_EQ(faults.size(), 3) << faults.join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(faults[0].contains(QStringLiteral("Расхождение")));
  EXPECT_TRUE(faults[1].contains(QStringLiteral("sixteen")));
  EXPECT_TRUE(faults[2].contains(QStringLiteral("\"low\": outside")));
}

INSTANTIATE_TEST_SUITE_P(Languages, Papers, ::testing::Values("Lang.Eng", "Lang.Rus"),
                         [](const auto& AInfo) { return std::string(AInfo.param).substr(5); });

}  // namespace
