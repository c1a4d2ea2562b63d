// SPDX-License-Identifier: MIT
// The "Event log" window.
#include "EventLogWindow.h"

#include <QRegularExpression>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "LangLocale.h"
#include "../i18n/LangIds.h"
#include "../i18n/MsgBoxFlags.h"
#include "EventText.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "WindowFit.h"

namespace {

// Lowest date of both date edits. At this date the edit shows its "-" special text, and
// CurrentFilter treats it as no bound.
const QDate kNoDate(2000, 1, 1);

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// A known kind code shows its name in the current language; an unknown code is shown as stored.
QString KindName(const std::string& ACode) {
  const auto k = EventLog::KindFromCode(ACode);
  return k ? GetLangString(EventLog::KindString(*k)) : Q(ACode);
}

// Quotes a field as RFC 4180 requires when it holds a comma, a quote, CR or LF, doubling any inner
// quotes. For example, a"b,c becomes "a""b,c". Any other field is written unchanged.
QString CsvField(const QString& AText) {
  if (!AText.contains(QLatin1Char(',')) && !AText.contains(QLatin1Char('"')) &&
      !AText.contains(QLatin1Char('\r')) && !AText.contains(QLatin1Char('\n')))
    return AText;
  QString t = AText;
  t.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + t + QLatin1Char('"');
}

}  // namespace

// ---- The model ---------------------------------------------------------------------------

TEventLogModel::TEventLogModel(TConnection& AWork, QObject* AParent)
    : QAbstractTableModel(AParent), FWork(AWork) {}

// Rereads from the start under a model reset. A page shorter than kPage means the log has no more
// rows. With exactly 200 rows, FAtEnd stays false until a fetchMore reads nothing.
void TEventLogModel::SetFilter(const EventLog::TFilter& AFilter) {
  beginResetModel();
  FFilter = AFilter;
  FRows = EventLog::ReadPage(FWork, FFilter, kPage);
  FAtEnd = FRows.size() < static_cast<size_t>(kPage);
  endResetModel();
}

int TEventLogModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TEventLogModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : colCount;
}

namespace {
// A value as shown: a plain number (a price, a tolerance) with the language's decimal
// separator, any other value in the language's words.
QString EventValueShown(const std::optional<std::string>& AValue) {
  // Only a signed number with a decimal point is localized. For example, "12.50" is passed to
  // LangNumberText, while "12" is left as it is.
  const QString v = EventTextShown(EventLog::ValueText(AValue));
  static const QRegularExpression number(QStringLiteral("^-?[0-9]+\\.[0-9]+$"));
  return number.match(v).hasMatch() ? LangNumberText(v) : v;
}
}  // namespace

// Returns the seven cells in TColumn order. A missing pump or shift gives an empty cell.
QStringList TEventLogModel::Cells(const EventLog::TEvent& AEvent, bool AShown) {
  auto value = [AShown](const std::optional<std::string>& AValue) {
    return AShown ? EventValueShown(AValue) : EventTextShown(EventLog::ValueText(AValue));
  };
  return {Q(AEvent.Date),
          KindName(AEvent.Kind),
          AEvent.TRKNo ? QString::number(*AEvent.TRKNo) : QString(),
          AEvent.DutyID ? QString::number(*AEvent.DutyID) : QString(),
          value(AEvent.OldValue),
          value(AEvent.NewValue),
          EventTextShown(AEvent.Text)};
}

QVariant TEventLogModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(FRows.size())) return {};
  // All seven cells are built for every cell asked for. A column outside the list gives an empty
  // string.
  if (ARole == Qt::DisplayRole) return Cells(FRows[static_cast<size_t>(AIndex.row())]).value(AIndex.column());
  if (ARole == Qt::TextAlignmentRole && (AIndex.column() == colPump || AIndex.column() == colShift))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QString TEventLogModel::ColumnTitle(int AColumn) {
  // Indexed by TColumn, so the order must stay the same as the enum's.
  static const int titles[colCount] = {lang::lsEventsTime,  lang::lsEventsKind,
                                       lang::lsEventsPump,  lang::lsEventsShift,
                                       lang::lsEventsOld,   lang::lsEventsNew,
                                       lang::lsEventsText};
  return AColumn >= 0 && AColumn < colCount ? GetLangString(titles[AColumn]) : QString();
}

QVariant TEventLogModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  return ColumnTitle(ASection);
}

bool TEventLogModel::canFetchMore(const QModelIndex& AParent) const {
  return !AParent.isValid() && !FAtEnd;
}

// Continues after the last row read, using its date and key as the cursor. Nothing can be
// continued from an empty model.
void TEventLogModel::fetchMore(const QModelIndex& AParent) {
  if (AParent.isValid() || FAtEnd || FRows.empty()) return;
  const EventLog::TCursor cur{FRows.back().Date, FRows.back().Key};
  std::vector<EventLog::TEvent> more = EventLog::ReadPage(FWork, FFilter, kPage, cur);
  // FAtEnd is set before the empty check, so a read that returns nothing stops any further
  // fetching.
  FAtEnd = more.size() < static_cast<size_t>(kPage);
  if (more.empty()) return;
  const int first = static_cast<int>(FRows.size());
  beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
  for (auto& e : more) FRows.push_back(std::move(e));
  endInsertRows();
}

// Uses the exported form of the cells (AShown false), so numbers keep a decimal point in every
// language. Rows end in CRLF and the output is encoded as UTF-8.
QByteArray EventLogCsv(const std::vector<EventLog::TEvent>& AEvents) {
  QStringList titles;
  for (int c = 0; c < TEventLogModel::colCount; ++c) titles << CsvField(TEventLogModel::ColumnTitle(c));
  QString out = titles.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  for (const EventLog::TEvent& e : AEvents) {
    QStringList cells = TEventLogModel::Cells(e, false);
    for (QString& c : cells) c = CsvField(c);
    out += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

// Each line reads "date  kind", then ", pump N" when there is a pump, then ": old -> new" when
// either value is present.
QStringList ShiftEventLines(const std::vector<EventLog::TEvent>& AEvents) {
  if (AEvents.empty()) return {};
  QStringList out{GetLangString(lang::lsEventsShiftChanges)};
  for (const EventLog::TEvent& e : AEvents) {
    QString line = Q(e.Date) + QStringLiteral("  ") + KindName(e.Kind);
    if (e.TRKNo) line += QStringLiteral(", ") + GetLangString(lang::lsEventsPump) + QLatin1Char(' ') + QString::number(*e.TRKNo);
    if (e.OldValue || e.NewValue)
      line += QStringLiteral(": ") + EventValueShown(e.OldValue) + QStringLiteral(" -> ") +
              EventValueShown(e.NewValue);
    out << line;
  }
  return out;
}

// ---- The window --------------------------------------------------------------------------

TEventLogWindow::TEventLogWindow(TConnection& AWork, QWidget* AParent)
    : QWidget(AParent, Qt::Window), FWork(AWork) {
  setObjectName(QStringLiteral("EventLog"));
  resize(1100, 640);
  FKindLabel = new QLabel(this);
  FKind = new QComboBox(this);
  FPumpLabel = new QLabel(this);
  FPump = new QSpinBox(this);
  // 0 shows the "all" special text, so 0 means no pump filter.
  FPump->setRange(0, 255);
  FShiftLabel = new QLabel(this);
  FShift = new QSpinBox(this);
  // The upper bound is the largest int32_t; 0 means every shift.
  FShift->setRange(0, 2147483647);
  FFromLabel = new QLabel(this);
  FToLabel = new QLabel(this);
  FFrom = new QDateEdit(this);
  FTo = new QDateEdit(this);
  for (QDateEdit* d : {FFrom, FTo}) {
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setMinimumDate(kNoDate);
    d->setCalendarPopup(true);
    // Both dates start at kNoDate, so no date bound applies at first.
    d->setDate(kNoDate);
  }
  FCopyBtn = new QPushButton(this);
  FSaveBtn = new QPushButton(this);
  FModel = new TEventLogModel(AWork, this);
  FView = new QTableView(this);
  FView->setModel(FModel);
  FView->verticalHeader()->hide();
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of the font's height plus 6 pixels.
  FView->verticalHeader()->setDefaultSectionSize(QFontMetrics(FView->font()).height() + 6);
  FView->horizontalHeader()->setStretchLastSection(true);
  // Sets the widths of the first six columns only; the text column stretches to fill the rest.
  const int widths[] = {150, 230, 50, 60, 180, 180};
  for (int c = 0; c < 6; ++c) FView->setColumnWidth(c, widths[c]);

  auto* filters = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{FKindLabel, FKind, FPumpLabel, FPump, FShiftLabel,
                                                    FShift, FFromLabel, FFrom, FToLabel, FTo})
    filters->addWidget(w);
  filters->addStretch(1);
  filters->addWidget(FCopyBtn);
  filters->addWidget(FSaveBtn);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(filters);
  lay->addWidget(FView, 1);

  // Every filter control requeries the model. FFilling keeps programmatic changes from doing so.
  connect(FKind, &QComboBox::currentIndexChanged, this, &TEventLogWindow::FilterChanged);
  connect(FPump, &QSpinBox::valueChanged, this, &TEventLogWindow::FilterChanged);
  connect(FShift, &QSpinBox::valueChanged, this, &TEventLogWindow::FilterChanged);
  connect(FFrom, &QDateEdit::dateChanged, this, &TEventLogWindow::FilterChanged);
  connect(FTo, &QDateEdit::dateChanged, this, &TEventLogWindow::FilterChanged);
  connect(FCopyBtn, &QPushButton::clicked, this, &TEventLogWindow::CopyClick);
  connect(FSaveBtn, &QPushButton::clicked, this, &TEventLogWindow::SaveClick);
  ApplyLanguage();
}

void TEventLogWindow::ApplyLanguage() {
  // While FFilling is set, clearing and refilling the kind box fires currentIndexChanged without
  // rereading the log for each step.
  FFilling = true;
  setWindowTitle(GetLangString(lang::lsEventsTitle));
  FKindLabel->setText(GetLangString(lang::lsEventsKind));
  FPumpLabel->setText(GetLangString(lang::lsEventsPump));
  FShiftLabel->setText(GetLangString(lang::lsEventsShift));
  FFromLabel->setText(GetLangString(lang::lsEventsFrom));
  FToLabel->setText(GetLangString(lang::lsEventsTo));
  // Keeps the chosen kind by its position, because clear() sets the index to -1. An empty box
  // falls back to "all kinds".
  const int kind = FKind->currentIndex();
  FKind->clear();
  FKind->addItem(GetLangString(lang::lsEventsAllKinds), QString());
  for (EventLog::TKind k : EventLog::AllKinds())
    FKind->addItem(GetLangString(EventLog::KindString(k)), QString::fromLatin1(EventLog::KindCode(k)));
  FKind->setCurrentIndex(kind < 0 ? 0 : kind);
  FPump->setSpecialValueText(GetLangString(lang::lsEventsAll));
  FShift->setSpecialValueText(GetLangString(lang::lsEventsAll));
  FFrom->setSpecialValueText(QStringLiteral("-"));
  FTo->setSpecialValueText(QStringLiteral("-"));
  FCopyBtn->setText(GetLangString(lang::lsEventsCopy));
  FSaveBtn->setText(GetLangString(lang::lsEventsSave));
  FFilling = false;
  // The rows are not reread. Emitting header and data changes makes the view redraw the titles and
  // kind names in the new language.
  FModel->headerDataChanged(Qt::Horizontal, 0, TEventLogModel::colCount - 1);
  if (FModel->rowCount() > 0)
    emit FModel->dataChanged(FModel->index(0, 0),
                             FModel->index(FModel->rowCount() - 1, TEventLogModel::colCount - 1));
}

// Resets every control under FFilling so that exactly one query runs, the FilterChanged call
// below. A missing shift becomes 0, which means every shift.
void TEventLogWindow::ShowFor(std::optional<int32_t> ADutyID) {
  FFilling = true;
  FKind->setCurrentIndex(0);
  FPump->setValue(0);
  FShift->setValue(ADutyID.value_or(0));
  FFrom->setDate(kNoDate);
  FTo->setDate(kNoDate);
  FFilling = false;
  FilterChanged();
  show();
  raise();
  activateWindow();
}

EventLog::TFilter TEventLogWindow::CurrentFilter() const {
  EventLog::TFilter f;
  // The "all kinds" item carries an empty code, which adds no kind to the filter.
  const QString kind = FKind->currentData().toString();
  if (!kind.isEmpty()) f.Kinds.push_back(kind.toStdString());
  if (FPump->value() > 0) f.TRKNo = FPump->value();
  if (FShift->value() > 0) f.DutyID = FShift->value();
  // A bound is only added after kNoDate, and it is written in ISO form yyyy-MM-dd.
  if (FFrom->date() > kNoDate) f.From = FFrom->date().toString(Qt::ISODate).toStdString();
  if (FTo->date() > kNoDate) f.To = FTo->date().toString(Qt::ISODate).toStdString();
  return f;
}

void TEventLogWindow::FilterChanged() {
  if (FFilling) return;
  FModel->SetFilter(CurrentFilter());
}

QString TEventLogWindow::CopyText() const {
  // The set sorts the rows and removes duplicates. With no selection, CopyText takes only the rows
  // loaded so far, not the whole log.
  std::set<int> rows;
  for (const QModelIndex& i : FView->selectionModel()->selectedRows()) rows.insert(i.row());
  if (rows.empty())
    for (int r = 0; r < FModel->rowCount(); ++r) rows.insert(r);
  QStringList titles;
  for (int c = 0; c < TEventLogModel::colCount; ++c) titles << TEventLogModel::ColumnTitle(c);
  QString out = titles.join(QLatin1Char('\t')) + QLatin1Char('\n');
  // Cells are in their shown form, so numbers use the language's decimal separator, unlike the CSV
  // export.
  for (int r : rows) out += TEventLogModel::Cells(FModel->Event(r)).join(QLatin1Char('\t')) + QLatin1Char('\n');
  return out;
}

void TEventLogWindow::CopyClick() { QApplication::clipboard()->setText(CopyText()); }

// The file is opened and truncated first. Then every event the filter lets through is read with
// ReadAll, not just the loaded pages. The result is false if the file cannot be opened, the write
// is short or the flush fails.
bool TEventLogWindow::SaveCsv(const QString& APath) {
  QFile f(APath);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = EventLogCsv(EventLog::ReadAll(FWork, CurrentFilter()));
  return f.write(bytes) == bytes.size() && f.flush();
}

void TEventLogWindow::SaveClick() {
  const QString path = QFileDialog::getSaveFileName(this, GetLangString(lang::lsEventsSave),
                                                    QStringLiteral("events.csv"),
                                                    GetLangString(lang::lsCsvFiles));
  // A cancelled dialog gives an empty path, and nothing is written.
  if (path.isEmpty()) return;
  if (!SaveCsv(path)) {
    MsgBox(GetLangString(lang::lsEventsCannotSave).arg(path), GetLangString(12), MB_OK_);
    BackInFront(this);
  }
}
