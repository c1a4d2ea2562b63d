// SPDX-License-Identifier: MIT
// The main window: its components and sizing, start-up, the line (port, dispensers, poller),
// the panel layout, the close question and the page lock in configuration mode.
#include "LangLocale.h"
#include "fMain.h"

#include <chrono>
#include <cstdio>

#include "../storage/StationFiles.h"
#include "EventLogWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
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
#include "fMeterTests.h"
#include "../dispensers/MeterMath.h"
#include <QLineEdit>
#include "CentralSync.h"
#include "LangTable.h"
#include "LangIds.h"
#include "LineMonitor.h"
#include "MsgBox.h"
#include "../storage/DutyOperator.h"
#include "../storage/StartCounters.h"
#include "OrdersModel.h"
#include "ShiftHistory.h"
#include "StationNotes.h"

using namespace lang;

TForm1* Form1 = nullptr;
TDM* DM = nullptr;
TfAddForm* fAddForm = nullptr;
TfPass* fPass = nullptr;
TChangePass* ChangePass = nullptr;

namespace {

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

std::optional<std::string> StoredPortName(const std::optional<std::string>& AValue) {
  if (!AValue || AValue->empty() || *AValue == "NONE") return std::nullopt;
  return AValue;
}

std::vector<std::string> WorkingPorts(const std::optional<std::string>& AValue) {
  std::vector<std::string> out;
  if (!AValue) return out;
  size_t from = 0;
  while (from <= AValue->size()) {
    const size_t end = std::min(AValue->find('\n', from), AValue->size());
    std::string name = AValue->substr(from, end - from);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (StoredPortName(name)) MergePortNames(out, {name});
    from = end + 1;
  }
  return out;
}

std::string WithWorkingPort(const std::optional<std::string>& AValue, const std::string& APort,
                            size_t AKeep) {
  std::vector<std::string> names;
  if (StoredPortName(APort)) names.push_back(APort);
  MergePortNames(names, WorkingPorts(AValue));
  if (names.size() > AKeep) names.resize(AKeep);
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "\n") + n;
  return out;
}

QRect ClientRectInWorkArea(const QRect& AWork, const QMargins& AFrame) {
  return AWork.marginsRemoved(AFrame);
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
  vPages->addTab(TntTabSheet2, QStringLiteral("Суммарные счётчики"));
  vPages->addTab(TntTabSheet3, QStringLiteral("Настройки"));
  vPages->tabBar()->installEventFilter(this);
  vPages->installEventFilter(this);
  connect(vPages, &QTabWidget::currentChanged, this, &TForm1::PageChanged);

  TntOrderGrid = new QTableView(this);
  TntOrderGrid->setGeometry(0, kGridDesignTop, kPagesDesignW, kGridDesignH);

  // The status bar sits below the orders grid and takes its height from it, so that the
  // page control and the panel layout keep their sizes.
  sbLine = new QStatusBar(this);
  sbLine->setSizeGripEnabled(false);
  sbLine->setFont(PixelFont(font(), 12));
  for (int i = 0; i < 5; ++i) {
    auto* l = new QLabel(sbLine);
    l->setContentsMargins(4, 0, 8, 0);
    sbLine->addWidget(l);
    sbFields << l;
  }
  sbFields.back()->hide();  // the polling mode, once there is more than one
  sbCentral = new QLabel(sbLine);
  sbCentral->setContentsMargins(4, 0, 8, 0);
  sbLine->addPermanentWidget(sbCentral);
  FCentralSync = new TCentralSync(QDir::currentPath(), this);
  connect(FCentralSync, &TCentralSync::Changed, this, &TForm1::UpdateStatusBar);
  FStatusTimer = new QTimer(this);
  FStatusTimer->setInterval(500);
  connect(FStatusTimer, &QTimer::timeout, this, &TForm1::UpdateStatusBar);

  tlbFirstRun = new QLabel(TntTabSheet1);
  tlbFirstRun->setWordWrap(true);
  tlbFirstRun->setAlignment(Qt::AlignCenter);
  tlbFirstRun->setMargin(24);
  tlbFirstRun->hide();

  BuildSummaryPage();
  BuildSettingsPage();
  BuildTools();
  BuildOperatorRow();
  FormCreate();
}

TForm1::~TForm1() {
  // The line ends with the window: the poller must not outlive the dispensers it polls.
  StopLine("program closed");
  // The monitor reads the collector's log: it goes first.
  delete FLineMonitor;
  FLineMonitor = nullptr;
  delete FShiftHistory;
  FShiftHistory = nullptr;
  delete FEventLog;
  FEventLog = nullptr;
  delete FOrdersModel;
  FOrdersModel = nullptr;
}

// The outer height FormCreate gave the window. The frame that a window system may add is
// reported only once the window exists on screen; the size chosen at creation stays the
// reference, so that every layout of the run works from the same height.
int TForm1::OuterHeight() const { return FOuterHeight > 0 ? FOuterHeight : frameGeometry().height(); }

int TForm1::StatusBarHeight() const { return QFontMetrics(sbLine->font()).height() + 8; }

void TForm1::SetPagesHeight(int AHeight) {
  const int w = width() - kRightMargin;
  vPages->setGeometry(0, 0, w, AHeight);
  const int gridTop = vPages->y() + vPages->height();
  const int barH = StatusBarHeight();
  TntOrderGrid->setGeometry(0, gridTop, w, std::max(0, height() - gridTop - barH));
  sbLine->setGeometry(0, height() - barH, width(), barH);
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
  if (tcbCOMPORT) FillPortList();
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
  // Before the port or the shift is touched: a second station on this folder stops here.
  if (!TakeStationLock()) return;
  StartLine();
  LoadDuty();
  ShowOperatorRow();
  LogProgramStart();
  // The very first shift opened just now, as any later one does at a close: who works it
  // is asked (when the setting is on).
  if (FFirstDutyOpened) {
    FFirstDutyOpened = false;
    AskOperatorName();
  }
  // A meter test left unfinished by a stopped station: its window offers to finish it.
  try {
    if (!MeterTests::ReadUnfinished(DM->ZConWork).empty()) {
      if (!FMeterTests) FMeterTests = new TfMeterTests(this);
      FMeterTests->ResumeUnfinished();
    }
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
  }
}

bool TForm1::TakeStationLock() {
  try {
    FStationLock = ::TakeStationLock(".", std::chrono::milliseconds(1000));
    return true;
  } catch (const EStationBusy& e) {
    const QString text = GetLangString(lsStationRunning).arg(e.Holder());
    // For logs and scripts, in one language whatever the station's.
    std::fprintf(stderr, "zarnic: another station is running in this folder (process %ld)\n",
                 e.Holder());
    MsgBox(text, GetLangString(lsStationRunningTitle), MB_OK_);
  } catch (const std::exception& e) {
    MsgBox(QString::fromUtf8(e.what()), GetLangString(lsError), MB_OK_);
  }
  FDBFailed = true;  // the program ends
  return false;
}

bool TForm1::OpenDatabases() {
  try {
    DM->WriteWait = TDM::kUiWriteWait;  // the window never freezes on another program's lock
    DM->OpenDatabases(".");
    // Meter tests: their table and tolerance row, added to older files when missing.
    MeterTests::EnsureTable(DM->ZConWork);
    MeterTests::EnsureTolerancePar(DM->zConConfig);
    EventLog::EnsureTable(DM->ZConWork);
    // Stopped orders and the marks of counters not read: their tables, added when missing.
    ShiftDetails::EnsureTables(DM->ZConWork);
    StartCounters::EnsureTable(DM->ZConWork);
    // Each order's totalizer at its start and end: the columns, added when missing.
    OrderCounters::EnsureColumns(DM->ZConWork);
    // A file of the version before the 64-bit counters is marked once, its open duty's start
    // counters kept at the addresses configured now.
    {
      std::vector<std::pair<int32_t, int32_t>> trks;
      for (const TTRKRow& r : DM->ReadTRKs()) trks.emplace_back(r.TRKNo, r.Adress);
      StartCounters::MarkUpgrade(DM->ZConWork, trks, NowStamp());
      FLegacyDuty = StartCounters::LegacyDuty(DM->ZConWork).value_or(0);
    }
    if (tedTolerance)
      tedTolerance->setText(LangHundredths(MeterTests::ReadTolerance(DM->zConConfig)));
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
  FOrdersModel->SetStoppedLookup(
      [this](int64_t AKey) { return ShiftDetails::IsStopped(DM->ZConWork, AKey); });
  TntOrderGrid->setModel(FOrdersModel);
  ConfigureOrdersGrid();
}

// ---- The line ----------------------------------------------------------------------------

void TForm1::StartLine() {
  std::string portName;
  try {
    // "NONE" (what a fresh Config.db holds) and an empty name mean that no port is set.
    const std::optional<std::string> port = StoredPortName(DM->ReadPar("TRKCOM"));
    portName = port.value_or(std::string());
    if (tcbCOMPORT) {
      FillPortList();
      tcbCOMPORT->setEditText(QString::fromStdString(portName));
    }
    FPortError = 0;
    FPortRemembered = false;
    if (port) {
      try {
        if (PortFactory)
          FComm = PortFactory(*port);
        else
          FComm = std::make_unique<TZMyComm>(*port, 9600, 256, 256, 2, 1, 0, 8);
      } catch (const ECommError& e) {
        // The operator learns why; the line runs on, the pumps showing no link, and the
        // port opens as soon as the device is there (as after an unplug).
        FPortError = e.Code();
        FPortMessage = PortFailedMessage(QString::fromStdString(*port), e.Code());
        FComm = TZMyComm::OpenLater(*port, 9600, 2, 1, 0, 8);
      }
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
    // An order closed while the Summary counters tab is shown refreshes it (after the close
    // has run to its end).
    for (TTRK* t : FTRKs)
      connect(t, &TTRK::OrderFinished, this, &TForm1::RefreshSummaryIfShown, Qt::QueuedConnection);
    // The polling mode is taken here only: a change made in configuration mode applies from
    // the line's next start.
    const bool fast = DM->ReadPollMode() == TPollMode::Fast;
    FFastPoll = fast;
    if (tchkFastPoll) tchkFastPoll->setChecked(fast);
    for (TTRK* t : FTRKs) t->SetFastPoll(fast);
    FLineTraffic->Attach(FTRKs);
    if (!FTRKs.empty()) {
      ArrangePanels();
    }
    if (!FTRKs.empty() && StartPoller) {
      FPollThread = new ThrTrk(&FTRKs);
      FPollThread->SetFastPolling(fast);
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
  tlbFirstRun->setVisible(FTRKs.empty());
  tlbFirstRun->setGeometry(TntTabSheet1->rect());
  UpdateStatusBar();
  FStatusTimer->start();
  if (isVisible()) ShowPortMessage();  // else once the window is shown
}

void TForm1::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  FitFrameToWorkArea();
  tlbFirstRun->setGeometry(TntTabSheet1->rect());
  // The window is drawn first: the message then stands in front of the pumps it speaks of.
  if (!FPortMessage.isEmpty()) QTimer::singleShot(0, this, &TForm1::ShowPortMessage);
  // What the data module asks the operator to do (Install.ini), said once.
  if (DM && !StationNotesText(DM->Notes).isEmpty())
    QTimer::singleShot(0, this, [] {
      if (DM) ShowStationNotes(*DM);
    });
}

void TForm1::moveEvent(QMoveEvent* AEvent) {
  QWidget::moveEvent(AEvent);
  // A window manager reports its frame by moving the client into it.
  FitFrameToWorkArea();
}

void TForm1::FitFrameToWorkArea() {
  if (FFitting || !isVisible() || isMinimized()) return;
  const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!scr) return;
  const QRect work = scr->availableGeometry();
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
  if (work.contains(frame)) return;
  const QRect target = ClientRectInWorkArea(work, margins);
  if (target.width() <= 0 || target.height() <= 0) return;
  FFitting = true;
  if (target.size() != size()) {
    setFixedSize(target.size());
    FOuterHeight = target.height() + margins.top() + margins.bottom();
    // The layout of the Control tab follows the client area the frame leaves.
    if (!FTRKs.empty()) {
      for (TTRK* t : FTRKs) t->FVisTRK->RestoreNaturalSize();
      ArrangePanels();
    } else {
      SetPagesHeight(RoundHalfEven(OuterHeight() / 4.0 * 3));
    }
    tlbFirstRun->setGeometry(TntTabSheet1->rect());
  }
  move(work.topLeft());  // the frame's top-left corner
  FFitting = false;
}

void TForm1::ShowPortMessage() {
  if (FPortMessage.isEmpty()) return;
  const QString text = FPortMessage;
  FPortMessage.clear();
  MsgBox(text, GetLangString(lsError), MB_OK_);
}

void TForm1::FillPortList() {
  std::vector<std::string> ports;
  for (int i = 0; i < tcbCOMPORT->count(); ++i) ports.push_back(tcbCOMPORT->itemText(i).toStdString());
  const size_t had = ports.size();
  EnumComPorts(ports);
  MergePortNames(ports, ListStablePortNames());
  if (const QString inUse = tcbCOMPORT->currentText(); !inUse.isEmpty())
    MergePortNames(ports, {inUse.toStdString()});
  if (DM) {
    try {
      if (const auto stored = StoredPortName(DM->ReadPar("TRKCOM"))) MergePortNames(ports, {*stored});
      // The ports that worked before stay on offer after a change, while their device is
      // there: a technician who tried another port finds the way back.
      for (const std::string& p : WorkingPorts(DM->ReadPar("TRKCOMOK")))
        if (PortDevicePresent(p)) MergePortNames(ports, {p});
    } catch (const std::exception&) {
      // databases not open yet
    }
  }
  const QString text = tcbCOMPORT->currentText();
  for (size_t i = had; i < ports.size(); ++i) tcbCOMPORT->addItem(QString::fromStdString(ports[i]));
  tcbCOMPORT->setEditText(text);
}

TLineStatus TForm1::LineStatus() const {
  TLineStatus st;
  if (FComm) {
    st.HasPort = true;
    st.PortName = QString::fromStdString(FComm->PortName());
    // A port of the in-process kind counts as open: it has no device to lose.
    st.Open = FComm->IsOpen() || FComm->LastOpenError() == 0;
    st.Error = FComm->LastOpenError();
  } else if (tcbCOMPORT && !tcbCOMPORT->currentText().isEmpty()) {
    // The line is stopped (setup mode): the name it starts with.
    st.HasPort = true;
    st.PortName = tcbCOMPORT->currentText();
  }
  st.Configured = static_cast<int>(FTRKs.size());
  // The cycle: the longest gap between two status requests of one pump, among the pumps
  // that answer (a pump without link may be asked less often than once a cycle).
  int64_t cycleNs = -1, anyNs = -1;
  for (const TTRK* t : FTRKs) {
    const int32_t s = t->FPtnLL->FState.load();
    const int64_t gap = t->FPtnLL->FStatusGapNs.load();
    anyNs = std::max(anyNs, gap);
    if (s == csNoLink || s == csUnknown) continue;
    ++st.Answering;
    cycleNs = std::max(cycleNs, gap);
  }
  if (st.Answering == 0) cycleNs = anyNs;
  if (cycleNs > 0 && FPollThread) st.CycleSeconds = static_cast<double>(cycleNs) / 1e9;
  // The mode the running line took when it started.
  if (!FTRKs.empty()) st.Mode = GetLangString(FFastPoll ? 97 : 96);
  return st;
}

void TForm1::UpdateStatusBar() {
  WatchPort();
  if (sbCentral && FCentralSync) {
    sbCentral->setText(FCentralSync->StatusText());
    sbCentral->setToolTip(FCentralSync->Reason());
  }
  const TLineStatus status = LineStatus();
  RememberWorkingPort(status.Answering > 0);
  const QStringList fields = LineStatusFields(status);
  if (FLineMonitor) FLineMonitor->SetLineNote(LinePortNote(status));
  if (vPages && vPages->currentWidget() == TntTabSheet2) MarkBusySummaryRows();
  for (int i = 0; i < sbFields.size(); ++i) {
    const bool shown = i < fields.size();
    if (shown) sbFields[i]->setText(fields[i]);
    if (sbFields[i]->isVisibleTo(sbLine) != shown) sbFields[i]->setVisible(shown);
  }
}

void TForm1::StopLine(const char* AWhy) {
  if (FPollThread) {
    FPollThread->SetPolling(false);
    FPollThread->requestInterruption();
    FPollThread->wait();
    delete FPollThread;
    FPollThread = nullptr;
  }
  if (AWhy) {
    for (TTRK* t : FTRKs) {
      try {
        t->LineStopping(AWhy);
      } catch (const std::exception&) {
        // Work.db unusable at the end: the line stops all the same.
      }
    }
  }
  if (!FTRKs.empty()) {
    for (TTRK* t : FTRKs) delete t;
    FTRKs.clear();
  }
  FComm.reset();
  if (FStatusTimer) {
    FStatusTimer->stop();
    UpdateStatusBar();
  }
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
  // A busy pump refuses the close before anything is asked: no question whose OK cannot
  // be kept.
  if (RefuseCloseWhileBusy()) {
    AEvent->ignore();
    return;
  }
  // A meter test holding its pump is asked about first (it is taken up at the next start).
  if (FMeterTests && !FMeterTests->CloseQuestion().isEmpty() &&
      MsgBox(FMeterTests->CloseQuestion(), GetLangString(lsQuestion), MB_OKCANCEL_) != ID_OK_) {
    AEvent->ignore();
    return;
  }
  if (MsgBox(GetLangString(lsCloseProgram), GetLangString(lsQuestion), MB_OKCANCEL_) != ID_OK_) {
    AEvent->ignore();
    return;
  }
  // Looked at again after the boxes: a pump may have turned busy while they were up.
  if (RefuseCloseWhileBusy()) {
    AEvent->ignore();
    return;
  }
  LogProgramClose();
  AEvent->accept();
}

bool TForm1::RefuseCloseWhileBusy() {
  const QString busy = BusyTRKList();
  if (busy.isEmpty()) return false;
  // Nothing to choose here: the window stays open whatever is pressed, so OK alone, and the
  // box says which pumps are in the way.
  MsgBox(GetLangString(lsCloseBusy) + QLatin1Char('\n') + GetLangString(lsBusyPumps).arg(busy),
         GetLangString(lsWarning), MB_OK_);
  return true;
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
        if (AObj == vPages->tabBar()) {
          // Say why the click does nothing, at the tab that was clicked.
          if (AEvent->type() == QEvent::MouseButtonPress) {
            const auto* m = static_cast<QMouseEvent*>(AEvent);
            const int tab = vPages->tabBar()->tabAt(m->position().toPoint());
            if (tab >= 0 && tab != FCurrentPage) {
              FSetupModeHint = GetLangString(lsSetupModeTabs);
              QToolTip::showText(m->globalPosition().toPoint(), FSetupModeHint, vPages->tabBar());
            }
          }
          return true;
        }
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
  if (AIndex == vPages->indexOf(TntTabSheet2)) {
    ShowOperatorRow();
    TntTabSheet2Show();
  }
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
