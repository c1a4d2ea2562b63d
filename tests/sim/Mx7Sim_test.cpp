// SPDX-License-Identifier: MIT
// The controller model, driven the way the station drives it: TPtnLL over the in-process port.
#include "Mx7Sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "PtnLL.h"

namespace {
class SimTest : public ::testing::Test {
 protected:
  // Two dispensers at 45.50 and 60 l/min; LL talks only to address 1, so dispenser 2 is the
  // bystander for tests that check isolation.
  SimTest() {
    Sim.AddDispenser(1, 4550, 60.0);  // 60 l/min: one hundredth of a litre every 10 ms
    Sim.AddDispenser(2, 4550, 60.0);
  }
  // Members are built in declaration order: Comm takes Sim by reference and LL takes Comm's
  // address, so these three must stay in this order.
  TMx7Sim Sim;
  TSimComm Comm{Sim};
  TPtnLL LL{1, &Comm};

  // Polls the controller and returns the state the link took from the reply; when the exchange
  // fails the state is csNoLink, as the fault tests show.
  int Status() {
    LL.ReadStatus();
    return LL.FState;
  }
  uint8_t LastAck() const { return LL.FReply[4]; }  // data 0 of a one-byte reply
};

TEST_F(SimTest, OrderRunsThroughEveryState) {
  EXPECT_EQ(Status(), csIdle);
  EXPECT_FALSE(LL.FStatusFlag);
  LL.SetDose(1, 1, 1000);  // 10.00 l
  ASSERT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LastAck(), 0);
  EXPECT_EQ(Status(), csPreset);
  LL.Start();
  EXPECT_EQ(Status(), csStarted);
  Sim.LiftNozzle(1);
  EXPECT_EQ(Status(), csFuelling);
  EXPECT_TRUE(LL.FStatusFlag);
  // At 60 l/min, 5000 ms is 5 litres, 500 hundredths.
  Sim.Advance(5000);
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 500);
  EXPECT_EQ(LL.FCurMoney, 22750);  // 5.00 l x 45.50
  Sim.Advance(60000);              // far beyond the dose
  EXPECT_EQ(Status(), csFinished);
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 1000) << "stops exactly at the dose";
  EXPECT_EQ(LL.FCurMoney, 45500);
  // Hanging up after the finish only drops the flag; the state stays finished until
  // ResetTransaction.
  Sim.HangNozzle(1);
  EXPECT_EQ(Status(), csFinished);
  EXPECT_FALSE(LL.FStatusFlag);
  LL.ResetTransaction();
  EXPECT_EQ(Status(), csIdle);
  LL.ReadTotals(1, 1);
  EXPECT_EQ(LL.FTotalVolume[1], 1000);
  EXPECT_EQ(LL.FTotalMoney[1], 45500);
  EXPECT_EQ(Sim.Dispenser(1).Fuellings, 1);
  EXPECT_EQ(Sim.Dispenser(2).TotalVolume[1], 0) << "the other dispenser did nothing";
}

// Lifted before any order: idle with the flag set, and Start then goes straight to fuelling
// without showing started.
TEST_F(SimTest, StartWithTheNozzleInHandGoesStraightToFuelling) {
  Sim.LiftNozzle(1);
  EXPECT_EQ(Status(), csIdle);
  EXPECT_TRUE(LL.FStatusFlag) << "idle with the flag set: the automatic mode's cue";
  LL.SetDose(1, 1, 200);
  LL.Start();
  EXPECT_EQ(Status(), csFuelling);
}

TEST_F(SimTest, HangingUpDuringFuellingFinishesWithThePartialVolume) {
  LL.SetDose(1, 1, 1000);
  LL.Start();
  Sim.LiftNozzle(1);
  // 2500 ms at one litre a second is 250 hundredths, and the totalizer grows by the same 250.
  Sim.Advance(2500);
  Sim.HangNozzle(1);
  EXPECT_EQ(Status(), csFinished);
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 250);
  EXPECT_EQ(Sim.Dispenser(1).TotalVolume[1], 250);
  Sim.Advance(10000);
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 250) << "nothing flows with the nozzle down";
}

TEST_F(SimTest, StopEndsAnyActiveStateAndIsRefusedWhenIdle) {
  // A refusal is still an answer: the exchange succeeds while the acknowledgement byte is 1.
  LL.Stop();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LastAck(), 1) << "refused";
  EXPECT_EQ(Status(), csIdle);
  // Stage 0 stops a preset dose, stage 1 a started one, stage 2 a running fuelling; each ends in
  // finished and needs the hang-up and a reset before the next dose.
  for (int stage = 0; stage < 3; ++stage) {
    LL.SetDose(1, 1, 500);
    if (stage >= 1) LL.Start();
    if (stage >= 2) {
      Sim.LiftNozzle(1);
      Sim.Advance(1000);
    }
    LL.Stop();
    EXPECT_EQ(LastAck(), 0);
    EXPECT_EQ(Status(), csFinished) << stage;
    Sim.HangNozzle(1);
    LL.ResetTransaction();
    EXPECT_EQ(Status(), csIdle);
  }
}

TEST_F(SimTest, ResetIsRefusedWhileFuellingAndDoseWhileBusy) {
  LL.SetDose(1, 1, 500);
  LL.Start();
  Sim.LiftNozzle(1);
  // Both refusals leave the controller as it was: still fuelling, and the first dose of 500 kept.
  LL.ResetTransaction();
  EXPECT_EQ(LastAck(), 1);
  EXPECT_EQ(Status(), csFuelling);
  LL.SetDose(1, 1, 900);
  EXPECT_EQ(LastAck(), 1);
  EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 500);
}

TEST_F(SimTest, MoneyIsVolumeTimesPriceRoundedToHundredths) {
  struct {
    int32_t Price, Dose, Money;
  } cases[] = {{4550, 3, 137}, {4555, 1, 46}, {4549, 1, 45}, {100, 250, 250}, {999999, 100, 999999}};
  for (auto& c : cases) {
    Sim.SetPrice(1, 1, c.Price);
    LL.SetDose(1, 1, c.Dose);
    LL.Start();
    Sim.LiftNozzle(1);
    // 100 s at 60 l/min covers every dose here (at most 2.50 l), so each case runs to its dose;
    // the reset then returns to idle for the next case.
    Sim.Advance(100000);
    Sim.HangNozzle(1);
    LL.ReadCurrent(4);
    EXPECT_EQ(LL.FCurVolume, c.Dose);
    EXPECT_EQ(LL.FCurMoney, c.Money) << c.Price << " x " << c.Dose;
    LL.ResetTransaction();
  }
}

TEST_F(SimTest, TotalizersGrowWithEveryDispensedHundredth) {
  Sim.SetFlow(1, 0.6);  // one hundredth a second
  LL.SetDose(1, 1, 100);
  LL.Start();
  Sim.LiftNozzle(1);
  int64_t lastVol = 0;
  for (int s = 1; s <= 10; ++s) {
    Sim.Advance(1000);
    const TSimDispenser d = Sim.Dispenser(1);
    EXPECT_EQ(d.TotalVolume[1], s);
    EXPECT_EQ(d.CurVolume, s);
    // Only one sale has ever run on nozzle 1, so the money totalizer equals this sale's money at
    // every second.
    EXPECT_EQ(d.TotalMoney[1], d.CurMoney);
    EXPECT_GT(d.TotalVolume[1], lastVol);
    lastVol = d.TotalVolume[1];
  }
}

TEST_F(SimTest, PricesPerNozzleAndLockedAtStart) {
  // Writing nozzle 3 must leave nozzle 1's price at 4550, which the following read of nozzle 1
  // checks.
  LL.WriteParam(3, 1, 1234);
  EXPECT_EQ(LastAck(), 0);
  LL.ReadParams(3, 1);
  EXPECT_EQ(LL.FPrice[3], 1234);
  LL.ReadParams(1, 1);
  EXPECT_EQ(LL.FPrice[1], 4550);
  LL.WriteParam(1, 3, 42);
  LL.ReadParams(1, 1);
  EXPECT_EQ(LL.FParam3[1], 42);
  LL.WriteParam(1, 2, 42);
  EXPECT_EQ(LastAck(), 1) << "kind 2 is not a parameter we keep";

  LL.SetDose(1, 1, 100);
  LL.Start();
  LL.WriteParam(1, 1, 9999);  // during the sale: next sale's price
  Sim.LiftNozzle(1);
  Sim.Advance(100000);
  LL.ReadCurrent(4);
  // 1.00 l at the price held when the sale started, 45.50, gives 4550, not the 9999 written during
  // the sale.
  EXPECT_EQ(LL.FCurMoney, 4550);
}

TEST_F(SimTest, DoseInMoneyBecomesVolume) {
  LL.SetDose(1, 2, 4550);  // 45.50 money at 45.50 a litre
  // 45.50 of money at 45.50 a litre is 1 litre, kept as 100 hundredths.
  EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 100);
}

TEST_F(SimTest, TotalsBeyondThirtyTwoBitsTravelAsTwelveDigits) {
  // 123456789012 is beyond 2^32 (4294967296), so a 32-bit field could not carry it.
  Sim.SetTotals(1, 1, 123456789012LL, 5);
  LL.ReadTotals(1, 1);
  ASSERT_TRUE(LL.FLastCmdOk);
  // The station keeps all 12 digits.
  EXPECT_EQ(LL.FTotalVolume[1], 123456789012LL);
  EXPECT_EQ(LL.FTotalMoney[1], 5);
}

// The totalizers have 12 digits: a sale that passes 999,999,999,999 counts on from 0, and a
// value set beyond the field is kept within it.
TEST_F(SimTest, TotalizersComeRoundAfterTwelveDigits) {
  // 999999999970 + 100 comes round to 70, and the money 999999999000 + 4550 comes round to 3550.
  Sim.SetTotals(1, 1, kTotalizerModulus - 30, kTotalizerModulus - 1000);
  LL.ReadTotals(1, 1);
  EXPECT_EQ(LL.FTotalVolume[1], 999999999970LL);
  LL.SetDose(1, 1, 100);  // 1.00 l at 45.50
  LL.Start();
  Sim.LiftNozzle(1);
  Sim.Advance(60000);
  ASSERT_EQ(Status(), csFinished);
  EXPECT_EQ(Sim.Dispenser(1).TotalVolume[1], 70);
  EXPECT_EQ(Sim.Dispenser(1).TotalMoney[1], 3550);
  LL.ReadTotals(1, 1);
  EXPECT_EQ(LL.FTotalVolume[1], 70);
  EXPECT_EQ(LL.FTotalMoney[1], 3550);
  // A value set beyond the field is brought within it the same way: the modulus plus 5 is kept as
  // 5.
  Sim.SetTotals(1, 2, kTotalizerModulus + 5, 7);
  EXPECT_EQ(Sim.Dispenser(1).TotalVolume[2], 5);
}

TEST_F(SimTest, AutomaticResetAfterTheNozzleWasHungUp) {
  // The reset counts from the hang-up, not from the finish: 5000 ms with the nozzle in hand resets
  // nothing, and 1999 ms after the hang-up is still one short.
  Sim.SetAutoResetMs(2000);
  LL.SetDose(1, 1, 100);
  LL.Start();
  Sim.LiftNozzle(1);
  Sim.Advance(5000);
  EXPECT_EQ(Status(), csFinished);
  Sim.Advance(5000);
  EXPECT_EQ(Status(), csFinished) << "nozzle still in hand: no reset";
  Sim.HangNozzle(1);
  Sim.Advance(1999);
  EXPECT_EQ(Status(), csFinished);
  Sim.Advance(1);
  EXPECT_EQ(Status(), csIdle);
}

// A meter with an error counts true volume x (1 + error): it stops at its dose when less
// (or more) has really run, the totalizer counts what the meter counts, and the sale's true
// volume is kept for the technician.
TEST_F(SimTest, MeterErrorScalesMeterAndTotalizerAndKeepsTheTrueVolume) {
  struct {
    double Pct;
    int32_t Dose;
    int64_t TrueMl;
  } cases[] = {{0.8, 1000, 9921}, {-0.2, 1000, 10020}, {0.0, 500, 5000}, {0.5, 2000, 19900}};
  int64_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pct);
    ASSERT_TRUE(Sim.SetMeterError(1, c.Pct));
    LL.SetDose(1, 1, c.Dose);
    LL.Start();
    Sim.LiftNozzle(1);
    // 120 s at one litre a second covers the largest dose, 20 l, whatever the error.
    Sim.Advance(120000);
    ASSERT_EQ(Status(), csFinished);
    LL.ReadCurrent(4);
    EXPECT_EQ(LL.FCurVolume, c.Dose) << "the meter stops at its dose";
    EXPECT_EQ(Sim.Dispenser(1).LastTrueMl, c.TrueMl);
    EXPECT_NE(Sim.StatusText().find("last_true=" + TrueLitres(c.TrueMl)), std::string::npos);
    // The totalizer sums the metered doses across the cases: 1000, 2000, 2500, 4500.
    total += c.Dose;
    LL.ReadTotals(1, 1);
    EXPECT_EQ(LL.FTotalVolume[1], total) << "the totalizer counts with the meter";
    Sim.HangNozzle(1);
    LL.ResetTransaction();
  }
  // Flow is the true flow: at 60 l/min a +0.8 % meter counts 0.8 % more per second.
  ASSERT_TRUE(Sim.SetMeterError(1, 0.8));
  LL.SetDose(1, 1, 5000);
  LL.Start();
  Sim.LiftNozzle(1);
  // 10 s at the true 1 l/s is 10000 ml; the meter counts 1000 x 1.008 = 1008 hundredths.
  Sim.Advance(10000);
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 1008);
  // A stop before the dose keeps the true volume of what ran.
  LL.Stop();
  EXPECT_EQ(Sim.Dispenser(1).LastTrueMl, 10000);
  // -50 % is refused, as is an address with no dispenser.
  EXPECT_FALSE(Sim.SetMeterError(1, -50.0));
  EXPECT_FALSE(Sim.SetMeterError(9, 0.1)) << "no dispenser there";
}

TEST_F(SimTest, RequestsAreRecorded) {
  LL.WriteParam(1, 1, 4550);
  // Address 9 has no dispenser: its request is recorded but never answered, so that link reports
  // csNoLink.
  TPtnLL other(9, &Comm);  // nobody at 9
  other.ReadStatus();
  const auto r = Sim.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].Valid);
  EXPECT_EQ(r[0].Address, 1);
  EXPECT_EQ(r[0].Command, 9);
  EXPECT_EQ(r[0].Params, (std::vector<uint8_t>{1, 1, 0x00, 0x45, 0x50}));
  EXPECT_TRUE(r[0].Answered);
  EXPECT_EQ(r[1].Address, 9);
  EXPECT_FALSE(r[1].Answered);
  EXPECT_EQ(other.FState, csNoLink);
  Sim.ClearRequests();
  EXPECT_TRUE(Sim.Requests().empty());
}

TEST_F(SimTest, BrokenRequestsGetNoAnswer) {
  const uint8_t badCrc[] = {1, 1, 0xC0, 0x51, 3, 0xFF};
  EXPECT_TRUE(Sim.HandleFrame(badCrc, sizeof badCrc).empty());
  const uint8_t unknownCmd[] = {1, 5, 0, 0, 3, 0xFF};
  EXPECT_TRUE(Sim.HandleFrame(unknownCmd, sizeof unknownCmd).empty());
  const uint8_t good[] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  EXPECT_FALSE(Sim.HandleFrame(good, sizeof good).empty());
  const auto r = Sim.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0].Valid);
  EXPECT_FALSE(r[1].Valid);
  EXPECT_TRUE(r[2].Valid);
}

// --- Faults -----------------------------------------------------------------------------

class FaultTable : public SimTest, public ::testing::WithParamInterface<TSimFault> {};

// Each fault breaks the exchange for address 1 only; once it is cleared, both addresses answer
// again.
TEST_P(FaultTable, EveryFaultFailsTheCommandAndClearsAgain) {
  Sim.SetFault(1, GetParam());
  LL.ReadStatus();
  EXPECT_FALSE(LL.FLastCmdOk) << SimFaultName(GetParam());
  EXPECT_EQ(LL.FState, csNoLink);
  // The other address is not affected.
  TPtnLL two(2, &Comm);
  Sim.SetFault(1, TSimFault::None);
  Comm.Purge();  // a late reply would otherwise run into the next one
  two.ReadStatus();
  EXPECT_TRUE(two.FLastCmdOk);
  LL.ReadStatus();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csIdle);
}

INSTANTIATE_TEST_SUITE_P(All, FaultTable,
                         ::testing::Values(TSimFault::Silent, TSimFault::Corrupt, TSimFault::WrongAddr,
                                           TSimFault::Truncate, TSimFault::Late, TSimFault::Garbage),
                         [](const auto& tp) { return std::string(SimFaultName(tp.param)); });

// Silent drops the request before it runs; Corrupt runs it and spoils only the reply, so the same
// failed command leaves the controller in different states.
TEST_F(SimTest, SilentDispenserExecutesNothingOthersStillDo) {
  Sim.SetFault(1, TSimFault::Silent);
  LL.SetDose(1, 1, 500);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(Sim.Dispenser(1).State, simIdle);
  Sim.SetFault(1, TSimFault::Corrupt);
  LL.SetDose(1, 1, 500);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(Sim.Dispenser(1).State, simPreset) << "heard and done, only the answer broke";
}

TEST_F(SimTest, LateReplyIsDroppedBeforeTheNextRequest) {
  Sim.SetFault(1, TSimFault::Late);
  LL.ReadStatus();
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csNoLink);
  Sim.SetFault(1, TSimFault::None);
  // The late reply is still in the port's input; the exchange empties the input before
  // writing, so the stale reply neither spoils nor passes for this request's reply.
  LL.ReadStatus();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csIdle);
}

TEST_F(SimTest, WrongAddressReplyIsWellFormed) {
  Sim.SetFault(2, TSimFault::WrongAddr);
  const uint8_t req[] = {2, 1, 0xC0, 0xA0, 3, 0xFF};
  std::vector<uint8_t> payload;
  const auto reply = Sim.HandleFrame(req, sizeof req);
  ASSERT_TRUE(SimDecodeFrame(reply.data(), reply.size(), payload));
  // The faulty reply still decodes as a frame; its first payload byte is 3, not the 2 the request
  // went to.
  EXPECT_EQ(payload[0], 3);
}

TEST_F(SimTest, DisconnectedPortReadsAndWritesNothing) {
  // With the port disconnected nothing reaches the sim, so no request is recorded; reconnecting
  // restores the link at once.
  Comm.SetConnected(false);
  LL.ReadStatus();
  EXPECT_EQ(LL.FState, csNoLink);
  EXPECT_TRUE(Sim.Requests().empty());
  Comm.SetConnected(true);
  EXPECT_EQ(Status(), csIdle);
}

// The wait is real time: with these time-outs and no answer, the read must take at least the time
// in the check below, and the state becomes csNoLink.
TEST_F(SimTest, RealWaitMakesAnUnansweredReadTakeItsTimeOut) {
  Comm.SetRealWait(true);
  Comm.SetTimeouts(25, 1, 20, 10, 200);
  Sim.SetFault(1, TSimFault::Silent);
  const auto t0 = std::chrono::steady_clock::now();
  LL.ReadStatus();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 276);  // 1 x 256 + 20
  EXPECT_EQ(LL.FState, csNoLink);
}

// --- Clock, customer, persistence --------------------------------------------------------

TEST_F(SimTest, RealTimeClockMovesTheFuelling) {
  // 6000 l/min is 100 l/s, ten hundredths a millisecond; 60 ms of sleep gives about 600, and the
  // lower bound of 500 leaves room for timing, while the large dose keeps the sale from finishing.
  Sim.SetFlow(1, 6000.0);  // ten hundredths a millisecond
  LL.SetDose(1, 1, 99999);
  LL.Start();
  Sim.LiftNozzle(1);
  Sim.SetRealTime(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int32_t v = Sim.Dispenser(1).CurVolume;
  EXPECT_GE(v, 500);
  EXPECT_LT(v, 99999);
}

TEST_F(SimTest, AutomaticCustomerRunsTheAutomaticModeCycle) {
  Sim.Seed(42);
  Sim.SetAutoCustomer(true, 1000, 3000, 30000);
  // Each exchange moves the sim clock by 50 ms, so polling alone drives the customer's lifts and
  // hang-ups.
  Comm.SetAdvancePerExchangeMs(50);
  // The station's automatic mode: idle with the flag set opens an order; finished closes it.
  int orders = 0;
  // Up to 20000 polls, 1000 s of sim time, to see five orders; the loop plays the station's
  // automatic mode.
  for (int step = 0; step < 20000 && orders < 5; ++step) {
    LL.ReadStatus();
    ASSERT_TRUE(LL.FLastCmdOk);
    if (LL.FState == csIdle && LL.FStatusFlag) {
      LL.SetDose(1, 1, 300);
      LL.Start();
      ++orders;
    } else if (LL.FState == csFinished && !LL.FStatusFlag) {
      LL.ResetTransaction();
    }
  }
  EXPECT_EQ(orders, 5);
  const TSimDispenser d = Sim.Dispenser(1);
  // The fifth order may still be running when the loop stops, so at least four fuellings are
  // complete, and any running volume is added to the expected total.
  EXPECT_GE(d.Fuellings, 4);
  const int32_t running = d.State == simFuelling ? d.CurVolume : 0;
  EXPECT_EQ(d.TotalVolume[1], 300 * d.Fuellings + running) << "each sale ran to its dose";
}

// A customer served by an order typed by hand: the nozzle lifted, then minutes of reading
// and typing before the dose and the start arrive.
TEST(SimCustomer, WaitsForAnOrderTypedByHandAndTakesTheWholeDose) {
  const struct {
    const char* Name;
    int64_t GiveUpMs;      // the customer's patience
    int64_t TypingMs;      // from the lift to the start
  } cases[] = {
      {"default patience, two minutes of typing", TMx7Sim::kCustomerGivesUpMs, 120000},
      // Gave up a moment ago and is about to hang up (within half a pause): the start
      // still keeps him.
      {"start while he is giving up", 4000, 4000 + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMx7Sim sim;
    // At 40 l/min a 5 l dose takes 7.5 s, well inside the 20 s the finish loop allows (200 x 100
    // ms).
    sim.AddDispenser(1, 4550, 40);
    sim.Seed(3);
    sim.SetAutoCustomer(true, 1000, 1000, c.GiveUpMs);
    TSimComm comm(sim);
    TPtnLL ll(1, &comm);
    int64_t waited = 0;
    // Wait up to 10 s, in 10 ms steps, for the customer to lift the nozzle.
    while (!sim.Dispenser(1).NozzleLifted && waited < 10000) {
      sim.Advance(10);
      waited += 10;
    }
    ASSERT_TRUE(sim.Dispenser(1).NozzleLifted);
    // The typing time passes in 100 ms steps with no order sent; the nozzle must still be lifted
    // after it.
    for (int64_t t = 0; t < c.TypingMs; t += 100) sim.Advance(100);
    ASSERT_TRUE(sim.Dispenser(1).NozzleLifted) << "still waiting at the pump";
    ll.SetDose(1, 1, 500);  // 5 litres
    ll.Start();
    ASSERT_TRUE(ll.FLastCmdOk);
    for (int i = 0; i < 200 && sim.Dispenser(1).State != simFinished; ++i) sim.Advance(100);
    const TSimDispenser d = sim.Dispenser(1);
    EXPECT_EQ(d.State, simFinished);
    EXPECT_EQ(d.CurVolume, 500) << "the whole dose, not what was there when he hung up";
  }
}

TEST(SimCustomer, SameSeedSameDay) {
  // Records the nozzle over 40 s of sim time in 100 ms steps; the same seed must give the same
  // trace, and another seed a different one.
  auto run = [](uint32_t ASeed) {
    TMx7Sim sim;
    sim.AddDispenser(1, 4550, 40);
    sim.Seed(ASeed);
    sim.SetAutoCustomer(true, 500, 5000, 4000);
    std::vector<int> trace;
    for (int i = 0; i < 400; ++i) {
      sim.Advance(100);
      const TSimDispenser d = sim.Dispenser(1);
      trace.push_back(d.NozzleLifted);
    }
    return trace;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
  const auto t = run(7);
  EXPECT_NE(std::count(t.begin(), t.end(), 1), 0) << "the customer lifts the nozzle";
  EXPECT_NE(std::count(t.begin(), t.end(), 0), 0) << "and gives up when no one serves him";
}

TEST(SimState, TotalizersAndPricesSurviveARestart) {
  // The process id in the name keeps test runs in separate processes from sharing one state file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zarnic-sim-state-" + std::to_string(::getpid()))).string();
  {
    TMx7Sim sim;
    sim.AddDispenser(4, 4550, 60);
    TSimComm comm(sim);
    TPtnLL ll(4, &comm);
    ll.WriteParam(1, 1, 5000);
    ll.SetDose(1, 1, 250);
    ll.Start();
    sim.LiftNozzle(4);
    sim.Advance(60000);
    // 2.50 l at 50.00 is 125.00, so the saved money totalizer is 12500.
    ASSERT_TRUE(sim.SaveState(path));
  }
  TMx7Sim again;
  again.AddDispenser(4, 4550, 60);
  // Dispenser 5 was not in the saved sim, so it must keep zero totals after the load.
  again.AddDispenser(5, 4550, 60);
  ASSERT_TRUE(again.LoadState(path));
  EXPECT_EQ(again.Dispenser(4).TotalVolume[1], 250);
  EXPECT_EQ(again.Dispenser(4).TotalMoney[1], 12500);
  EXPECT_EQ(again.Dispenser(4).Price[1], 5000);
  EXPECT_EQ(again.Dispenser(5).TotalVolume[1], 0);
  // Loading a file that does not exist fails.
  EXPECT_FALSE(again.LoadState(path + ".missing"));
  std::filesystem::remove(path);
}

TEST(SimText, StatusLinePerDispenser) {
  TMx7Sim sim;
  sim.AddDispenser(3);
  // Added out of order, yet the status text must list address 1 before address 3.
  sim.AddDispenser(1);
  sim.SetFault(3, TSimFault::Garbage);
  const std::string s = sim.StatusText();
  EXPECT_NE(s.find("address=1 state=1 nozzle=down"), std::string::npos) << s;
  EXPECT_NE(s.find("fault=garbage"), std::string::npos) << s;
  EXPECT_LT(s.find("address=1"), s.find("address=3"));
  TSimFault f;
  EXPECT_TRUE(ParseSimFault("wrongaddr", f));
  EXPECT_EQ(f, TSimFault::WrongAddr);
  EXPECT_FALSE(ParseSimFault("loud", f));
}
}  // namespace
