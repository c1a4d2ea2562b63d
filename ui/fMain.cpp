// SPDX-License-Identifier: MIT
// The main window: its components and sizing, start-up, the line (port, dispensers, poller),
// the panel layout, the close question and the page lock in configuration mode.
#include "fMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <cmath>
#include <exception>

#include "../dispensers/ThreadTrk.h"
#include "../dispensers/VisTrk.h"
#include "../storage/Data1.h"
#include "../storage/MeterTests.h"
#include "../dispensers/MeterMath.h"
#include <QLineEdit>
#include "LangTable.h"
#include "MsgBox.h"
#include "OrdersModel.h"

TForm1* Form1 = nullptr;
TDM* DM = nullptr;
TfAddForm* fAddForm = nullptr;
TfPass* fPass = nullptr;
TChangePass* ChangePass = nullptr;

namespace {

// Language strings of this unit.
enum : int {
  lsQuestion = 11,
  lsError = 12,
  lsPortFailed = 16,
  lsTRK = 23,
  lsWarning = 47,
  lsDBFailed = 69,
  lsCloseProgram = 70,
  lsCloseBusy = 71,
};

// Design values of the form (pixels).
constexpr int kDesignLeft = 192, kDesignTop = 107, kDesignClientW = 665, kDesignClientH = 570;
constexpr int kPagesDesignW = 663, kPagesDesignH = 431;
constexpr int kGridDesignTop = 433, kGridDesignH = 137;
constexpr int kRightMargin = kDesignClientW - kPagesDesignW;  // both anchored right

// Nearest integer, exact halves to the even neighbour.
int RoundHalfEven(double AValue) { return static_cast<int>(std::nearbyint(AValue)); }

QFont PixelFont(const QFont& ABase, int APixels) {
  QFont f(ABase);
  f.setPixelSize(APixels);
  return f;
}

// The page control. The pages' rectangle is computed from the style, so that the layout can
// be worked out before the window is ever shown (Qt lays a hidden tab widget out late).
class TPageControl : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;
  QRect PageRect() const {
    QStyleOptionTabWidgetFrame opt;
    initStyleOption(&opt);
    return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &opt, this);
  }
};

}  // namespace

// ---- Panel layout ------------------------------------------------------------------------

TPanelLayout ComputePanelLayout(int AN, int APanelW, int APanelH, int AW, int AH, int AClientH) {
  TPanelLayout L;
  if (AN < 1 || APanelW <= 0 || APanelH <= 0 || AW <= 0 || AH <= 0) return L;
  // The panel's own sizing rules (WidthForHeight, HeightForWidth) at its natural size.
  const auto widthForHeight = [&](int AHeight) {
    return RoundHalfEven(APanelW * ((AHeight - 6) / static_cast<double>(APanelH)));
  };
  const auto heightForWidth = [&](int AWidth) {
    return RoundHalfEven(APanelH * ((AWidth - 6) / static_cast<double>(APanelW)));
  };
  const auto rows = [&](char ACase, int ARowH, int APerRow) {
    const int pw = widthForHeight(ARowH);
    L.Case = ACase;
    L.RowHeight = ARowH;
    for (int i = 0; i < AN; ++i) {
      const int row = APerRow > 0 ? i / APerRow : 0;
      const int col = APerRow > 0 ? i % APerRow : i;
      L.Pos.emplace_back(col * pw, row * ARowH + 3);
    }
  };

  const int h1 = heightForWidth(RoundHalfEven(AW / static_cast<double>(AN)));
  // A tab too low for a panel of any width leaves the panels as they are.
  if (widthForHeight(std::min(h1, AH)) <= 0) return L;
  if (h1 >= AH) {
    rows('a', AH, 0);
    return L;
  }
  if (2 * static_cast<int64_t>(h1) >= AH) {
    rows('b', h1, 0);
    L.GridGrow = AClientH - h1;
    return L;
  }
  for (const int nrows : {2, 3}) {
    const int r = RoundHalfEven(AH / static_cast<double>(nrows));
    const int pw = widthForHeight(r);
    if (pw <= 0) break;
    if (static_cast<int64_t>(AN) * pw > static_cast<int64_t>(nrows) * AW) continue;
    const int t = AW / pw;
    if (t <= 0) {
      // Not even one panel fits a row: every panel lands in the last row, as the row rule
      // gives for a row length of 0.
      L.Case = nrows == 2 ? 'c' : 'd';
      L.RowHeight = r;
      for (int i = 0; i < AN; ++i) L.Pos.emplace_back(i * pw, (nrows - 1) * r + 3);
      return L;
    }
    // The rows rule puts everything beyond the last full row into the last row.
    L.Case = nrows == 2 ? 'c' : 'd';
    L.RowHeight = r;
    for (int i = 0; i < AN; ++i) {
      const int row = std::min(i / t, nrows - 1);
      L.Pos.emplace_back((i - row * t) * pw, row * r + 3);
    }
    if (AN <= (nrows - 1) * t) L.GridGrow = AClientH - (nrows - 1) * r;
    return L;
  }
  return L;  // 'e': the panels keep their places and natural size
}

// ---- Window ------------------------------------------------------------------------------

TForm1::TForm1(QWidget* AParent) : QWidget(AParent, Qt::Window) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Программа предназначена ТОЛЬКО для тестирования модуля MX7LINK!"));
  setFont(PixelFont(QApplication::font(), 14));
  setGeometry(kDesignLeft, kDesignTop, kDesignClientW, kDesignClientH);

  auto* pages = new TPageControl(this);
  vPages = pages;
  vPages->setFont(PixelFont(font(), 13));
  vPages->setGeometry(0, 0, kPagesDesignW, kPagesDesignH);
  TntTabSheet1 = new QWidget;
  TntTabSheet2 = new QWidget;
  TntTabSheet3 = new QWidget;
  vPages->addTab(TntTabSheet1, QStringLiteral("Управление"));
  vPages->addTab(TntTabSheet2, QStringLiteral("Суммарные счетчики"));
  vPages->addTab(TntTabSheet3, QStringLiteral("Настройки"));
  vPages->tabBar()->installEventFilter(this);
  vPages->installEventFilter(this);
  connect(vPages, &QTabWidget::currentChanged, this, &TForm1::PageChanged);

  TntOrderGrid = new QTableView(this);
  TntOrderGrid->setGeometry(0, kGridDesignTop, kPagesDesignW, kGridDesignH);

  BuildSummaryPage();
  BuildSettingsPage();
  FormCreate();
}

TForm1::~TForm1() {
  // The line ends with the window: the poller must not outlive the dispensers it polls.
  StopLine();
  delete FOrdersModel;
  FOrdersModel = nullptr;
}

// The outer height FormCreate gave the window. The frame that a window system may add is
// reported only once the window exists on screen; the size chosen at creation stays the
// reference, so that every layout of the run works from the same height.
int TForm1::OuterHeight() const { return FOuterHeight > 0 ? FOuterHeight : frameGeometry().height(); }

void TForm1::SetPagesHeight(int AHeight) {
  const int w = width() - kRightMargin;
  vPages->setGeometry(0, 0, w, AHeight);
  const int gridTop = vPages->y() + vPages->height();
  TntOrderGrid->setGeometry(0, gridTop, w, height() - gridTop);
}

QRect TForm1::ControlTabRect() const {
  return static_cast<const TPageControl*>(vPages)->PageRect();
}

void TForm1::FormCreate() {
  // The window covers the screen's available area (what panels and task bars leave free);
  // its frame, where the window system adds one, is not known before the first show, so
  // the client area takes the available size. It is placed at that area's origin: a
  // screen-sized window left at its design place would hang off the screen.
  const QScreen* scr = QGuiApplication::primaryScreen();
  const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
  move(avail.topLeft());
  setFixedSize(avail.size());
  FOuterHeight = avail.height();
  SetPagesHeight(RoundHalfEven(OuterHeight() / 4.0 * 3));
  vPages->setCurrentIndex(0);
  FCurrentPage = 0;
  if (tcbCOMPORT) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    for (const std::string& p : ports) tcbCOMPORT->addItem(QString::fromStdString(p));
  }
  DisableConfigControls();
  FDBFailed = false;
}

void TForm1::InitAfterCreate() {
  if (!OpenDatabases()) return;
  AttachOrdersGrid();
  ReadLangFileParam();
  ReadPasswordParam();
  ListLanguageFiles();
  LoadLanguage();
  ApplyLanguage();
  StartLine();
  LoadDuty();
}

bool TForm1::OpenDatabases() {
  try {
    DM->OpenDatabases(".");
    // Meter tests: their table and tolerance row, added to older files when missing.
    MeterTests::EnsureTable(DM->ZConWork);
    MeterTests::EnsureTolerancePar(DM->zConConfig);
    if (tedTolerance)
      tedTolerance->setText(QString::fromStdString(
          MeterMath::Hundredths(MeterTests::ReadTolerance(DM->zConConfig))));
    // The start sum of every dispenser is read from the previous duty's report, each time
    // the summary is filled: without this index each read scans every report ever written.
    DM->ZConWork.ExecScript(
        "CREATE INDEX IF NOT EXISTS IX_Reports_DutyID_TRKNo ON Reports(DutyID, TRKNo)");
    return true;
  } catch (const std::exception& e) {
    // Which file and why. No language is loaded before the databases are open: then the
    // message is English rather than two placeholders.
    const bool texts = CurrentLangTable() != nullptr;
    const QString text =
        (texts ? GetLangString(lsDBFailed)
               : QStringLiteral("The station's databases cannot be opened.")) +
        QStringLiteral("\n\n") + QString::fromStdString(e.what());
    MsgBox(text, texts ? GetLangString(lsError) : QStringLiteral("Error"), MB_OK_);
    FDBFailed = true;
    return false;
  }
}

void TForm1::AttachOrdersGrid() {
  if (FOrdersModel) return;
  FOrdersModel = new TOrdersModel(DM->ZQOrders);
  TntOrderGrid->setModel(FOrdersModel);
  ConfigureOrdersGrid();
}

// ---- The line ----------------------------------------------------------------------------

void TForm1::StartLine() {
  std::string portName;
  try {
    const std::optional<std::string> port = DM->ReadPar("TRKCOM");
    portName = port.value_or(std::string());
    if (tcbCOMPORT) tcbCOMPORT->setEditText(QString::fromStdString(portName));
    if (port) {
      if (PortFactory)
        FComm = PortFactory(*port);
      else
        FComm = std::make_unique<TZMyComm>(*port, 9600, 256, 256, 2, 1, 0, 8);
      FComm->SetTimeouts(25, 2, 100, 10, 200);
    }
    DM->ZQTRKs.Close();
    DM->ZQTRKs.Open();
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (DM->ZQTRKs.First(); !DM->ZQTRKs.Eof(); DM->ZQTRKs.Next())
      rows.emplace_back(static_cast<int32_t>(DM->ZQTRKs.FieldByName("TRKNo").AsInteger()),
                        static_cast<int32_t>(DM->ZQTRKs.FieldByName("Adress").AsInteger()));
    DM->ZQTRKs.Close();
    for (size_t i = 0; i < rows.size(); ++i)
      FTRKs.push_back(new TTRK(this, rows[i].first, rows[i].second,
                               199 * static_cast<int>(i) + 3, 3, FComm.get()));
    if (!FTRKs.empty()) {
      ArrangePanels();
    }
    if (!FTRKs.empty() && StartPoller) {
      FPollThread = new ThrTrk(&FTRKs);
      connect(FPollThread, &ThrTrk::Failed, this, &TForm1::PollThreadFailed, Qt::QueuedConnection);
      FPollThread->SetPolling(true);
    }
    SizeSummaryGrid();
  } catch (const std::exception&) {
    MsgBox(GetLangString(lsPortFailed) + QStringLiteral(" ") + QString::fromStdString(portName),
           GetLangString(lsError), MB_OK_);
    StopLine();
    SizeSummaryGrid();
  }
}

void TForm1::StopLine() {
  if (FPollThread) {
    FPollThread->SetPolling(false);
    FPollThread->requestInterruption();
    FPollThread->wait();
    delete FPollThread;
    FPollThread = nullptr;
  }
  if (!FTRKs.empty()) {
    for (TTRK* t : FTRKs) delete t;
    FTRKs.clear();
  }
  FComm.reset();
}

void TForm1::ArrangePanels() {
  if (FTRKs.empty()) return;
  // Undo what an earlier layout gave to the orders grid.
  SetPagesHeight(RoundHalfEven(OuterHeight() / 4.0 * 3));
  const QRect tab = ControlTabRect();
  const TVisTRK* p0 = FTRKs[0]->FVisTRK;
  const TPanelLayout L =
      ComputePanelLayout(static_cast<int>(FTRKs.size()), p0->FGroup->width(),
                         p0->FGroup->height(), tab.width(), tab.height(), tab.height());
  FLastLayout = L;
  if (L.Case == 'e') return;
  for (size_t i = 0; i < FTRKs.size(); ++i) {
    FTRKs[i]->FVisTRK->SetPos(L.Pos[i].first, L.Pos[i].second);
    FTRKs[i]->FVisTRK->ScaleTo(L.RowHeight);
  }
  if (L.GridGrow != 0) SetPagesHeight(vPages->height() - L.GridGrow);
}

bool TForm1::AllTRKsIdle() const {
  for (const TTRK* t : FTRKs) {
    const int32_t s = t->FPtnLL->FState.load();
    if (s >= csPreset && s <= csFinished) return false;
  }
  return true;
}

// ---- Closing -----------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* AEvent) {
  if (FDBFailed) {
    AEvent->accept();
    return;
  }
  const bool idle = AllTRKsIdle();
  if (MsgBox(GetLangString(lsCloseProgram), GetLangString(lsQuestion), MB_OKCANCEL_) != ID_OK_) {
    AEvent->ignore();
    return;
  }
  if (idle) {
    AEvent->accept();
    return;
  }
  MsgBox(GetLangString(lsCloseBusy), GetLangString(lsWarning), MB_OKCANCEL_);
  AEvent->ignore();
}

// ---- Page lock ---------------------------------------------------------------------------

bool TForm1::eventFilter(QObject* AObj, QEvent* AEvent) {
  if (FConfigMode && (AObj == vPages || (vPages && AObj == vPages->tabBar()))) {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
      case QEvent::Shortcut:
        if (AObj == vPages->tabBar()) return true;
        break;
      case QEvent::KeyPress: {
        const auto* k = static_cast<QKeyEvent*>(AEvent);
        const bool ctrlTab = (k->modifiers() & Qt::ControlModifier) &&
                             (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab ||
                              k->key() == Qt::Key_PageUp || k->key() == Qt::Key_PageDown);
        if (AObj == vPages->tabBar() || ctrlTab) return true;
        break;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(AObj, AEvent);
}

void TForm1::PageChanged(int AIndex) {
  if (FConfigMode && AIndex != FCurrentPage) {
    // A change that got past the filter (a call from code, a shortcut) is taken back.
    const QSignalBlocker block(vPages);
    vPages->setCurrentIndex(FCurrentPage);
    return;
  }
  FCurrentPage = AIndex;
  if (AIndex == vPages->indexOf(TntTabSheet2)) TntTabSheet2Show();
  if (AIndex == vPages->indexOf(TntTabSheet3)) TntTabSheet3Show();
}

// ---- Host of the dispensers --------------------------------------------------------------

TDM& TForm1::Data() { return *DM; }

QWidget* TForm1::ControlTab() { return TntTabSheet1; }

void TForm1::SetPolling(bool AOn) {
  if (FPollThread) FPollThread->SetPolling(AOn);
}

void TForm1::PollThreadFailed(const QString& AText) {
  // Nothing reads the controllers any more: what the panels show is no longer live.
  for (TTRK* t : FTRKs) t->FPtnLL->FState = csNoLink;
  for (TTRK* t : FTRKs) t->UpdateView();
  ReportError(AText);
}

void TForm1::ReportError(const QString& AText) {
  // Boxes are modal but timers keep ticking under them: errors reported meanwhile wait for
  // the box on screen instead of stacking boxes on top of each other.
  if (!FErrorQueue.contains(AText) && (FReporting ? AText != FLastError : true))
    FErrorQueue.append(AText);
  if (FReporting) return;
  FReporting = true;
  while (!FErrorQueue.isEmpty()) {
    FLastError = FErrorQueue.takeFirst();
    MsgBox(FLastError, GetLangString(lsError), MB_OK_);
  }
  FReporting = false;
}

// ---- Language table and message box ------------------------------------------------------

QString TForm1::GetLangString(int N) const { return ::GetLangString(N); }

QString TForm1::MissingLangString(int N) const { return ::MissingLangString(N); }

int TForm1::MsgBox(const QString& AText, const QString& ACaption, int AFlags) {
  return ::MsgBox(AText, ACaption, AFlags);
}
