// SPDX-License-Identifier: MIT
// Reconciliation under random operator sequences: the whole station in process against the
// simulator, every poll step, tick, customer and operator action chosen from a seed and run
// in that order (no polling thread, no timer: the test drives time). Afterwards, for every
// pump and every closed shift, the counter difference equals the orders' total (over a run
// of shifts joined by a stale counter the operator confirmed), and every order row ends with
// a stop date and exactly the volume and money its sale dispensed.
//
// Message boxes are holes in time: while one is up the answerer runs poll steps, ticks and
// customer actions, then answers OK or Cancel. The controllers close each sale by themselves
// (back to idle after the nozzle is hung up, as mx7sim --auto-reset), and customers lift and
// hang up between the counter reads of a close. Before most closes the forecourt has an idle
// moment, so that most closes go through. Pumps start at large random totals, and the first
// shift reconciles as every other. Each order keeps the pump's totalizer at its start and end:
// where both were read, their difference is the order's volume.
//
// The run covers a fixed set of seeds (ZARNIC_RECONCILE_SEEDS="first..last", default 1..5),
// so a machine's speed decides nothing; ZARNIC_RECONCILE_SEED replays one.
#include <QPushButton>
#include <QRegularExpression>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "AddForm.h"
#include "LangIds.h"
#include "Pass.h"
#include "QMoneyEdit.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

// One sale at the controller: the dose of one order, and what it finally dispensed.
struct TSale {
  uint8_t Address = 0;
  bool Open = true;
  int32_t Volume = 0;
  int32_t Money = 0;
};

// The station's port on the simulator; it notes which order each accepted dose belongs to
// and, when the next dose comes, how much the previous sale dispensed.
class TSalePort : public TSimComm {
 public:
  TSalePort(TMx7Sim& ASim, std::map<int64_t, TSale>& ASales, std::map<uint8_t, int64_t>& ALast)
      : TSimComm(ASim), FSim(ASim), FSales(ASales), FLast(ALast) {}

  // Runs before a totals request goes out (never for the requests it causes itself).
  std::function<void()> BeforeTotals;

  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    std::vector<uint8_t> payload;
    const bool decoded = SimDecodeFrame(AData, static_cast<size_t>(ACount), payload);
    if (decoded && payload.size() >= 2 && payload[1] == cmdTotals && BeforeTotals && !FInHook) {
      FInHook = true;
      auto fn = BeforeTotals;
      fn();
      FInHook = false;
    }
    const bool dose = decoded && payload.size() > 2 && payload[1] == cmdSetDose;
    if (!dose) return TSimComm::Write(AData, ACount);
    const uint8_t a = payload[0];
    const TSimDispenser before = FSim.Dispenser(a);
    const int32_t n = TSimComm::Write(AData, ACount);
    const TSimDispenser after = FSim.Dispenser(a);
    if (before.State == simIdle && after.State == simPreset) {
      auto last = FLast.find(a);
      if (last != FLast.end()) {
        TSale& s = FSales[last->second];
        s.Open = false;
        s.Volume = before.CurVolume;
        s.Money = before.CurMoney;
      }
      int64_t key = 0;
      for (const TTRK* t : Form1->FTRKs)
        if (t->FPtnLL->FAddress == a && t->FOrder) key = t->FOrder->FKey;
      EXPECT_NE(key, 0) << "a dose without an order";
      FSales[key] = TSale{a};
      FLast[a] = key;
      if (std::getenv("ZARNIC_RECONCILE_TRACE")) std::printf("dose taken: order %lld\n", static_cast<long long>(key));
    }
    return n;
  }

 private:
  TMx7Sim& FSim;
  std::map<int64_t, TSale>& FSales;
  std::map<uint8_t, int64_t>& FLast;
  bool FInHook = false;
};

class Reconcile : public TStationFixture {
 protected:
  // Each sequence in a fresh directory with a fresh controller.
  void NewSequence() {
    FPort = nullptr;
    StopStation();
    FSeqDir.emplace();
    ASSERT_TRUE(FSeqDir->isValid());
    ASSERT_TRUE(QDir::setCurrent(FSeqDir->path()));
    QFile ini(QStringLiteral("Install.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("InitialPassword=") + kPassword + "\n");
    ini.close();
    CopyRepoLangFiles();
    FSim = std::make_unique<TMx7Sim>();
    FSim->SetAutoResetMs(TMx7Sim::kAutoResetMs);
    FSales.clear();
    FLast.clear();
    FStale.clear();
    FErrors.clear();
    FHeldOk.clear();
    FHeldAgreedUp.clear();
    FHeldAgreedDown.clear();
    TDM dm;
    dm.OpenDatabases(".");
    dm.WritePar("TRKCOM", SimPortName);
    for (int i = 1; i <= 2; ++i) {
      dm.zConConfig.ExecScript("INSERT INTO TRKs VALUES(" + std::to_string(i) + "," +
                               std::to_string(i) + "," + std::to_string(i) + ")");
      FSim->AddDispenser(static_cast<uint8_t>(i), 4550, Between(10, 60));
      FSim->SetTotals(static_cast<uint8_t>(i), 1, LargeTotal(), 0);
    }
  }

  void Log(const std::string& AText) {
    static const bool trace = std::getenv("ZARNIC_RECONCILE_TRACE") != nullptr;
    if (trace) std::printf("%d: %s\n", FStep, AText.c_str());
    FLog.push_back(std::to_string(FStep) + ": " + AText);
    if (FLog.size() > 40) FLog.pop_front();
  }

  void Start() {
    CreateStationObjects();
    Form1->StartPoller = false;
    Form1->PortFactory = [this](const std::string&) -> std::unique_ptr<TZMyComm> {
      auto port = std::make_unique<TSalePort>(*FSim, FSales, FLast);
      FPort = port.get();
      return port;
    };
    Form1->InitAfterCreate();
    StopTimers();
  }
  // Ticks are run by the test alone.
  static void StopTimers() {
    if (!Form1) return;
    for (TTRK* t : Form1->FTRKs) t->FTimer->stop();
  }
  void Tick(TTRK& AT) {
    const bool had = AT.HasOrder();
    const int64_t key = had ? AT.FOrder->FKey : 0;
    AT.TimerTick();
    AT.FTimer->stop();
    if (!had && AT.HasOrder())
      Log("automatic order " + std::to_string(AT.FOrder->FKey) + " on " + std::to_string(AT.FTRKNo));
    if (had && !AT.HasOrder())
      Log("order " + std::to_string(key) + " closed at idle on " + std::to_string(AT.FTRKNo));
  }

  void Answer() {
    SetMsgBoxAnswerer([this](const QString& AText, const QString& ACaption, int) {
      // The texts as the station shows them (its language is loaded at its start).
      const QRegularExpression pump(QStringLiteral("(\\d+)"));
      const QString unread = GetLangString(545).section(QStringLiteral("%1"), 0, 0);
      const QString held = GetLangString(84).section(QStringLiteral("%1"), 0, 0);
      Log("box " + AText.toStdString());
      FLastBox = AText.left(40).toStdString();
      if (ACaption == GetLangString(12)) FErrors.push_back(AText.toStdString());
      UnderBox();
      if (AText.startsWith(held)) {
        if (FRng() % 2) return ID_CANCEL_;
        // Agreed: if the close happens, that order keeps only what was recorded of its sale.
        const auto m = pump.match(AText.mid(held.size()));
        for (const TTRK* t : Form1->FTRKs)
          if (t->FTRKNo == m.captured(1).toInt() && t->FOrder) {
            FHeldOk.insert(t->FOrder->FKey);
            // Nothing happens between the answer and the station's read after it: whether
            // the pump answers then is decided now.
            const bool up = FSim->Dispenser(static_cast<uint8_t>(t->FPtnLL->FAddress)).Fault ==
                            TSimFault::None;
            (up ? FHeldAgreedUp : FHeldAgreedDown).insert(t->FOrder->FKey);
          }
        return ID_OK_;
      }
      if (AText.startsWith(unread)) {
        if (FRng() % 8 == 0) return ID_CANCEL_;  // mostly the operator goes on
        const auto m = pump.match(AText.mid(unread.size()));
        // Often the operator sees the cable loose and plugs it in before going on: the close
        // reads that counter again after the box.
        if (FRng() % 2 == 0)
          for (const TTRK* t : Form1->FTRKs)
            if (t->FTRKNo == m.captured(1).toInt()) {
              FSim->SetFault(static_cast<uint8_t>(t->FPtnLL->FAddress), TSimFault::None);
              Log("under the box: link back " + std::to_string(t->FTRKNo));
            }
        FStale.insert({Form1->FDutyID, m.captured(1).toInt()});
        return ID_OK_;
      }
      return ID_OK_;
    });
  }

  // Totals of a pump that has sold for years: up to about 20,000,000 l, anywhere in the 12
  // digits of the totalizer (above 2^32), or (half the pumps) within 5 l of its wrap, so
  // that their sales take it round to 0.
  int64_t LargeTotal() {
    auto in = [this](int64_t ALo, int64_t AHi) {
      return std::uniform_int_distribution<int64_t>(ALo, AHi)(FRng);
    };
    switch (Between(0, 3)) {
      case 0: return in(0, 2000000000);
      case 1: return in(int64_t{1} << 32, kTotalizerModulus - 1);
      default: return kTotalizerModulus - in(1, 500);
    }
  }

  // While a box is up: a few poll steps, ticks and customer actions (lift, hang up, link
  // drop and return), as the event loop of a real box lets them happen.
  void UnderBox() {
    if (!Form1 || Form1->FTRKs.empty() || FInBox) return;
    FInBox = true;
    const int n = Between(0, 6);
    for (int i = 0; i < n; ++i) {
      FSim->Advance(Between(0, 2500));
      TTRK* t = Form1->FTRKs[FRng() % Form1->FTRKs.size()];
      const uint8_t a = static_cast<uint8_t>(t->FPtnLL->FAddress);
      switch (Between(0, 4)) {
        case 0: t->Poll(); break;
        case 1: Tick(*t); break;
        case 2: Customer(a); break;
        case 3: {
          const bool drop = FSim->Dispenser(a).Fault == TSimFault::None;
          FSim->SetFault(a, drop ? TSimFault::Silent : TSimFault::None);
          Log(std::string("under the box: link ") + (drop ? "down " : "up ") + std::to_string(a));
          break;
        }
        default:
          t->Poll();
          Tick(*t);
          break;
      }
    }
    FInBox = false;
  }

  // Between two counter reads of a close (the poller runs between them): now and then a
  // customer lifts or hangs up, the sale goes on, the poller reads a pump.
  void BetweenCounterReads() {
    if (!Form1 || Form1->FTRKs.empty() || Between(0, 2) != 0) return;
    FSim->Advance(Between(0, 3000));
    TTRK* t = AnyTrk();
    const uint8_t a = static_cast<uint8_t>(t->FPtnLL->FAddress);
    if (Between(0, 1) == 0) Customer(a);
    t->Poll();
    Log("between counter reads: pump " + std::to_string(t->FTRKNo));
  }

  // The forecourt falls quiet: the links are back, customers hang up once served (a sale
  // runs to its dose), the controllers return to idle by themselves, doses nobody takes are
  // stopped and finished sales are closed at the panel; the ticks close the rest. It lasts
  // until every pump is idle without an order.
  void IdleMoment() {
    Log("idle moment");
    for (uint8_t a : FSim->Addresses()) FSim->SetFault(a, TSimFault::None);
    for (int round = 0; round < 40; ++round) {
      // After a while a customer still fuelling has a full tank and hangs up too.
      for (uint8_t a : FSim->Addresses())
        if (FSim->Dispenser(a).NozzleLifted &&
            (FSim->Dispenser(a).State != simFuelling || round >= 8))
          FSim->HangNozzle(a);
      FSim->Advance(Between(500, 2500));
      bool quiet = true;
      for (TTRK* t : Form1->FTRKs) {
        t->Poll();
        Tick(*t);
        const int32_t st = t->FPtnLL->FState.load();
        // An order whose dose was not confirmed (the link was down) is sent again, then
        // stopped like any dose nobody takes.
        if (st == csIdle && t->HasOrder() && t->FVisTRK->FStartStopCaption == lang::lsSendAgain) {
          PressSendAgain(*t);
        }
        if (st == csPreset || st == csStarted || st == csFinished) {
          t->StartStopClick();
          t->Poll();
          Tick(*t);
        }
        if (t->HasOrder() || t->FPtnLL->FState.load() != csIdle) quiet = false;
      }
      if (quiet) return;
    }
    for (TTRK* t : Form1->FTRKs)
      Log("not quiet: pump " + std::to_string(t->FTRKNo) + " state " +
          std::to_string(t->FPtnLL->FState.load()) + (t->HasOrder() ? " with an order" : "") +
          " sim " + std::to_string(FSim->Dispenser(static_cast<uint8_t>(t->FPtnLL->FAddress)).State) +
          (FSim->Dispenser(static_cast<uint8_t>(t->FPtnLL->FAddress)).NozzleLifted ? " lifted" : "") +
          (t->FAutoMode ? " auto" : ""));
  }

  // The shift close button; counts the closes tried and those that wrote a report.
  void CloseShift() {
    if (Between(0, 4) != 0) IdleMoment();
    Log("close shift");
    const int32_t before = Form1->FDutyID;
    if (FPort) FPort->BeforeTotals = [this] { BetweenCounterReads(); };
    FLastBox.clear();
    Form1->tbtCloseDutyClick();
    if (FPort) FPort->BeforeTotals = nullptr;
    ++FCloses;
    if (Form1->FDutyID != before) ++FWritten;
    Log(Form1->FDutyID != before ? "close written" : "close not written after: " + FLastBox);
  }

  TTRK* AnyTrk() {
    if (Form1->FTRKs.empty()) return nullptr;
    return Form1->FTRKs[FRng() % Form1->FTRKs.size()];
  }
  int Between(int ALo, int AHi) { return std::uniform_int_distribution<int>(ALo, AHi)(FRng); }

  void ClickSave() {
    OnModal<TfPass>([](TfPass* d) {
      TypeInto(d->tedPass, QString::fromLatin1(kPassword));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }

  void SetupRound() {
    ClickSave();
    if (!Form1->FConfigMode) {
      Log("setup refused");
      return;
    }
    const auto rows = DM->ReadTRKs();
    if (rows.size() < 4 && Between(0, 1) == 0) {
      int no = 0, adr = 0;
      for (const auto& r : rows) {
        no = std::max(no, static_cast<int>(r.TRKNo));
        adr = std::max(adr, static_cast<int>(r.Adress));
      }
      FSim->AddDispenser(static_cast<uint8_t>(adr + 1), 4550, 40.0);
      FSim->SetTotals(static_cast<uint8_t>(adr + 1), 1, LargeTotal(), 0);
      OnModal<TfAddForm>([no, adr](TfAddForm* d) {
        TypeInto(d->seTRKNo, QString::number(no + 1));
        TypeInto(d->seAdrTRK, QString::number(adr + 1));
        QTest::mouseClick(d->tbtSave, Qt::LeftButton);
      });
      QTest::mouseClick(Form1->tbtAdd, Qt::LeftButton);
      Log("added pump " + std::to_string(no + 1));
    } else if (!rows.empty()) {
      // Edit without a change: the dialog's Save on the same values.
      const auto& r = rows[static_cast<size_t>(Between(0, static_cast<int>(rows.size()) - 1))];
      const int key = Form1->GetTRKKey(r.TRKNo, r.Adress);
      OnModal<TfAddForm>([](TfAddForm* d) { QTest::mouseClick(d->tbtSave, Qt::LeftButton); });
      fAddForm->EditTRK(key, r.TRKNo, r.Adress);
    }
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);  // leave: the line restarts
    StopTimers();
  }

  void OperatorOrder(TTRK& AT) {
    if (AT.FAutoMode || AT.HasOrder() || AT.FPtnLL->FState.load() != csIdle) return;
    Tick(AT);  // fields enabled, the controller's price shown
    if (AT.FAutoMode || AT.HasOrder()) return;
    if (Between(0, 1) == 0) {
      AT.FVisTRK->FLitrInEdit->SetValue(Between(50, 1500) / 100.0);
      AT.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    } else {
      // Small sums too, down to ones that buy less than a hundredth of a litre.
      const int money = Between(0, 2) == 0 ? Between(1, 200) : Between(1, 60000);
      AT.FVisTRK->FCashInEdit->SetValue(money / 100.0);
      AT.CashKeyDown(Qt::Key_Return, Qt::NoModifier);
    }
    Log("order on " + std::to_string(AT.FTRKNo) +
        (AT.HasOrder() ? " opened, key " + std::to_string(AT.FOrder->FKey) : " refused"));
  }

  void Customer(uint8_t AAddress) {
    const TSimDispenser d = FSim->Dispenser(AAddress);
    if (d.NozzleLifted) {
      // Hangs up once served, or gives up early now and then.
      if (d.State == simFinished || d.State == simIdle || Between(0, 3) == 0) {
        FSim->HangNozzle(AAddress);
        Log("hang " + std::to_string(AAddress));
      }
    } else if (d.State == simPreset || d.State == simStarted || d.State == simIdle) {
      FSim->LiftNozzle(AAddress);
      Log("lift " + std::to_string(AAddress));
    }
  }

  void Kill() {
    Log("kill");
    FPort = nullptr;
    DestroyStationObjects();
    FSim->Advance(Between(0, 5000));
    Start();
  }

  // The operator presses Send again. The button ignores a second click within
  // kRepeatClickMs of real time (a double click), and these runs go much faster than a
  // person: the press waits that long first, as a person pressing again would.
  void PressSendAgain(TTRK& AT) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TTRK::kRepeatClickMs + 20));
    Log("send again " + std::to_string(AT.FTRKNo));
    AT.StartStopButtonClicked();
  }

  // The end: no new orders; customers hang up; finished orders are closed; links back.
  void Drain() {
    for (uint8_t a : FSim->Addresses()) FSim->SetFault(a, TSimFault::None);
    for (TTRK* t : Form1->FTRKs)
      if (t->FAutoMode) t->AutoModeClick();
    for (int round = 0; round < 400; ++round) {
      bool done = true;
      for (uint8_t a : FSim->Addresses())
        if (FSim->Dispenser(a).NozzleLifted) FSim->HangNozzle(a);
      FSim->Advance(500);
      for (TTRK* t : Form1->FTRKs) {
        t->Poll();
        Tick(*t);
        const int32_t st = t->FPtnLL->FState.load();
        if (st >= csPreset && st <= csFinished) t->StartStopClick();
        // An order whose dose got no reply waits for the operator's Send again.
        if (t->HasOrder() && t->FOrder->FNotStarted != 0) PressSendAgain(*t);
        if (t->HasOrder() || t->FPtnLL->FState.load() != csIdle) done = false;
      }
      if (done) return;
    }
    std::string left;
    for (TTRK* t : Form1->FTRKs)
      if (t->HasOrder() || t->FPtnLL->FState.load() != csIdle)
        left += " pump " + std::to_string(t->FTRKNo) + " state " +
                std::to_string(t->FPtnLL->FState.load()) + (t->HasOrder() ? " with an order" : "") +
                (t->HasOrder() && t->FOrder->FNotStarted ? " not started" : "") +
                (t->HasOrder() ? " dose " + std::to_string(t->FOrder->FLitrIn) + "/" +
                                     std::to_string(t->FOrder->FCashIn) + " button " +
                                     std::to_string(t->FVisTRK->FStartStopCaption)
                               : std::string());
    FAIL() << "the dispensers did not drain:" << left;
  }

  void RunSequence(uint32_t ASeed, int ASteps) {
    FRng.seed(ASeed);
    FLog.clear();
    NewSequence();
    Answer();
    Start();
    size_t pollIndex = 0;
    for (FStep = 0; FStep < ASteps; ++FStep) {
      FSim->Advance(Between(0, 150));
      const int r = Between(0, 999);
      TTRK* t = AnyTrk();
      if (!t) continue;
      if (r < 300) {
        pollIndex = (pollIndex + 1) % Form1->FTRKs.size();
        Form1->FTRKs[pollIndex]->Poll();
      } else if (r < 560) {
        Tick(*t);
      } else if (r < 640) {
        FSim->Advance(Between(200, 4000));
      } else if (r < 730) {
        Customer(static_cast<uint8_t>(t->FPtnLL->FAddress));
      } else if (r < 800) {
        OperatorOrder(*t);
      } else if (r < 860) {
        Log("start/stop " + std::to_string(t->FTRKNo));
        t->StartStopClick();
      } else if (r < 885) {
        Log("mode " + std::to_string(t->FTRKNo));
        t->AutoModeClick();
      } else if (r < 915) {
        const uint8_t a = static_cast<uint8_t>(t->FPtnLL->FAddress);
        const bool drop = FSim->Dispenser(a).Fault == TSimFault::None;
        FSim->SetFault(a, drop ? TSimFault::Silent : TSimFault::None);
        Log(std::string(drop ? "link down " : "link up ") + std::to_string(a));
      } else if (r < 950) {
        CloseShift();
      } else if (r < 975) {
        Log("setup mode");
        SetupRound();
      } else if (r < 985) {
        Kill();
      } else if (!t->FAutoMode && !t->HasOrder() && t->FPtnLL->FState.load() == csIdle) {
        Log("price " + std::to_string(t->FTRKNo));
        t->FVisTRK->FPriceEdit->SetValue(Between(4000, 6000) / 100.0);
        t->PriceKeyDown(Qt::Key_Return, Qt::NoModifier);
      }
      if (HasFatalFailure()) return;
    }
    Drain();
    Log("final close");
    Form1->tbtCloseDutyClick();
    ASSERT_EQ(WorkScalar("SELECT COUNT(*) FROM Dutys WHERE StopDate IS NULL"), 1);
    Check();
    FOrders += WorkScalar("SELECT COUNT(*) FROM Orders");
    FDuties += WorkScalar("SELECT COUNT(*) FROM Dutys") - 1;
    StopStation();
  }

  void Check() {
    EXPECT_TRUE(FErrors.empty()) << FErrors.front();
    // Every order closed, with exactly what its sale dispensed.
    for (const auto& [key, sale] : FSales) {
      if (sale.Open) {
        FSales[key].Volume = FSim->Dispenser(sale.Address).CurVolume;
        FSales[key].Money = FSim->Dispenser(sale.Address).CurMoney;
      }
    }
    // A held order the operator agreed to close keeps what was recorded; from its shift on,
    // its pump's counters show the rest of that sale as a difference.
    std::map<int, int> heldFrom;  // pump -> first shift with such an order
    for (const auto& row : QueryWork("SELECT Key, StopDate, LitrOut, CashOut, DutyID, TRKNo,"
                                     " StartCounter, StopCounter FROM Orders")) {
      const int64_t key = row[0].AsInteger();
      EXPECT_FALSE(row[1].IsNull()) << "order " << key << " left open";
      // The order's own totalizers hold its sale (a held order closed without link has no
      // end totalizer).
      if (!row[6].IsNull() && !row[7].IsNull()) {
        ++FWithCounters;
        EXPECT_EQ(CounterDifference(row[6].AsInteger(), row[7].AsInteger()),
                  row[2].IsNull() ? 0 : row[2].AsInteger())
            << "order " << key << ": end totalizer minus start totalizer";
      }
      const auto it = FSales.find(key);
      const int64_t volume = it == FSales.end() ? 0 : it->second.Volume;
      const int64_t money = it == FSales.end() ? 0 : it->second.Money;
      if (FHeldOk.count(key) && (row[2].IsNull() ? 0 : row[2].AsInteger()) != volume) {
        // Closed with what was recorded: only the operator's yes while its pump did not
        // answer allows that; a yes given while it answered never closes it.
        EXPECT_TRUE(FHeldAgreedDown.count(key))
            << "order " << key << " closed without its sale while its pump answered";
        ++FHeldClosed;
        const int pump = static_cast<int>(row[5].AsInteger());
        const int duty = static_cast<int>(row[4].AsInteger());
        if (!heldFrom.count(pump) || heldFrom[pump] > duty) heldFrom[pump] = duty;
        continue;
      }
      EXPECT_EQ(row[2].IsNull() ? 0 : row[2].AsInteger(), volume) << "order " << key;
      EXPECT_EQ(row[3].IsNull() ? 0 : row[3].AsInteger(), money) << "order " << key;
    }
    // Every closed shift: counter difference against orders, per pump.
    std::map<int, std::pair<int64_t, int64_t>> chain;  // pump -> counter and orders so far
    std::map<int, int64_t> lastStop;
    for (const auto& row : QueryWork("SELECT DutyID, TRKNo, TRKStartSum, TRKStopSum, TRKItog,"
                                     " OrderItog FROM Reports ORDER BY DutyID, TRKNo")) {
      const int duty = static_cast<int>(row[0].AsInteger());
      const int pump = static_cast<int>(row[1].AsInteger());
      const int64_t start = row[2].AsInteger(), stop = row[3].AsInteger();
      const int64_t orders = WorkScalar("SELECT COALESCE(SUM(LitrOut),0) FROM Orders WHERE DutyID=" +
                                        std::to_string(duty) + " AND TRKNo=" + std::to_string(pump));
      EXPECT_EQ(row[5].AsInteger(), orders) << "shift " << duty << " pump " << pump
                                            << ": an order changed after its shift was closed";
      // A counter not read is marked; after a stop counter not read, the next shift starts at
      // the pump's first answer.
      const std::string key = " WHERE DutyID=" + std::to_string(duty) + " AND TRKNo=" + std::to_string(pump);
      const bool stopUnread = WorkScalar("SELECT Count(*) FROM CounterMarks" + key + " AND StopUnread<>0") > 0;
      const bool startUnread = WorkScalar("SELECT Count(*) FROM CounterMarks" + key + " AND StartUnread<>0") > 0;
      if (lastStop.count(pump) && !startUnread)
        EXPECT_EQ(start, lastStop[pump]) << "shift " << duty << " pump " << pump;
      lastStop[pump] = stop;
      if (stopUnread) lastStop.erase(pump);
      if (stop < start && row[4].AsInteger() > 0) ++FWraps;
      auto& c = chain[pump];
      c.first += row[4].AsInteger();
      c.second += row[5].AsInteger();
      if (stopUnread || startUnread) {
        // Its stop counter is not known: no difference is stored, and what moved since the
        // last read is in no shift's counter difference.
        EXPECT_EQ(row[4].AsInteger(), 0) << "shift " << duty << " pump " << pump;
        c = {0, 0};
        continue;
      }
      if (heldFrom.count(pump) && duty >= heldFrom[pump]) continue;
      EXPECT_EQ(c.first, c.second) << "shift " << duty << " pump " << pump;
      c = {0, 0};
    }
  }

  std::mt19937 FRng;
  int FStep = 0;
  std::deque<std::string> FLog;
  std::vector<std::string> FErrors;
  std::set<std::pair<int, int>> FStale;  // (shift, pump) whose unread counter was confirmed (log only)
  std::map<int64_t, TSale> FSales;       // order key -> its sale
  std::map<uint8_t, int64_t> FLast;      // address -> order key of its last sale
  int FCloses = 0;   // shift closes tried during the sequences
  int FWritten = 0;  // of those, the ones that wrote a report
  std::string FLastBox;
  int64_t FWithCounters = 0;  // orders with both totalizers read
  TSalePort* FPort = nullptr;
  bool FInBox = false;
  std::set<int64_t> FHeldOk;  // held orders the operator agreed to close
  std::set<int64_t> FHeldAgreedUp, FHeldAgreedDown;  // agreed while the pump answered / not
  int FHeldClosed = 0;        // of those, closed with less than their sale
  int FWraps = 0;             // shifts whose counter came round past 999,999,999,999
  int64_t FOrders = 0, FDuties = 0;
  std::unique_ptr<TMx7Sim> FSim;
  std::optional<QTemporaryDir> FSeqDir;
};

TEST_F(Reconcile, CountersAndOrdersAgreeAfterRandomOperatorSequences) {
  // A fixed set of seeds: "first..last" (default 1..5), or one seed to replay.
  uint32_t first = 1, last = 5;
  if (const char* seeds = std::getenv("ZARNIC_RECONCILE_SEEDS")) {
    const QStringList range = QString::fromLatin1(seeds).split(QStringLiteral(".."));
    first = range.value(0).toUInt();
    last = range.size() > 1 ? range.value(1).toUInt() : first;
  }
  if (const char* only = std::getenv("ZARNIC_RECONCILE_SEED"))
    first = last = static_cast<uint32_t>(std::strtoul(only, nullptr, 10));
  constexpr int kSteps = 1500;
  int runs = 0;
  for (uint32_t seed = first; seed <= last; ++seed) {
    RunSequence(seed, kSteps);
    ++runs;
    if (HasFailure()) {
      std::string log;
      for (const std::string& l : FLog) log += "  " + l + "\n";
      ADD_FAILURE() << "reconcile: seed " << seed << " failed; replay with ZARNIC_RECONCILE_SEED="
                    << seed << "\nlast actions:\n" << log;
      return;
    }
  }
  std::printf("reconcile: seeds %u..%u, %d sequences of %d steps, %d shift closes tried, "
              "%d written, %lld shifts closed in all, %lld orders (%lld with both totalizers), "
              "%d held orders closed with their recorded values, "
              "%d shifts across the totalizer's wrap\n",
              first, last, runs, kSteps, FCloses, FWritten, static_cast<long long>(FDuties),
              static_cast<long long>(FOrders), static_cast<long long>(FWithCounters), FHeldClosed,
              FWraps);
}

}  // namespace
