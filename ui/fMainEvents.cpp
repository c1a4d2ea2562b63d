// SPDX-License-Identifier: MIT
// The main window's side of the event log: the shift stamped on each event, the program's
// start and close, the port watch, pump list changes, and the window.
#include <QComboBox>
#include <QPushButton>

#include "../storage/Data1.h"
#include "EventLogWindow.h"
#include "WindowFit.h"
#include "fMain.h"

void LogStationEvent(const EventLog::TEvent& AEvent) {
  if (Form1) Form1->LogEvent(AEvent);
}

void TForm1::LogEvent(const EventLog::TEvent& AEvent) {
  if (!DM || !DM->ZConWork.Connected()) return;
  EventLog::TEvent e = AEvent;
  if (!e.DutyID && FDutyID > 0) e.DutyID = FDutyID;
  EventLog::Append(DM->ZConWork, std::move(e));
}

void TForm1::LogProgramStart() {
  if (!DM || !DM->ZConWork.Connected()) return;
  std::string startedAt;
  if (EventLog::PreviousRunUnclean(DM->ZConWork, &startedAt))
    LogEvent(EventLog::Make(EventLog::TKind::UncleanStop, std::nullopt, std::nullopt,
                            std::nullopt, "the run started " + startedAt + " wrote no close"));
  LogEvent(EventLog::Make(EventLog::TKind::ProgramStarted));
}

void TForm1::LogProgramClose() {
  // Drops shorter than one cycle are not logged one by one: their count closes the run.
  std::string drops;
  for (const TTRK* t : FTRKs)
    if (const uint32_t n = t->FLinkWatch.ShortDrops(); n > 0)
      drops += (drops.empty() ? "" : ", ") + std::string("pump ") + std::to_string(t->FTRKNo) +
               ": " + std::to_string(n);
  LogEvent(EventLog::Make(EventLog::TKind::ProgramClosed, std::nullopt, std::nullopt,
                          std::nullopt, drops.empty() ? "" : "short link drops: " + drops));
}

void TForm1::WatchPort() {
  if (!FComm) {
    FPortSeenOpen = true;  // a stopped line has no port to lose
    return;
  }
  // A port of the in-process kind has no device to lose.
  const bool open = FComm->IsOpen() || FComm->LastOpenError() == 0;
  if (open == FPortSeenOpen) return;
  FPortSeenOpen = open;
  const std::string name = FComm->PortName();
  LogEvent(EventLog::Make(open ? EventLog::TKind::PortReopened : EventLog::TKind::PortLost,
                          std::nullopt, std::nullopt, name,
                          open ? "" : PortErrorReason(FComm->LastOpenError()) + " (error " +
                                          std::to_string(FComm->LastOpenError()) + ")"));
}

void TForm1::RememberWorkingPort(bool AAnswering) {
  // Once a pump answers on this line's port, the port joins the ports that worked (Config.db),
  // which the port list keeps on offer after a change.
  if (FPortRemembered || !FComm || !DM || !AAnswering) return;
  FPortRemembered = true;
  try {
    const std::optional<std::string> old = DM->ReadPar("TRKCOMOK");
    const std::string now = WithWorkingPort(old, FComm->PortName());
    if (old != now) DM->WriteParAdding("TRKCOMOK", now);
    if (tcbCOMPORT && tcbCOMPORT->findText(QString::fromStdString(FComm->PortName())) < 0) {
      const QString text = tcbCOMPORT->currentText();
      tcbCOMPORT->addItem(QString::fromStdString(FComm->PortName()));
      tcbCOMPORT->setEditText(text);
    }
  } catch (const std::exception&) {
    FPortRemembered = false;  // Config.db busy: next time
  }
}

namespace {
std::string PumpText(const TTRKRow& ARow) {
  return "number " + std::to_string(ARow.TRKNo) + ", address " + std::to_string(ARow.Adress);
}
}  // namespace

void TForm1::LogPumpChanges(const std::vector<TTRKRow>& ABefore) {
  const std::vector<TTRKRow> after = DM->ReadTRKs();
  auto find = [](const std::vector<TTRKRow>& AList, int32_t AKey) -> const TTRKRow* {
    for (const TTRKRow& r : AList)
      if (r.Key == AKey) return &r;
    return nullptr;
  };
  for (const TTRKRow& b : ABefore) {
    const TTRKRow* a = find(after, b.Key);
    if (!a)
      LogEvent(EventLog::Make(EventLog::TKind::PumpRemoved, b.TRKNo, PumpText(b)));
    else if (a->TRKNo != b.TRKNo || a->Adress != b.Adress)
      LogEvent(EventLog::Make(EventLog::TKind::PumpChanged, a->TRKNo, PumpText(b), PumpText(*a)));
  }
  for (const TTRKRow& a : after)
    if (!find(ABefore, a.Key))
      LogEvent(EventLog::Make(EventLog::TKind::PumpAdded, a.TRKNo, std::nullopt, PumpText(a)));
}

void TForm1::ShowEventLog(std::optional<int32_t> ADutyID) {
  if (!DM || !DM->ZConWork.Connected()) return;
  if (!FEventLog) FEventLog = new TEventLogWindow(DM->ZConWork, this);
  KeepInWorkArea(FEventLog);
  FEventLog->ShowFor(ADutyID);
}
