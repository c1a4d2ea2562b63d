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
      {cmdStatus, Wire({1, 1, 3, 4, 1, 7}), "State 4 (Fuelling), flag 1"},
      {cmdStatus, Wire({1, 1, 3, 1, 0xFE, 0}), "State 1 (Idle), flag 0"},
      {cmdCurrent, Wire({1, 4, 13, 4, 1, 0, 0, 1, 0x23, 0x45, 2, 0, 0, 5, 0x67, 0x89}),
       "volume 123.45, money 567.89"},
      {cmdCurrent, Wire({1, 4, 6, 0, 0, 0, 0, 0, 0}), "Nothing stored: unknown layout"},
      {cmdTotals, Wire({1, 6, 8, 1, 1, 0, 0, 0x12, 0x34, 0x56, 0x78}), "Nozzle 1: volume 123456.78"},
      {cmdParams, Wire({1, 7, 9, 1, 1, 0, 0x45, 0x50, 3, 0, 0, 0x12}),
       "Nozzle 1: price 45.50, parameter 3: 0.12"},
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
            "01 01 03 04 01 07 3D C6 03 FF,\"State 4 (Fuelling), flag 1\",31.2\r\n"
            "2026-12-14 23:59:59.999,2,5,Operator,SetDose,"
            "05 0A 07 01 01 00 00 00 10 00 33 87 03 FF,,No reply,612.4\r\n");
  EXPECT_EQ(ExportLineText(rows).toStdString(),
            "Time\tPump No.\tAddress\tSource\tCommand\tRequest\tReply\tResult\tms\n"
            "2026-12-14 09:05:03.042\t1\t1\tPolling\tReadStatus\t01 01 C0 50 03 FF\t"
            "01 01 03 04 01 07 3D C6 03 FF\tState 4 (Fuelling), flag 1\t31.2\n"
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
