// SPDX-License-Identifier: MIT
// A shift's counter report on paper: its rows as the summary grid shows them, laid out on
// pages with a heading and page numbers, for a printer or a PDF file.
#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "../storage/DutyHistory.h"

class QPagedPaintDevice;

struct TShiftReport {
  int32_t DutyID = 0;
  QString Start;  // as shown (locale's date and time)
  QString Stop;   // empty while the shift is open
  bool Current = false;
  std::vector<TReportRow> Rows;
  // The shift's test deliveries (meter tests), listed again after the table; they are part
  // of the orders total. Empty when there were none.
  QStringList TestDeliveries;
  // The shift's price and setup events (ShiftEventLines), listed after the test deliveries.
  QStringList Events;
};

struct TReportHeading {
  QString Computer;    // the computer's name
  QString Folder;      // the station's working folder
  QString Station;     // the station's id (zarnic-admin station-id); empty when unset
  QDateTime Printed;
};
// This computer, the working folder, now.
TReportHeading CurrentHeading();

// A closed shift's report as stored in the work database.
TShiftReport ClosedShiftReport(TConnection& AWork, const TDutyInfo& ADuty);

// The cells of the report's table, as the summary grid shows them ("%12.2f", the locale's
// decimal separator; blanks in front removed).
QStringList ReportTitleCells(const TShiftReport& AReport);
QStringList ReportRowCells(const TReportRow& ARow);
QStringList ReportTotalCells(const TReportTotals& ATotals);
// The heading's lines: ZARNIC, the shift and its times, computer and folder.
QStringList ReportHeadingLines(const TShiftReport& AReport, const TReportHeading& AHeading);
QString ReportFooter(const TReportHeading& AHeading, int APage, int APages);

// Paints the report page by page on ADevice (a printer or a PDF writer); returns the pages.
int PaintShiftReport(QPagedPaintDevice& ADevice, const TShiftReport& AReport,
                     const TReportHeading& AHeading);
// Writes the report as an A4 PDF file; false when the file cannot be written.
bool SaveShiftReportPdf(const QString& APath, const TShiftReport& AReport,
                        const TReportHeading& AHeading);
