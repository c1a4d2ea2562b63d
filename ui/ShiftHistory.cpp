// SPDX-License-Identifier: MIT
// The shift history window.
#include "ShiftHistory.h"

#include <QDir>
#include <QFileDialog>
#include <QShortcut>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPrintDialog>
#include <QPrinter>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <map>
#include <set>
#include <QVBoxLayout>

#include "../i18n/LangIds.h"
#include "DutyOrdersModel.h"
#include "LangTable.h"
#include "LangIds.h"
#include "OrdersModel.h"
#include "MsgBox.h"
#include "WindowFit.h"
#include "Station.h"

using namespace lang;

namespace {

// Items are enabled and selectable but never editable; every alignment gets vertical centring.
void SetCell(QTableWidget* AGrid, int ARow, int ACol, const QString& AText, Qt::Alignment AAlign) {
  auto* it = new QTableWidgetItem(AText);
  it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  it->setTextAlignment(AAlign | Qt::AlignVCenter);
  AGrid->setItem(ARow, ACol, it);
}

// This is the shared setup of the window's grids: read-only, one whole row selected, and fixed row
// heights of a text line plus 6.
QTableWidget* MakeGrid(QWidget* AParent, int ACols) {
  auto* g = new QTableWidget(0, ACols, AParent);
  g->verticalHeader()->hide();
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  g->verticalHeader()->setDefaultSectionSize(QFontMetrics(g->font()).height() + 6);
  return g;
}

}  // namespace

// FCurrent(false) gives the open shift's report for the lists; FCurrent(true) is used only for
// paper, where reading the counters can let events run.
TShiftHistoryWindow::TShiftHistoryWindow(TConnection& AWork, TCurrentFn ACurrent, QWidget* AParent)
    : QWidget(AParent, Qt::Window), FWork(AWork), FCurrent(std::move(ACurrent)) {
  setObjectName(QStringLiteral("ShiftHistory"));
  resize(1180, 680);
  // Esc closes it, as it closes a dialog.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, &QWidget::close);
  // The shift list has three columns: number, start and finish (or the word for current).
  FShiftGrid = MakeGrid(this, 3);
  FReportGrid = MakeGrid(this, 6);
  // The orders grid reads the chosen shift's orders through TDutyOrdersModel::SetDuty, not through
  // the current duty's view.
  FOrders = new TDutyOrdersModel(AWork, this);
  FOrdersGrid = new QTableView(this);
  FOrdersGrid->setModel(FOrders);
  FOrdersGrid->verticalHeader()->hide();
  FOrdersGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FOrdersGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FOrdersGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Fixed row heights: the view never measures the rows it does not show.
  FOrdersGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FOrdersGrid->verticalHeader()->setDefaultSectionSize(QFontMetrics(FOrdersGrid->font()).height() + 6);
  FMoneyGrid = MakeGrid(this, 5);
  FMoneyGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  FFiguresGrid = MakeGrid(this, 8);
  FFiguresGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Eight long titles share the width: they wrap onto up to four lines rather than being cut.
  FFiguresGrid->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
  // The header is held to four line spacings plus 8, so that wrapped titles are not cut.
  FFiguresGrid->horizontalHeader()->setFixedHeight(4 * QFontMetrics(FFiguresGrid->font()).lineSpacing() + 8);
  // FMarks is shown only when ShowReport has counter-mark lines to put in it.
  FMarks = new QLabel(this);
  FMarks->setVisible(false);
  FMarks->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FShiftGrid->setColumnWidth(0, 64);
  FShiftGrid->setColumnWidth(1, 160);
  FShiftGrid->horizontalHeader()->setStretchLastSection(true);
  FReportGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Every row is of the shift chosen on the left: its number column says nothing here.
  FOrdersGrid->setColumnHidden(TOrdersModel::colDutyID, true);
  FPrintBtn = new QPushButton(this);
  FPdfBtn = new QPushButton(this);
  // FTestDeliveries is shown only when the report has test-delivery lines.
  FTestDeliveries = new QLabel(this);
  FTestDeliveries->setVisible(false);
  FTestDeliveries->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FMeterTestsBtn = new QPushButton(this);

  auto* right = new QSplitter(Qt::Vertical, this);
  right->addWidget(FReportGrid);
  right->addWidget(FMoneyGrid);
  right->addWidget(FFiguresGrid);
  auto* top = new QSplitter(Qt::Horizontal, this);
  top->addWidget(FShiftGrid);
  top->addWidget(right);
  top->setStretchFactor(1, 1);
  // The sizes 400 and 780 fill the window's starting width of 1180.
  top->setSizes({400, 780});
  // The orders take the window's whole width below: all their columns, the finish time and
  // the dispensed figures among them, stay in view without scrolling sideways.
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(top);
  split->addWidget(FOrdersGrid);
  // The shift list and the report get three parts of the height, and the orders get two.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(FMeterTestsBtn);
  FEventLogBtn = new QPushButton(this);
  buttons->addWidget(FEventLogBtn);
  // The chosen row's shift number is handed on; with no row chosen or no handler set, the click
  // does nothing.
  connect(FEventLogBtn, &QPushButton::clicked, this, [this] {
    const int row = FShiftGrid->currentRow();
    if (OnEventLog && row >= 0 && row < static_cast<int>(FShifts.size()))
      OnEventLog(FShifts[static_cast<size_t>(row)].DutyID);
  });
  buttons->addStretch(1);
  buttons->addWidget(FPrintBtn);
  buttons->addWidget(FPdfBtn);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(split, 1);
  lay->addWidget(FMarks);
  lay->addWidget(FTestDeliveries);
  lay->addLayout(buttons);

  // currentCellChanged also fires when only the column moves; only a new row rebuilds the panes.
  connect(FShiftGrid, &QTableWidget::currentCellChanged, this,
          [this](int ARow, int, int APrev, int) {
            if (ARow != APrev) SelectShift(ARow);
          });
  connect(FPrintBtn, &QPushButton::clicked, this, &TShiftHistoryWindow::PrintClick);
  connect(FPdfBtn, &QPushButton::clicked, this, &TShiftHistoryWindow::PdfClick);
  connect(FMeterTestsBtn, &QPushButton::clicked, this, [this] {
    if (OnMeterTests) OnMeterTests();
  });
  // This sets every text and then runs SelectShift on the current row, which is -1 before Reload
  // and so clears the panes.
  ApplyLanguage();
}

void TShiftHistoryWindow::ApplyLanguage() {
  setWindowTitle(GetLangString(lsHistory));
  FShiftGrid->setHorizontalHeaderLabels(
      {GetLangString(lsDuty), GetLangString(lsStarted), GetLangString(lsFinishedAt)});
  // The shift number's column as wide as its title ("Смена №").
  FShiftGrid->setColumnWidth(0, std::max(64, FShiftGrid->horizontalHeader()->sectionSizeHint(0)));
  QStringList titles;
  // The order titles are language strings 21 to 30, one per model column; the mark title follows
  // as an eleventh.
  for (int i = 0; i < TOrdersModel::colCount; ++i) titles << GetLangString(21 + i);
  titles << GetLangString(lang::lsReportMark);
  FOrders->SetTitles(titles);
  // The widths depend on the titles just set, so the columns are fitted again.
  FitOrderColumns();
  FMoneyGrid->setHorizontalHeaderLabels(MoneyTitleCells());
  FFiguresGrid->setHorizontalHeaderLabels(FiguresTitleCells());
  FPrintBtn->setText(GetLangString(lsPrint));
  FPdfBtn->setText(GetLangString(lsPdf));
  FMeterTestsBtn->setText(GetLangString(141));
  FEventLogBtn->setText(GetLangString(322));
  // The current shift's finish cell is redone in the new language.
  if (FHasCurrent && FShiftGrid->item(0, 2)) FShiftGrid->item(0, 2)->setText(GetLangString(lsCurrent));
  // Selecting the row again rebuilds the report panes in the new language.
  SelectShift(FShiftGrid->currentRow());
}

void TShiftHistoryWindow::Reload() {
  // The shown shift is remembered so that it stays chosen after the list is rebuilt; 0 means none.
  const int32_t keep = FShownDutyID;
  FShifts.clear();
  FHasCurrent = false;
  if (FCurrent) {
    if (const auto cur = FCurrent(false)) {
      TDutyInfo d;
      d.DutyID = cur->DutyID;
      // The open shift is listed first; its start date is filled only when its duty row can be
      // read.
      if (const auto row = ReadDuty(FWork, cur->DutyID)) d.StartDate = row->StartDate;
      FShifts.push_back(d);
      FHasCurrent = true;
    }
  }
  for (const TDutyInfo& d : ReadClosedDuties(FWork))
    if (!FHasCurrent || d.DutyID != FShifts.front().DutyID) FShifts.push_back(d);

  // Signals are blocked while rows are filled, so SelectShift does not run part-way; it is called
  // once at the end.
  const QSignalBlocker block(FShiftGrid);
  FShiftGrid->setRowCount(static_cast<int>(FShifts.size()));
  for (size_t i = 0; i < FShifts.size(); ++i) {
    const TDutyInfo& d = FShifts[i];
    const int r = static_cast<int>(i);
    SetCell(FShiftGrid, r, 0, QString::number(d.DutyID), Qt::AlignRight);
    SetCell(FShiftGrid, r, 1, FormatOrderStamp(d.StartDate), Qt::AlignLeft);
    SetCell(FShiftGrid, r, 2,
            FHasCurrent && i == 0 ? GetLangString(lsCurrent)
                                  : FormatOrderStamp(d.StopDate.value_or(std::string())),
            Qt::AlignLeft);
  }
  // The kept shift is chosen again if it is still listed, else the first row; an empty list gives
  // -1.
  int row = FShifts.empty() ? -1 : 0;
  for (size_t i = 0; i < FShifts.size(); ++i)
    if (keep != 0 && FShifts[i].DutyID == keep) row = static_cast<int>(i);
  FShiftGrid->setCurrentCell(row, 0);
  SelectShift(row);
}

// The list is stale when row 0 is shown as current but the open shift is gone or has another
// number: for example, row 0 is 41 while FCurrent gives 42 or nothing.
bool TShiftHistoryWindow::CurrentRowStale(const std::optional<TShiftReport>& ACurrent) const {
  if (!FHasCurrent || FShifts.empty()) return false;
  return !ACurrent || ACurrent->DutyID != FShifts.front().DutyID;
}

void TShiftHistoryWindow::SelectShift(int ARow) {
  // With no valid row, every pane is emptied and both paper buttons are disabled.
  if (ARow < 0 || static_cast<size_t>(ARow) >= FShifts.size()) {
    FShownDutyID = 0;
    FReportGrid->setRowCount(0);
    FOrders->SetDuty(0);
    FMoneyGrid->setRowCount(0);
    FFiguresGrid->setRowCount(0);
    FMarks->setVisible(false);
    FPrintBtn->setEnabled(false);
    FPdfBtn->setEnabled(false);
    FTestDeliveries->setVisible(false);
    return;
  }
  FPrintBtn->setEnabled(true);
  FPdfBtn->setEnabled(true);
  // The row is copied rather than referenced, because Reload below rebuilds FShifts.
  const TDutyInfo d = FShifts[static_cast<size_t>(ARow)];
  if (FHasCurrent && ARow == 0) {
    const std::optional<TShiftReport> cur = FCurrent ? FCurrent(false) : std::nullopt;
    if (CurrentRowStale(cur)) {
      // The listed current shift was closed meanwhile: list again, keep this shift chosen.
      FShownDutyID = d.DutyID;
      // Reload chooses this shift again through FShownDutyID and calls SelectShift on its new row.
      Reload();
      return;
    }
    ShowReport(*cur);
  } else {
    ShowReport(ClosedShiftReport(FWork, d, false));  // the orders come through the model
  }
  // FShownDutyID is set only once the report has been shown.
  FShownDutyID = d.DutyID;
  ShowOrders(d.DutyID);
}

void TShiftHistoryWindow::ShowReport(const TShiftReport& AReport) {
  const QStringList titles = ReportTitleCells(AReport);
  FReportGrid->setHorizontalHeaderLabels(titles);
  FTestDeliveries->setText(AReport.TestDeliveries.join(QLatin1Char('\n')));
  FTestDeliveries->setVisible(!AReport.TestDeliveries.isEmpty());
  const int n = static_cast<int>(AReport.Rows.size());
  // One extra row holds the totals of all pump rows.
  FReportGrid->setRowCount(n + 1);
  for (int r = 0; r <= n; ++r) {
    // A pump with a counter mark shows it as a tooltip on every cell of its row; the total row has
    // none.
    const ShiftDetails::TCounterMark* mark =
        r < n ? MarkOf(AReport, AReport.Rows[static_cast<size_t>(r)].TRKNo) : nullptr;
    const QStringList cells = r < n ? ReportRowCells(AReport.Rows[static_cast<size_t>(r)], mark)
                                    : ReportTotalCells(SumReport(AReport.Rows));
    for (int c = 0; c < cells.size(); ++c) {
      SetCell(FReportGrid, r, c, cells[c], c == 0 ? Qt::AlignHCenter : Qt::AlignRight);
      if (mark) FReportGrid->item(r, c)->setToolTip(CounterMarkText(*mark));
    }
  }
  const QStringList marks = CounterMarkLines(AReport);
  FMarks->setText(marks.join(QLatin1Char('\n')));
  FMarks->setVisible(!marks.isEmpty());
  const std::vector<QStringList> money = MoneyRows(AReport);
  FMoneyGrid->setRowCount(static_cast<int>(money.size()));
  for (size_t i = 0; i < money.size(); ++i)
    for (int c = 0; c < money[i].size(); ++c) {
      SetCell(FMoneyGrid, static_cast<int>(i), c, money[i][c], c == 0 ? Qt::AlignLeft : Qt::AlignRight);
      // The last money row is drawn bold.
      if (i + 1 == money.size()) {
        QFont f = FMoneyGrid->item(static_cast<int>(i), c)->font();
        f.setBold(true);
        FMoneyGrid->item(static_cast<int>(i), c)->setFont(f);
      }
    }
  const std::vector<QStringList> figures = FiguresRows(AReport);
  FFiguresGrid->setRowCount(static_cast<int>(figures.size()));
  for (size_t i = 0; i < figures.size(); ++i)
    for (int c = 0; c < figures[i].size(); ++c)
      SetCell(FFiguresGrid, static_cast<int>(i), c, figures[i][c], c == 0 ? Qt::AlignLeft : Qt::AlignRight);
  ShowOrderMarks(AReport);
  if (n >= 0) {
    // The total row's six cells are made bold; a cell with no item is skipped.
    for (int c = 0; c < 6; ++c) {
      QTableWidgetItem* it = FReportGrid->item(n, c);
      if (!it) continue;
      QFont f = it->font();
      f.setBold(true);
      it->setFont(f);
    }
  }
}

void TShiftHistoryWindow::ShowOrders(int32_t ADutyID) { FOrders->SetDuty(ADutyID); }

void TShiftHistoryWindow::FitOrderColumns() {
  // Each column as wide as its title and the widest text it can hold (a template of the
  // longest value; measuring rows would read them), no wider; set with the titles: the finish time and the dispensed volume stay in
  // view without scrolling sideways, in either language.
  const QFontMetrics fm(FOrdersGrid->font());
  // A sample stamp, in the operator's language, sets the width that both time columns need.
  const QString stamp = FormatOrderStamp("2026-12-28 23:58:58");
  // The padding is twice the focus-frame margin plus 8.
  const int pad = 2 * FOrdersGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                        FOrdersGrid) + 8;
  auto sample = [&](int ACol) -> QString {
    switch (ACol) {
      case TOrdersModel::colKey: return QStringLiteral("0000000");
      case TOrdersModel::colTRKNo: return QStringLiteral("000");
      case TOrdersModel::colPrice: return QStringLiteral("0000.00");
      case TOrdersModel::colStartDate:
      case TOrdersModel::colStopDate: return stamp;
      // Index colCount is the mark column that follows the ten order columns.
      case TOrdersModel::colCount: {  // one mark; both at once are rare and show in full on hover
        QString widest;
        for (const QString& m : {OrderMarkText(true, false), OrderMarkText(false, true),
                                 OrderMarkText(false, false, true)})
          if (fm.horizontalAdvance(m) > fm.horizontalAdvance(widest)) widest = m;
        return widest;
      }
      default: return QStringLiteral("00000.00");
    }
  };
  QHeaderView* head = FOrdersGrid->horizontalHeader();
  for (int c = 0; c < FOrders->columnCount(); ++c) {
    // Hidden columns, such as the shift number, keep their width.
    if (FOrdersGrid->isColumnHidden(c)) continue;
    // Each width is the larger of the title's size hint and the sample's width plus padding.
    const int w = std::max(head->sectionSizeHint(c), fm.horizontalAdvance(sample(c)) + pad);
    FOrdersGrid->setColumnWidth(c, w);
  }
}

void TShiftHistoryWindow::ShowOrderMarks(const TShiftReport& AReport) {
  std::map<int64_t, QString> marks;
  std::set<int64_t> keys = AReport.StoppedKeys;
  // The keys are the union of stopped, test and end-unread orders; each gets one text from its
  // three flags, so a stopped test order gets OrderMarkText(true, true, false).
  keys.insert(AReport.TestKeys.begin(), AReport.TestKeys.end());
  keys.insert(AReport.EndUnreadKeys.begin(), AReport.EndUnreadKeys.end());
  for (const int64_t k : keys)
    marks[k] = OrderMarkText(AReport.StoppedKeys.count(k) > 0, AReport.TestKeys.count(k) > 0,
                             AReport.EndUnreadKeys.count(k) > 0);
  FOrders->SetMarks(std::move(marks));
}

std::optional<TShiftReport> TShiftHistoryWindow::ReportForPaper() {
  // The list first: a shift closed since it was read is listed as closed.
  if (FHasCurrent && CurrentRowStale(FCurrent ? FCurrent(false) : std::nullopt)) Reload();
  const int row = FShiftGrid->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= FShifts.size()) return std::nullopt;
  const int32_t duty = FShifts[static_cast<size_t>(row)].DutyID;
  // For the open shift the report is read with its counters (true).
  if (FHasCurrent && row == 0) {
    std::optional<TShiftReport> cur = FCurrent ? FCurrent(true) : std::nullopt;
    // Reading the counters let events run: the shift may have been closed meanwhile.
    if (cur && cur->DutyID == duty) {
      ShowReport(*cur);
      return cur;
    }
    // The open shift was closed meanwhile: the list is rebuilt, and paper comes from the closed
    // duty only when it now has a stop time; otherwise nothing is printed.
    Reload();
    const std::optional<TDutyInfo> closed = ReadDuty(FWork, duty);
    if (!closed || !closed->StopDate) return std::nullopt;
    return ClosedShiftReport(FWork, *closed);
  }
  return ClosedShiftReport(FWork, FShifts[static_cast<size_t>(row)]);
}

void TShiftHistoryWindow::PrintClick() {
  const std::optional<TShiftReport> report = ReportForPaper();
  if (!report) return;
  // HighResolution.
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(GetLangString(lsDuty) + QString::number(report->DutyID));
  QPrintDialog dialog(&printer, this);
  // When the dialog is cancelled, nothing is printed.
  if (dialog.exec() != QDialog::Accepted) return;
  PaintShiftReport(printer, *report, CurrentHeading());
}

void TShiftHistoryWindow::PdfClick() {
  const std::optional<TShiftReport> report = ReportForPaper();
  if (!report) return;
  // The suggested file name carries the shift number.
  const QString path = QFileDialog::getSaveFileName(
      this, GetLangString(lsPdf),
      QStringLiteral("ZARNIC-shift-%1.pdf").arg(report->DutyID),
      GetLangString(lang::lsPdfFiles));
  // An empty path means the file dialog was cancelled.
  if (path.isEmpty()) return;
  if (!SaveShiftReportPdf(path, *report, CurrentHeading())) {
    // On a failed write, the error names the path in the platform's own separators, and no success
    // box follows.
    ShowErrorReport(GetLangString(lsCannotWrite).arg(QDir::toNativeSeparators(path)));
    return;
  }
  MsgBox(GetLangString(lsSavedTo).arg(QDir::toNativeSeparators(path)), GetLangString(lsHistory), MB_OK_);
  BackInFront(this);
}
