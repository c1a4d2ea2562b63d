// SPDX-License-Identifier: MIT
// A shift's test deliveries for its report.
#include "LangLocale.h"
#include "MeterTestReport.h"

#include "../dispensers/MeterMath.h"
#include "../storage/ShiftReportData.h"
#include "LangIds.h"
#include "LangTable.h"
#include "LangIds.h"

using namespace lang;

// The lines come from ADeliveries alone, in the order given; nothing here reads the database.
QStringList TestDeliveryLines(const std::vector<MeterTests::TDelivery>& ADeliveries) {
  QStringList lines;
  // With no deliveries there is no heading either, so the shift report adds nothing at all.
  if (ADeliveries.empty()) return lines;
  lines << GetLangString(lsTestDeliveries);
  int64_t total = 0;
  for (const MeterTests::TDelivery& d : ADeliveries) {
    // A delivery counts from its order, recorded or not.
    const int result = d.Result == MeterTests::ResultPass   ? lsResPass
                       : d.Result == MeterTests::ResultFail ? lsResFail
                       : d.Result == MeterTests::ResultRunning || d.Result == MeterTests::ResultDelivered
                           ? lang::lsMeterNotRecorded
                           : lsResAborted;
    lines << GetLangString(lsTestDeliveryLine)
                 .arg(d.TRKNo)
                 .arg(d.OrderKey)
                 .arg(LangHundredths(d.LitrOut),
                      GetLangString(result));
    // The total adds every delivery's hundredths whatever its result: 1000 and 250 give 1250,
    // shown as "12.50".
    total += d.LitrOut;
  }
  lines << GetLangString(lsTestDeliveriesTotal).arg(LangHundredths(total));
  return lines;
}

QStringList ShiftTestDeliveryLines(TConnection& AWork, int32_t ADutyID) {
  // When the shift's report data cannot be read, the result is an empty list.
  if (const auto d = ShiftReportData::Read(AWork, ADutyID)) return TestDeliveryLines(d->TestDeliveries);
  return {};
}
