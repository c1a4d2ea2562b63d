// SPDX-License-Identifier: MIT
// The main window's way into the line monitor and the shift history.
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include "../storage/Data1.h"
#include "../storage/DutyHistory.h"
#include "LangTable.h"
#include "LangIds.h"
#include "LineMonitor.h"
#include "OrdersModel.h"
#include "ShiftHistory.h"
#include "MeterTestReport.h"
#include "fMain.h"
#include "EventLogWindow.h"
#include "WindowFit.h"
#include "../i18n/LangIds.h"

using namespace lang;

void TForm1::BuildTools() {
  FLineTraffic = new TLineTraffic(this);
  // The monitor opens from anywhere in the program, setup mode included.
  auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this);
  key->setContext(Qt::ApplicationShortcut);
  connect(key, &QShortcut::activated, this, &TForm1::ShowLineMonitor);
}

void TForm1::ApplyToolsLanguage() {
  if (tbtLineMonitor) tbtLineMonitor->setText(::GetLangString(lsMonitor));
  if (tbtShiftHistory) tbtShiftHistory->setText(::GetLangString(lsHistory));
  if (FLineMonitor) FLineMonitor->ApplyLanguage();
  if (FShiftHistory) FShiftHistory->ApplyLanguage();
  if (tbtEventLog) tbtEventLog->setText(::GetLangString(lang::lsEventsTitle));
  if (FEventLog) FEventLog->ApplyLanguage();
}

void TForm1::ShowLineMonitor() {
  if (!FLineMonitor) FLineMonitor = new TLineMonitorWindow(*FLineTraffic, this);
  std::vector<std::pair<int32_t, int32_t>> pumps;
  for (const TTRK* t : FTRKs) pumps.emplace_back(t->FTRKNo, t->FPtnLL->FAddress);
  FLineMonitor->SetPumps(pumps);
  KeepInWorkArea(FLineMonitor);
  FLineMonitor->show();
  FLineMonitor->raise();
  FLineMonitor->activateWindow();
}

void TForm1::ShowShiftHistory() {
  if (!DM || !DM->ZConWork.Connected()) return;
  if (!FShiftHistory)
    FShiftHistory = new TShiftHistoryWindow(
        DM->ZConWork, [this](bool ARead) { return CurrentShiftReport(ARead); }, this);
  FShiftHistory->OnMeterTests = [this] { ShowMeterTests(); };
  FShiftHistory->OnEventLog = [this](int32_t ADutyID) { ShowEventLog(ADutyID); };
  FShiftHistory->Reload();
  KeepInWorkArea(FShiftHistory);
  FShiftHistory->show();
  FShiftHistory->raise();
  FShiftHistory->activateWindow();
}

std::optional<TShiftReport> TForm1::CurrentShiftReport(bool AReadCounters) {
  if (FDutyID <= 0 || !DM || !DM->ZConWork.Connected()) return std::nullopt;
  if (AReadCounters && !ReadAllCounters()) return std::nullopt;
  RecalcSums();
  TShiftReport r;
  r.DutyID = FDutyID;
  r.Current = true;
  if (const auto d = ReadDuty(DM->ZConWork, FDutyID)) r.Start = FormatOrderStamp(d->StartDate);
  for (const TTRK* t : FTRKs)
    r.Rows.push_back({t->FTRKNo, t->FTRKStartSum, t->FTRKStopSum, t->FTRKItog, t->FOrderItog,
                      t->FDifItog});
  r.TestDeliveries = ShiftTestDeliveryLines(DM->ZConWork, FDutyID);
  r.Events = ShiftEventLines(DM->ZConWork, FDutyID);
  r.Marks = CounterMarksNow(DM->ZConWork, FDutyID, FTRKs);
  AddShiftDetails(DM->ZConWork, r);
  return r;
}
