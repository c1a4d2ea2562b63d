// SPDX-License-Identifier: MIT
// The main window's way into the line monitor and the shift history.
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include "../storage/Data1.h"
#include "../storage/DutyHistory.h"
#include <set>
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
  TShiftReport r;
  r.DutyID = FDutyID;
  r.Current = true;
  if (!AReadCounters) {
    RecalcSums();
  } else {
    // As a close does: read every counter, ask about the unanswered ones (boxes let sales
    // happen, so the reads are made again after any box), then sum the orders in one read
    // transaction that first checks nothing changed since the counters were read. A pump that
    // keeps moving is printed with a note that it moved.
    std::set<int32_t> confirmed;
    for (int pass = 1;; ++pass) {
      bool asked = false;
      for (TTRK* t : ReadCountersNow()) {
        if (confirmed.count(t->FTRKNo)) continue;
        if (!ConfirmUnreadCounter(*t)) return std::nullopt;
        confirmed.insert(t->FTRKNo);
        asked = true;
      }
      if (asked) continue;
      if (BeforeReportCheck) BeforeReportCheck();
      TTransaction tr(DM->ZConWork);
      const std::vector<int32_t> moved = PumpsChangedSincePass();
      if (!moved.empty() && pass < kCloseChecks) continue;
      for (int32_t no : moved)
        if (no > 0) r.Moved.push_back(no);
      for (TTRK* t : FTRKs) PassSums(*t);
      break;
    }
  }
  if (const auto d = ReadDuty(DM->ZConWork, FDutyID)) r.Start = FormatOrderStamp(d->StartDate);
  for (const TTRK* t : FTRKs) {
    TReportRow row;
    row.TRKNo = t->FTRKNo;
    row.StartSum = t->FTRKStartSum;
    row.StopSum = t->FTRKStopSum;
    row.TRKItog = t->FTRKItog;
    row.OrderItog = t->FOrderItog;
    row.DifItog = t->FDifItog;
    row.StartKnown = t->FStartKnown;
    row.StopKnown = t->FStopKnown;
    row.StopTyped = t->FStopTyped;
    r.Rows.push_back(row);
  }
  r.Marks = CounterMarksWithTyped();
  AddShiftDetails(DM->ZConWork, r);
  return r;
}
