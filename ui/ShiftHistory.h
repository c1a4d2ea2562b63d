// SPDX-License-Identifier: MIT
// The shift history window: the current shift and the closed ones, newest first; the
// selected shift's counter report and orders; printing and PDF of its report.
#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ShiftReport.h"

class QTableWidget;
class QTableView;
class TDutyOrdersModel;
class QPushButton;
class QLabel;

class TShiftHistoryWindow : public QWidget {
  Q_OBJECT
 public:
  // ACurrent gives the current shift's report; with AReadCounters true it first reads every
  // dispenser's counter (as a close does) and returns nullopt when that was cancelled.
  using TCurrentFn = std::function<std::optional<TShiftReport>(bool AReadCounters)>;
  TShiftHistoryWindow(TConnection& AWork, TCurrentFn ACurrent, QWidget* AParent);

  void ApplyLanguage();
  // Re-reads the list of shifts (the current one first) and shows the shift that was selected
  // (the first when it is no longer listed). Called when a shift is closed while it is open.
  void Reload();
  // The shifts listed: row 0 is the current shift when there is one.
  const std::vector<TDutyInfo>& Shifts() const { return FShifts; }
  void SelectShift(int ARow);
  // The report of the selected shift, ready for paper; for the current shift the counters
  // are read first. Nullopt when nothing is selected or the reading was cancelled.
  std::optional<TShiftReport> ReportForPaper();
  void PrintClick();
  void PdfClick();

  QTableWidget* FShiftGrid = nullptr;
  QTableWidget* FReportGrid = nullptr;
  QTableView* FOrdersGrid = nullptr;  // over FOrders
  TDutyOrdersModel* FOrders = nullptr;
  // The shift the selection, the report shown and the orders shown belong to (0: none).
  int32_t ShownDutyID() const { return FShownDutyID; }
  QPushButton* FPrintBtn = nullptr;
  QPushButton* FPdfBtn = nullptr;
  // The selected shift's test deliveries (hidden when none) and the meter tests' window.
  QLabel* FTestDeliveries = nullptr;
  // Money per pump and price; the marks of counters not read (hidden when none).
  QTableWidget* FMoneyGrid = nullptr;
  QTableWidget* FFiguresGrid = nullptr;  // pump figures
  QLabel* FMarks = nullptr;
  QPushButton* FMeterTestsBtn = nullptr;
  std::function<void()> OnMeterTests;
  // The event log of the selected shift.
  QPushButton* FEventLogBtn = nullptr;
  std::function<void(int32_t ADutyID)> OnEventLog;

 private:
  void ShowReport(const TShiftReport& AReport);
  void ShowOrders(int32_t ADutyID);
  void FitOrderColumns();
  // The mark of each stopped order and test delivery, in the orders' last column.
  void ShowOrderMarks(const TShiftReport& AReport);
  TConnection& FWork;
  TCurrentFn FCurrent;
  std::vector<TDutyInfo> FShifts;
  bool FHasCurrent = false;
  int32_t FShownDutyID = 0;
  // The list's current row no longer is the current shift (it was closed meanwhile).
  bool CurrentRowStale(const std::optional<TShiftReport>& ACurrent) const;
};
