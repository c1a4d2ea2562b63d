// SPDX-License-Identifier: MIT
// A seeded random run of the first hour's boxes: the price check, the close of a shift with a
// busy pump, the operator's name when a shift opens, the tolerance in setup mode. The
// operator, the poller and the ticks go on while a box is up (every box moves the world
// before it is answered: time passes, another controller doses a pump or frees it, the
// pump's price changes, the operator types a name, the shift is closed under the box).
// Invariants:
// - a refused price (nothing, or the question cancelled) leaves the field showing the price
//   the pump is known to hold; an accepted one that was written is the pump's price;
// - a name is never written to a closed shift (a trigger sees every write of Dutys);
// - a shift is never closed while a pump is busy, nor with an order of its own open (the
//   trigger asks the simulated line, inside the write, whether any pump is busy);
// - the stored tolerance is always a percentage from 0.01 to 100.00; a refused one is said,
//   keeps setup mode on and the field shows the stored one again.
// Seeds: ZARNIC_BOXRUN_SEEDS ("1..4" or "7"), by default 1..4.
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <map>
#include <random>
#include <set>
#include <sqlite3.h>

#include "DutyOperator.h"
#include "LangIds.h"
#include "LangLocale.h"
#include "MeterTests.h"
#include "Pass.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

TMx7Sim* GSim = nullptr;

// SQL function busy_pumps(): how many simulated pumps are in states 2 to 5 right now.
void BusyPumps(sqlite3_context* ACtx, int, sqlite3_value**) {
  int busy = 0;
  for (uint8_t a = 1; a <= 3; ++a) {
    const uint8_t s = GSim->Dispenser(a).State;
    if (s >= 2 && s <= 5) ++busy;
  }
  sqlite3_result_int(ACtx, busy);
}

std::vector<uint32_t> Seeds() {
  const QString seedText = qEnvironmentVariable("ZARNIC_BOXRUN_SEEDS", QStringLiteral("1..4"));
  const QStringList range = seedText.split(QStringLiteral(".."));
  const uint32_t from = range.value(0).toUInt();
  const uint32_t to = range.size() > 1 ? range.value(1).toUInt() : from;
  std::vector<uint32_t> seeds;
  for (uint32_t s = from; s <= to; ++s) seeds.push_back(s);
  return seeds;
}

class BoxRun : public TStationFixture {
 protected:
  std::mt19937 FRng;
  int FDepth = 0;       // boxes up now
  int FClosesUnder = 0;  // shifts closed under a box
  std::map<uint8_t, std::set<int32_t>> FHeld;  // every price each pump has held
  int FOrders = 0, FSetupEntered = 0, FTolerancesTaken = 0;
  int FRefusedPrices = 0, FWrittenPrices = 0, FRefusedTolerances = 0, FCloses = 0, FNames = 0;

  int Pick(int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(FRng); }
  bool Chance(int APercent) { return Pick(1, 100) <= APercent; }
  static QString L(int N) { return GetLangString(N); }

  void Controller(uint8_t AAddress, const std::function<void(TPtnLL&)>& ACommands) {
    TSimComm direct(Sim);
    TPtnLL ctl(AAddress, &direct);
    ACommands(ctl);
  }

  // The world moves while a box is up.
  void MoveWorld() {
    for (int n = Pick(0, 3); n > 0; --n) {
      const uint8_t pump = static_cast<uint8_t>(Pick(1, 3));
      switch (Pick(0, 6)) {
        case 0:
        case 1:
          WaitFor([] { return false; }, Pick(0, 700));  // ticks and polls
          break;
        case 2:  // another controller doses the pump: busy until freed
          Controller(pump, [this](TPtnLL& c) { c.SetDose(1, 1, Pick(100, 900)); });
          break;
        case 3:
          Controller(pump, [](TPtnLL& c) { c.ResetTransaction(); });
          break;
        case 4:  // the price changed at the pump
          if (Chance(50)) {
            const int32_t price = Pick(1, 99999);
            FHeld[pump].insert(price);
            Sim.SetPrice(pump, 1, price);
          } else if (Chance(50)) {
            Sim.LiftNozzle(pump);  // a customer
          } else {
            Sim.HangNozzle(pump);
          }
          break;
        case 5:  // the operator names who works the shift on the Summary tab
          if (!Form1->FConfigMode && Form1->tedOperator->isVisible()) {
            TypeInto(Form1->tedOperator, QStringLiteral("Typed %1").arg(Pick(1, 99)));
            QTest::keyClick(Form1->tedOperator, Qt::Key_Return);
          }
          break;
        case 6:  // the shift is closed under the box (once per box at most, not nested)
          if (FDepth == 1 && !Form1->FConfigMode && Chance(50)) {
            ++FClosesUnder;
            Form1->CloseDuty();
          }
          break;
      }
    }
  }

  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}, {3, 3}});
    {
      TDM dm;
      dm.OpenDatabases(".");
      dm.WritePar("LangFile", ".\\Lang\\Lang.Eng");
      dm.WriteParAdding(DutyOperator::SettingKey, "1");
    }
    OnBox = [this](const TShownBox&) {
      ++FDepth;
      if (FDepth <= 2) MoveWorld();
      --FDepth;
      Answers.push_front(Chance(70) ? ID_OK_ : ID_CANCEL_);
    };
    BeforeInit = [this] {
      Form1->AskOperator = [this](int32_t) -> std::optional<QString> {
        ++FDepth;
        if (FDepth <= 2) MoveWorld();
        --FDepth;
        if (Chance(20)) return std::nullopt;
        ++FNames;
        return QStringLiteral("Name %1").arg(Pick(1, 999));
      };
    };
    ASSERT_TRUE(StartStation());
    GSim = &Sim;
    for (uint8_t a = 1; a <= 3; ++a) FHeld[a].insert(Sim.Dispenser(a).Price[1]);
    // Every write of Dutys is watched in the write itself.
    sqlite3* db = DM->ZConWork.Handle();
    ASSERT_EQ(sqlite3_create_function(db, "busy_pumps", 0, SQLITE_UTF8, nullptr, BusyPumps, nullptr, nullptr),
              SQLITE_OK);
    // Run whole (the dataset layer's scripts split at every ";", trigger bodies included).
    ASSERT_EQ(sqlite3_exec(db,
        "CREATE TEMP TABLE Violations(What TEXT, DutyID INTEGER);"
        "CREATE TEMP TRIGGER NameOnClosed AFTER UPDATE OF Operator ON main.Dutys "
        "WHEN OLD.StopDate IS NOT NULL AND IFNULL(NEW.Operator,'') <> IFNULL(OLD.Operator,'') "
        "BEGIN INSERT INTO Violations VALUES('a name written to a closed shift', NEW.DutyID); END;"
        "CREATE TEMP TRIGGER ClosedBusy AFTER UPDATE OF StopDate ON main.Dutys "
        "WHEN OLD.StopDate IS NULL AND NEW.StopDate IS NOT NULL AND busy_pumps() > 0 "
        "BEGIN INSERT INTO Violations VALUES('closed while a pump is busy', NEW.DutyID); END;"
        "CREATE TEMP TRIGGER ClosedOpenOrder AFTER UPDATE OF StopDate ON main.Dutys "
        "WHEN OLD.StopDate IS NULL AND NEW.StopDate IS NOT NULL AND "
        "EXISTS(SELECT 1 FROM main.Orders WHERE DutyID=NEW.DutyID AND StopDate IS NULL) "
        "BEGIN INSERT INTO Violations VALUES('closed with an order open', NEW.DutyID); END;",
        nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }

  std::vector<std::string> Violations() {
    std::vector<std::string> v;
    TQuery q(DM->ZConWork, "SELECT What || ' (shift ' || DutyID || ')' AS V FROM temp.Violations");
    q.Open();
    for (; !q.Eof(); q.Next()) v.push_back(q.FieldByName("V").AsString());
    return v;
  }

  // The operator types a price into a pump's field and presses Enter.
  void PriceStep() {
    TTRK& t = *Form1->FTRKs[static_cast<size_t>(Pick(0, 2))];
    // The field takes no typing while the pump's order holds it.
    if (!t.FVisTRK->FPriceEdit->isEnabled()) return;
    const int32_t typed = Chance(25) ? 0 : Pick(1, 99999);
    const size_t before = Boxes.size();
    t.FVisTRK->FPriceEdit->setFocus();
    t.FVisTRK->FPriceEdit->SetValue(typed / 100.0);
    QTest::keyClick(t.FVisTRK->FPriceEdit, Qt::Key_Return);
    bool refused = false;
    for (size_t i = before; i < Boxes.size(); ++i) {
      if (Boxes[i].Text == L(lang::lsZeroPrice)) refused = true;
      // The question's answer was pushed by OnBox: it is the one Boxes[i] got.
    }
    const int32_t shown = static_cast<int32_t>(std::lround(t.FVisTRK->FPriceEdit->Value() * 100));
    const uint8_t addr = t.FPtnLL->FAddress;
    const int32_t pump = Sim.Dispenser(addr).Price[1];
    if (typed != 0 && shown == typed && pump == typed) {
      ++FWrittenPrices;  // asked, confirmed, written
      FHeld[addr].insert(typed);
    } else {
      // The poller may have read a newer price since the field was set: the field shows a
      // price this pump has held, never the refused one.
      ++FRefusedPrices;
      EXPECT_TRUE(FHeld[addr].count(shown) > 0)
          << "a refused price of " << typed << " (refused by its check: " << refused
          << ") left the field showing " << shown << ", a price the pump never held (pump "
          << int(addr) << " holds " << pump << ", last read " << t.FPtnLL->FPrice[1].load() << ", state "
          << t.FPtnLL->FState.load() << ", boxes " << Boxes.size() - before << ": "
          << (Boxes.size() > before ? Boxes[before].Text.toStdString() : std::string()) << ")";
    }
    QApplication::processEvents();
  }

  // The operator types a dose and presses Enter, or closes a finished order.
  void DoseStep() {
    if (Form1->FConfigMode) return;
    TTRK& t = *Form1->FTRKs[static_cast<size_t>(Pick(0, 2))];
    if (t.HasOrder()) {
      // Stops the fuelling, or closes the finished order.
      if (t.FVisTRK->FStartStopBtn->isEnabled()) QTest::mouseClick(t.FVisTRK->FStartStopBtn, Qt::LeftButton);
      return;
    }
    if (!t.FVisTRK->FLitrInEdit->isEnabled()) return;
    const bool had = t.HasOrder();
    t.FVisTRK->FLitrInEdit->setFocus();
    t.FVisTRK->FLitrInEdit->SetValue(Pick(1, 20));
    QTest::keyClick(t.FVisTRK->FLitrInEdit, Qt::Key_Return);
    if (!had && t.HasOrder()) ++FOrders;
  }

  // The operator presses "Close shift".
  void CloseStep() {
    if (Form1->FConfigMode) return;
    const int32_t duty = Form1->FDutyID;
    Form1->vPages->setCurrentWidget(Form1->TntTabSheet2);
    QTest::mouseClick(Form1->tbtCloseDuty, Qt::LeftButton);
    if (Form1->FDutyID != duty) ++FCloses;
  }

  // Setup mode: entered with the password; in it a tolerance typed (good or not) and the
  // mode left.
  void SetupStep() {
    if (!Form1->FConfigMode) {
      // Often the other controller's doses are over first (setup mode needs idle pumps).
      if (Chance(60)) {
        for (int round = 0; round < 2; ++round) {
          for (uint8_t a = 1; a <= 3; ++a) {
            TTRK& t = *Form1->FTRKs[a - 1u];
            if (!t.HasOrder())
              Controller(a, [](TPtnLL& c) { c.ResetTransaction(); });
            else if (t.FVisTRK->FStartStopBtn->isEnabled())
              QTest::mouseClick(t.FVisTRK->FStartStopBtn, Qt::LeftButton);
          }
          WaitFor([] { return false; }, 600);
        }
      }
      Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
      OnModal<TfPass>([](TfPass* d) {
        TypeInto(d->tedPass, QString::fromLatin1(kPassword));
        QTest::keyClick(d->tedPass, Qt::Key_Return);
        if (d->isVisible()) QTest::keyClick(d->tedPass, Qt::Key_Escape);
      });
      QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
      if (Form1->FConfigMode) ++FSetupEntered;
      return;
    }
    static const char* const kTyped[] = {"0", "abc", "", "150", "0.001", "0.5", "1,25", "100", "0,01", "12.5"};
    const QString typed = QString::fromLatin1(kTyped[Pick(0, 9)]);
    TypeInto(Form1->tedTolerance, typed);
    const std::optional<int32_t> want = ToleranceFromText(Form1->tedTolerance->text());
    const size_t before = Boxes.size();
    QApplication::processEvents();
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
    const int32_t stored = MeterTests::ReadTolerance(DM->zConConfig);
    EXPECT_GE(stored, 1);
    EXPECT_LE(stored, 10000);
    if (!want) {
      ++FRefusedTolerances;
      EXPECT_TRUE(Form1->FConfigMode) << "setup mode left with the tolerance \"" << typed.toStdString() << "\"";
      EXPECT_GT(Boxes.size(), before) << "refused without a word: \"" << typed.toStdString() << "\"";
      EXPECT_EQ(Form1->tedTolerance->text(), LangHundredths(stored));
    } else {
      ++FTolerancesTaken;
      EXPECT_EQ(stored, *want) << typed.toStdString();
    }
    QApplication::processEvents();
  }
};

TEST_F(BoxRun, WorldMovesUnderEveryBoxAndTheInvariantsHold) {
  for (const uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FRng.seed(seed);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (Pick(0, 7)) {
        case 6:
        case 7:
          DoseStep();
          break;
        case 0:
        case 1:
        case 2:
          if (!Form1->FConfigMode) PriceStep();
          else SetupStep();
          break;
        case 3:
          CloseStep();
          break;
        case 4:
          SetupStep();
          break;
        case 5:
          MoveWorld();
          break;
      }
      const std::vector<std::string> v = Violations();
      ASSERT_TRUE(v.empty()) << v.front();
    }
    // Every pump is freed and setup mode left before the next seed.
    for (uint8_t a = 1; a <= 3; ++a) Controller(a, [](TPtnLL& c) { c.ResetTransaction(); });
    if (Form1->FConfigMode) {
      TypeInto(Form1->tedTolerance, QStringLiteral("0.5"));
      QApplication::processEvents();
      QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
    }
    WaitFor([] { return false; }, 600);
  }
  RecordProperty("orders", FOrders);
  RecordProperty("prices_written", FWrittenPrices);
  RecordProperty("prices_refused", FRefusedPrices);
  RecordProperty("shifts_closed", FCloses);
  RecordProperty("closed_under_a_box", FClosesUnder);
  RecordProperty("names_given", FNames);
  RecordProperty("tolerances_refused", FRefusedTolerances);
  std::cout << "setup mode entered " << FSetupEntered << ", tolerances taken " << FTolerancesTaken
            << "; orders " << FOrders << "; prices written " << FWrittenPrices << ", refused " << FRefusedPrices << "; shifts closed "
            << FCloses << " (+" << FClosesUnder << " under a box); names " << FNames
            << "; tolerances refused " << FRefusedTolerances << "\n";
  // The watch itself sees a name written to a closed shift and a close with a busy pump.
  const int32_t closed = Form1->FDutyID - 1;
  ASSERT_GT(closed, 0);
  ASSERT_TRUE(Violations().empty());
  DM->ZConWork.ExecScript("UPDATE Dutys SET Operator='x' WHERE DutyID=" + std::to_string(closed));
  Controller(2, [](TPtnLL& c) { c.SetDose(1, 1, 500); });
  DM->ZConWork.ExecScript("UPDATE Dutys SET StopDate='2026-12-29 00:00:00' WHERE DutyID=" +
                       std::to_string(Form1->FDutyID));
  const std::vector<std::string> seen = Violations();
  for (const std::string& want : {"a name written to a closed shift (shift " + std::to_string(closed) + ")",
                                  "closed while a pump is busy (shift " + std::to_string(Form1->FDutyID) + ")"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  // The run did reach every box it is about.
  EXPECT_GT(FRefusedPrices, 0);
  EXPECT_GT(FWrittenPrices, 0);
  EXPECT_GT(FCloses + FClosesUnder, 0);
  EXPECT_GT(FNames, 0);
}

}  // namespace
