// SPDX-License-Identifier: MIT
// The line monitor window and the traffic collector behind it.
#include "LineMonitor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "../i18n/LangIds.h"
#include "LangTable.h"
#include "LangIds.h"
#include "MsgBox.h"
#include "WindowFit.h"
#include "Station.h"

using namespace lang;

namespace {

// Colours of failed rows, and of pumps whose recent failure rate is red.
const QColor kFailBack(255, 214, 214);
const QColor kFailText(160, 0, 0);
// Background of exchanges the operator caused.
const QColor kOperatorBack(214, 228, 255);
// Background of marker rows that stand for exchanges not recorded.
const QColor kMarkerBack(255, 240, 200);
}  // namespace

// ---- Collector -----------------------------------------------------------------------------

TLineTraffic::TLineTraffic(QObject* AParent, size_t ACapacity)
    : QObject(AParent), FLog(ACapacity), FTimer(new QTimer(this)) {
  // Every kDrainMs the timer moves what the line's observers queued into the log and the health
  // table.
  FTimer->setInterval(kDrainMs);
  connect(FTimer, &QTimer::timeout, this, &TLineTraffic::Drain);
  FTimer->start();
}

void TLineTraffic::Attach(const TArrTRK& ATRKs) {
  // Each TTRK with a link reports into the one shared FQueue, tagged with its number; TTRKs
  // without a link are left unobserved.
  for (TTRK* t : ATRKs)
    if (t && t->FPtnLL) t->FPtnLL->SetObserver(&FQueue, t->FTRKNo);
}

void TLineTraffic::Drain() {
  size_t n = 0;
  TExchangeRecord r;
  // The queue is emptied completely on each tick, with no limit like TLineLog::Drain's.
  while (FQueue.TryPop(r)) {
    FLog.Add(r);
    // The log's newest entry is the one Add just built from r, so the health table counts the same
    // fields the log row shows.
    FHealth.Add(FLog.At(FLog.Size() - 1));
    ++n;
  }
  // Exchanges the full queue turned away came after those it held: one marker row for them.
  const uint64_t dropped = FQueue.Dropped();
  // The difference from FDroppedSeen counts those lost since the last tick: 40 seen before and 55
  // now give a marker for 15.
  if (dropped > FDroppedSeen) {
    TLineEntry marker;
    marker.NotRecorded = dropped - FDroppedSeen;
    // The marker takes the newest entry's time, or 0 when the log is empty, because the lost
    // exchanges have no time of their own.
    marker.TimeMs = FLog.Size() > 0 ? FLog.At(FLog.Size() - 1).TimeMs : 0;
    FLog.Add(std::move(marker));
    FDroppedSeen = dropped;
    ++n;
  }
  // Changed is emitted only when a record or a marker was added, so an idle line causes no
  // refresh.
  if (n > 0) emit Changed();
}

// ---- Health model --------------------------------------------------------------------------

THealthTableModel::THealthTableModel(TLineHealth& AHealth, QObject* AParent)
    : QAbstractTableModel(AParent), FHealth(AHealth) {
  // FRows holds pointers into the health map; Refresh takes them again.
  FRows = FHealth.Rows();
}

int THealthTableModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int THealthTableModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : hcCount;
}

const TPumpHealth* THealthTableModel::Pump(int ARow) const {
  return ARow >= 0 && static_cast<size_t>(ARow) < FRows.size() ? FRows[static_cast<size_t>(ARow)]
                                                               : nullptr;
}

QVariant THealthTableModel::data(const QModelIndex& AIndex, int ARole) const {
  const TPumpHealth* p = Pump(AIndex.row());
  if (!p) return {};
  switch (ARole) {
    case Qt::DisplayRole: return HealthCell(*p, AIndex.column());
    // A red pump colours its whole row, not a single cell.
    case Qt::BackgroundRole: return p->Red() ? QVariant(kFailBack) : QVariant();
    case Qt::ForegroundRole: return p->Red() ? QVariant(kFailText) : QVariant();
    case Qt::TextAlignmentRole:
      // Counts and rates are right-aligned; only the pump label keeps the default alignment.
      if (AIndex.column() != hcPump) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default: return {};
  }
}

QVariant THealthTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole || AOrientation != Qt::Horizontal) return {};
  return HealthColumnTitle(ASection);
}

// A full reset, since Rows may have gained pumps or, after TLineHealth::Clear, lost them all;
// calling it right after that Clear replaces the pointers into the cleared map.
void THealthTableModel::Refresh() {
  beginResetModel();
  FRows = FHealth.Rows();
  endResetModel();
}

// ---- Table model ---------------------------------------------------------------------------

TLineTableModel::TLineTableModel(TLineLog& ALog, QObject* AParent)
    : QAbstractTableModel(AParent), FLog(ALog), FSeen(ALog.FirstSeq()) {}

int TLineTableModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TLineTableModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : lcCount;
}

// While paused, rows are looked up in FKept, the copy taken at the pause, so they stay shown after
// the log has forgotten them; FKept's numbers are consecutive, so the same index arithmetic as
// TLineLog::BySeq applies.
const TLineEntry* TLineTableModel::BySeq(uint64_t ASeq) const {
  if (!FPaused) return FLog.BySeq(ASeq);
  if (FKept.empty() || ASeq < FKept.front().Seq || ASeq > FKept.back().Seq) return nullptr;
  return &FKept[static_cast<size_t>(ASeq - FKept.front().Seq)];
}

const TLineEntry* TLineTableModel::Entry(int ARow) const {
  if (ARow < 0 || static_cast<size_t>(ARow) >= FRows.size()) return nullptr;
  // FRows holds sequence numbers, not pointers, so a row whose entry is gone gives nullptr and
  // empty cells.
  return BySeq(FRows[static_cast<size_t>(ARow)]);
}

uint64_t TLineTableModel::Waiting() const {
  // Exchanges logged since the pause: with FSeen at 200 and NextSeq at 230, 30 are waiting.
  return FPaused && FLog.NextSeq() > FSeen ? FLog.NextSeq() - FSeen : 0;
}

QVariant TLineTableModel::data(const QModelIndex& AIndex, int ARole) const {
  const TLineEntry* e = Entry(AIndex.row());
  if (!e) return {};
  switch (ARole) {
    case Qt::DisplayRole: return LineCell(*e, AIndex.column());
    case Qt::ToolTipRole:
      // Cells are cut without elision, so the reply, result and request columns give their whole
      // text as a tooltip.
      if (AIndex.column() == lcReply) return ReplyDetail(*e);
      if (AIndex.column() == lcResult || AIndex.column() == lcRequest) return LineCell(*e, AIndex.column());
      return {};
    case Qt::BackgroundRole:
      // Marker comes first, then failure, then operator origin; polled exchanges that went well
      // keep the default background.
      if (e->Marker()) return kMarkerBack;
      if (e->Failed()) return kFailBack;
      if (e->Origin() == TExchangeOrigin::Operator) return kOperatorBack;
      return {};
    case Qt::ForegroundRole:
      if (e->Failed()) return kFailText;
      return {};
    case Qt::TextAlignmentRole:
      if (AIndex.column() == lcTRKNo || AIndex.column() == lcAddress ||
          AIndex.column() == lcDuration)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default: return {};
  }
}

QVariant TLineTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (ARole != Qt::DisplayRole) return {};
  if (AOrientation == Qt::Horizontal) return LineColumnTitle(ASection);
  return {};
}

void TLineTableModel::Sync() {
  if (FPaused) return;  // the view keeps what it shows
  const uint64_t first = FLog.FirstSeq();
  size_t gone = 0;
  while (gone < FRows.size() && FRows[gone] < first) ++gone;
  if (gone > 0) {
    beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
  }
  std::vector<uint64_t> add;
  // Starts at the first number not yet considered, or at the log's first when entries were logged
  // and forgotten between two calls.
  for (uint64_t s = std::max(FSeen, first); s < FLog.NextSeq(); ++s) {
    const TLineEntry* e = FLog.BySeq(s);
    if (e && FFilter.Accepts(*e)) add.push_back(s);
  }
  // FSeen moves past rejected entries too, so they are not tested again until SetFilter rebuilds
  // the rows.
  FSeen = FLog.NextSeq();
  if (add.empty()) return;
  const int at = static_cast<int>(FRows.size());
  beginInsertRows({}, at, at + static_cast<int>(add.size()) - 1);
  FRows.insert(FRows.end(), add.begin(), add.end());
  endInsertRows();
}

void TLineTableModel::SetFilter(const TLineFilter& AFilter) {
  beginResetModel();
  FFilter = AFilter;
  // The rows up to where the view stands (a paused view stays paused).
  FRows.clear();
  // Rows are rebuilt only up to FSeen, and later entries come in through the next Sync; a paused
  // view with nothing kept starts at FSeen and so shows none.
  const uint64_t from = FPaused ? (FKept.empty() ? FSeen : FKept.front().Seq) : FLog.FirstSeq();
  for (uint64_t s = from; s < FSeen; ++s) {
    const TLineEntry* e = BySeq(s);
    if (e && FFilter.Accepts(*e)) FRows.push_back(s);
  }
  endResetModel();
}

void TLineTableModel::SetPaused(bool APaused) {
  if (APaused == FPaused) return;
  if (APaused) {
    // Syncs first so that FSeen covers everything logged before the pause.
    Sync();
    // A copy of what the view can show, for as long as the pause lasts.
    FKept.clear();
    // Every number from FirstSeq up to FSeen is still in the log here, so FKept is consecutive
    // too.
    for (uint64_t s = FLog.FirstSeq(); s < FSeen; ++s)
      if (const TLineEntry* e = FLog.BySeq(s)) FKept.push_back(*e);
    FPassedOver = 0;
    FPaused = true;
    return;
  }
  // Exchanges that came and left the log while paused were never shown.
  const uint64_t first = FLog.FirstSeq();
  // With FSeen at 500 and the log now starting at 1200, 700 exchanges were never shown.
  FPassedOver = first > FSeen ? first - FSeen : 0;
  // Resets while switching back to the log, since rows kept during the pause may no longer be
  // there; Sync then drops them and adds what came since.
  beginResetModel();
  FPaused = false;
  FKept.clear();
  endResetModel();
  Sync();
}

void TLineTableModel::Clear() {
  // The log's numbering goes on after Clear, so setting FSeen to NextSeq keeps the cleared numbers
  // from being scanned again.
  FLog.Clear();
  beginResetModel();
  FRows.clear();
  FKept.clear();
  FPassedOver = 0;
  FSeen = FLog.NextSeq();
  endResetModel();
}

// The rows as filtered and, while paused, as kept; both exports write exactly these.
std::vector<const TLineEntry*> TLineTableModel::Shown() const {
  std::vector<const TLineEntry*> out;
  out.reserve(FRows.size());
  for (uint64_t s : FRows)
    if (const TLineEntry* e = BySeq(s)) out.push_back(e);
  return out;
}

void TLineTableModel::Retitle() {
  // Titles and cells come from the language table, so every one of them is announced as changed.
  emit headerDataChanged(Qt::Horizontal, 0, lcCount - 1);
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, lcCount - 1));
}

// ---- Window --------------------------------------------------------------------------------

TLineMonitorWindow::TLineMonitorWindow(TLineTraffic& ATraffic, QWidget* AParent)
    : QWidget(AParent, Qt::Window), FTraffic(ATraffic) {
  setObjectName(QStringLiteral("LineMonitor"));
  resize(1260, 600);
  // The model reads the traffic collector's log directly.
  FModel = new TLineTableModel(ATraffic.Log(), this);

  FPauseBtn = new QPushButton(this);
  FPauseBtn->setCheckable(true);
  FPumpBox = new QComboBox(this);
  FFailuresBox = new QCheckBox(this);
  FClearBtn = new QPushButton(this);
  FSaveTextBtn = new QPushButton(this);
  FSaveCsvBtn = new QPushButton(this);
  FStatus = new QLabel(this);
  FHealthTitle = new QLabel(this);
  {
    QFont bold = FHealthTitle->font();
    bold.setBold(true);
    FHealthTitle->setFont(bold);
  }

  // Line health: a technician finds the bad pump or cable here, not in the raw rows.
  FHealthModel = new THealthTableModel(ATraffic.Health(), this);
  FHealthTable = new QTableView(this);
  FHealthTable->setObjectName(QStringLiteral("LineHealth"));
  FHealthTable->setModel(FHealthModel);
  FHealthTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FHealthTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FHealthTable->verticalHeader()->hide();
  FHealthTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FHealthTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
  FHealthTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  FHealthTable->horizontalHeader()->setStretchLastSection(true);

  FTable = new QTableView(this);
  FTable->setModel(FModel);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setWordWrap(false);
  // No "..." in a cell: what does not fit is cut, and the tooltip shows the whole reply.
  FTable->setTextElideMode(Qt::ElideNone);
  FTable->verticalHeader()->hide();
  FTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
  FTable->horizontalHeader()->setStretchLastSection(true);
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  // A font sized in pixels reports a point size of -1, and 9 points is used then.
  mono.setPointSize(font().pointSize() > 0 ? font().pointSize() : 9);
  FTable->setFont(mono);
  // Starting widths in TLineColumn order; ApplyLanguage widens any column whose title needs more.
  const int widths[lcCount] = {95, 70, 60, 75, 125, 200, 230, 300, 55};
  for (int c = 0; c < lcCount; ++c) FTable->setColumnWidth(c, widths[c]);

  auto* top = new QHBoxLayout;
  top->addWidget(FPauseBtn);
  top->addWidget(FPumpBox);
  top->addWidget(FFailuresBox);
  top->addStretch(1);
  top->addWidget(FClearBtn);
  top->addWidget(FSaveTextBtn);
  top->addWidget(FSaveCsvBtn);
  auto* healthBox = new QWidget(this);
  auto* healthLay = new QVBoxLayout(healthBox);
  healthLay->setContentsMargins(0, 0, 0, 0);
  healthLay->addWidget(FHealthTitle);
  healthLay->addWidget(FHealthTable);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(healthBox);
  split->addWidget(FTable);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  // Starting heights of the health and exchange panes; the stretch factors share later resizing 1
  // to 3.
  split->setSizes({190, 410});
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(top);
  lay->addWidget(split, 1);
  lay->addWidget(FStatus);

  connect(FPauseBtn, &QPushButton::toggled, this, [this](bool AOn) {
    // ApplyLanguage switches the button between the pause and resume texts and ends in Refresh, so
    // the status shows the waiting or passed-over counts.
    FModel->SetPaused(AOn);
    ApplyLanguage();
    if (!AOn) FTable->scrollToBottom();
  });
  connect(FClearBtn, &QPushButton::clicked, this, [this] {
    // The log, the view and the health table are cleared together, so the health rows match the
    // empty log.
    FModel->Clear();
    FTraffic.Health().Clear();
    FHealthModel->Refresh();
    Refresh();
  });
  connect(FSaveTextBtn, &QPushButton::clicked, this, [this] { SaveClick(false); });
  connect(FSaveCsvBtn, &QPushButton::clicked, this, [this] { SaveClick(true); });
  connect(FPumpBox, &QComboBox::currentIndexChanged, this, &TLineMonitorWindow::FilterChanged);
  connect(FFailuresBox, &QCheckBox::toggled, this, &TLineMonitorWindow::FilterChanged);
  // Each drain that adds anything refreshes the window.
  connect(&ATraffic, &TLineTraffic::Changed, this, &TLineMonitorWindow::Refresh);

  // An empty list still fills the pump box with the all-pumps item and any pumps already in the
  // log.
  SetPumps(std::vector<int32_t>{});
  ApplyLanguage();
  // Sync adds the entries logged before the window opened.
  FModel->Sync();
  FTable->scrollToBottom();
}

void TLineMonitorWindow::ApplyLanguage() {
  setWindowTitle(GetLangString(lsMonitor));
  FPauseBtn->setText(GetLangString(FPauseBtn->isChecked() ? lsResume : lsPause));
  FFailuresBox->setText(GetLangString(lsFailuresOnly));
  FClearBtn->setText(GetLangString(lsClear));
  FSaveTextBtn->setText(GetLangString(lsSaveText));
  FSaveCsvBtn->setText(GetLangString(lsSaveCsv));
  FHealthTitle->setText(GetLangString(lang::lsHealthTitle));
  // The health table's titles are announced as changed, so its header reads them again in the new
  // language.
  emit FHealthModel->headerDataChanged(Qt::Horizontal, 0, hcCount - 1);
  // Item 0 is the all-pumps entry that SetPumps puts first.
  if (FPumpBox->count() > 0) FPumpBox->setItemText(0, GetLangString(lsAllPumps));
  FModel->Retitle();
  // Every title whole ("Номер ТРК" is wider than the design's pump column).
  for (int c = 0; c + 1 < lcCount; ++c)
    FTable->setColumnWidth(c, std::max(FTable->columnWidth(c), FTable->horizontalHeader()->sectionSizeHint(c)));
  // Refresh rewrites the status notes in the new language.
  Refresh();
}

void TLineMonitorWindow::SetPumps(const std::vector<std::pair<int32_t, int32_t>>& APumps) {
  std::vector<int32_t> nos;
  for (const auto& [no, addr] : APumps) {
    // Addresses are kept across calls, so a pump left out of a later list keeps its stored
    // address.
    FAddresses[no] = addr;
    nos.push_back(no);
  }
  SetPumps(nos);
}

void TLineMonitorWindow::SetLineNote(const QString& AText) {
  // An unchanged text causes no refresh.
  if (AText == FLineNote) return;
  FLineNote = AText;
  Refresh();
}

void TLineMonitorWindow::SetPumps(const std::vector<int32_t>& ATRKNos) {
  std::vector<int32_t> nos = ATRKNos;
  // Pumps seen in the log are listed even when the caller does not name them, so the filter can
  // reach them; markers carry no pump.
  const TLineLog& log = FTraffic.Log();
  for (size_t i = 0; i < log.Size(); ++i)
    if (!log.At(i).Marker()) nos.push_back(log.At(i).TRKNo);
  std::sort(nos.begin(), nos.end());
  nos.erase(std::unique(nos.begin(), nos.end()), nos.end());
  // The chosen pump is read from the model's filter, not from the box that is about to be cleared.
  const int32_t current = FModel->Filter().TRKNo;
  int at = -1;
  {
    // Signals are blocked, so clearing and refilling the box does not reset the filter at each
    // step.
    const QSignalBlocker block(FPumpBox);
    FPumpBox->clear();
    FPumpBox->addItem(GetLangString(lsAllPumps), 0);
    for (int32_t n : nos) {
      // The address from the line, else from the pump's exchanges.
      int32_t addr = -1;
      if (auto it = FAddresses.find(n); it != FAddresses.end()) addr = it->second;
      if (addr < 0)
        if (const TPumpHealth* h = FTraffic.Health().Pump(n)) addr = h->Address;
      // The log is searched from the newest entry back, so the pump's latest address is used.
      for (size_t i = log.Size(); addr < 0 && i > 0; --i)
        if (!log.At(i - 1).Marker() && log.At(i - 1).TRKNo == n) addr = log.At(i - 1).Address;
      // With no address found, the item shows only the number.
      FPumpBox->addItem(addr >= 0 ? PumpLabel(n, addr) : QString::number(n), n);
    }
    at = FPumpBox->findData(current);
    FPumpBox->setCurrentIndex(at >= 0 ? at : 0);
  }
  if (at < 0) FilterChanged();  // the chosen pump is gone: all pumps again
}

void TLineMonitorWindow::FilterChanged() {
  TLineFilter f;
  // Each item's data is its pump number, 0 for all pumps.
  f.TRKNo = FPumpBox->currentData().toInt();
  f.FailuresOnly = FFailuresBox->isChecked();
  FModel->SetFilter(f);
  FTable->scrollToBottom();
}

// Follows the newest row unless the technician has scrolled away from the end.
void TLineMonitorWindow::Refresh() {
  QScrollBar* bar = FTable->verticalScrollBar();
  // Read before Sync, because inserting rows raises the scrollbar's maximum; a view that was at
  // the end goes on following.
  const bool atEnd = bar->value() >= bar->maximum();
  FModel->Sync();
  // A paused view never scrolls by itself.
  if (atEnd && !FModel->Paused()) FTable->scrollToBottom();
  FHealthModel->Refresh();
  QStringList notes;
  if (!FLineNote.isEmpty()) notes << FLineNote;
  if (const uint64_t waiting = FModel->Waiting())
    notes << GetLangString(lang::lsMonitorPausedNew).arg(waiting);
  if (const uint64_t passed = FModel->PassedOver())
    notes << GetLangString(lang::lsMonitorPassedOver).arg(passed);
  if (const uint64_t dropped = FTraffic.Dropped()) notes << GetLangString(lsDropped).arg(dropped);
  // Notes share one status line; an empty list clears it.
  FStatus->setText(notes.join(QStringLiteral("   ")));
}

bool TLineMonitorWindow::SaveShown(const QString& APath, bool ACsv) {
  const auto shown = FModel->Shown();
  const QByteArray bytes = ACsv ? ExportLineCsv(shown) : ExportLineText(shown);
  QFile f(APath);
  // false when the file cannot be opened, not all bytes were written, or the flush fails.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size() && f.flush();
}

void TLineMonitorWindow::SaveClick(bool ACsv) {
  // A name to start from: the line, the time, the kind.
  const QString name = QStringLiteral("ZARNIC-line-%1.%2")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                ACsv ? QStringLiteral("csv") : QStringLiteral("txt"));
  const QString path = QFileDialog::getSaveFileName(
      this, GetLangString(ACsv ? lsSaveCsv : lsSaveText), name,
      GetLangString(ACsv ? lang::lsCsvFiles : lang::lsTextFiles));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  if (!SaveShown(path, ACsv)) {
    // The path is shown with the platform's separators.
    ShowErrorReport(GetLangString(lsCannotWrite).arg(QDir::toNativeSeparators(path)));
    return;
  }
  MsgBox(GetLangString(lsSavedTo).arg(QDir::toNativeSeparators(path)), GetLangString(lsMonitor), MB_OK_);
  BackInFront(this);
}
