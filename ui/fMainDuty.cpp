// SPDX-License-Identifier: MIT
// Duties and counter reports: the Summary counters tab, the orders grid, finding, loading
// and closing the current duty.
#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "../dispensers/ThreadTrk.h"
#include "../storage/Data1.h"
#include "../storage/StartCounters.h"
#include "../storage/OrderCounters.h"
#include "MeterTestReport.h"
#include "ShiftHistory.h"
#include "MsgBox.h"
#include "OrdersModel.h"
#include "ShiftReport.h"
#include "SummaryGrid.h"
#include "../i18n/LangIds.h"
#include "../i18n/LangTable.h"
#include "app_wait.h"
#include "fMain.h"
#include "CentralSync.h"
#include "WindowFit.h"
#include "fMeterTests.h"
#include "LangIds.h"
#include "TypedCounter.h"
#include "LangLocale.h"

using namespace lang;

namespace {

QFont PixelFont(const QFont& ABase, int APixels) {
  QFont f(ABase);
  f.setPixelSize(APixels);
  return f;
}

// The wait window of a lengthy operation, held in FProgress for its duration. Freed on every
// way out, so an error never leaves it up or the main window disabled.
class TProgressScope {
 public:
  explicit TProgressScope(TForm1& AForm)
      : FForm(AForm), FWindow(std::make_unique<TProgressWindow>(&AForm, false)) {
    FForm.FProgress = FWindow.get();
  }
  ~TProgressScope() { FForm.FProgress = nullptr; }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  TProgressWindow& Window() { return *FWindow; }

 private:
  TForm1& FForm;
  std::unique_ptr<TProgressWindow> FWindow;
};

// Draws a summary cell: the cell's background, then its text inside a 2-pixel margin.
class TSumDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override {
    const QPalette& pal = AOption.palette;
    const bool fixed = AIndex.row() == 0 || AIndex.column() == 0;
    const bool selected = !fixed && (AOption.state & QStyle::State_Selected);
    const QBrush brush = fixed ? pal.button() : selected ? pal.highlight() : pal.base();
    const QColor pen = fixed ? pal.color(QPalette::ButtonText)
                       : selected ? pal.color(QPalette::HighlightedText)
                                  : pal.color(QPalette::Text);
    APainter->save();
    APainter->fillRect(AOption.rect, brush);
    APainter->setPen(pen);
    APainter->setFont(AOption.font);
    APainter->drawText(AOption.rect.adjusted(2, 2, -2, -2),
                       static_cast<int>(SumCellAlignment(AIndex.column(), AIndex.row())),
                       AIndex.data(Qt::DisplayRole).toString());
    APainter->restore();
  }
};

// Forwards the events of one object to a function (the summary grid's right click).
class THook : public QObject {
 public:
  THook(QObject* AParent, std::function<bool(QEvent*)> AFn)
      : QObject(AParent), FFn(std::move(AFn)) {}
  bool eventFilter(QObject*, QEvent* AEvent) override { return FFn(AEvent); }

 private:
  std::function<bool(QEvent*)> FFn;
};

}  // namespace

// ---- Plain rules -------------------------------------------------------------------------

TDutySums ComputeDutySums(int64_t AStartSum, int64_t AStopSum, int64_t AOrderItog) {
  TDutySums s;
  s.StartSum = AStartSum;
  s.StopSum = AStopSum;
  s.TRKItog = CounterDifference(AStartSum, AStopSum);
  s.OrderItog = AOrderItog;
  s.DifItog = s.TRKItog - AOrderItog;
  return s;
}

TKnownSums ComputeKnownSums(std::optional<int64_t> AStart, std::optional<int64_t> AStop,
                            int64_t AOrderItog, bool ALegacyStart) {
  TKnownSums k;
  k.StartKnown = AStart.has_value();
  k.StopKnown = AStop.has_value();
  if (AStart && AStop) {
    const int64_t start = ALegacyStart ? StartCounters::WidenLegacyStart(*AStart, *AStop) : *AStart;
    k.Sums = ComputeDutySums(start, *AStop, AOrderItog);
    return k;
  }
  // What is not known is stored as the known counter (or 0), with no difference: a number
  // that could pass for a reading would make a shortage or a surplus that does not exist.
  const int64_t known = AStart ? *AStart : AStop ? *AStop : 0;
  k.Sums.StartSum = known;
  k.Sums.StopSum = known;
  k.Sums.OrderItog = AOrderItog;
  return k;
}

QString FormatSum(double AValue, const QString& ADecimalPoint) {
  // QString::number writes a point whatever the C library's locale (printf's "%f" follows
  // LC_NUMERIC, which the application sets from the computer's settings).
  QString s = QString::number(AValue, 'f', 2).rightJustified(12, QLatin1Char(' '));
  s.replace(QLatin1Char('.'), ADecimalPoint);
  return s;
}

QString FormatSum(double AValue) { return FormatSum(AValue, QString(LangDecimalPoint())); }

QStringList SummaryCells(const TTRK& ATrk, const QString& ADecimalPoint) {
  const QString notKnown = GetLangString(lsNotKnown);
  const QString notRead = GetLangString(lsReportNotRead);
  auto sum = [&](int64_t AValue) { return FormatSum(AValue / 100.0, ADecimalPoint); };
  const bool diffs = ATrk.FStartKnown && ATrk.FStopKnown;
  QString stop = notRead;
  if (ATrk.FStopKnown)
    stop = ATrk.FStopTyped ? GetLangString(lsTypedValue).arg(sum(ATrk.FTRKStopSum).trimmed())
                           : sum(ATrk.FTRKStopSum);
  return {ATrk.FStartKnown ? sum(ATrk.FTRKStartSum) : notRead, stop,
          diffs ? sum(ATrk.FTRKItog) : notKnown, sum(ATrk.FOrderItog),
          diffs ? sum(ATrk.FDifItog) : notKnown};
}

Qt::Alignment SumCellAlignment(int ACol, int /*ARow*/) {
  return (ACol == 0 ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignTop;
}

// ---- Building the Summary counters page and the orders grid --------------------------------

void TForm1::BuildSummaryPage() {
  tsgSum = new QTableWidget(2, 6, TntTabSheet2);
  tsgSum->horizontalHeader()->hide();
  tsgSum->verticalHeader()->hide();
  tsgSum->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tsgSum->setSelectionBehavior(QAbstractItemView::SelectRows);
  tsgSum->setSelectionMode(QAbstractItemView::SingleSelection);
  tsgSum->setItemDelegate(new TSumDelegate(tsgSum));
  for (int c = 0; c < 6; ++c) tsgSum->setColumnWidth(c, 150);
  tsgSum->viewport()->installEventFilter(new THook(tsgSum, [this](QEvent* AEvent) {
    // A right click opens the menu and leaves the selection where it is.
    if (AEvent->type() != QEvent::MouseButtonPress &&
        AEvent->type() != QEvent::MouseButtonDblClick)
      return false;
    auto* m = static_cast<QMouseEvent*>(AEvent);
    if (m->button() != Qt::RightButton) return false;
    if (AEvent->type() == QEvent::MouseButtonPress) tsgSumMouseDown(m->position().toPoint());
    return true;
  }));
  SizeSummaryGrid();

  tbtCloseDuty = new QPushButton(QStringLiteral("Закрыть смену"), TntTabSheet2);
  QFont bold = tbtCloseDuty->font();
  bold.setBold(true);
  tbtCloseDuty->setFont(bold);
  connect(tbtCloseDuty, &QPushButton::clicked, this, &TForm1::tbtCloseDutyClick);

  auto* lay = new QVBoxLayout(TntTabSheet2);
  lay->setContentsMargins(0, 0, 4, 4);
  lay->addWidget(tsgSum, 1);
  tlbSumBusy = new QLabel(TntTabSheet2);
  tlbSumBusy->setWordWrap(true);
  tlbSumBusy->setVisible(false);
  lay->addWidget(tlbSumBusy);
  // The test deliveries: heading, a list that scrolls past a few lines (the counter grid
  // keeps its room however many there are), and the total, always in view.
  tlbTestDeliveries = new QLabel(TntTabSheet2);
  tlbTestDeliveries->setVisible(false);
  lay->addWidget(tlbTestDeliveries);
  tlwTestDeliveries = new QListWidget(TntTabSheet2);
  tlwTestDeliveries->setVisible(false);
  tlwTestDeliveries->setSelectionMode(QAbstractItemView::NoSelection);
  tlwTestDeliveries->setFocusPolicy(Qt::NoFocus);
  tlwTestDeliveries->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tlwTestDeliveries->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  lay->addWidget(tlwTestDeliveries);
  tlbTestDeliveriesTotal = new QLabel(TntTabSheet2);
  tlbTestDeliveriesTotal->setVisible(false);
  lay->addWidget(tlbTestDeliveriesTotal);
  auto* bottom = new QHBoxLayout;
  tbtMeterTests = new QPushButton(QStringLiteral("Meter tests"), TntTabSheet2);
  connect(tbtMeterTests, &QPushButton::clicked, this, &TForm1::ShowMeterTests);
  bottom->addWidget(tbtMeterTests);
  bottom->addStretch(1);
  tbtShiftHistory = new QPushButton(QStringLiteral("Shift history"), TntTabSheet2);
  connect(tbtShiftHistory, &QPushButton::clicked, this, &TForm1::ShowShiftHistory);
  bottom->addWidget(tbtShiftHistory);
  bottom->addWidget(tbtCloseDuty);
  lay->addLayout(bottom);

  tppmGetSum = new QMenu(this);
  N4 = tppmGetSum->addAction(QStringLiteral("Запросить счётчик"));
  N5 = tppmGetSum->addAction(QStringLiteral("Запросить счётчики всех ТРК"));
  connect(N4, &QAction::triggered, this, &TForm1::GetSummaryClick);
  connect(N5, &QAction::triggered, this, &TForm1::GetSummaryAllClick);
  N6 = tppmGetSum->addAction(GetLangString(lsTypeCounterMenu));
  connect(N6, &QAction::triggered, this, &TForm1::TypeCounterClick);
}

void TForm1::ConfigureOrdersGrid() {
  const QFont f = PixelFont(font(), 12);
  TntOrderGrid->setFont(f);
  TntOrderGrid->horizontalHeader()->setFont(f);
  TntOrderGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TntOrderGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  TntOrderGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  TntOrderGrid->setTabKeyNavigation(true);
  TntOrderGrid->verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);
  TntOrderGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  for (int c = 0; c < TOrdersModel::colCount; ++c)
    if (TOrdersModel::ColumnWidth(c) > 0) TntOrderGrid->setColumnWidth(c, TOrdersModel::ColumnWidth(c));
}

void TForm1::GridToLastRow() {
  if (!FOrdersModel || !TntOrderGrid) return;
  const int n = FOrdersModel->rowCount();
  if (n == 0) return;
  const QModelIndex last = FOrdersModel->index(n - 1, 0);
  TntOrderGrid->setCurrentIndex(last);
  TntOrderGrid->scrollTo(last);
}

// ---- Summary grid cells ------------------------------------------------------------------

void TForm1::SetSumCell(int ARow, int ACol, const QString& AText) {
  QTableWidgetItem* it = tsgSum->item(ARow, ACol);
  if (!it) {
    it = new QTableWidgetItem;
    tsgSum->setItem(ARow, ACol, it);
  }
  it->setFlags(ARow == 0 || ACol == 0 ? Qt::ItemIsEnabled
                                      : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  it->setText(AText);
}

QString TForm1::SumCell(int ARow, int ACol) const {
  const QTableWidgetItem* it = tsgSum->item(ARow, ACol);
  return it ? it->text() : QString();
}

void TForm1::SizeSummaryGrid() {
  const int n = static_cast<int>(FTRKs.size());
  tsgSum->setRowCount(n == 0 ? 2 : n + 1);
  for (int r = 0; r < tsgSum->rowCount(); ++r)
    for (int c = 0; c < tsgSum->columnCount(); ++c) SetSumCell(r, c, SumCell(r, c));
  if (n == 0) SetSumCell(1, 0, QString());
  for (int i = 0; i < n; ++i)
    SetSumCell(i + 1, 0, GetLangString(lsTRK) + QString::number(FTRKs[static_cast<size_t>(i)]->FTRKNo));
  if (tsgSum->currentRow() < 1) tsgSum->setCurrentCell(1, 1);
}

// ---- Duties ------------------------------------------------------------------------------

int32_t TForm1::NextDutyKey() { return DM->NextDutyKey(); }

int32_t TForm1::NextReportKey() { return DM->NextReportKey(); }

void TForm1::FindCurrentDuty() {
  TQuery& q = DM->ZQDutyID;
  q.Close();
  q.Open();
  const TValue id = q.Eof() ? TValue() : q.FieldByName("DutyID");
  q.Close();
  if (!id.IsNull()) {
    FDutyID = static_cast<int32_t>(id.AsInteger());
    return;
  }
  FDutyID = 1;
  InsertNextDuty(1);
  FFirstDutyOpened = true;
}

void TForm1::InsertNextDuty(int32_t ADutyID) {
  TQuery& q = DM->ZQDutyOpen;
  q.SetParam("key", TValue::Int(NextDutyKey()));
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("StartDate", TValue::Text(NowStamp()));
  q.ExecSQL();
}

void TForm1::ReopenOrders() {
  if (DM->ZQOrders.Active()) DM->ZQOrders.Close();
  DM->ZQOrders.Open(FDutyID);
  GridToLastRow();
}

void TForm1::OpenNextDuty() {
  InsertNextDuty(FDutyID + 1);
  ++FDutyID;
  ReopenOrders();
}

std::optional<int64_t> TForm1::StartCounterOf(const TTRK& ATrk) {
  return StartCounters::Read(DM->ZConWork, FDutyID, ATrk.FTRKNo, ATrk.FPtnLL->FAddress);
}

bool TForm1::EnsureStartCounter(TTRK& ATrk, int ATries) {
  if (ATrk.FStartDuty == FDutyID && FDutyID != 0) return true;
  if (StartCounterOf(ATrk)) {
    ATrk.FStartDuty = FDutyID;
    return true;
  }
  for (int i = 0; i < ATries; ++i)
    if (ATrk.RequestCounter()) {
      NoteCounterRead(ATrk);
      return true;
    }
  return false;
}

void TForm1::NoteCounterRead(TTRK& ATrk) {
  if (!ATrk.FLastCounterOk || (ATrk.FStartDuty == FDutyID && FDutyID != 0)) return;
  // Kept only when the duty has none at this address (the first read is the start).
  StartCounters::Write(DM->ZConWork, FDutyID, ATrk.FTRKNo, ATrk.FPtnLL->FAddress,
                       ATrk.FPtnLL->FTotalVolume[1].load(),
                       ATrk.FCounterReadAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
  ATrk.FStartDuty = FDutyID;
}

// An order waits for its start counter: one lost reply is read again at once.
bool TForm1::BeforeOrder(TTRK& ATrk) { return EnsureStartCounter(ATrk, 2); }

void TForm1::FirstAnswer(TTRK& ATrk) { EnsureStartCounter(ATrk, 1); }

std::optional<TForm1::TTypedCounter> TForm1::TypedCounterOf(const TTRK& ATrk) const {
  const auto it = FTypedCounters.find(ATrk.FTRKNo);
  if (it == FTypedCounters.end()) return std::nullopt;
  // A counter read since the question opened is the truth: the typed reading is spent.
  if (ATrk.FCounterReadAt.isValid() && ATrk.FCounterReadAt >= it->second.Asked) return std::nullopt;
  return it->second;
}

std::vector<ShiftDetails::TCounterMark> TForm1::CounterMarksWithTyped() {
  std::vector<ShiftDetails::TCounterMark> marks = CounterMarksNow(DM->ZConWork, FDutyID, FTRKs);
  for (ShiftDetails::TCounterMark& m : marks)
    for (const TTRK* t : FTRKs)
      if (t->FTRKNo == m.TRKNo && m.StopUnread)
        if (const auto typed = TypedCounterOf(*t)) {
          m.StopTyped = typed->Value;
          m.TypedBy = typed->By.toStdString();
          m.TypedAt = typed->At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        }
  return marks;
}

void TForm1::SetTypedCounter(const TTRK& ATrk, int64_t AValue, const QString& ABy,
                             const QDateTime& AAsked) {
  TTypedCounter t;
  t.Value = AValue;
  t.By = ABy;
  t.At = QDateTime::currentDateTime();
  t.Asked = AAsked;
  FTypedCounters[ATrk.FTRKNo] = t;
}

QString TForm1::OperatorName() {
  for (const char* v : {"USER", "USERNAME", "LOGNAME"})
    if (const QString n = qEnvironmentVariable(v); !n.isEmpty()) return n;
#ifndef _WIN32
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
    return QString::fromLocal8Bit(pw->pw_name);
#endif
  return QStringLiteral("?");
}

void TForm1::TypeCounterClick() {
  const int i = tsgSum->currentRow() - 1;
  if (i < 0 || static_cast<size_t>(i) >= FTRKs.size()) return;
  const int32_t trkNo = FTRKs[static_cast<size_t>(i)]->FTRKNo;
  const QDateTime asked = QDateTime::currentDateTime();
  TTypedCounterDialog d(this, trkNo);
  if (d.exec() != QDialog::Accepted || !d.Value()) return;
  // The dialog let events through: the line may have stopped (setup mode) meanwhile.
  for (TTRK* t : FTRKs)
    if (t->FTRKNo == trkNo) {
      SetTypedCounter(*t, *d.Value(), OperatorName(), asked);
      FillSummaryGrid();
    }
}

int64_t TForm1::ReadOrderItog(int32_t ATRKNo) {
  TQuery& q = DM->ZQItog;
  q.Close();
  q.SetParam("DutyID", TValue::Int(FDutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  int64_t r = 0;
  if (!q.Eof()) {
    const TValue v = q.FieldByName("Itog");
    if (!v.IsNull()) r = v.AsInteger();
  }
  q.Close();
  return r;
}

namespace {
// APass: the counter a close's (or a paper's) pass of reads got for this pump, instead of the
// last request's.
void RecalcOne(TForm1& AForm, TTRK& ATrk, const OrderCounters::TCounterRead* APass = nullptr) {
  const std::optional<int64_t> start = AForm.StartCounterOf(ATrk);
  const int64_t orders = AForm.ReadOrderItog(ATrk.FTRKNo);
  // The stop counter is the one the last request got; a typed reading stands for it, shown as
  // typed; otherwise it is not known.
  std::optional<int64_t> stop;
  ATrk.FStopTyped = false;
  const bool read = APass ? APass->Read : ATrk.FLastCounterOk;
  if (read) {
    stop = APass ? APass->Counter : ATrk.FPtnLL->FTotalVolume[1].load();
  } else if (const auto typed = AForm.TypedCounterOf(ATrk)) {
    stop = typed->Value;
    ATrk.FStopTyped = true;
  }
  const bool legacy = AForm.FDutyID <= AForm.FLegacyDuty;
  const TKnownSums k = ComputeKnownSums(start, stop, orders, legacy);
  ATrk.FStartKnown = k.StartKnown;
  ATrk.FStopKnown = k.StopKnown;
  ATrk.FTRKStartSum = k.Sums.StartSum;
  ATrk.FOrderItog = k.Sums.OrderItog;
  ATrk.FTRKStopSum = k.Sums.StopSum;
  ATrk.FTRKItog = k.Sums.TRKItog;
  ATrk.FDifItog = k.Sums.DifItog;
}
}  // namespace

void TForm1::RecalcSums() {
  for (TTRK* t : FTRKs) RecalcOne(*this, *t);
}

void TForm1::LoadDuty() {
  FindCurrentDuty();
  // Before the wait window lets any event through: a tick that opens an order then stamps
  // it with the current duty.
  for (TTRK* t : FTRKs) t->FDutyID = FDutyID;
  // The view is re-read only when it is closed or shows another duty.
  if (!DM->ZQOrders.Active() || DM->ZQOrders.DutyID() != FDutyID) DM->ZQOrders.Open(FDutyID);
  GridToLastRow();

  TProgressScope progress(*this);
  progress.Window().SetProgress(GetLangString(lsWait), 0);
  progress.Window().Refresh();
  for (TTRK* t : FTRKs) {
    // A dispenser new to the duties starts from its controller's counter, not from 0.
    EnsureStartCounter(*t);
    RecalcOne(*this, *t);
    // An order a dispenser already holds (opened by a tick under the wait window, or kept
    // over a close) is its own: restoring it again would forget which reads vouch for it.
    if (t->HasOrder()) continue;
    TQuery& q = DM->ZQUnfinOrders;
    q.Close();
    q.SetParam("DUTYID", TValue::Int(FDutyID));
    q.SetParam("TRKNo", TValue::Int(t->FTRKNo));
    q.Open();
    if (!q.Eof())
      t->RestoreOrder(q.FieldByName("Key").AsInteger(),
                      static_cast<int32_t>(q.FieldByName("Price").AsInteger()),
                      static_cast<int32_t>(q.FieldByName("LitrIn").AsInteger()),
                      static_cast<int32_t>(q.FieldByName("CashIn").AsInteger()),
                      static_cast<int32_t>(q.FieldByName("LitrOut").AsInteger()),
                      static_cast<int32_t>(q.FieldByName("CashOut").AsInteger()),
                      !q.FieldByName("LitrOut").IsNull());
    q.Close();
  }
}

QString TForm1::BusyTRKList() const {
  QStringList numbers;
  for (const TTRK* t : FTRKs) {
    const int32_t s = t->FPtnLL->FState.load();
    if (s >= csPreset && s <= csFinished) numbers << QString::number(t->FTRKNo);
  }
  return numbers.join(QStringLiteral(", "));
}

std::vector<TTRK*> TForm1::ReadCountersNow() {
  std::vector<TTRK*> unread;
  TProgressScope progress(*this);
  progress.Window().SetProgress(GetLangString(lsWait), 0);
  progress.Window().Refresh();
  // No event is handled from here on: the reads follow the wait window's last refresh. The
  // orders are marked after the reads (they cannot change meanwhile: no event is handled): a
  // report written from these counters checks, in its own transaction, that nothing changed
  // since. A counter read is kept as the pump's start when the shift has none for it.
  FPassCounters.clear();
  for (TTRK* t : FTRKs) {
    const bool read = t->RequestCounter();
    if (!read) unread.push_back(t);
    FPassCounters.push_back({t->FTRKNo, read, read ? t->FPtnLL->FTotalVolume[1].load() : 0});
  }
  for (TTRK* t : FTRKs)
    if (t->FLastCounterOk) NoteCounterRead(*t);
  FPassMark = OrderCounters::Mark(DM->ZConWork);
  FPassDigest = OrderCounters::Digest(DM->ZConWork, FDutyID);
  return unread;
}

std::vector<int32_t> TForm1::PumpsChangedSincePass() {
  std::vector<int32_t> moved =
      OrderCounters::PumpsMovedSinceRead(OrderCounters::ReadShiftOrders(DM->ZConWork, FDutyID),
                                         FPassCounters);
  // Nothing written since the pass: nothing to compare.
  if (OrderCounters::Mark(DM->ZConWork) == FPassMark && moved.empty()) return {};
  // Something was written. Only the shift's order rows and start counters enter the report:
  // an event, a line-health row or another program's write leaves it as it was read.
  const OrderCounters::TDigest now = OrderCounters::Digest(DM->ZConWork, FDutyID);
  std::set<int32_t> pumps(moved.begin(), moved.end());
  for (const auto& [trk, d] : now)
    if (!FPassDigest.count(trk) || FPassDigest.at(trk) != d) pumps.insert(trk);
  for (const auto& [trk, d] : FPassDigest)
    if (!now.count(trk)) pumps.insert(trk);
  return {pumps.begin(), pumps.end()};
}

void TForm1::PassSums(TTRK& ATrk) {
  OrderCounters::TCounterRead pass{ATrk.FTRKNo, false, 0};
  for (const OrderCounters::TCounterRead& c : FPassCounters)
    if (c.TRKNo == ATrk.FTRKNo) pass = c;
  RecalcOne(*this, ATrk, &pass);
}

bool TForm1::ConfirmUnreadCounter(const TTRK& ATrk) {
  const QString when =
      ATrk.FCounterReadAt.isValid()
          ? GetLangString(lsCounterLastRead)
                .arg(LangLocale().toString(ATrk.FCounterReadAt, QLocale::ShortFormat))
          : GetLangString(lsCounterNotReadThisRun);
  QString text;
  if (const auto typed = TypedCounterOf(ATrk))
    text = GetLangString(lsCounterUnreadTyped)
               .arg(ATrk.FTRKNo)
               .arg(when, FormatSum(typed->Value / 100.0).trimmed(), typed->By,
                    LangLocale().toString(typed->At, QLocale::ShortFormat));
  else
    text = GetLangString(lsCounterUnreadNotKnown).arg(ATrk.FTRKNo).arg(when);
  return MsgBox(text, GetLangString(lsWarning), MB_OKCANCEL_) == ID_OK_;
}

bool TForm1::ReadAllCounters() {
  for (TTRK* t : ReadCountersNow())
    if (!ConfirmUnreadCounter(*t)) return false;
  return true;
}

bool TForm1::SettleOrdersBeforeStop(int ABusyText, bool* AAsked) {
  // Boxes let events through (ticks, the poller's news, customers): after each one
  // everything is looked at again, so the last look is made with no event after it.
  for (;;) {
    const QString busy = BusyTRKList();
    if (!busy.isEmpty()) {
      QString text = GetLangString(ABusyText);
      if (text.contains(QLatin1String("%1")))
        text = text.arg(busy);
      else
        text += QLatin1Char('\n') + GetLangString(lsBusyPumps).arg(busy);
      MsgBox(text, GetLangString(lsWarning), MB_OK_);
      return false;
    }
    TTRK* held = nullptr;
    for (TTRK* t : FTRKs) {
      if (!t->HasOrder()) continue;
      // An order at idle is closed with what the controller reports now, as a tick would.
      if (t->FPtnLL->FState.load() == csIdle) t->FinishIdleOrder();
      if (t->HasOrder()) {
        held = t;
        break;
      }
    }
    if (!held) return true;
    const uint32_t key = held->FOrder->FKey;
    const QString text = GetLangString(lsHeldWithoutLink)
                             .arg(held->FTRKNo)
                             .arg(FormatSum(held->FOrder->FLitrOut / 100.0).trimmed());
    if (AAsked) *AAsked = true;
    if (MsgBox(text, GetLangString(lsWarning), MB_OKCANCEL_) != ID_OK_) return false;
    // The operator agreed to what the box showed; under it the link may have come back, the
    // sale gone on, or a tick closed that order and opened another. The order is closed only
    // when it is still the same one and its dispenser does not answer a read made now.
    if (HeldStillWithoutLink(*held, key)) {
      FCloseAnswers += "pump " + std::to_string(held->FTRKNo) + ": held order closed; ";
      held->CloseHeldOrder();
    }
  }
}

bool TForm1::HeldStillWithoutLink(TTRK& ATrk, uint32_t AKey) {
  if (!ATrk.HasOrder() || ATrk.FOrder->FKey != AKey) return false;
  // A read made now, after the box: one lost reply is no lost link. Only a dispenser that
  // answers neither its status nor its current values is without link.
  bool answered = false;
  ATrk.ReadFinalValues(&answered);
  if (answered) return false;
  return ATrk.FPtnLL->FState.load() == csNoLink && ATrk.HasOrder() && ATrk.FOrder->FKey == AKey;
}

bool TForm1::CloseDuty(int ABusyText) {
  TCloseAnswers answers;
  FCloseAnswers.clear();
  int checks = 0;
  // Every box lets ticks, the poller and customers run, so what a box was about is read
  // again after it; only a pass that shows no box ends in the close, with no event handled
  // between its reads and the writes.
  for (;;) {
    const std::vector<TTRK*> unread = ReadCountersNow();
    bool asked = false;
    answers.Unread.clear();
    for (TTRK* t : unread) {
      answers.Unread.push_back(t->FTRKNo);
      if (answers.Confirmed.count(t->FTRKNo)) continue;
      if (!ConfirmUnreadCounter(*t)) return false;
      answers.Confirmed.insert(t->FTRKNo);
      asked = true;
    }
    if (asked) continue;
    if (!SettleOrdersBeforeStop(ABusyText, &asked)) return false;
    if (asked) continue;
    std::vector<int32_t> moved;
    if (CloseAfterAnswers(answers, &moved)) return true;
    // An order changed or ended after its pump's counter was read (the look closed it, a
    // sale went on): the counters are read again. A pump that keeps moving refuses the close.
    if (++checks < kCloseChecks) continue;
    QStringList pumps;
    for (int32_t no : moved)
      if (no > 0) pumps << QString::number(no);
    MsgBox(GetLangString(lsCloseCountersMoved).arg(pumps.join(QStringLiteral(", "))),
           GetLangString(lsWarning), MB_OK_);
    return false;
  }
}

bool TForm1::CloseAfterAnswers(const TCloseAnswers& AAnswers, std::vector<int32_t>* AMoved) {
  // From here on no event is handled until every dispenser has the next duty's number.
  std::string answers = FCloseAnswers;
  for (int no : AAnswers.Unread)
    for (const TTRK* t : FTRKs)
      if (t->FTRKNo == no)
        answers += "pump " + std::to_string(no) +
                   (TypedCounterOf(*t) ? ": counter not read, the reading typed is used; "
                                       : ": counter not read, not known; ");
  // The report rows, the duty's stop date and the next duty's row are written together:
  // a close happens wholly or not at all, and is never repeated for half the dispensers.
  const int32_t next = FDutyID + 1;
  {
    if (BeforeReportCheck) BeforeReportCheck();
    TTransaction tr(DM->ZConWork);
    // The check is part of the write: every order of the shift is closed, none ended after
    // its pump's counter was read (by its end totalizer), and no order row changed since the
    // counters were read. Otherwise nothing is written (the transaction rolls back).
    const std::vector<int32_t> moved = PumpsChangedSincePass();
    if (!moved.empty()) {
      if (AMoved) *AMoved = moved;
      return false;
    }
    TQuery& add = DM->ZQAddReport;
    for (TTRK* t : FTRKs) {
      PassSums(*t);
      add.SetParam("key", TValue::Int(NextReportKey()));
      add.SetParam("DutyID", TValue::Int(FDutyID));
      add.SetParam("TRKNo", TValue::Int(t->FTRKNo));
      add.SetParam("TRKStartSum", TValue::Int(t->FTRKStartSum));
      add.SetParam("TRKStopSum", TValue::Int(t->FTRKStopSum));
      add.SetParam("TRKItog", TValue::Int(t->FTRKItog));
      add.SetParam("OrderItog", TValue::Int(t->FOrderItog));
      add.SetParam("DifItog", TValue::Int(t->FDifItog));
      add.ExecSQL();
    }
    TQuery& close = DM->ZQDutyClose;
    close.SetParam("DUTYID", TValue::Int(FDutyID));
    close.SetParam("STOPDATE", TValue::Text(NowStamp()));
    close.ExecSQL();
    InsertNextDuty(next);
    LogEvent(EventLog::Make(EventLog::TKind::ShiftClosed, std::nullopt, std::to_string(FDutyID),
                            std::to_string(next), answers));
    ShiftDetails::WriteCounterMarks(DM->ZConWork, FDutyID, CounterMarksWithTyped());
    // The next duty starts from each stop counter this pass read, at the address it was read
    // at; a dispenser not read gets its start at its first answer.
    for (const OrderCounters::TCounterRead& c : FPassCounters)
      for (const TTRK* t : FTRKs)
        if (c.Read && t->FTRKNo == c.TRKNo)
          StartCounters::Write(DM->ZConWork, next, t->FTRKNo, t->FPtnLL->FAddress, c.Counter,
                               t->FCounterReadAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
    // Time without link up to the close belongs to the closing shift.
    for (TTRK* t : FTRKs) t->CloseLinkFigures(FDutyID);
    tr.Commit();
  }
  FTypedCounters.clear();
  FDutyID = next;
  for (TTRK* t : FTRKs) t->FDutyID = FDutyID;
  ReopenOrders();
  LoadDuty();
  RecalcSums();
  FillSummaryGrid();
  if (FCentralSync) FCentralSync->Start();  // a separate process; returns at once
  return true;
}

void TForm1::FillSummaryGrid() {
  if (FTRKs.empty()) return;
  RecalcSums();
  SetSumCell(0, 0, GetLangString(lsDuty) + QString::number(FDutyID));
  const QString point(LangDecimalPoint());
  for (int r = 1; r < tsgSum->rowCount(); ++r) {
    if (static_cast<size_t>(r - 1) >= FTRKs.size()) break;
    const TTRK& t = *FTRKs[static_cast<size_t>(r - 1)];
    const QStringList cells = SummaryCells(t, point);
    for (int c = 0; c < 5; ++c) SetSumCell(r, c + 1, cells[c]);
  }
  MarkBusySummaryRows();
  ShowTestDeliveries();
}

// ---- Event handlers ----------------------------------------------------------------------

void TForm1::tbtCloseDutyClick() {
  const QString busy = BusyTRKList();
  if (!busy.isEmpty()) {
    MsgBox(GetLangString(lsCloseDutyBusy).arg(busy), GetLangString(lsWarning), MB_OK_);
    return;
  }
  if (MsgBox(GetLangString(lsCloseDuty), GetLangString(lsQuestion), MB_OKCANCEL_) == ID_OK_ &&
      CloseDuty())
    AskOperatorName();  // the next shift has opened
  if (FShiftHistory) FShiftHistory->Reload();  // an open history lists the closed shift as such
}

void TForm1::TntTabSheet2Show() { GetSummaryAllClick(); }

void TForm1::GetSummaryAllClick() {
  TProgressScope progress(*this);
  progress.Window().SetProgress(GetLangString(lsWait), 0);
  for (TTRK* t : FTRKs)
    if (t->RequestCounter()) NoteCounterRead(*t);
  FillSummaryGrid();
}

void TForm1::GetSummaryClick() {
  const int i = tsgSum->currentRow() - 1;
  if (i < 0 || static_cast<size_t>(i) >= FTRKs.size()) return;
  if (FTRKs[static_cast<size_t>(i)]->RequestCounter()) NoteCounterRead(*FTRKs[static_cast<size_t>(i)]);
  FillSummaryGrid();
}

void TForm1::tsgSumMouseDown(const QPoint& APos) {
  const int row = tsgSum->currentRow();
  if (row <= 0) return;
  const QString label = SumCell(row, 0);
  if (label.isEmpty()) return;
  N4->setText(GetLangString(lsRequestCounter) + QStringLiteral(" ") + label);
  N4->setEnabled(true);
  N5->setEnabled(true);
  // A reading can be typed for a pump whose counter the last request did not get.
  const int i = row - 1;
  N6->setText(GetLangString(lsTypeCounterMenu));
  N6->setEnabled(static_cast<size_t>(i) < FTRKs.size() && !FTRKs[static_cast<size_t>(i)]->FLastCounterOk);
  tppmGetSum->popup(tsgSum->viewport()->mapToGlobal(APos));
}

// ---- Meter tests -------------------------------------------------------------------------

void TForm1::ShowTestDeliveries() {
  if (!tlbTestDeliveries) return;
  // Heading, one line per delivery, the total.
  const QStringList lines = ShiftTestDeliveryLines(DM->ZConWork, FDutyID);
  const bool any = lines.size() >= 2;
  tlbTestDeliveries->setText(any ? lines.front() : QString());
  tlbTestDeliveriesTotal->setText(any ? lines.back() : QString());
  tlwTestDeliveries->clear();
  if (any) tlwTestDeliveries->addItems(lines.mid(1, lines.size() - 2));
  // At most four lines high; more scroll.
  const int rows = std::clamp(tlwTestDeliveries->count(), 1, 4);
  const int rowH = tlwTestDeliveries->sizeHintForRow(0) > 0 ? tlwTestDeliveries->sizeHintForRow(0)
                                                             : tlwTestDeliveries->fontMetrics().height() + 2;
  tlwTestDeliveries->setFixedHeight(rows * rowH + 2 * tlwTestDeliveries->frameWidth() + 2);
  tlbTestDeliveries->setVisible(any);
  tlwTestDeliveries->setVisible(any);
  tlbTestDeliveriesTotal->setVisible(any);
}

void TForm1::RefreshSummaryIfShown(int ATRKNo) {
  if (FConfigMode || !vPages || vPages->currentWidget() != TntTabSheet2) return;
  try {
    for (TTRK* t : FTRKs)
      if (t->FTRKNo == ATRKNo && t->RequestCounter()) NoteCounterRead(*t);
    FillSummaryGrid();
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
  }
}

void TForm1::MarkBusySummaryRows() {
  if (!tsgSum || !tlbSumBusy) return;
  QStringList busy;
  for (int r = 1; r < tsgSum->rowCount(); ++r) {
    if (static_cast<size_t>(r - 1) >= FTRKs.size()) break;
    const TTRK& t = *FTRKs[static_cast<size_t>(r - 1)];
    const int32_t st = t.FPtnLL->FState.load();
    const bool isBusy = (st >= csPreset && st <= csFinished) || t.HasOrder();
    if (isBusy) busy << QString::number(t.FTRKNo);
    const QBrush brush = isBusy ? QBrush(QColor(255, 236, 160)) : QBrush();
    for (int c = 0; c < tsgSum->columnCount(); ++c)
      if (QTableWidgetItem* it = tsgSum->item(r, c); it && it->background() != brush)
        it->setBackground(brush);
  }
  const QString text =
      busy.isEmpty() ? QString() : GetLangString(lsSumBusy).arg(busy.join(QStringLiteral(", ")));
  if (tlbSumBusy->text() != text) tlbSumBusy->setText(text);
  if (tlbSumBusy->isVisibleTo(TntTabSheet2) == busy.isEmpty()) tlbSumBusy->setVisible(!busy.isEmpty());
}

void TForm1::ShowMeterTests() {
  if (!FMeterTests) FMeterTests = new TfMeterTests(this);
  KeepInWorkArea(FMeterTests);
  FMeterTests->ShowFor();
}
