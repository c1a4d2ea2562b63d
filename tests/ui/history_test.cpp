// SPDX-License-Identifier: MIT
// The shift history: closed shifts newest first with their report rows and orders, and the
// report on paper (PDF) carrying the numbers that zarnic-admin reports for the same shift.
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>

#include "DutyHistory.h"
#include "DutyOrdersModel.h"
#include <QTableView>
#include "ShiftHistory.h"
#include "ShiftReport.h"
#include "ShiftReportData.h"
#include "EventLog.h"
#include "MeterTests.h"
#include "ShiftDetails.h"
#include "ui_fixture.h"

namespace {

// Fixture for the shift-history tests. PrepareHistory fills the work database with known shifts.
// The helpers run zarnic-admin and pdftotext as child processes and pick numbers out of their
// text, so the window, the paper and the admin tool can be compared.
class ShiftHistoryTest : public TStationFixture {
 protected:
  // Duties 1 and 2 closed with their reports, duty 3 open; two pumps.
  void PrepareHistory() {
    // Language files and the config come first. ExecWork then writes straight into the work
    // database before any station starts, so a station started later opens with these shifts
    // already in place.
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    // Counters are in hundredths. Duty 2's pump 1 row has start 100000, stop 123456, pump total
    // 23456, orders 23706 and difference -250, later shown as 1000.00, 1234.56, 234.56, 237.06 and
    // -2.50. Orders 1 and 2 deliver 10000 + 13706 = 23706, which is that orders total. Order 3, on
    // open duty 3, has no stop yet.
    ExecWork(
        "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00','2026-12-02 08:00:05');"
        "INSERT INTO Dutys VALUES(3,3,'2026-12-02 08:00:05',NULL);"
        "INSERT INTO Reports VALUES(1,1,1,0,100000,100000,99950,50);"
        "INSERT INTO Reports VALUES(2,1,2,0,5,5,0,5);"
        "INSERT INTO Reports VALUES(4,2,2,5,4294967295,-6,290,-296);"
        "INSERT INTO Reports VALUES(3,2,1,100000,123456,23456,23706,-250);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,2,1,4550,10000,45500,'2026-12-01 21:00:00',"
        "'2026-12-01 21:05:00',10000,45500);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,1,4550,20000,91000,'2026-12-01 22:00:00',"
        "'2026-12-01 22:09:00',13706,62362);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(3,3,2,4550,100,455,'2026-12-02 09:00:00',NULL,NULL,NULL);");
  }

  // zarnic-admin's report of a duty: per pump its five numbers as text.
  std::map<int, QStringList> AdminReport(int ADuty) {
    // Runs the admin tool's reports command against the test's work directory and returns, per
    // pump number, the five text fields that follow it.
    QProcess p;
    p.start(QStringLiteral(ZARNIC_ADMIN), {QStringLiteral("--dir"), WorkDir(),
                                           QStringLiteral("reports"), QStringLiteral("--duty"),
                                           QString::number(ADuty)});
    // Thirty seconds is the longest wait. A hung tool fails the expectation, and the output read
    // below is whatever arrived.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::map<int, QStringList> out;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("\r\n"));
    for (int i = 1; i < lines.size(); ++i) {
      const QStringList f = lines[i].split(QLatin1Char(','));
      if (f.size() < 10) continue;
      // Field 4 is the pump number and fields 5 to 9 are its five numbers. A repeated pump number
      // keeps its last line.
      out[f[4].toInt()] = f.mid(5, 5);
    }
    return out;
  }

  // pdftotext of a file, in reading order with the layout kept.
  static QString PdfText(const QString& APath) {
    QProcess p;
    // -layout keeps each row's columns on one line, and the trailing "-" sends the text to
    // standard output instead of a file.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), APath, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000)) << "pdftotext (poppler-utils) missing?";
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // The numbers (two decimals) on the line of a label.
  static QStringList NumbersOn(const QString& AText, const QString& ALabel) {
    // A line is taken when the label is followed by a space or opens the trimmed line. It is
    // returned only if it holds exactly five two-decimal numbers, so a heading or note that merely
    // mentions the label is passed over. If no line qualifies, the result is an empty list.
    for (const QString& line : AText.split(QLatin1Char('\n'))) {
      if (!line.contains(ALabel + QLatin1Char(' ')) && !line.trimmed().startsWith(ALabel))
        continue;
      QStringList nums;
      auto it = QRegularExpression(QStringLiteral("-?\\d+\\.\\d\\d")).globalMatch(line);
      while (it.hasNext()) nums << it.next().captured(0);
      if (nums.size() == 5) return nums;
    }
    return {};
  }
};

// Works on the database alone, with no station. Duty 3 is open, so only duties 2 and 1 come back,
// newest first.
TEST_F(ShiftHistoryTest, ClosedShiftsNewestFirstWithRowsInPumpOrder) {
  PrepareHistory();
  TConnection work;
  work.OpenExisting("Work.db");
  const auto duties = ReadClosedDuties(work);
  ASSERT_EQ(duties.size(), 2u);
  EXPECT_EQ(duties[0].DutyID, 2);
  EXPECT_EQ(duties[0].StartDate, "2026-12-01 20:00:00");
  EXPECT_EQ(duties[0].StopDate.value_or(""), "2026-12-02 08:00:05");
  EXPECT_EQ(duties[1].DutyID, 1);
  // Duty 2's report rows were inserted pump 2 first, yet they come back as pump 1, then pump 2.
  const auto rows = ReadDutyReport(work, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].TRKNo, 1);
  EXPECT_EQ(rows[0].DifItog, -250);
  EXPECT_EQ(rows[1].TRKNo, 2);
  EXPECT_EQ(rows[1].StopSum, 4294967295LL);  // unsigned counters survive
  // The totals add each column: stop 123456 + 4294967295 = 4295090751, and difference -250 + -296
  // = -546.
  const TReportTotals t = SumReport(rows);
  EXPECT_EQ(t.StopSum, 123456LL + 4294967295LL);
  EXPECT_EQ(t.DifItog, -546);
  EXPECT_EQ(ReadDutyOrders(work, 2).size(), 2u);
  // Open duty 3 has no report rows yet.
  EXPECT_TRUE(ReadDutyReport(work, 3).empty());
}

// The station starts on the prepared data, so duty 3 is the open shift.
TEST_F(ShiftHistoryTest, WindowListsCurrentThenClosedAndShowsTheSelectedShift) {
  PrepareHistory();
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FDutyID, 3);
  // Opened from the Summary counters tab, which stays one of three pages.
  ASSERT_NE(Form1->tbtShiftHistory, nullptr);
  EXPECT_TRUE(Form1->TntTabSheet2->isAncestorOf(Form1->tbtShiftHistory));
  EXPECT_EQ(Form1->vPages->count(), 3);
  // Clicking creates the window, which Form1 holds. Its list puts the open shift 3 first, then the
  // closed ones newest first.
  Form1->tbtShiftHistory->click();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Shift history");
  std::vector<int> ids;
  for (const TDutyInfo& d : w->Shifts()) ids.push_back(d.DutyID);
  EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(w->FShiftGrid->item(0, 2)->text(), "Current shift (open)");

  // Row 1 is duty 2, so the report grid holds its two pumps and a Total row.
  w->FShiftGrid->setCurrentCell(1, 0);
  ASSERT_EQ(w->FReportGrid->rowCount(), 3);
  auto row = [&](int R) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << w->FReportGrid->item(R, c)->text();
    return cells.join(QLatin1Char('|'));
  };
  EXPECT_EQ(row(0), "Pump #1|1000.00|1234.56|234.56|237.06|-2.50");
  // Pump 2 shows its stored numbers divided by a hundred: -6 becomes -0.06 and -296 becomes -2.96.
  // They are not worked out from start and stop.
  EXPECT_EQ(row(1), "Pump #2|0.05|42949672.95|-0.06|2.90|-2.96");
  // Each Total cell sums its column: 100000 + 5 gives 1000.05, 4295090751 gives 42950907.51, 23456
  // - 6 gives 234.50, 23706 + 290 gives 239.96, and -546 gives -5.46.
  EXPECT_EQ(row(2), "Total|1000.05|42950907.51|234.50|239.96|-5.46");
  EXPECT_EQ(w->FOrdersGrid->model()->rowCount(), 2);
  // Column 8 of order 2 is its delivered 13706, shown as 137.06, which is short of the 20000 it
  // asked for.
  EXPECT_EQ(w->FOrdersGrid->model()->index(1, 8).data().toString(), "137.06");

  // Row 2 is duty 1, which has no orders, so the orders grid empties when the choice changes.
  w->FShiftGrid->setCurrentCell(2, 0);
  EXPECT_EQ(row(0), "Pump #1|0.00|1000.00|1000.00|999.50|0.50");
  EXPECT_EQ(w->FOrdersGrid->model()->rowCount(), 0);
}

TEST_F(ShiftHistoryTest, PdfOfAClosedShiftCarriesTheAdminReportNumbers) {
  PrepareHistory();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  TConnection work;
  work.OpenExisting("Work.db");
  // The first closed duty is duty 2. A fixed computer, folder and print time make the heading text
  // predictable.
  const TShiftReport report = ClosedShiftReport(work, ReadClosedDuties(work)[0]);
  TReportHeading heading;
  heading.Computer = QStringLiteral("till-07");
  heading.Folder = QStringLiteral("/srv/station");
  heading.Printed = QDateTime(QDate(2026, 12, 3), QTime(10, 15));
  const QString pdf = WorkDir() + QStringLiteral("/duty2.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, heading));
  const QString text = PdfText(pdf);
  // Kept for a look, as the end-to-end screenshots are.
  const QString kept = QStringLiteral(ZARNIC_SOURCE_DIR) + QStringLiteral("/artifacts/reports");
  // QFile::copy does not overwrite an existing file, so the old copy is removed first. The results
  // of these steps do not decide the test.
  QDir().mkpath(kept);
  QFile::remove(kept + QStringLiteral("/shift-report.pdf"));
  QFile::copy(pdf, kept + QStringLiteral("/shift-report.pdf"));

  EXPECT_TRUE(text.contains(QStringLiteral("ZARNIC")));
  EXPECT_TRUE(text.contains(QStringLiteral("Shift #2")));
  EXPECT_TRUE(text.contains(QStringLiteral("Computer: till-07")));
  EXPECT_TRUE(text.contains(QStringLiteral("Station folder: /srv/station")));
  EXPECT_TRUE(text.contains(QStringLiteral("page 1 of 1")));
  EXPECT_TRUE(text.contains(report.Start));
  EXPECT_TRUE(text.contains(report.Stop));

  // For each pump, the paper's line must hold exactly the five numbers zarnic-admin prints for
  // that pump.
  const auto admin = AdminReport(2);
  ASSERT_EQ(admin.size(), 2u);
  for (const auto& [pump, numbers] : admin)
    EXPECT_EQ(NumbersOn(text, QStringLiteral("Pump #%1").arg(pump)), numbers) << pump;
  // The Total line must match the window's Total row worked out above.
  EXPECT_EQ(NumbersOn(text, QStringLiteral("Total")).join(QLatin1Char(' ')),
            "1000.05 42950907.51 234.50 239.96 -5.46");
}

// Counters of 12 digits (above 2^32, across the totalizer's wrap) are read back whole: the
// history window, the paper and zarnic-admin's report show the same numbers.
TEST_F(ShiftHistoryTest, TwelveDigitCountersReadBackWholeInTheWindowThePaperAndTheAdminReport) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  // Pump 1's start 999999950000 plus its 200000 reaches 1000000150000, whose last twelve digits
  // give the stored stop 150000. Pump 2's 12345678901 is above 2^32 = 4294967296 on its own.
  ExecWork(
      "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
      "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00',NULL);"
      "INSERT INTO Reports VALUES(1,1,1,999999950000,150000,200000,200000,0);"
      "INSERT INTO Reports VALUES(2,1,2,12345678901,12345778901,100000,99000,1000);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,200000,9100000,'2026-12-01 09:00:00',"
      "'2026-12-01 09:30:00',200000,9100000);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,1,2,4550,99000,4504500,'2026-12-01 10:00:00',"
      "'2026-12-01 10:20:00',99000,4504500);");
  TConnection work;
  work.OpenExisting("Work.db");
  const auto rows = ReadDutyReport(work, 1);
  ASSERT_EQ(rows.size(), 2u);
  // The counters are read back as 64-bit values, unchanged.
  EXPECT_EQ(rows[0].StartSum, 999999950000LL);
  EXPECT_EQ(rows[0].StopSum, 150000);
  EXPECT_EQ(rows[1].StartSum, 12345678901LL);
  EXPECT_EQ(rows[1].StopSum, 12345778901LL);
  EXPECT_EQ(rows[1].TRKItog, 100000);

  ASSERT_TRUE(StartStation());
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  ASSERT_NE(w, nullptr);
  // Row 0 is the open duty 2, so row 1 is duty 1.
  w->FShiftGrid->setCurrentCell(1, 0);
  ASSERT_EQ(w->ShownDutyID(), 1);
  ASSERT_EQ(w->FReportGrid->rowCount(), 3);
  auto row = [&](int R) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << w->FReportGrid->item(R, c)->text();
    return cells.join(QLatin1Char('|'));
  };
  // Pump 1's stop, 1500.00, is below its start. The window shows the stored 2000.00 total rather
  // than stop minus start.
  EXPECT_EQ(row(0), "Pump #1|9999999500.00|1500.00|2000.00|2000.00|0.00");
  EXPECT_EQ(row(1), "Pump #2|123456789.01|123457789.01|1000.00|990.00|10.00");

  // Duty 1 exists from the inserts above, so ReadDuty's result is used directly.
  const TShiftReport report = ClosedShiftReport(work, *ReadDuty(work, 1));
  const QString pdf = WorkDir() + QStringLiteral("/duty1.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, CurrentHeading()));
  const QString text = PdfText(pdf);
  const auto admin = AdminReport(1);
  ASSERT_EQ(admin.size(), 2u);
  EXPECT_EQ(admin.at(1).join(QLatin1Char(' ')), "9999999500.00 1500.00 2000.00 2000.00 0.00");
  EXPECT_EQ(admin.at(2).join(QLatin1Char(' ')), "123456789.01 123457789.01 1000.00 990.00 10.00");
  for (const auto& [pump, numbers] : admin)
    EXPECT_EQ(NumbersOn(text, QStringLiteral("Pump #%1").arg(pump)), numbers) << pump;
}

// The report is built in memory only, with ninety pumps, each with difference 1, so the paper must
// run over several pages.
TEST_F(ShiftHistoryTest, LongReportsGoOnOverNumberedPages) {
  PrepareHistory();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  TShiftReport report;
  report.DutyID = 9;
  report.Start = QStringLiteral("start");
  report.Stop = QStringLiteral("stop");
  // Each row is pump i, with start i*100, stop i*100 + i, pump total i, orders i - 1 and
  // difference 1.
  for (int i = 1; i <= 90; ++i)
    report.Rows.push_back({i, i * 100, i * 100 + i, i, i - 1, 1});
  TReportHeading heading;
  heading.Printed = QDateTime(QDate(2026, 12, 3), QTime(10, 15));
  const QString pdf = WorkDir() + QStringLiteral("/long.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, heading));
  const QString text = PdfText(pdf);
  // pdftotext ends every page with a form feed, so the form-feed count is the page count. Each
  // page must then carry "page p of n" with that count.
  const int pages = text.count(QLatin1Char('\f'));
  ASSERT_GE(pages, 2);
  for (int p = 1; p <= pages; ++p)
    EXPECT_TRUE(text.contains(QStringLiteral("page %1 of %2").arg(p).arg(pages))) << p;
  for (int i = 1; i <= 90; ++i) {
    // The trailing space keeps "Pump #1 " from also matching "Pump #10" to "Pump #19". Each pump
    // must be printed exactly once across all pages.
    const QString label = QStringLiteral("Pump #%1 ").arg(i);
    EXPECT_EQ(text.count(label), 1) << i;
  }
  // Ninety differences of 1 sum to 90 hundredths, so the fifth Total number is 0.90.
  EXPECT_EQ(NumbersOn(text, QStringLiteral("Total")).value(4), "0.90");
}

// With true, the report reads the live counters from the simulator before it is built.
TEST_F(ShiftHistoryTest, CurrentShiftReportReadsTheCountersFirst) {
  PrepareHistory();
  ASSERT_TRUE(StartStation());
  Sim.SetTotals(1, 1, 130000, 0);
  Sim.SetTotals(2, 1, 4294967295LL + 8, 0);  // on past 2^32: nothing wraps there
  // Pump 1's start is duty 2's stop counter, so 130000 - 123456 = 6544. Pump 2's open order 3 has
  // no delivered amount, so its orders total stays 0.
  const auto report = Form1->CurrentShiftReport(true);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->DutyID, 3);
  EXPECT_TRUE(report->Current);
  ASSERT_EQ(report->Rows.size(), 2u);
  // Start: the stop counters of duty 2; stop: the counters just read.
  EXPECT_EQ(report->Rows[0].StartSum, 123456);
  EXPECT_EQ(report->Rows[0].StopSum, 130000);
  EXPECT_EQ(report->Rows[0].TRKItog, 6544);
  EXPECT_EQ(report->Rows[1].StartSum, 4294967295LL);
  EXPECT_EQ(report->Rows[1].StopSum, 4294967303LL);
  EXPECT_EQ(report->Rows[1].TRKItog, 8);
  EXPECT_EQ(report->Rows[1].OrderItog, 0);

  const QString pdf = WorkDir() + QStringLiteral("/current.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, *report, CurrentHeading()));
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains(QStringLiteral("Current shift (open)")));
  // On paper, 6544 reads 65.44 in both the pump total and the difference, with orders at 0.00.
  EXPECT_EQ(NumbersOn(text, QStringLiteral("Pump #1")).join(QLatin1Char(' ')),
            "1234.56 1300.00 65.44 0.00 65.44");
}

}  // namespace

namespace {

// The selected row, the report's title, the orders shown and the printout name one shift.
void ExpectOneShift(TShiftHistoryWindow* AW, int32_t ADuty) {
  // A failed ASSERT here returns from this helper only. The calling test keeps running, with the
  // failure recorded.
  const int row = AW->FShiftGrid->currentRow();
  ASSERT_GE(row, 0);
  // Checks the same duty through the list entry, the grid's first cell, the shown report, the
  // orders model, the report header (language string 22 plus the number), each order row's column
  // 1, and the printout.
  EXPECT_EQ(AW->Shifts()[static_cast<size_t>(row)].DutyID, ADuty);
  EXPECT_EQ(AW->FShiftGrid->item(row, 0)->text(), QString::number(ADuty));
  EXPECT_EQ(AW->ShownDutyID(), ADuty);
  EXPECT_EQ(AW->FOrders->DutyID(), ADuty);
  EXPECT_EQ(AW->FReportGrid->horizontalHeaderItem(0)->text(), GetLangString(22) + QString::number(ADuty));
  for (int r = 0; r < AW->FOrdersGrid->model()->rowCount(); ++r)
    EXPECT_EQ(AW->FOrdersGrid->model()->index(r, 1).data().toString(), QString::number(ADuty));
  const std::optional<TShiftReport> paper = AW->ReportForPaper();
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->DutyID, ADuty);
}

// A shift closed while the history is open: the history lists it as closed at once, and the
// chosen shift stays the one shown, titled and printed.
TEST_F(ShiftHistoryTest, TheHistoryKeepsUpWithAShiftClose) {
  // tbtCloseDutyClick is the button's handler, so the window is told of the close.
  PrepareHistory();
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FDutyID, 3);
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  ASSERT_NE(w, nullptr);
  ExpectOneShift(w, 3);
  EXPECT_EQ(w->FShiftGrid->item(0, 2)->text(), GetLangString(136));
  // The shift closes through its button (every question answered OK).
  Form1->tbtCloseDutyClick();
  // Duty 3 closes and duty 4 opens. The list gains 4 at its head without being reopened.
  ASSERT_EQ(Form1->FDutyID, 4);
  std::vector<int> ids;
  for (const TDutyInfo& d : w->Shifts()) ids.push_back(d.DutyID);
  EXPECT_EQ(ids, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(w->FShiftGrid->item(0, 2)->text(), GetLangString(136));
  // Duty 3's row loses the open-shift label, language string 136, which now shows only on duty 4's
  // row.
  EXPECT_NE(w->FShiftGrid->item(1, 2)->text(), GetLangString(136)) << "shift 3 is closed now";
  // The selection followed duty 3 to row 1 instead of staying on row 0, which now means duty 4.
  ExpectOneShift(w, 3);
  w->FShiftGrid->setCurrentCell(0, 0);
  ExpectOneShift(w, 4);
}

// Closed by another way than its button (the list is not told): choosing the stale "current"
// row, or printing it, still names one shift.
TEST_F(ShiftHistoryTest, AStaleCurrentRowNeverMixesTwoShifts) {
  // CloseDuty is called directly, so the list is not told of this close.
  PrepareHistory();
  ASSERT_TRUE(StartStation());
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  w->FShiftGrid->setCurrentCell(1, 0);
  ExpectOneShift(w, 2);
  ASSERT_TRUE(Form1->CloseDuty());
  ASSERT_EQ(Form1->FDutyID, 4);
  // Row 0 still listed duty 3. Choosing it reloads the list, whose head is now 4, yet the current
  // row must be duty 3's, with report, orders and title all for 3.
  w->FShiftGrid->setCurrentCell(0, 0);  // the row that said "current": shift 3
  ExpectOneShift(w, 3);
  EXPECT_EQ(w->Shifts().front().DutyID, 4);
  // Printing right after a close that the list did not see.
  ASSERT_TRUE(Form1->CloseDuty());
  ASSERT_EQ(Form1->FDutyID, 5);
  // After a second unseen close, which opens duty 5, the printout's duty must match both the
  // current row's entry and the shown duty.
  const std::optional<TShiftReport> paper = w->ReportForPaper();
  ASSERT_TRUE(paper);
  const int row = w->FShiftGrid->currentRow();
  EXPECT_EQ(paper->DutyID, w->Shifts()[static_cast<size_t>(row)].DutyID);
  EXPECT_EQ(paper->DutyID, w->ShownDutyID());
}


// One shift read in one place: pump 1's stop counter not read at the close, pump 2's typed
// from its own totalizer, pump 3 with a meter test's delivery and a price change. The module
// gives the numbers and marks; the history window, the paper and zarnic-admin's report show
// the same numbers for every pump, and "not known" where a counter was not read.
TEST_F(ShiftHistoryTest, OneShiftReadInOnePlaceShowsTheSameNumbersInTheWindowThePaperAndTheAdminReport) {
  // Builds one closed duty with three pumps, written straight into the work database.
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}, {3, 3}});
  {
    TConnection w;
    w.OpenExisting("Work.db");
    // The detail tables must exist before the inserts below write CounterMarks, MeterTests and
    // Events rows.
    ShiftDetails::EnsureTables(w);
    MeterTests::EnsureTable(w);
    EventLog::EnsureTable(w);
    w.ExecScript(
        "INSERT INTO Dutys VALUES(1,1,'2026-12-01 08:00:00','2026-12-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2026-12-01 20:00:00',NULL);"
        // Pump 1: stop not read (start = stop, no difference stored).
        "INSERT INTO Reports VALUES(1,1,1,500000,500000,0,300,0);"
        // Pump 2: the stop typed, 20.00 l against 19.50 l of orders.
        "INSERT INTO Reports VALUES(2,1,2,700000,702000,2000,1950,50);"
        // Pump 3: read, with a 10.00 l test delivery among its 15.00 l.
        "INSERT INTO Reports VALUES(3,1,3,900000,901500,1500,1500,0);"
        "INSERT INTO CounterMarks VALUES(1,1,1,'2026-12-01 19:40:00',0,NULL,NULL,NULL);"
        "INSERT INTO CounterMarks VALUES(1,2,1,'2026-12-01 19:41:00',0,702000,'Ann','2026-12-01 19:59:00');"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut)"
        " VALUES(1,1,1,4550,300,1365,'2026-12-01 09:00:00','2026-12-01 09:01:00',300,1365);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut)"
        " VALUES(2,1,2,4550,1950,8873,'2026-12-01 10:00:00','2026-12-01 10:05:00',1950,8873);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut)"
        " VALUES(3,1,3,4550,1000,4550,'2026-12-01 11:00:00','2026-12-01 11:03:00',1000,4550);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut)"
        " VALUES(4,1,3,4600,500,2300,'2026-12-01 12:00:00','2026-12-01 12:02:00',500,2300);"
        "INSERT INTO MeterTests(Key,OrderKey,DutyID,TRKNo,StartDate,StopDate,Nominal,Meter,Measured,"
        "Error,Flow,FlowKind,Tolerance,Result) VALUES(1,3,1,3,'2026-12-01 11:00:00',"
        "'2026-12-01 11:03:00',10000,10000,10010,10,40,'nominal',50,'pass');");
    // The price change is dated inside duty 1 and must be the only event the module returns for
    // that duty.
    EventLog::TEvent e = EventLog::Make(EventLog::TKind::PriceChanged, 3, "45.50", "46.00");
    e.DutyID = 1;
    e.Date = "2026-12-01 11:30:00";
    EventLog::Append(w, e);
    // A ProgramStarted event in duty 1 must be left out, so d->Events holds one entry.
    EventLog::TEvent other = EventLog::Make(EventLog::TKind::ProgramStarted);
    other.DutyID = 1;
    EventLog::Append(w, other);  // not a report's event
  }

  TConnection work;
  work.OpenExisting("Work.db");
  // Read gathers the duty, its report rows, orders, test deliveries, events and per-pump money
  // into one value.
  const std::optional<ShiftReportData::TShiftData> d = ShiftReportData::Read(work, 1, true);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Duty.StopDate.value_or(""), "2026-12-01 20:00:00");
  ASSERT_EQ(d->Rows.size(), 3u);
  // For pump 1, start equals stop, yet the stop counts as not known. Its differences are therefore
  // not known either.
  EXPECT_FALSE(d->Rows[0].StopKnown);
  EXPECT_FALSE(d->Rows[0].DifferencesKnown());
  EXPECT_TRUE(d->Rows[0].StartKnown);
  EXPECT_TRUE(d->Rows[1].StopKnown);
  EXPECT_TRUE(d->Rows[1].StopTyped);
  EXPECT_EQ(d->Rows[1].StopSum, 702000);
  EXPECT_TRUE(d->Rows[2].DifferencesKnown());
  EXPECT_FALSE(d->Rows[2].StopTyped);
  EXPECT_EQ(d->Rows[2].Key, 3);
  // Order 3 is the meter test's delivery: 1000, shown as 10.00 l.
  ASSERT_EQ(d->TestDeliveries.size(), 1u);
  EXPECT_EQ(d->TestDeliveries[0].OrderKey, 3);
  EXPECT_EQ(d->TestDeliveries[0].LitrOut, 1000);
  EXPECT_EQ(d->TestKeys, std::set<int64_t>{3});
  ASSERT_EQ(d->Events.size(), 1u);
  EXPECT_EQ(d->Events[0].NewValue.value_or(""), "46.00");
  // Pump 3's two orders, at prices 4550 and 4600, give 4550 + 2300 = 6850 in money, with two
  // prices.
  const ShiftDetails::TPumpMoney* m3 = ShiftReportData::MoneyOf(*d, 3);
  ASSERT_NE(m3, nullptr);
  EXPECT_EQ(m3->Orders, 2);
  EXPECT_EQ(m3->Money, 6850);
  EXPECT_EQ(m3->Prices.size(), 2u);
  EXPECT_EQ(d->Orders.size(), 4u);
  // An unknown duty gives no value.
  EXPECT_FALSE(ShiftReportData::Read(work, 7).has_value());

  // The same numbers everywhere: per pump, the numbers (two decimals) the window's row,
  // the paper's line and zarnic-admin's row show, and "not read" / "not known" (written "?"
  // here) in the same columns.
  ASSERT_TRUE(StartStation());
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* w = Form1->FShiftHistory;
  ASSERT_NE(w, nullptr);
  w->FShiftGrid->setCurrentCell(1, 0);
  ASSERT_EQ(w->ShownDutyID(), 1);
  // Each cell is reduced to its leading two-decimal number. A cell that instead holds language
  // string 548 or 266 becomes "?", and anything else becomes an empty string.
  const QRegularExpression number(QStringLiteral("^-?\\d+\\.\\d\\d"));
  auto numbersOf = [&](const QStringList& ACells) {
    QStringList out;
    for (const QString& c : ACells) {
      const auto m = number.match(c.trimmed());
      const bool unknown = c.contains(GetLangString(548)) || c.contains(GetLangString(266));
      out << (m.hasMatch() ? m.captured(0) : unknown ? QStringLiteral("?") : QString());
    }
    return out;
  };
  std::map<int, QStringList> window;
  // Grid row r is taken as pump r + 1, so the window must list pumps in order. Columns 1 to 5 are
  // the numbers after the pump label.
  for (int r = 0; r < 3; ++r) {
    QStringList cells;
    for (int c = 1; c < 6; ++c) cells << w->FReportGrid->item(r, c)->text();
    window[r + 1] = numbersOf(cells);
  }
  std::map<int, QStringList> admin;
  QString adminText;
  {
    QProcess p;
    p.start(QStringLiteral(ZARNIC_ADMIN), {QStringLiteral("--dir"), WorkDir(), QStringLiteral("reports"),
                                           QStringLiteral("--duty"), QStringLiteral("1")});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    adminText = QString::fromUtf8(p.readAllStandardOutput());
    const QStringList lines = adminText.split(QStringLiteral("\r\n"));
    for (int i = 1; i < lines.size(); ++i) {
      const QStringList f = lines[i].split(QLatin1Char(','));
      // This report's lines need 13 fields. Field 10 is the order count and field 11 the money:
      // 6850, shown as 68.50.
      if (f.size() < 13) continue;
      admin[f[4].toInt()] = numbersOf(f.mid(5, 5));
      if (f[4].toInt() == 3) {
        EXPECT_EQ(f[10], "2");       // orders
        EXPECT_EQ(f[11], "68.50");   // money
      }
    }
  }
  const QString pdf = WorkDir() + QStringLiteral("/duty1.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, ClosedShiftReport(work, *ReadDuty(work, 1)), CurrentHeading()));
  const QString text = PdfText(pdf);
  // Pump 1 keeps its start 500000 and orders 300, while its stop, pump total and difference are
  // "?". Pump 2 has 702000 - 700000 = 2000 against 1950 in orders, a difference of 50.
  const std::map<int, QStringList> expected = {
      {1, {"5000.00", "?", "?", "3.00", "?"}},
      {2, {"7000.00", "7020.00", "20.00", "19.50", "0.50"}},
      {3, {"9000.00", "9015.00", "15.00", "15.00", "0.00"}}};
  EXPECT_EQ(window, expected);
  EXPECT_EQ(admin, expected) << adminText.toStdString();
  // On paper, the "?" columns carry words rather than numbers. So the numbers found must be the
  // known ones, in order, and the count of the two words must equal the "?" count.
  for (const auto& [pump, numbers] : expected) {
    QStringList shown;
    for (const QString& n : numbers)
      if (n != QLatin1String("?")) shown << n;
    QString line;
    // The first line naming the pump is taken as its row.
    for (const QString& l : text.split(QLatin1Char('\n')))
      if (l.contains(QStringLiteral("Pump #%1").arg(pump))) {
        line = l;
        break;
      }
    QStringList onPaper;
    auto it = QRegularExpression(QStringLiteral("-?\\d+\\.\\d\\d")).globalMatch(line);
    while (it.hasNext()) onPaper << it.next().captured(0);
    EXPECT_EQ(onPaper, shown) << pump << ": " << line.toStdString();
    // "not read" for the counter, "not known" for the differences.
    EXPECT_EQ(line.count(GetLangString(548)) + line.count(GetLangString(266)),
              numbers.count(QStringLiteral("?")))
        << pump << ": " << line.toStdString();
  }
  // The test delivery and the price change are on the paper too.
  EXPECT_TRUE(text.contains(QStringLiteral("46.00"))) << text.toStdString();
  // 46.00 is the new price, and 10.00 is the test delivery's 1000.
  EXPECT_TRUE(text.contains(QStringLiteral("10.00"))) << text.toStdString();
}

}  // namespace
