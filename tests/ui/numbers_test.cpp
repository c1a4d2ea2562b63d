// SPDX-License-Identifier: MIT
// Numbers in the chosen language's form whatever the computer's locale: the panels' fields,
// the orders grid, the summary grid, the tolerance, the event log and the paper; a typed
// number is taken in the form shown; exports for programs keep the decimal point. The test
// program runs twice (tests/ui/CMakeLists.txt): with the machine's locale and with a
// Russian one (LC_ALL), and Qt's default locale is the other language's in every test.
#include <QLocale>
#include <QTableView>

#include "EventLog.h"
#include "EventLogWindow.h"
#include "LangLocale.h"
#include "LangTable.h"
#include "OrdersModel.h"
#include "ShiftReport.h"
#include "SummaryGrid.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

class Numbers : public TStationFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    // Qt's default locale is the other language's: nothing may take its separators from it.
    QLocale::setDefault(Russian() ? QLocale(QLocale::English, QLocale::UnitedStates)
                                  : QLocale(QLocale::Russian, QLocale::Russia));
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, {{1, 1}});
    {
      TDM dm;
      dm.OpenDatabases(".");
      dm.WritePar("LangFile", std::string(".\\Lang\\") + GetParam());
    }
    ExecWork(
        "INSERT INTO Orders VALUES(1,1,1,4730,1000,4730,'2026-12-01 09:00:00','2026-12-01 09:05:00',"
        "1000,4730);");
    ASSERT_TRUE(StartStation());
    RecordProperty("system_locale", QLocale::system().name().toStdString());
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    TStationFixture::TearDown();
  }
  bool Russian() const { return QString::fromLatin1(GetParam()).endsWith(QLatin1String("Rus")); }
  // AText ("47.30") as the language writes it.
  QString N(const char* AText) const {
    QString t = QString::fromLatin1(AText);
    if (Russian()) t.replace(QLatin1Char('.'), QLatin1Char(','));
    return t;
  }
  static QString GridText(int ARow, int ACol) {
    QAbstractItemModel* m = Form1->TntOrderGrid->model();
    return m->index(ARow, ACol).data().toString();
  }
};

TEST_P(Numbers, ScreenAndPaperShowTheLanguagesDecimalSeparator) {
  ASSERT_TRUE(WaitFor([] { return Form1->LineStatus().Answering == 1; }));
  TTRK& t = *Form1->FTRKs[0];
  t.UpdateView();
  EXPECT_EQ(t.FVisTRK->FPriceEdit->text(), N("45.50")) << "the pump's price";
  EXPECT_EQ(GridText(0, TOrdersModel::colPrice), N("47.30"));
  EXPECT_EQ(GridText(0, TOrdersModel::colLitrOut), N("10.00"));
  Form1->FillSummaryGrid();
  EXPECT_EQ(Form1->SumCell(1, 4).trimmed(), N("10.00")) << "the orders total";
  EXPECT_EQ(Form1->tedTolerance->text(), N("0.50"));

  const std::optional<TShiftReport> r = Form1->CurrentShiftReport(false);
  ASSERT_TRUE(r.has_value());
  const std::vector<QStringList> money = MoneyRows(*r);
  ASSERT_FALSE(money.empty());
  EXPECT_EQ(money.front().value(1), N("47.30"));
  EXPECT_EQ(money.back().value(4), N("47.30"));
  EXPECT_EQ(ReportRowCells(r->Rows.at(0)).value(4), N("10.00"));

  // Event values on screen in the language's form, in the CSV export with the point.
  const EventLog::TEvent e = EventLog::Make(EventLog::TKind::PriceChanged, 1,
                                            std::optional<std::string>("47.30"),
                                            std::optional<std::string>("48.00"));
  EXPECT_EQ(TEventLogModel::Cells(e).value(TEventLogModel::colOld), N("47.30"));
  const QString csv = QString::fromUtf8(EventLogCsv({e}));
  EXPECT_TRUE(csv.contains(QStringLiteral(",47.30,48.00,"))) << csv.toStdString();
}

// A typed number is taken in the form the field shows: the language's separator (and the
// other one) moves to the decimals; the tolerance takes both.
TEST_P(Numbers, TypedNumbersAreTakenInTheFormShown) {
  ASSERT_TRUE(WaitFor([] { return Form1->LineStatus().Answering == 1; }));
  TQMoneyEdit* dose = Form1->FTRKs[0]->FVisTRK->FLitrInEdit;
  for (const QChar sep : {N(".").at(0), Russian() ? QChar(u'.') : QChar(u',')}) {
    dose->setFocus();
    dose->SetValue(0);
    QTest::keyClicks(dose, QStringLiteral("12") + sep + QStringLiteral("5"));
    EXPECT_EQ(dose->Value(), 12.5) << QString(sep).toStdString();
    EXPECT_EQ(dose->text(), N("12.50")) << QString(sep).toStdString();
  }
  EXPECT_EQ(ToleranceFromText(N("0.75")), std::optional<int32_t>(75));
  EXPECT_EQ(ToleranceFromText(N("1.5")), std::optional<int32_t>(150));
}

// A switch of language changes the separator at once: the panels' fields and the grid.
TEST_P(Numbers, LanguageSwitchChangesTheSeparatorAtOnce) {
  ASSERT_TRUE(WaitFor([] { return Form1->LineStatus().Answering == 1; }));
  TTRK& t = *Form1->FTRKs[0];
  t.UpdateView();
  const QString other = Russian() ? QStringLiteral("Lang.Eng") : QStringLiteral("Lang.Rus");
  const QChar otherPoint = Russian() ? QChar(u'.') : QChar(u',');
  Form1->FLangFile = QStringLiteral(".\\Lang\\") + other;
  Form1->LoadLanguage();
  Form1->ApplyLanguage();
  EXPECT_EQ(LangDecimalPoint(), otherPoint);
  EXPECT_EQ(t.FVisTRK->FPriceEdit->text(), QStringLiteral("45") + otherPoint + QStringLiteral("50"));
  EXPECT_EQ(t.FVisTRK->FPriceEdit->Value(), 45.5);
  EXPECT_EQ(GridText(0, TOrdersModel::colPrice), QStringLiteral("47") + otherPoint + QStringLiteral("30"));
}

INSTANTIATE_TEST_SUITE_P(Languages, Numbers, ::testing::Values("Lang.Eng", "Lang.Rus"),
                         [](const auto& AInfo) { return std::string(AInfo.param).substr(5); });

// The form itself: exact for every 64-bit value, the separator of the language loaded.
TEST(LangNumbers, HundredthsInEitherLanguage) {
  const std::tuple<int64_t, const char*> cases[] = {
      {12345, "123.45"}, {-5, "-0.05"}, {0, "0.00"}, {999999999999LL, "9999999999.99"},
      {INT64_MIN, "-92233720368547758.08"}};
  for (const char* lang : {"Lang.Eng", "Lang.Rus"}) {
    ASSERT_TRUE(LoadLanguage(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + QString::fromLatin1(lang)));
    const bool ru = QString::fromLatin1(lang).endsWith(QLatin1String("Rus"));
    for (const auto& [v, text] : cases) {
      QString want = QString::fromLatin1(text);
      if (ru) want.replace(QLatin1Char('.'), QLatin1Char(','));
      EXPECT_EQ(LangHundredths(v), want) << lang;
      EXPECT_EQ(FormatHundredths(v), want) << lang;
    }
    EXPECT_EQ(FormatSum(-2.5), ru ? QStringLiteral("       -2,50") : QStringLiteral("       -2.50"));
  }
  SetLangTable(nullptr);
}

}  // namespace
