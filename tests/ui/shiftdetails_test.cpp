// SPDX-License-Identifier: MIT
// What the shift report tells an owner beyond the litres: money per pump and price, the
// shift's orders with the stopped ones marked, the counters that were not read at a close
// (history window, PDF, CSV, after a restart), and the meter-test certificate.
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>

#include "DutyHistory.h"
#include "PollPlan.h"
#include "Trk.h"
#include "MeterCertificate.h"
#include "MeterTests.h"
#include "OrdersModel.h"
#include "ShiftDetails.h"
#include "ShiftHistory.h"
#include "ShiftReport.h"
#include "fMeterTests.h"
#include "LangLocale.h"
#include "ui_fixture.h"

namespace {

QString L(int N) { return GetLangString(N); }

class ShiftDetailsUi : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
  }
  // pdftotext of a file, the layout kept.
  static QString PdfText(const QString& APath) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), APath, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000)) << "pdftotext (poppler-utils) missing?";
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  // zarnic-admin's CSV rows (header first), fields split at commas.
  std::vector<QStringList> Admin(const QStringList& AArgs) {
    QProcess p;
    p.start(QStringLiteral(ZARNIC_ADMIN), QStringList{QStringLiteral("--dir"), WorkDir()} + AArgs);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<QStringList> rows;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("\r\n")))
      if (!l.isEmpty()) rows.push_back(l.split(QLatin1Char(',')));
    return rows;
  }
  // The line of the text that starts (after blanks) with ALabel, its words split at runs of
  // two or more blanks (the columns of the layout).
  static QStringList Columns(const QString& AText, const QString& ALabel) {
    for (const QString& line : AText.split(QLatin1Char('\n')))
      if (line.trimmed().startsWith(ALabel))
        return line.trimmed().split(QRegularExpression(QStringLiteral("\\s{2,}")));
    return {};
  }
  // Keeps a file for a look (as the end-to-end screenshots are).
  static void Keep(const QString& APath, const QString& AName) {
    const QString kept = QStringLiteral(ZARNIC_SOURCE_DIR) + QStringLiteral("/artifacts/reports");
    QDir().mkpath(kept);
    QFile::remove(kept + QLatin1Char('/') + AName);
    QFile::copy(APath, kept + QLatin1Char('/') + AName);
  }
};

// Shift 2, closed, with pump 1's price raised from 52.00 to 54.90 during it: the money table
// has one line per price, the order list every order with its mark, and the signatures end
// the paper. The totals are worked out by hand.
TEST_F(ShiftDetailsUi, MoneyPerPriceAndTheOrdersOnThePaperAndInTheCsv) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ExecWork(
      "INSERT INTO Dutys VALUES(1,1,'2026-12-13 08:00:00','2026-12-13 20:00:00');"
      "INSERT INTO Dutys VALUES(2,2,'2026-12-13 20:00:00','2026-12-14 08:00:00');"
      "INSERT INTO Dutys VALUES(3,3,'2026-12-14 08:00:00',NULL);"
      "INSERT INTO Reports VALUES(1,2,1,0,4000,4000,3650,350);"
      "INSERT INTO Reports VALUES(2,2,2,0,1234,1234,1234,0);"
      // Pump 1: 10.00 l at 52.00 = 520.00; 5.50 l at 52.00 = 286.00 (stopped before its 20 l);
      // 20.00 l at 54.90 = 1098.00; 1.00 l at 52.00 = 52.00.
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,2,1,5200,1000,52000,'2026-12-13 21:00:00','2026-12-13 21:05:00',1000,52000);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,1,5200,2000,104000,'2026-12-13 22:00:00','2026-12-13 22:04:00',550,28600);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(3,2,1,5490,2000,109800,'2026-12-14 01:00:00','2026-12-14 01:06:00',2000,109800);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(5,2,1,5200,100,5200,'2026-12-14 07:00:00','2026-12-14 07:01:00',100,5200);"
      // Pump 2: 12.34 l at 61.00 = 752.74.
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(4,2,2,6100,1234,75274,'2026-12-14 02:00:00','2026-12-14 02:03:00',1234,75274);"
      // Another shift's order is not this shift's money.
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(6,3,1,5490,1000,54900,'2026-12-14 09:00:00','2026-12-14 09:02:00',1000,54900);");
  {
    TConnection work;
    work.OpenExisting("Work.db");
    ShiftDetails::EnsureTables(work);
    ShiftDetails::MarkStopped(work, 2, "2026-12-13 22:03:00");
  }
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  TConnection work;
  work.OpenExisting("Work.db");
  const TShiftReport report = ClosedShiftReport(work, *ReadDuty(work, 2));

  // The table as the history window and the paper show it.
  const std::vector<QStringList> money = MoneyRows(report);
  const std::vector<QStringList> expected = {
      {"Pump #1", "", "4", "36.50", "1956.00"},
      {"   " + L(256), "52.00", "3", "16.50", "858.00"},
      {"   " + L(256), "54.90", "1", "20.00", "1098.00"},
      {"Pump #2", "61.00", "1", "12.34", "752.74"},
      {"Total", "", "5", "48.84", "2708.74"}};
  ASSERT_EQ(money.size(), expected.size());
  for (size_t i = 0; i < money.size(); ++i) EXPECT_EQ(money[i], expected[i]) << i;

  const QString pdf = WorkDir() + QStringLiteral("/money.pdf");
  TReportHeading heading;
  heading.Computer = QStringLiteral("till-07");
  heading.Printed = QDateTime(QDate(2026, 12, 14), QTime(8, 30));
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, heading));
  Keep(pdf, QStringLiteral("shift-money.pdf"));
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains(L(250))) << text.toStdString();
  EXPECT_EQ(Columns(text, QStringLiteral("Total")).mid(1).join(QLatin1Char(' ')),
            QStringLiteral("0.00 52.34 52.34 48.84 3.50")) << "the counter table comes first";
  // The money lines in the order of the table.
  int at = 0;
  for (const QStringList& row : expected) {
    const QString line = row.join(QLatin1Char(' ')).simplified();
    bool found = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = at; i < lines.size() && !found; ++i)
      if (lines[i].simplified() == line) {
        found = true;
        at = i + 1;
      }
    EXPECT_TRUE(found) << line.toStdString() << "\n" << text.toStdString();
  }
  // The order list: every order of the shift, the stopped one marked.
  EXPECT_TRUE(text.contains(L(257)));
  const QStringList stopped = Columns(text, QStringLiteral("2 "));
  ASSERT_FALSE(stopped.isEmpty()) << text.toStdString();
  EXPECT_EQ(stopped.last(), QStringLiteral("stopped"));
  for (const char* key : {"1", "3", "4", "5"}) {
    const QStringList o = Columns(text, QString::fromLatin1(key) + QLatin1Char(' '));
    ASSERT_GE(o.size(), 2) << key;
    EXPECT_NE(o.last(), QStringLiteral("stopped")) << key;
  }
  EXPECT_FALSE(text.contains(QStringLiteral("549.00"))) << "shift 3's order is not listed";
  EXPECT_TRUE(text.contains(QStringLiteral("Operator ____"))) << "the signatures' line";
  EXPECT_TRUE(text.contains(QStringLiteral("Manager ____")));

  // zarnic-admin: the money of each report row and the stopped order's mark.
  const auto reports = Admin({QStringLiteral("reports"), QStringLiteral("--duty"), QStringLiteral("2")});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].mid(10), (QStringList{"OrderCount", "Money", "CounterMark"}));
  EXPECT_EQ(reports[1].mid(10), (QStringList{"4", "1956.00", ""}));
  EXPECT_EQ(reports[2].mid(10), (QStringList{"1", "752.74", ""}));
  const auto orders = Admin({QStringLiteral("orders"), QStringLiteral("--duty"), QStringLiteral("2")});
  ASSERT_EQ(orders.size(), 6u);
  EXPECT_EQ(orders[0].last(), QStringLiteral("Mark"));
  for (size_t i = 1; i < orders.size(); ++i)
    EXPECT_EQ(orders[i].last(), orders[i][0] == "2" ? QStringLiteral("stopped") : QString()) << i;
}

// Pump 1 answered once and then fell silent; pump 2 never answered. Both are confirmed at
// the close: the marks are in the history window, the PDF and the CSV, and after a restart.
TEST_F(ShiftDetailsUi, CountersNotReadAtTheCloseAreMarkedEverywhereAndKept) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ExecWork(
      "INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
      "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
      "INSERT INTO Reports VALUES(1,1,1,50000,100000,50000,50000,0);"
      "INSERT INTO Reports VALUES(2,1,2,7000,7000,0,0,0);");
  Sim.SetTotals(1, 1, 120000, 0);
  Sim.SetFault(2, TSimFault::Silent);
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();
  const QDateTime readAt = Form1->FTRKs[0]->FCounterReadAt;
  ASSERT_TRUE(readAt.isValid());
  // The Summary grid: pump 1's counter, "not read" for the pump without link (not 0.00).
  EXPECT_EQ(Form1->SumCell(1, 2).trimmed(), QStringLiteral("1200.00"));
  EXPECT_EQ(Form1->SumCell(2, 2), L(266));
  Sim.SetFault(1, TSimFault::Silent);
  ASSERT_TRUE(WaitFor([] { return Form1->FTRKs[0]->FPtnLL->FState.load() == csNoLink; }));

  Answers = {ID_OK_, ID_OK_, ID_OK_};  // the close, then both unread counters confirmed
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(Form1->SumCell(1, 2), L(266)) << "pump 1 has no link now";

  const QString lastRead = L(263).arg(LangLocale().toString(readAt, QStringLiteral("d MMM HH:mm")));
  const QString stamp = readAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  auto check = [&](const char* AWhen) {
    SCOPED_TRACE(AWhen);
    // Kept in Work.db.
    const auto rows = QueryWork("SELECT TRKNo, StopUnread, LastRead, StartUnread FROM CounterMarks"
                                " WHERE DutyID=2 ORDER BY TRKNo");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].AsInteger(), 1);
    EXPECT_EQ(rows[0][1].AsInteger(), 1);
    EXPECT_EQ(rows[0][2].AsString(), stamp.toStdString());
    EXPECT_EQ(rows[0][3].AsInteger(), 0);
    EXPECT_EQ(rows[1][0].AsInteger(), 2);
    EXPECT_TRUE(rows[1][2].IsNull());
    // The history window: the rows starred, the marks spelled out under the grids.
    Form1->ShowShiftHistory();
    TShiftHistoryWindow* h = Form1->FShiftHistory;
    ASSERT_GE(h->Shifts().size(), 2u);
    ASSERT_EQ(h->Shifts()[1].DutyID, 2);
    h->FShiftGrid->setCurrentCell(1, 0);
    EXPECT_TRUE(h->FReportGrid->item(0, 0)->text().endsWith(QStringLiteral(" *")));
    EXPECT_TRUE(h->FReportGrid->item(1, 0)->text().endsWith(QStringLiteral(" *")));
    EXPECT_EQ(h->FReportGrid->item(0, 0)->toolTip(), lastRead);
    EXPECT_TRUE(h->FMarks->isVisibleTo(h));
    EXPECT_TRUE(h->FMarks->text().contains(lastRead)) << h->FMarks->text().toStdString();
    EXPECT_TRUE(h->FMarks->text().contains(L(264)));
    // The PDF.
    const QString pdf = WorkDir() + QStringLiteral("/marks.pdf");
    ASSERT_TRUE(SaveShiftReportPdf(pdf, *h->ReportForPaper(), CurrentHeading()));
    Keep(pdf, QStringLiteral("shift-marks.pdf"));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Pump #1 *: ") + lastRead)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Pump #2 *: ") + L(264))) << text.toStdString();
    // The CSV.
    const auto csv = Admin({QStringLiteral("reports"), QStringLiteral("--duty"), QStringLiteral("2")});
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[1].last(), QStringLiteral("counter not read: last read ") +
                                 readAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    EXPECT_EQ(csv[2].last(), QStringLiteral("counter not read: never read"));
  };
  check("after the close");
  StopStation();
  Sim.SetFault(1, TSimFault::None);
  Sim.SetFault(2, TSimFault::None);
  ASSERT_TRUE(StartStation());
  check("after a restart");
}

// The operator's Stop during a fuelling marks the order: the orders grid, the history's
// order list and the orders CSV say "stopped"; an order that ran to its dose does not.
// The first shift: the start counters come from the controller when the line starts, so the
// report marks none of them unread; only a pump whose counter could not be read is marked.
TEST_F(ShiftDetailsUi, FirstShiftStartCountersReadFromTheControllerAreNotMarked) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  Sim.SetTotals(1, 1, 120000, 0);
  Sim.SetFault(2, TSimFault::Silent);
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(WaitFor([] { return Form1->FTRKs[0]->FPtnLL->FState.load() == csIdle; }));
  ASSERT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=1 AND TRKNo=1"), 120000);
  ASSERT_EQ(WorkScalar("SELECT Count(*) FROM StartCounters WHERE DutyID=1 AND TRKNo=2"), 0);
  const auto marks = CounterMarksNow(DM->ZConWork, 1, Form1->FTRKs);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_FALSE(marks[0].StartUnread) << "pump 1's start was read";
  EXPECT_TRUE(marks[1].StartUnread) << "pump 2 never answered";
}

TEST_F(ShiftDetailsUi, AnOrderStoppedByTheOperatorIsMarkedStopped) {
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  TTRK* t = Form1->FTRKs[0];
  ASSERT_TRUE(WaitFor([&] { return t->StartMeterTest(2000); }));  // an ordinary 20 l order
  const int64_t stoppedKey = t->FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(3000);
  ASSERT_TRUE(WaitFor([&] { return t->FPtnLL->FState.load() == csFuelling; }));
  t->StartStopClick();  // Stop
  ASSERT_TRUE(WaitFor([&] { return t->FPtnLL->FState.load() == csFinished; }));
  Sim.HangNozzle(1);
  t->StartStopClick();  // Close order
  ASSERT_TRUE(WaitFor([&] { return !t->HasOrder(); }));
  // A second order that runs to its dose.
  ASSERT_TRUE(WaitFor([&] { return t->StartMeterTest(100); }));
  const int64_t fullKey = t->FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(3000);
  ASSERT_TRUE(WaitFor([&] { return t->FPtnLL->FState.load() == csFinished; }));
  Sim.HangNozzle(1);
  t->StartStopClick();
  ASSERT_TRUE(WaitFor([&] { return !t->HasOrder(); }));

  EXPECT_EQ(QueryWork("SELECT OrderKey FROM StoppedOrders").size(), 1u);
  EXPECT_EQ(WorkScalar("SELECT OrderKey FROM StoppedOrders"), stoppedKey);
  // The orders grid (the current shift).
  QAbstractItemModel* m = Form1->TntOrderGrid->model();
  ASSERT_EQ(m->rowCount(), 2);
  const QString mark = QLatin1Char('(') + L(261) + QLatin1Char(')');
  EXPECT_TRUE(m->index(0, TOrdersModel::colStopDate).data().toString().endsWith(mark));
  EXPECT_FALSE(m->index(1, TOrdersModel::colStopDate).data().toString().contains(mark));
  // The history's order list.
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* h = Form1->FShiftHistory;
  QAbstractItemModel* hm = h->FOrdersGrid->model();
  ASSERT_EQ(hm->rowCount(), 2);
  EXPECT_EQ(hm->index(0, TOrdersModel::colCount).data().toString(), L(261));
  EXPECT_EQ(hm->index(1, TOrdersModel::colCount).data().toString(), QString());
  // The CSV.
  const auto csv = Admin({QStringLiteral("orders")});
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1][0].toLongLong(), stoppedKey);
  EXPECT_EQ(csv[1].last(), QStringLiteral("stopped"));
  EXPECT_EQ(csv[2][0].toLongLong(), fullKey);
  EXPECT_EQ(csv[2].last(), QString());
}

// A session of a normal and a slow test on pump 3 (address 7 then): errors +0.45 % and
// +0.15 %, mean +0.30 %; correction 1 / 1.003 = 0.99700897... = 0.9970. A typo of the same
// session (2 ml read for 10 l, +49,900 %) was voided: listed struck through with its reason,
// out of the figures; an aborted run is listed without a verdict; a test still running is not
// on the paper. An older test of another day is not part of the session. The pump's address
// has since changed to 9: the paper keeps the address of the tests.
TEST_F(ShiftDetailsUi, CertificateOfANormalAndASlowTest) {
  PrepareConfig(SimPortName, {{3, 9}});
  TConnection work;
  work.OpenExisting("Work.db");
  MeterTests::EnsureTable(work);
  auto test = [&](const char* AStart, const char* AKind, std::optional<int32_t> AMeter,
                  std::optional<int64_t> AMeasured, std::optional<int32_t> AError,
                  std::optional<int32_t> AFlow, const char* AResult) {
    MeterTests::TRow r;
    r.DutyID = 1;
    r.TRKNo = 3;
    r.StartDate = AStart;
    r.StopDate = AStart;
    r.Nominal = 1000;
    r.Meter = AMeter;
    r.Measured = AMeasured;
    r.Error = AError;
    r.Flow = AFlow;
    r.FlowKind = AKind;
    r.Tolerance = 50;
    r.Result = AResult;
    r.Adress = 7;
    r.MeasureID = "MS-0417";
    return MeterTests::Insert(work, r);
  };
  test("2026-12-01 10:00:00", MeterTests::FlowNormal, 1010, 10000, 100, 4000, MeterTests::ResultFail);
  test("2026-12-14 10:00:00", MeterTests::FlowNormal, 1004, 9995, 45, 4000, MeterTests::ResultPass);
  const int64_t typo =
      test("2026-12-14 10:10:00", MeterTests::FlowNormal, 1000, 2, 4990000, 4000, MeterTests::ResultFail);
  test("2026-12-14 10:20:00", MeterTests::FlowSlow, 1001, 9995, 15, 800, MeterTests::ResultPass);
  test("2026-12-14 10:30:00", MeterTests::FlowNormal, 250, std::nullopt, std::nullopt, std::nullopt,
       MeterTests::ResultAborted);
  test("2026-12-14 10:40:00", MeterTests::FlowNormal, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, MeterTests::ResultRunning);
  ASSERT_TRUE(MeterTests::MarkVoid(work, typo, "typo: litres"));

  const QDateTime printed(QDate(2026, 12, 14), QTime(11, 5));
  for (const char* lang : {"Lang/Lang.Rus", "Lang/Lang.Eng"}) {
    ASSERT_TRUE(LoadLanguage(QString::fromLatin1(lang)));
    const std::optional<TMeterCertificate> cert = IssueMeterCertificate(work, 3, {}, printed);
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ(cert->Number(), 1) << "printed twice, one number";
    ASSERT_EQ(cert->Cert.Tests.size(), 4u);
    EXPECT_EQ(cert->Cert.Figures.Mean, std::optional<int32_t>(30));
    EXPECT_EQ(cert->Cert.Figures.Factor, std::optional<int32_t>(9970));
    EXPECT_EQ(cert->Cert.Figures.Pass, std::optional<bool>(true));
    const QString pdf = WorkDir() + QStringLiteral("/certificate.pdf");
    ASSERT_TRUE(SaveMeterCertificatePdf(pdf, *cert));
    Keep(pdf, QStringLiteral("meter-certificate-%1.pdf").arg(QString::fromLatin1(lang).right(3).toLower()));
  }
  const std::optional<TMeterCertificate> cert = IssueMeterCertificate(work, 3, {}, printed);
  const QString pdf = WorkDir() + QStringLiteral("/certificate.pdf");
  ASSERT_TRUE(SaveMeterCertificatePdf(pdf, *cert));
  Keep(pdf, QStringLiteral("meter-certificate.pdf"));
  const QString text = PdfText(pdf);
  for (const QString& s :
       {L(268), QStringLiteral("Certificate No. 1, issued 2026-12-14 11:05"),
        QStringLiteral("Printed: 2026-12-14 11:05"), QStringLiteral("Pump 3, address 7"),
        QStringLiteral("nominal volume: 10.00 l"),
        QStringLiteral("Test measure identification: MS-0417"),
        QStringLiteral("Counted: 2 of the 4 tests listed"), QStringLiteral("Mean error: 0.30 %"),
        QStringLiteral("Tolerance: ±0.50 %"), QStringLiteral("Overall verdict: passed"),
        QStringLiteral("1 / (1 + error): 0.9970"), QStringLiteral("void: typo: litres"),
        QStringLiteral("Technician ____"), QStringLiteral("Owner ____")})
    EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
  EXPECT_EQ(Columns(text, QStringLiteral("1 ")).join(QLatin1Char(' ')).simplified(),
            QStringList({"1", "10:00", L(145), "10.00", "10.04", "9.995", "0.45", "40.00", L(174)}).join(QLatin1Char(' ')));
  EXPECT_EQ(Columns(text, QStringLiteral("3 ")).join(QLatin1Char(' ')).simplified(),
            QStringList({"3", "10:20", L(146), "10.00", "10.01", "9.995", "0.15", "8.00", L(174)}).join(QLatin1Char(' ')));
  const std::vector<TCertificateLine> rows = CertificateRows(*cert);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].Struck);
  EXPECT_EQ(rows[1].Cells.last(), L(380).arg(QStringLiteral("typo: litres")));
  EXPECT_FALSE(rows[0].Struck || rows[2].Struck || rows[3].Struck);
  EXPECT_EQ(rows[3].Cells[8], L(176));
  EXPECT_FALSE(text.contains(QStringLiteral("10.10"))) << "the older test is not in the session";
  EXPECT_FALSE(text.contains(QStringLiteral("10:40"))) << "the running test is not on the paper";
  EXPECT_FALSE(text.contains(QStringLiteral("address 9")));

  ASSERT_TRUE(StartStation());
  Form1->ShowMeterTests();
  EXPECT_EQ(Form1->FMeterTests->FCertificate.Print->text(), L(279));
  EXPECT_EQ(Form1->FMeterTests->FCertificate.Pdf->text(), L(280));
  work.ExecScript("DELETE FROM MeterTests");
  Boxes.clear();
  Form1->FMeterTests->FCertificate.Pdf->click();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, L(281).arg(3));
}

// Pump figures against the simulator's known flow (30 l/min) and start delays (the nozzle
// lifted 1.0 s, 2.0 s and 4.0 s after Start: median 2.0 s), within 3 %; a link drop of 3 s.
// The poller's reads are made here step by step on the simulator's clock.
TEST_F(ShiftDetailsUi, PumpFiguresFromThePollersReads) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetFlow(1, 30.0);
  CreateStationObjects();
  Form1->StartPoller = false;
  Form1->PortFactory = [this](const std::string&) -> std::unique_ptr<TZMyComm> {
    return std::make_unique<TSimComm>(Sim);
  };
  Form1->InitAfterCreate();
  ASSERT_FALSE(Form1->FDBFailed);
  TTRK* t = Form1->FTRKs[0];
  t->FTimer->stop();
  const auto oldClock = PollClockMs;
  PollClockMs = [this] { return Sim.NowMs(); };
  struct TRestore {
    std::function<int64_t()> Clock;
    ~TRestore() { PollClockMs = Clock; }
  } restore{oldClock};
  auto step = [&](int AMs) {
    Sim.Advance(AMs);
    t->Poll();
    t->TimerTick();
    t->FTimer->stop();
  };
  for (int i = 0; i < 3; ++i) step(50);  // the price is known
  for (int delay : {1000, 4000, 2000}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(t->StartMeterTest(500));  // 5.00 l
    for (int ms = 0; ms < delay; ms += 50) step(50);
    Sim.LiftNozzle(1);
    for (int i = 0; i < 1000 && t->FPtnLL->FState.load() != csFinished; ++i) step(50);
    ASSERT_EQ(t->FPtnLL->FState.load(), csFinished);
    Sim.HangNozzle(1);
    t->StartStopClick();  // Close order
    ASSERT_FALSE(t->HasOrder());
    step(50);
  }
  // The link lost for 3 s, then back.
  Sim.SetFault(1, TSimFault::Silent);
  for (int i = 0; i < 6; ++i) step(500);
  Sim.SetFault(1, TSimFault::None);
  for (int i = 0; i < 3; ++i) step(500);

  TConnection work;
  work.OpenExisting("Work.db");
  const auto rows = ShiftDetails::ReadPumpFigures(work, Form1->FDutyID);
  ASSERT_EQ(rows.size(), 1u);
  const ShiftDetails::TPumpFiguresRow& f = rows[0];
  EXPECT_EQ(f.Fuellings, 3);
  ASSERT_TRUE(f.FlowAvg && f.FlowPeak && f.StartMedianMs);
  EXPECT_NEAR(*f.FlowAvg, 3000, 90) << "30.00 l/min";
  EXPECT_NEAR(*f.FlowPeak, 3000, 90);
  EXPECT_NEAR(static_cast<double>(*f.StartMedianMs), 2000, 60) << "the median of 1, 2 and 4 s";
  EXPECT_EQ(f.Drops, 1);
  EXPECT_NEAR(static_cast<double>(f.NoLinkMs), 3000, 500);
  EXPECT_EQ(f.Stopped, 0);

  // On paper and as CSV.
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  const auto report = Form1->CurrentShiftReport(false);
  ASSERT_TRUE(report.has_value());
  const QString pdf = WorkDir() + QStringLiteral("/figures.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, *report, CurrentHeading()));
  Keep(pdf, QStringLiteral("shift-figures.pdf"));
  const QString text = PdfText(pdf);
  EXPECT_TRUE(text.contains(L(282))) << text.toStdString();
  const QStringList row = FiguresRows(*report).at(0);
  EXPECT_EQ(row[0], QStringLiteral("Pump #1"));
  EXPECT_EQ(row[1], QStringLiteral("3"));
  bool inPdf = false;
  for (const QString& line : text.split(QLatin1Char('\n')))
    inPdf = inPdf || line.simplified() == row.join(QLatin1Char(' '));
  EXPECT_TRUE(inPdf) << row.join(QLatin1Char('|')).toStdString() << "\n" << text.toStdString();
  for (const char* option : {"--duty", "--shift"}) {
    const auto csv = Admin({QStringLiteral("pumps"), QString::fromLatin1(option), QString::number(Form1->FDutyID)});
    ASSERT_EQ(csv.size(), 2u) << option;
    EXPECT_EQ(csv[0].join(QLatin1Char(',')),
              QStringLiteral("DutyID,TRKNo,Fuellings,FlowAvg,FlowPeak,StartMedian,Stopped,LinkDrops,NoLinkSeconds"));
    EXPECT_EQ(csv[1][1], QStringLiteral("1"));
    EXPECT_EQ(csv[1][2], QStringLiteral("3"));
    EXPECT_NEAR(csv[1][3].toDouble(), 30.0, 0.9) << option;
    EXPECT_NEAR(csv[1][5].toDouble(), 2.0, 0.06) << option;
    EXPECT_EQ(csv[1][7], QStringLiteral("1"));
  }
}

}  // namespace
