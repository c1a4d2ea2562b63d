// SPDX-License-Identifier: MIT
// The main window: start-up, the line (port, dispensers, poller), panel layout, duties and
// counter reports, the settings tab and configuration mode, language choice.
// Implemented across fMain*.cpp by concern.
#pragma once
#include <QString>
#include <QStringList>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../dispensers/Trk.h"
#include "../link/MyCOMM.h"
#include "../storage/OrderCounters.h"
#include "../storage/ShiftDetails.h"
#include "SummaryGrid.h"
#include "LineStatus.h"

class QTabWidget;
class QTableView;
class QTableWidget;
class QPushButton;
class QLabel;
class QComboBox;
class QMenu;
class QAction;
class QFrame;
class QCheckBox;
class QStatusBar;
class QTimer;
class ThrTrk;
class TDM;
class TProgressWindow;
class TOrdersModel;
class TfAddForm;

// What the operator answered during a shift close, for its last step.
struct TCloseAnswers {
  // Dispensers whose unanswered counter the operator accepted (the last one read, or the
  // start counter when never read).
  std::set<int32_t> Confirmed;
  // Dispensers that did not answer in the last pass of reads (each one confirmed).
  std::vector<int32_t> Unread;
};
class TfPass;
class TChangePass;
class TfMeterTests;
class QLineEdit;
class QListWidget;
class TLineTraffic;
class TLineMonitorWindow;
class TShiftHistoryWindow;
class TEventLogWindow;
class TCentralSync;
struct TShiftReport;
struct TTRKRow;

// One language file found in .\Lang.
struct TLangList {
  QString FileName;  // ".\Lang\" + the file name, as stored in LangFile
  QString LangName;  // text of the file's key-0 line
};

// Result of the panel layout arithmetic: where each panel goes and how high its row is.
struct TPanelLayout {
  char Case = 'e';            // 'a'..'e'
  int RowHeight = 0;          // height each panel is scaled to (0 for case e)
  std::vector<std::pair<int, int>> Pos;  // left, top per panel (empty for case e)
  int GridGrow = 0;           // d: height the orders grid takes from the page control
};
// The layout arithmetic without widgets. APanelW/APanelH: natural panel size (193 x 310);
// AW/AH: the Control tab's width and height; AClientH: the tab's client height.
TPanelLayout ComputePanelLayout(int AN, int APanelW, int APanelH, int AW, int AH, int AClientH);
// The port a stored TRKCOM value names: none for a missing row, an empty value or "NONE".
std::optional<std::string> StoredPortName(const std::optional<std::string>& AValue);
// The ports on which pumps answered, newest first, from their Config.db value (one a line).
std::vector<std::string> WorkingPorts(const std::optional<std::string>& AValue);
// That value with APort first, each name once (case aside), at most AKeep names.
std::string WithWorkingPort(const std::optional<std::string>& AValue, const std::string& APort,
                            size_t AKeep = 5);
// The client rectangle of a window whose frame (the margins the window system adds) exactly
// fills the work area AWork.
QRect ClientRectInWorkArea(const QRect& AWork, const QMargins& AFrame);
// A typed meter test tolerance in hundredths of a percent: digits with a point or a comma,
// 0.01 to 100.00; none for anything else.
std::optional<int32_t> ToleranceFromText(const QString& AText);
// The orders grid's columns widened for their titles and for the language's time stamps.
void FitOrderColumns(QTableView* AGrid);

// The five cells of a dispenser's summary row: its counters and differences, "not read" for
// a counter not read and "not known" for a difference it takes part in, a typed stop
// counter as typed.
QStringList SummaryCells(const TTRK& ATrk, const QString& ADecimalPoint);

class TDirLock;
class TForm1 : public QWidget, public TTrkHost {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* AParent = nullptr);  // runs FormCreate
  ~TForm1() override;

  // Start-up and the line.
  void FormCreate();
  void InitAfterCreate();
  bool OpenDatabases();  // false after the failure path (string 69, FDBFailed)
  void StartLine();
  // AWhy: what stops it, for pumps without link ("line stopped" events); null: nothing logged.
  void StopLine(const char* AWhy = nullptr);
  void ArrangePanels();
  bool AllTRKsIdle() const;
  bool vPagesChanging() const { return !FConfigMode; }  // AllowChange

  // Duties and counter reports.
  int32_t NextDutyKey();
  int32_t NextReportKey();
  void FindCurrentDuty();
  // Set when FindCurrentDuty found no shift and opened the first one (its operator is asked).
  bool FFirstDutyOpened = false;
  void OpenNextDuty();
  // The dispenser's start counter in the current duty at its address: read from the
  // controller at its first answer, or the previous close's stop counter read at the same
  // address; none while not read.
  std::optional<int64_t> StartCounterOf(const TTRK& ATrk);
  // Reads and keeps the start counter when it is not known yet (up to ATries reads). True
  // when it is known.
  bool EnsureStartCounter(TTRK& ATrk, int ATries = 1);
  // A counter just read is the duty's start counter when none is known yet.
  void NoteCounterRead(TTRK& ATrk);
  // A reading typed from the pump's own totalizer, for a counter the controller does not
  // give: used while no counter is read after it was asked for.
  struct TTypedCounter {
    int64_t Value = 0;  // hundredths
    QString By;
    QDateTime At;     // when it was typed
    QDateTime Asked;  // when the question opened: a read after this replaces it
  };
  std::optional<TTypedCounter> TypedCounterOf(const TTRK& ATrk) const;
  // The marks of the shift's counters not read, with the readings typed for them.
  std::vector<ShiftDetails::TCounterMark> CounterMarksWithTyped();
  // Keeps a typed reading for ATrk (ignored when its counter was read since AAsked).
  void SetTypedCounter(const TTRK& ATrk, int64_t AValue, const QString& ABy, const QDateTime& AAsked);
  // The Summary tab's menu: asks the selected pump's totalizer reading.
  void TypeCounterClick();
  // Who types a reading: the user of the computer.
  static QString OperatorName();
  std::map<int32_t, TTypedCounter> FTypedCounters;  // by pump number, current duty only
  // The duty open when this Work.db was first opened by a 64-bit version (its start counters
  // were stored modulo 2^32); 0 when none.
  int32_t FLegacyDuty = 0;
  int64_t ReadOrderItog(int32_t ATRKNo);
  void RecalcSums();
  void LoadDuty();
  // Reads every counter, asks before a report uses an unanswered one, checks that no
  // dispenser is busy or holds an order, then writes the report and opens the next duty.
  // After any box all of it is read again. False when refused (ABusyText names the busy
  // dispensers) or cancelled (nothing written).
  bool CloseDuty(int ABusyText = 83);
  // The close's last step, once a pass of reads showed no box: the sums from the counters
  // just read, the report, the duty's stop and the next duty in one transaction.
  // Inside its transaction it first checks that nothing the report depends on changed since
  // the counters were read (PumpsChangedSincePass); false, with nothing written and the
  // pumps concerned in *AMoved, when something did.
  bool CloseAfterAnswers(const TCloseAnswers& AAnswers, std::vector<int32_t>* AMoved = nullptr);
  // Passes whose check failed before a close is refused as busy.
  static constexpr int kCloseChecks = 3;
  // The pumps whose orders (or start counter) changed since the last pass of counter reads,
  // or that hold an open order or one that ended after their counter was read; empty when
  // none did (rows of other tables written meanwhile do not count).
  std::vector<int32_t> PumpsChangedSincePass();
  // Puts a pump's sums from the counter read by the last pass (a typed reading where it got
  // none, else not known) into its fields, as RecalcSums does from the last request.
  void PassSums(TTRK& ATrk);
  // The last pass of counter reads: each pump's counter, and the mark and digest of the
  // orders taken right after the reads (no event is handled in between).
  std::vector<OrderCounters::TCounterRead> FPassCounters;
  OrderCounters::TChangeMark FPassMark;
  OrderCounters::TDigest FPassDigest;
  // Requests every counter under the wait window (events are handled only before the
  // reads); returns the dispensers that did not answer.
  std::vector<TTRK*> ReadCountersNow();
  // The operator confirms that a report uses ATrk's last counter (or its start counter).
  bool ConfirmUnreadCounter(const TTRK& ATrk);
  // ReadCountersNow, then the confirmation of each unanswered one. False when cancelled.
  bool ReadAllCounters();
  // Numbers of the dispensers in states 2..5, joined with ", "; empty when none.
  QString BusyTRKList() const;
  // The last look before a duty close or a line stop: refuses (string ABusyText) while a
  // dispenser is busy; an order held without link is closed only when the operator agrees
  // and, after the box, the same order is still held and its dispenser still does not
  // answer. True when no order is left open; no event is handled after the look that said
  // so. *AAsked is set when a box was shown.
  bool SettleOrdersBeforeStop(int ABusyText, bool* AAsked = nullptr);
  // Read now: ATrk still holds order AKey and does not answer.
  bool HeldStillWithoutLink(TTRK& ATrk, uint32_t AKey);
  void FillSummaryGrid();

  // Settings tab and configuration mode.
  void DisableConfigControls();
  void EnableConfigControls();
  void SaveComPort();
  int GetTRKKey(int ATRKNo, int AAdress);
  void ReadPasswordParam();
  void SavePassword();

  // Languages.
  void ReadLangFileParam();
  void ListLanguageFiles();
  QString LangNameByPath(const QString& APath) const;
  QString LangPathByName(const QString& AName) const;
  void LoadLanguage();
  void ApplyLanguage();
  QString GetLangString(int N) const;
  QString MissingLangString(int N) const;

  // TTrkHost
  int MsgBox(const QString& AText, const QString& ACaption, int AFlags) override;
  TDM& Data() override;
  QWidget* ControlTab() override;
  void SetPolling(bool AOn) override;
  bool BeforeOrder(TTRK& ATrk) override;
  void FirstAnswer(TTRK& ATrk) override;
  void ReportError(const QString& AText) override;

  // Opens the port named by TRKCOM; tests replace it with an in-process port. A port that
  // cannot be opened raises ECommError; the line then runs on a port opened later.
  std::function<std::unique_ptr<TZMyComm>(const std::string& AName)> PortFactory;
  // False: the line starts without its polling thread (a test then runs every poll step
  // and tick itself, in an order it chooses).
  bool StartPoller = true;
  // Tests: runs between a pass of counter reads and the transaction that checks them (the
  // close's write, the current shift's paper), where the test moves the world.
  std::function<void()> BeforeReportCheck;

  // Status bar and first-run hint.
  void UpdateStatusBar();
  TLineStatus LineStatus() const;
  int StatusBarHeight() const;
  // The port list: the ports found, stable USB names, and always the port in use.
  void FillPortList();

 public slots:
  void tbtSaveClick();
  void TntTabSheet3Show();
  void tbtAddTRKClick();
  void tbtEditTRKClick();
  void tbtRemoveTRKClick();
  void tbtnChangePassClick();
  void tcbLangDropDown();
  void tcbLangCloseUp();
  void tbtCloseDutyClick();
  void TntTabSheet2Show();
  void GetSummaryAllClick();
  void GetSummaryClick();
  // The polling thread ended by an error: every dispenser shows no link.
  void PollThreadFailed(const QString& AText);

 protected:
  void closeEvent(QCloseEvent* AEvent) override;  // TntFormCloseQuery
 public:
  // Says which pumps are busy and returns true when one is (the program stays open).
  bool RefuseCloseWhileBusy();
 protected:
  void showEvent(QShowEvent* AEvent) override;    // a port message waiting for the window
  void moveEvent(QMoveEvent* AEvent) override;    // the window system framed or moved it
  bool eventFilter(QObject* AObj, QEvent* AEvent) override;

 public:
  // The line.
  std::unique_ptr<TZMyComm> FComm;
  ThrTrk* FPollThread = nullptr;
  TArrTRK FTRKs;
  bool FConfigMode = false;
  std::vector<TLangList> FLangList;
  QString FLangFile;
  QString FPassword;  // stored form of PASS (hash or legacy plain), never the typed text
  int32_t FDutyID = 0;
  bool FDBFailed = false;
  // One station per folder: held from the start to the end of the run.
  std::unique_ptr<TDirLock> FStationLock;
  bool TakeStationLock();  // false (FDBFailed set) when another station runs here
  TProgressWindow* FProgress = nullptr;

  // Components.
  QTabWidget* vPages = nullptr;
  QWidget* TntTabSheet1 = nullptr;  // Control
  QWidget* TntTabSheet2 = nullptr;  // Summary counters
  QWidget* TntTabSheet3 = nullptr;  // Settings
  QTableView* TntOrderGrid = nullptr;
  TOrdersModel* FOrdersModel = nullptr;
  QTableWidget* tsgSum = nullptr;
  QPushButton* tbtCloseDuty = nullptr;
  QMenu* tppmGetSum = nullptr;
  QAction* N4 = nullptr;
  QAction* N5 = nullptr;
  QAction* N6 = nullptr;  // type the pump's totalizer reading
  QLabel* tlbLang = nullptr;
  QComboBox* tcbLang = nullptr;
  QPushButton* tbtSave = nullptr;
  QFrame* pnConfig = nullptr;
  QLabel* tlbCOM = nullptr;
  QComboBox* tcbCOMPORT = nullptr;
  QTableWidget* tsgTRK = nullptr;
  QPushButton* tbtAdd = nullptr;
  QPushButton* tbtEdit = nullptr;
  QPushButton* tbtDel = nullptr;
  QPushButton* tbtnChangePass = nullptr;
  // The line's polling mode: checked is fast. Stored when clicked; the line takes it when it
  // starts.
  QCheckBox* tchkFastPoll = nullptr;
  bool FFastPoll = false;  // the polling mode the line took when it started
  QMenu* tppmConfig = nullptr;
  QStatusBar* sbLine = nullptr;         // port, line state, pumps answering, polling cycle
  QList<QLabel*> sbFields;              // its fields, in the order of LineStatusFields
  QLabel* tlbFirstRun = nullptr;        // on the empty Control tab: how to add pumps
  QTimer* FStatusTimer = nullptr;
  QAction* N1 = nullptr;
  QAction* N2 = nullptr;
  QAction* N3 = nullptr;
  // Meter tests: the window (made when first opened), its button on the Summary counters
  // tab and the tolerance field of setup mode.
  TfMeterTests* FMeterTests = nullptr;
  QPushButton* tbtMeterTests = nullptr;
  QLabel* tlbTolerance = nullptr;
  QLineEdit* tedTolerance = nullptr;
  // The current shift's test deliveries under the summary grid (hidden when none).
  QLabel* tlbTestDeliveries = nullptr;       // their heading
  QListWidget* tlwTestDeliveries = nullptr;  // one line each, scrolling
  QLabel* tlbTestDeliveriesTotal = nullptr;  // their total, always in view
  QLabel* tlbSumBusy = nullptr;              // under the grid: which pumps are busy
  // While the Summary counters tab is shown: reads the counter of ATRKNo (0: none) and
  // fills the grid again (an order or a meter test was closed meanwhile).
  void RefreshSummaryIfShown(int ATRKNo = 0);
  // Tints the rows of busy pumps and names them under the grid.
  void MarkBusySummaryRows();
  void ShowMeterTests();
  // Who works the shift (fMainOperator.cpp): the setting, the Summary tab's field, the
  // question when a shift opens.
  QLabel* tlbOperator = nullptr;
  QLineEdit* tedOperator = nullptr;
  QCheckBox* tchkAskOperator = nullptr;  // setup mode
  void BuildOperatorRow();
  bool AskOperatorSetting();
  void ShowOperatorRow();
  void ApplyOperatorLanguage();
  // Asks for the current shift's operator when the setting is on (a shift has opened).
  void AskOperatorName();
  // Names the operator of shift ADutyID while it is open (logged); false when it is closed.
  bool SetOperatorName(int32_t ADutyID, const QString& AName);
  void SaveOperatorName();  // the Summary tab's field
  // Replaces the operator question in tests: the name, or none for Cancel.
  std::function<std::optional<QString>(int32_t ADutyID)> AskOperator;
  void ShowTestDeliveries();
  // Takes the typed tolerance; a value that is no percentage from 0.01 to 100.00 is
  // refused with a message and the field shows the stored one again (false).
  bool SaveTolerance();
  bool FCheckingTolerance = false;
  bool FToleranceRefused = false;  // until events run again after a refusal

 private:
  // Page builders called by FormCreate: the Summary page and orders grid (fMainDuty.cpp),
  // the Settings page with its menus and dialogs' wiring (fMainSettings.cpp).
  void BuildSummaryPage();
  void BuildSettingsPage();
  QObject* FSettingsAnchors = nullptr;  // keeps the Settings page's controls at their edges
  QObject* FPanelAnchors = nullptr;     // the same inside its configuration panel
 public:
  // The setup-mode button grows to the left until both of its captions fit.
  void FitSetupButton();
 private:
  QString FLastError;  // last error reported by a tick, so it is shown once

  // Window geometry and the page control (fMain.cpp).
 public:
  int OuterHeight() const;              // the window's height with its frame
  // Once the window system has framed the window: the frame goes inside the screen's work
  // area (the client shrinks by the frame) and the panels are laid out again for it.
  void FitFrameToWorkArea();
  void SetPagesHeight(int AHeight);     // vPages height; the orders grid takes the rest
  QRect ControlTabRect() const;         // the pages' rectangle inside vPages
  TPanelLayout FLastLayout;             // what the last ArrangePanels computed
 private:
  void PageChanged(int AIndex);
  void AttachOrdersGrid();  // the orders model, once the data module is open
  int FCurrentPage = 0;
  int FOuterHeight = 0;  // outer height given by FormCreate (the window has a fixed size)
  bool FFitting = false;  // inside FitFrameToWorkArea
 public:
  QString FSetupModeHint;  // the last hint that a tab cannot be chosen in setup mode
 private:
  QStringList FErrorQueue;
  bool FReporting = false;
  QString FPortMessage;  // why the port could not be opened, shown once the window is up
  int FPortError = 0;    // its error number
  void ShowPortMessage();

  // Summary grid and orders grid (fMainDuty.cpp).
 public:
  void SizeSummaryGrid();   // rows and dispenser labels of tsgSum, at start of the line
  void SetSumCell(int ARow, int ACol, const QString& AText);
  QString SumCell(int ARow, int ACol) const;
  void tsgSumMouseDown(const QPoint& APos);  // right click: the popup menu
  void GridToLastRow();     // orders grid on the view's last row
 private:
  void ConfigureOrdersGrid();
  void InsertNextDuty(int32_t ADutyID);
  void ReopenOrders();

  // Line monitor and shift history (fMainTools.cpp).
 public:
  void ShowLineMonitor();
  void ShowShiftHistory();
  // The current shift's report from the dispensers' sums; with AReadCounters every counter
  // is read first, as a close reads them (nullopt when that was cancelled).
  std::optional<TShiftReport> CurrentShiftReport(bool AReadCounters);
  TLineTraffic* FLineTraffic = nullptr;       // every exchange of the line, for the monitor
  TLineMonitorWindow* FLineMonitor = nullptr;  // created when first opened
  TShiftHistoryWindow* FShiftHistory = nullptr;
  QPushButton* tbtLineMonitor = nullptr;   // Settings tab
  QPushButton* tbtShiftHistory = nullptr;  // Summary counters tab
  // Head office: the sync started after each close, its line in the status bar.
  TCentralSync* FCentralSync = nullptr;
  QLabel* sbCentral = nullptr;
 private:
  void BuildTools();  // the collector, the shortcut
  void ApplyToolsLanguage();

  // The event log (fMainEvents.cpp).
 public:
  void LogEvent(const EventLog::TEvent& AEvent) override;  // the current shift added
  void LogProgramStart();  // and the unclean end of the run before, when the log shows one
  void LogProgramClose();
  // Logs the pumps added, changed and removed since ABefore was read.
  void LogPumpChanges(const std::vector<TTRKRow>& ABefore);
  void ShowEventLog(std::optional<int32_t> ADutyID = std::nullopt);
  TEventLogWindow* FEventLog = nullptr;
  QPushButton* tbtEventLog = nullptr;  // Settings tab
  std::string FCloseAnswers;           // the operator's answers during the close under way
 private:
  // Keeps the line's port on offer once pumps answer on it (status bar timer).
  void RememberWorkingPort(bool AAnswering);
  void WatchPort();         // logs the port lost and reopened (status bar timer)
  bool FPortSeenOpen = true;
  bool FPortRemembered = false;  // this line's port is among the working ports
};

// The five long-lived instances, created at start in this order.
extern TForm1* Form1;
extern TDM* DM;
extern TfAddForm* fAddForm;
extern TfPass* fPass;
extern TChangePass* ChangePass;
