// SPDX-License-Identifier: MIT
// The line monitor: meaning of each exchange, the bounded log, the view's filter and pause,
// the exports byte for byte, and the monitor on a running station.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTime>
#include <QImage>
#include <QPixmap>
#include <cstring>

#include "LangIds.h"
#include "LangTable.h"
#include "LineHealth.h"
#include "LineLog.h"
#include "LineMonitor.h"
#include "PtnLL.h"
#include "ui_fixture.h"

namespace {

QByteArray Bytes(std::initializer_list<int> AValues) {
  QByteArray b;
  for (int v : AValues) b.append(static_cast<char>(v));
  return b;
}

// A reply frame on the wire for a payload.
QByteArray Wire(std::initializer_list<int> APayload) {
  TFrameBuf b{};
  b[0] = static_cast<uint8_t>(APayload.size());
  int i = 1;
  for (int v : APayload) b[static_cast<size_t>(i++)] = static_cast<uint8_t>(v);
  EncodeFrame(b);
  return QByteArray(reinterpret_cast<const char*>(&b[1]), b[0]);
}

TLineEntry Entry(int32_t ATRKNo, uint8_t ACommand, TExchangeResult AResult,
                 const QByteArray& AReply = {}) {
  TLineEntry e;
  e.TRKNo = ATRKNo;
  e.Address = ATRKNo;
  e.Command = ACommand;
  e.Result = AResult;
  e.Reply = AReply;
  return e;
}

// The repository's English texts.
class LineMonitorText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadLanguage(QStringLiteral(ZARNIC_SOURCE_DIR) + QStringLiteral("/Lang/Lang.Eng")));
  }
  void TearDown() override { SetLangTable(nullptr); }
};

TEST_F(LineMonitorText, EveryFailureIsLabelled) {
  const std::pair<TExchangeResult, const char*> cases[] = {
      {TExchangeResult::NotSent, "Not sent: port error"},
      {TExchangeResult::NoReply, "No reply"},
      {TExchangeResult::BadFrame, "Broken frame or CRC"},
      {TExchangeResult::OtherAddress, "Reply from another address"},
      {TExchangeResult::OtherCommand, "Reply to another command"},
      {TExchangeResult::WrongCount, "Wrong data count"},
  };
  for (const auto& [result, text] : cases) {
    const TLineEntry e = Entry(1, cmdStatus, result, Wire({1, 1, 3, 4, 1, 7}));
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(DescribeEntry(e).toStdString(), text);
  }
}

TEST_F(LineMonitorText, GoodRepliesAreDecoded) {
  struct Case {
    uint8_t Command;
    QByteArray Reply;
    const char* Meaning;
  } cases[] = {
      {cmdStatus, Wire({1, 1, 3, 4, 1, 7}), "State 4 (Fuelling), nozzle lifted"},
      {cmdStatus, Wire({1, 1, 3, 1, 0xFE, 0}), "State 1 (Idle), nozzle hung up"},
      {cmdCurrent, Wire({1, 4, 13, 4, 1, 0, 0, 1, 0x23, 0x45, 2, 0, 0, 5, 0x67, 0x89}),
       "volume 123.45, money 567.89"},
      {cmdCurrent, Wire({1, 4, 6, 0, 0, 0, 0, 0, 0}), "Nothing stored: unknown layout"},
      {cmdTotals, Wire({1, 6, 8, 1, 1, 0, 0, 0x12, 0x34, 0x56, 0x78}), "Nozzle 1: volume 123456.78"},
      {cmdParams, Wire({1, 7, 9, 1, 1, 0, 0x45, 0x50, 3, 0, 0, 0x12}),
       "Nozzle 1: price 45.50, kind 3 parameter (not used by the station): 0.12"},
      {cmdParams, Wire({1, 7, 5, 1, 2, 0, 0x45, 0x50}), "Nozzle 1:"},
      {cmdSetDose, Wire({1, 10, 1, 0}), "Accepted"},
  };
  for (const auto& c : cases) {
    const TLineEntry e = Entry(1, c.Command, TExchangeResult::Ok, c.Reply);
    EXPECT_EQ(DescribeEntry(e).toStdString(), c.Meaning) << CommandName(c.Command).toStdString();
  }
}

TEST_F(LineMonitorText, OperatorCommandsAreMarkedApartFromPolling) {
  for (uint8_t c : {cmdStatus, cmdCurrent, cmdParams})
    EXPECT_EQ(OriginOf(c), TExchangeOrigin::Poll) << int(c);
  for (uint8_t c : {cmdStart, cmdStop, cmdReset, cmdWriteParam, cmdSetDose, cmdTotals})
    EXPECT_EQ(OriginOf(c), TExchangeOrigin::Operator) << int(c);
}

// Text and CSV as written to the file, byte for byte (times are local, as shown).
TEST_F(LineMonitorText, ExportsExactBytes) {
  TLineEntry a = Entry(1, cmdStatus, TExchangeResult::Ok, Wire({1, 1, 3, 4, 1, 7}));
  a.Request = Bytes({0x01, 0x01, 0xC0, 0x50, 0x03, 0xFF});
  a.TimeMs = QDateTime(QDate(2026, 12, 14), QTime(9, 5, 3, 42)).toMSecsSinceEpoch();
  a.DurationUs = 31249;
  TLineEntry b = Entry(2, cmdSetDose, TExchangeResult::NoReply);
  b.Address = 5;
  b.Request = Bytes({0x05, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x33, 0x87, 0x03, 0xFF});
  b.TimeMs = QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)).toMSecsSinceEpoch();
  b.DurationUs = 612351;
  const std::vector<const TLineEntry*> rows{&a, &b};

  EXPECT_EQ(ExportLineCsv(rows).toStdString(),
            "Time,Pump No.,Address,Source,Command,Request,Reply,Result,ms\r\n"
            "2026-12-14 09:05:03.042,1,1,Polling,ReadStatus,01 01 C0 50 03 FF,"
            "01 01 03 04 01 07 3D C6 03 FF,\"State 4 (Fuelling), nozzle lifted\",31.2\r\n"
            "2026-12-14 23:59:59.999,2,5,Operator,SetDose,"
            "05 0A 07 01 01 00 00 00 10 00 33 87 03 FF,,No reply,612.4\r\n");
  EXPECT_EQ(ExportLineText(rows).toStdString(),
            "Time\tPump No.\tAddress\tSource\tCommand\tRequest\tReply\tResult\tms\n"
            "2026-12-14 09:05:03.042\t1\t1\tPolling\tReadStatus\t01 01 C0 50 03 FF\t"
            "01 01 03 04 01 07 3D C6 03 FF\tState 4 (Fuelling), nozzle lifted\t31.2\n"
            "2026-12-14 23:59:59.999\t2\t5\tOperator\tSetDose\t"
            "05 0A 07 01 01 00 00 00 10 00 33 87 03 FF\t\tNo reply\t612.4\n");
}

TEST_F(LineMonitorText, CsvQuotesWhatNeedsIt) {
  // A language text with a quote and a comma stays one field.
  auto table = std::make_shared<TLangTable>();
  table->LoadFromBytes("119=No \"reply\", none\n109=T\n");
  SetLangTable(table);
  TLineEntry e = Entry(1, cmdStatus, TExchangeResult::NoReply);
  const QByteArray csv = ExportLineCsv({&e});
  EXPECT_TRUE(csv.contains(",\"No \"\"reply\"\", none\",")) << csv.toStdString();
  EXPECT_TRUE(csv.endsWith("\r\n"));
}

// ---- The log and the view -------------------------------------------------------------------

TEST(LineLog, KeepsTheLastTenThousand) {
  TLineLog log;
  EXPECT_EQ(log.Capacity(), 10000u);
  for (int i = 1; i <= 10050; ++i) {
    TLineEntry e = Entry(i % 3 + 1, cmdStatus, TExchangeResult::Ok);
    e.DurationUs = i;
    log.Add(e);
  }
  EXPECT_EQ(log.Size(), 10000u);
  EXPECT_EQ(log.FirstSeq(), 51u);
  EXPECT_EQ(log.At(0).DurationUs, 51);
  EXPECT_EQ(log.At(9999).DurationUs, 10050);
  EXPECT_EQ(log.BySeq(50), nullptr);
  ASSERT_NE(log.BySeq(10050), nullptr);
  EXPECT_EQ(log.BySeq(10050)->DurationUs, 10050);
  log.Clear();
  EXPECT_EQ(log.Size(), 0u);
  log.Add(Entry(1, cmdStatus, TExchangeResult::Ok));
  EXPECT_EQ(log.At(0).Seq, 10051u);  // numbering goes on after a clear
}

TEST(LineLog, DrainsTheQueueInOrder) {
  TExchangeQueue q(8);
  const uint8_t req[] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  const uint8_t rep[] = {0x10, 0x10, 0xFF};
  for (int i = 1; i <= 3; ++i) {
    TExchangeInfo info;
    info.Owner = i;
    info.Address = 10 + i;
    info.Command = static_cast<uint8_t>(i == 3 ? cmdTotals : cmdStatus);
    info.Result = i == 2 ? TExchangeResult::NoReply : TExchangeResult::Ok;
    info.Request = req;
    info.RequestLen = 6;
    info.Reply = rep;
    info.ReplyLen = i == 2 ? 0 : 3;
    ASSERT_TRUE(q.Push(info));
  }
  TLineLog log(2);
  EXPECT_EQ(log.Drain(q, 1), 1u);
  EXPECT_EQ(log.Drain(q), 2u);
  ASSERT_EQ(log.Size(), 2u);  // the first fell out of a log of two
  EXPECT_EQ(log.At(0).TRKNo, 2);
  EXPECT_EQ(log.At(0).Address, 12);
  EXPECT_TRUE(log.At(0).Failed());
  EXPECT_TRUE(log.At(0).Reply.isEmpty());
  EXPECT_EQ(log.At(1).Reply, Bytes({0x10, 0x10, 0xFF}));
  EXPECT_EQ(log.At(1).Origin(), TExchangeOrigin::Operator);
}

TEST(LineTableModel, FilterPauseAndForgetting) {
  TLineLog log(6);
  TLineTableModel model(log);
  auto add = [&](int32_t APump, bool AFail) {
    log.Add(Entry(APump, cmdStatus, AFail ? TExchangeResult::NoReply : TExchangeResult::Ok));
  };
  add(1, false);
  add(2, true);
  add(2, false);
  model.Sync();
  EXPECT_EQ(model.rowCount(), 3);

  TLineFilter f;
  f.TRKNo = 2;
  model.SetFilter(f);
  EXPECT_EQ(model.rowCount(), 2);
  f.FailuresOnly = true;
  model.SetFilter(f);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.Entry(0)->Seq, 2u);

  // Paused: what comes is kept in the log but not shown until resumed.
  model.SetPaused(true);
  add(2, true);
  add(1, true);
  model.Sync();
  EXPECT_EQ(model.rowCount(), 1);
  model.SetPaused(false);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.Entry(1)->Seq, 4u);

  // The log forgets its oldest: the view's rows go with them.
  add(2, true);
  add(2, true);
  add(2, true);  // the log holds 3..8
  model.Sync();
  std::vector<uint64_t> seqs;
  for (const TLineEntry* e : model.Shown()) seqs.push_back(e->Seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{4, 6, 7, 8}));

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(log.Size(), 0u);
  add(2, true);
  model.Sync();
  EXPECT_EQ(model.rowCount(), 1);
}

// Bytes dropped around a frame, and those still arriving after it (dropped before the next
// request), are shown with the exchange they came with; the tooltip gives the whole reply.
TEST_F(LineMonitorText, DroppedBytesAreShownWithTheirExchange) {
  TLineLog log;
  TExchangeRecord r;
  r.Owner = 1;
  r.Address = 1;
  r.Command = cmdStatus;
  const QByteArray frame = Wire({1, 1, 3, 4, 1, 7});
  const QByteArray raw = Bytes({0x00, 0x00}) + frame;
  std::memcpy(r.Reply.data(), raw.constData(), static_cast<size_t>(raw.size()));
  r.ReplyLen = static_cast<uint16_t>(raw.size());
  r.FrameStart = 2;
  r.FrameLen = static_cast<uint16_t>(frame.size());
  log.Add(r);
  // Pump 2's exchange finds one byte of pump 1's transmission still coming.
  TExchangeRecord next = r;
  next.Owner = 2;
  next.Address = 2;
  next.ReplyLen = 0;
  next.FrameLen = 0;
  next.Result = TExchangeResult::NoReply;
  next.LateBytes = 1;
  next.LateOwner = 1;
  log.Add(next);
  const TLineEntry& a = log.At(0);
  EXPECT_EQ(DescribeEntry(a).toStdString(), "State 4 (Fuelling), nozzle lifted; 3 bytes dropped around the frame");
  EXPECT_EQ(LineCell(a, lcReply).toStdString(), "00 00 01 01 03 04 01 07 3D C6 03 FF") << "the whole reply";
  EXPECT_EQ(ReplyDetail(a).toStdString(),
            "[00] [00] 01 01 03 04 01 07 3D C6 03 FF\n"
            "1 bytes still arriving after this reply were dropped before the next request");
  EXPECT_EQ(DescribeEntry(log.At(1)).toStdString(), "No reply");
}

// An echoing line and a stray byte of the previous pump: the request's echo is marked as
// such (never as dropped bytes), and early bytes of pump 1's transmission in pump 2's read
// count for pump 1, in the monitor and in line health.
TEST_F(LineMonitorText, EchoAndEarlyBytesAreShownAndCountedForTheirPump) {
  TLineLog log;
  TLineHealth health;
  TExchangeRecord r;
  r.Owner = 1;
  r.Address = 1;
  r.Command = cmdStatus;
  const QByteArray req = Bytes({0x01, 0x01, 0xC0, 0x50, 0x03, 0xFF});
  const QByteArray frame = Wire({1, 1, 3, 4, 1, 7});
  const QByteArray raw = req + frame;
  std::memcpy(r.Reply.data(), raw.constData(), static_cast<size_t>(raw.size()));
  r.ReplyLen = static_cast<uint16_t>(raw.size());
  r.FrameStart = static_cast<uint16_t>(req.size());
  r.FrameLen = static_cast<uint16_t>(frame.size());
  r.EchoStart = 0;
  r.EchoLen = static_cast<uint16_t>(req.size());
  log.Add(r);
  health.Add(log.At(0));
  // Pump 2's read begins with a 00 that came while pump 1's read would still have run.
  TExchangeRecord next;
  next.Owner = 2;
  next.Address = 2;
  next.Command = cmdStatus;
  const QByteArray frame2 = Wire({2, 1, 3, 1, 0, 0});
  const QByteArray raw2 = Bytes({0x00}) + frame2;
  std::memcpy(next.Reply.data(), raw2.constData(), static_cast<size_t>(raw2.size()));
  next.ReplyLen = static_cast<uint16_t>(raw2.size());
  next.FrameStart = 1;
  next.FrameLen = static_cast<uint16_t>(frame2.size());
  next.EarlyBytes = 1;
  next.LateOwner = 1;
  log.Add(next);
  health.Add(log.At(1));
  const TLineEntry& a = log.At(0);
  EXPECT_TRUE(a.Echoed());
  EXPECT_EQ(a.DroppedAround(), 0);
  EXPECT_NE(DescribeEntry(a).indexOf(GetLangString(lang::lsMonitorEcho)), -1) << DescribeEntry(a).toStdString();
  EXPECT_TRUE(ReplyDetail(a).startsWith(QStringLiteral("{01} {01} {C0} {50} {03} {FF} 01 01"))) << ReplyDetail(a).toStdString();
  EXPECT_EQ(a.DroppedAfter, 1) << "the early byte is shown with pump 1's exchange";
  const TLineEntry& b = log.At(1);
  EXPECT_EQ(b.DroppedAround(), 0);
  EXPECT_NE(DescribeEntry(b).indexOf(GetLangString(lang::lsMonitorEarly).arg(1).arg(1)), -1)
      << DescribeEntry(b).toStdString();
  ASSERT_NE(health.Pump(1), nullptr);
  ASSERT_NE(health.Pump(2), nullptr);
  EXPECT_EQ(health.Pump(1)->DroppedBytes, 1u);
  EXPECT_EQ(health.Pump(2)->DroppedBytes, 0u);
  EXPECT_EQ(health.Pump(1)->Echoes, 1u);
  EXPECT_EQ(health.Pump(2)->Echoes, 0u);
  EXPECT_EQ(HealthCell(*health.Pump(1), hcEcho).toStdString(), "1");
}

// ---- Line health ---------------------------------------------------------------------------

// The exchanges of a line with known faults, as the command layer reports them: a scripted
// port answers each pump's status requests with what the table says.
TEST_F(LineMonitorText, HealthCountsEachKindPerPump) {
  struct TScript final : TZMyComm {
    TScript() : TZMyComm("SCRIPT") {}
    int32_t Write(const uint8_t*, int32_t ACount) override { return ACount; }
    int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
      if (Next.isEmpty()) return 0;
      const int32_t n = std::min<int32_t>(ACount, static_cast<int32_t>(Next.size()));
      std::memcpy(ABuffer, Next.constData(), static_cast<size_t>(n));
      Next.clear();
      return n;
    }
    QByteArray Next;
  } port;
  const QByteArray good1 = Wire({1, 1, 3, 1, 0, 0});
  QByteArray broken = good1;
  broken[6] = static_cast<char>(broken[6] ^ 0x01);
  struct {
    int32_t Pump;
    QByteArray Reply;
    TExchangeResult Result;
  } table[] = {
      {1, good1, TExchangeResult::Ok},
      {1, Bytes({0x00}) + good1 + Bytes({0x00}), TExchangeResult::Ok},  // 2 bytes dropped
      {1, QByteArray(), TExchangeResult::NoReply},
      {1, broken, TExchangeResult::BadFrame},
      {1, Wire({9, 1, 3, 1, 0, 0}), TExchangeResult::OtherAddress},
      {1, Wire({1, 4, 1, 0}), TExchangeResult::OtherCommand},
      {1, Wire({1, 1, 2, 1, 0}), TExchangeResult::WrongCount},
      {2, Wire({2, 1, 3, 1, 0, 0}), TExchangeResult::Ok},
  };
  TExchangeQueue queue;
  TPtnLL one(1, &port), two(2, &port);
  one.SetObserver(&queue, 1);
  two.SetObserver(&queue, 2);
  for (const auto& row : table) {
    port.Next = row.Reply;
    (row.Pump == 1 ? one : two).ReadStatus();
  }
  TLineLog log;
  TLineHealth health;
  TExchangeRecord rec;
  size_t i = 0;
  while (queue.TryPop(rec)) {
    log.Add(rec);
    EXPECT_EQ(log.At(log.Size() - 1).Result, table[i++].Result) << i;
    health.Add(log.At(log.Size() - 1));
  }
  ASSERT_EQ(health.Rows().size(), 2u);
  const TPumpHealth& p1 = *health.Pump(1);
  EXPECT_EQ(p1.Exchanges, 7u);
  EXPECT_EQ(p1.NoReply, 1u);
  EXPECT_EQ(p1.BadFrame, 1u);
  EXPECT_EQ(p1.OtherAddress, 1u);
  EXPECT_EQ(p1.OtherCommand, 1u);
  EXPECT_EQ(p1.WrongCount, 1u);
  EXPECT_EQ(p1.Failures, 5u);
  EXPECT_EQ(p1.DroppedBytes, 2u);
  EXPECT_TRUE(p1.Red());
  EXPECT_EQ(HealthCell(p1, hcPump).toStdString(), "Pump 1 (address 1)");
  EXPECT_EQ(HealthCell(p1, hcRecentRate).toStdString(), "71.4 %");
  const TPumpHealth& p2 = *health.Pump(2);
  EXPECT_EQ(p2.Failures, 0u);
  EXPECT_FALSE(p2.Red());
  EXPECT_EQ(HealthCell(p2, hcPump).toStdString(), "Pump 2 (address 2)");
}

// The recent rate covers the last 100 exchanges; the rate since the start all of them; the
// longest time without a good reply spans the failures between two good ones.
TEST_F(LineMonitorText, HealthRateWindowLongestGapAndReset) {
  TLineHealth h;
  int64_t t = 1000000;
  auto add = [&](bool AFail, int64_t AStepMs = 100) {
    TLineEntry e = Entry(3, cmdStatus, AFail ? TExchangeResult::NoReply : TExchangeResult::Ok);
    t += AStepMs;
    e.TimeMs = t;
    h.Add(e);
  };
  for (int i = 0; i < 10; ++i) add(true);    // 10 failures first
  for (int i = 0; i < 100; ++i) add(false);  // then 100 good: the window forgets the failures
  const TPumpHealth& p = *h.Pump(3);
  EXPECT_EQ(p.Exchanges, 110u);
  EXPECT_DOUBLE_EQ(p.RecentRate(), 0.0);
  EXPECT_NEAR(p.TotalRate(), 10.0 / 110.0, 1e-12);
  EXPECT_FALSE(p.Red());
  for (int i = 0; i < 5; ++i) add(true, 700);  // 5 of the last 100: not above 5 %
  EXPECT_FALSE(h.Pump(3)->Red());
  add(true, 700);  // 6 %
  EXPECT_TRUE(h.Pump(3)->Red());
  add(false, 700);
  EXPECT_EQ(h.Pump(3)->LongestWithoutMs, 7 * 700) << "from the last good reply to the next";
  EXPECT_EQ(h.Pump(3)->LastGoodMs, t);
  h.Clear();
  EXPECT_TRUE(h.Rows().empty());
  EXPECT_EQ(h.Pump(3), nullptr);
}

// The window: one bad pump among four stands out in red in the health table (checked on the
// rendered window); the pump filter names pumps with their addresses. With ZARNIC_SHOT_DIR set
// the window is also saved there as line-health.png, for looking at.
TEST_F(LineMonitorText, HealthTableShowsTheBadPumpInRed) {
  TLineTraffic traffic(nullptr);
  TExchangeInfo info;
  const uint8_t req[] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  int64_t t = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)).toMSecsSinceEpoch();
  for (int i = 0; i < 200; ++i) {
    for (int pump = 1; pump <= 4; ++pump) {
      const int32_t addr = pump == 3 ? 7 : pump;
      const QByteArray ok = Wire({addr, 1, 3, 1, 0, 0});
      const bool bad = pump == 3 && i % 3 == 0;  // pump 3: a third of its replies lost
      info.Owner = pump;
      info.Address = addr;
      info.Command = cmdStatus;
      info.TimeMs = (t += 40);
      info.Request = req;
      info.RequestLen = 6;
      info.Result = bad ? (i % 2 ? TExchangeResult::NoReply : TExchangeResult::BadFrame) : TExchangeResult::Ok;
      info.Reply = reinterpret_cast<const uint8_t*>(ok.constData());
      info.ReplyLen = bad && info.Result == TExchangeResult::NoReply ? 0 : static_cast<int32_t>(ok.size());
      info.FrameStart = 0;
      info.FrameLen = info.ReplyLen;
      traffic.Queue().Push(info);
    }
    if (i % 50 == 0) traffic.Drain();
  }
  traffic.Drain();
  TLineMonitorWindow w(traffic, nullptr);
  w.SetPumps(std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}, {3, 7}, {4, 4}});
  w.resize(1260, 640);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.FPumpBox->itemText(3).toStdString(), "Pump 3 (address 7)");
  THealthTableModel& m = w.HealthModel();
  ASSERT_EQ(m.rowCount(), 4);
  for (int r = 0; r < 4; ++r) {
    const bool red = m.Pump(r)->TRKNo == 3;
    EXPECT_EQ(m.data(m.index(r, 0), Qt::BackgroundRole).isValid(), red) << r;
  }
  EXPECT_EQ(m.data(m.index(2, hcPump)).toString().toStdString(), "Pump 3 (address 7)");
  EXPECT_EQ(m.data(m.index(2, hcRecentRate)).toString().toStdString(), "33.0 %");
  // Rendered: the bad pump's row is red, the others are not.
  const QImage img = w.grab().toImage();
  QTableView* ht = w.HealthTable();
  auto pixel = [&](int ARow) {
    const QRect cell = ht->visualRect(m.index(ARow, hcExchanges));
    const QPoint p = ht->viewport()->mapTo(&w, QPoint(cell.left() + 3, cell.center().y()));
    return img.pixelColor(p * img.devicePixelRatio());
  };
  EXPECT_EQ(pixel(2), QColor(255, 214, 214));
  EXPECT_NE(pixel(1), QColor(255, 214, 214));
  const QByteArray dir = qgetenv("ZARNIC_SHOT_DIR");
  if (!dir.isEmpty()) img.save(QString::fromLocal8Bit(dir) + QStringLiteral("/line-health.png"));
}

// ---- Pause and lost exchanges ---------------------------------------------------------------

// A paused view keeps what it shows while the log rolls on, and says how much went by unseen;
// exchanges the full queue turned away stand as one marker row, in the view and the exports.
TEST_F(LineMonitorText, PausedViewKeepsItsRowsAndLostExchangesLeaveAMarker) {
  TLineLog log(5);
  TLineTableModel model(log);
  for (int i = 1; i <= 4; ++i) log.Add(Entry(i, cmdStatus, TExchangeResult::Ok));
  model.Sync();
  ASSERT_EQ(model.rowCount(), 4);
  model.SetPaused(true);
  for (int i = 5; i <= 12; ++i) log.Add(Entry(i, cmdStatus, TExchangeResult::Ok));  // log: 8..12
  model.Sync();
  ASSERT_EQ(model.rowCount(), 4) << "rows rolled out of a paused view";
  for (int r = 0; r < 4; ++r) {
    ASSERT_NE(model.Entry(r), nullptr);
    EXPECT_EQ(model.Entry(r)->TRKNo, r + 1);
  }
  EXPECT_EQ(model.Shown().size(), 4u);
  EXPECT_EQ(model.Waiting(), 8u);
  model.SetPaused(false);
  EXPECT_EQ(model.PassedOver(), 3u) << "5, 6 and 7 came and went while paused";
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.Entry(0)->TRKNo, 8);

  TLineTraffic traffic(nullptr, 100);
  TExchangeInfo info;
  info.Owner = 1;
  info.Address = 1;
  info.Command = cmdStatus;
  for (int i = 0; i < 5; ++i) traffic.Queue().Push(info);
  traffic.Drain();
  ASSERT_EQ(traffic.Log().Size(), 5u);
  ASSERT_EQ(traffic.Queue().Capacity(), 2048u);
  // A queue of 2048 dropped nothing: fill it over to get a marker.
  for (int i = 0; i < 2048 + 7; ++i) traffic.Queue().Push(info);
  traffic.Drain();
  const TLineLog& l = traffic.Log();
  const TLineEntry& marker = l.At(l.Size() - 1);
  EXPECT_TRUE(marker.Marker());
  EXPECT_EQ(marker.NotRecorded, 7u);
  EXPECT_FALSE(marker.Failed());
  TLineFilter onlyPump2;
  onlyPump2.TRKNo = 2;
  onlyPump2.FailuresOnly = true;
  EXPECT_TRUE(onlyPump2.Accepts(marker)) << "shown whatever the filter";
  const QByteArray csv = ExportLineCsv({&marker});
  EXPECT_TRUE(csv.endsWith(",,,,,,,7 exchanges not recorded,\r\n")) << csv.toStdString();
  EXPECT_TRUE(ExportLineText({&marker}).endsWith("\t\t\t\t\t\t\t7 exchanges not recorded\t\n"));
}

// ---- On the station ---------------------------------------------------------------------

class LineMonitorStation : public TStationFixture {};

TEST_F(LineMonitorStation, ShowsPollingAndOperatorTrafficOfEachPump) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  Sim.SetFault(2, TSimFault::WrongAddr);
  ASSERT_TRUE(StartStation());
  TLineTraffic& traffic = *Form1->FLineTraffic;
  auto has = [&](int32_t APump, uint8_t ACommand, TExchangeResult AResult) {
    const TLineLog& log = traffic.Log();
    for (size_t i = 0; i < log.Size(); ++i)
      if (log.At(i).TRKNo == APump && log.At(i).Command == ACommand && log.At(i).Result == AResult)
        return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] {
    return has(1, cmdParams, TExchangeResult::Ok) &&
           has(2, cmdStatus, TExchangeResult::OtherAddress);
  }));
  // A counter request is the operator's.
  Form1->FTRKs[0]->RequestCounter();
  traffic.Drain();
  ASSERT_TRUE(has(1, cmdTotals, TExchangeResult::Ok));

  Form1->ShowLineMonitor();
  TLineMonitorWindow* w = Form1->FLineMonitor;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Line monitor");
  EXPECT_GT(w->Model().rowCount(), 0);
  // Pump filter offers both pumps; failures only leaves pump 2's bad replies.
  ASSERT_EQ(w->FPumpBox->count(), 3);
  w->FFailuresBox->setChecked(true);
  for (const TLineEntry* e : w->Model().Shown()) {
    EXPECT_EQ(e->TRKNo, 2);
    EXPECT_EQ(e->Result, TExchangeResult::OtherAddress);
  }
  // The operator's row stands out from the polling rows.
  w->FFailuresBox->setChecked(false);
  w->FPumpBox->setCurrentIndex(w->FPumpBox->findData(1));
  const int before = w->Model().rowCount();
  int operatorRow = -1;
  for (int r = 0; r < before; ++r)
    if (w->Model().Entry(r)->Command == cmdTotals) operatorRow = r;
  ASSERT_GE(operatorRow, 0);
  const QVariant opBack = w->Model().data(w->Model().index(operatorRow, 0), Qt::BackgroundRole);
  EXPECT_TRUE(opBack.isValid());
  EXPECT_NE(opBack, w->Model().data(w->Model().index(operatorRow == 0 ? 1 : 0, 0), Qt::BackgroundRole));

  // Pause holds the view while polling goes on.
  w->FPauseBtn->click();
  EXPECT_EQ(w->FPauseBtn->text(), "Resume");
  const uint64_t next = traffic.Log().NextSeq();
  ASSERT_TRUE(WaitFor([&] { return traffic.Log().NextSeq() > next + 6; }));
  EXPECT_EQ(w->Model().rowCount(), before);
  w->FPauseBtn->click();
  EXPECT_GT(w->Model().rowCount(), before);

  // Saved file holds what is shown.
  const QString path = WorkDir() + QStringLiteral("/shown.csv");
  ASSERT_TRUE(w->SaveShown(path, true));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), ExportLineCsv(w->Model().Shown()));
}

TEST_F(LineMonitorStation, ButtonAndShortcutOpenItOutsideTheConfigurationPanel) {
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  ASSERT_NE(Form1->tbtLineMonitor, nullptr);
  // Setup mode disables the configuration panel; the monitor's button is not inside it.
  EXPECT_FALSE(Form1->pnConfig->isAncestorOf(Form1->tbtLineMonitor));
  Form1->DisableConfigControls();
  EXPECT_TRUE(Form1->tbtLineMonitor->isEnabled());
  Form1->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
  QTest::keyClick(Form1, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_NE(Form1->FLineMonitor, nullptr);
  EXPECT_TRUE(Form1->FLineMonitor->isVisible());
  Form1->FLineMonitor->close();
  Form1->tbtLineMonitor->click();
  EXPECT_TRUE(Form1->FLineMonitor->isVisible());
}

}  // namespace
