// SPDX-License-Identifier: MIT
// A shift's counter report on paper: its rows as the summary grid shows them, laid out on
// pages with a heading and page numbers, for a printer or a PDF file.
#pragma once
#include <set>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "../storage/DutyHistory.h"
#include "PaperText.h"
#include "../storage/ShiftDetails.h"

class QPagedPaintDevice;
class TTRK;

struct TShiftReport {
  int32_t DutyID = 0;
  QString Start;  // as shown (locale's date and time)
  QString Stop;   // empty while the shift is open
  bool Current = false;
  QString Operator;  // who worked the shift, when named (empty otherwise)
  std::vector<TReportRow> Rows;
  // The shift's test deliveries (meter tests), listed again after the table; they are part
  // of the orders total. Empty when there were none.
  QStringList TestDeliveries;
  // The shift's price and setup events (ShiftEventLines), listed after the test deliveries.
  QStringList Events;
  // Money per pump and price, the shift's orders, and the marks of counters not read.
  std::vector<ShiftDetails::TPumpMoney> Money;
  struct TOrder {
    TOrderRow Row;
    bool Stopped = false;  // stopped by the operator before its dose
    bool Test = false;     // a meter test's delivery
    bool EndUnread = false;  // closed, its end totalizer not read
  };
  std::vector<TOrder> Orders;  // read only for the paper (a shift may hold 50,000)
  std::set<int64_t> StoppedKeys;  // the orders stopped before their dose
  std::set<int64_t> TestKeys;     // the meter tests' deliveries
  std::set<int64_t> EndUnreadKeys;  // closed orders whose end totalizer is not read
  std::vector<ShiftDetails::TCounterMark> Marks;
  // A current shift's paper: pumps on which a sale went on while the counters were read
  // (their rows may not add up; the paper says so).
  std::vector<int32_t> Moved;
  // Flow, time to start, stopped orders and link figures per pump.
  std::vector<ShiftDetails::TPumpFiguresRow> Figures;
};

// Puts the shift's numbers and marks (ShiftReportData) into the report, with its test
// deliveries and events in words; for a closed shift also its stored rows and counter marks
// (a current shift's are set by the caller from the counters it read).
// AWithOrders: also the list of orders (the paper; the window shows them through its model).
void AddShiftDetails(TConnection& AWork, TShiftReport& AReport, bool AWithOrders = true);
// The marks of the pumps now: a stop counter not read by the last request (with the time
// of the last one read), a start counter never read (none read for the previous close).
// A close writes these after the operator has confirmed every unread counter.
std::vector<ShiftDetails::TCounterMark> CounterMarksNow(TConnection& AWork, int32_t ADutyID,
                                                        const std::vector<TTRK*>& ATRKs);
// The mark of one pump's row (nullptr when none).
const ShiftDetails::TCounterMark* MarkOf(const TShiftReport& AReport, int32_t ATRKNo);
// "counter not read: last read 14 Dec 13:02", "start counter not read", both joined; empty
// when the row is not marked.
QString CounterMarkText(const ShiftDetails::TCounterMark& AMark);
// The marked rows as lines: "Pump 2: counter not read: ...".
QStringList CounterMarkLines(const TShiftReport& AReport);
// The money table: titles, one row per pump (one more per price when the price changed
// during the shift), the total.
QStringList MoneyTitleCells();
std::vector<QStringList> MoneyRows(const TShiftReport& AReport);
// The pump figures' table: titles and one row per pump.
QStringList FiguresTitleCells();
std::vector<QStringList> FiguresRows(const TShiftReport& AReport);
// Milliseconds as "h:mm:ss".
QString Duration(int64_t AMs);
// The order list after the table: titles and one row per order.
QStringList OrderListTitleCells();
QStringList OrderListCells(const TShiftReport::TOrder& AOrder);
// "stopped", "test delivery" or both; empty for an ordinary order.
QString OrderMarkText(bool AStopped, bool ATest, bool AEndUnread = false);
// The signatures' line at the end of the report.
QString SignatureLine();

struct TReportHeading {
  QString Computer;    // the computer's name
  QString Folder;      // the station's working folder
  QString Station;     // the station's id (zarnic-admin station-id); empty when unset
  QDateTime Printed;
};
// This computer, the working folder, now.
TReportHeading CurrentHeading();

// A closed shift's report as stored in the work database.
TShiftReport ClosedShiftReport(TConnection& AWork, const TDutyInfo& ADuty, bool AWithOrders = true);

// The cells of the report's table, as the summary grid shows them ("%12.2f", the locale's
// decimal separator; blanks in front removed).
QStringList ReportTitleCells(const TShiftReport& AReport);
// AMarked: the row carries a counter mark (a star after its label).
QStringList ReportRowCells(const TReportRow& ARow, bool AMarked = false);
QStringList ReportTotalCells(const TReportTotals& ATotals);
// The heading's lines: ZARNIC, the shift and its times, computer and folder.
QStringList ReportHeadingLines(const TShiftReport& AReport, const TReportHeading& AHeading);
QString ReportFooter(const TReportHeading& AHeading, int APage, int APages);

// Paints the report page by page on ADevice (a printer or a PDF writer); returns the pages.
// ASink, when set, is told every text drawn (a layout check).
int PaintShiftReport(QPagedPaintDevice& ADevice, const TShiftReport& AReport,
                     const TReportHeading& AHeading, const TPaperSink& ASink = {});
// Writes the report as an A4 PDF file; false when the file cannot be written.
bool SaveShiftReportPdf(const QString& APath, const TShiftReport& AReport,
                        const TReportHeading& AHeading);
