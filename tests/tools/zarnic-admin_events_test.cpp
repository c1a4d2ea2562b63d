// SPDX-License-Identifier: MIT
// zarnic-admin events: the event log as CSV through the exports' writer, filtered by dates
// and kind.
#include <gtest/gtest.h>

#include <string>

#include "AdminRun.h"
#include "Data1.h"
#include "EventLog.h"

namespace {

const char* const kHeader = "Key,EventDate,Kind,TRKNo,DutyID,OldValue,NewValue,Info\r\n";

class EventsExport : public ::testing::Test {
 protected:
  TRun Run(const std::string& AArgs) { return RunAdmin(FTmp, FDir.Path(), AArgs); }
  void Add(const std::string& ADate, EventLog::TKind AKind, std::optional<int32_t> ATRK,
           std::optional<std::string> AOld, std::optional<std::string> ANew,
           const std::string& AText, std::optional<int32_t> ADuty) {
    TDM dm;
    dm.OpenWorkDatabase(FDir.Path(), true);
    EventLog::TEvent e = EventLog::Make(AKind, ATRK, AOld, ANew, AText);
    e.Date = ADate;
    e.DutyID = ADuty;
    EventLog::Append(dm.ZConWork, e);
  }
  TTempDir FDir, FTmp;
};

TEST_F(EventsExport, RowsAsCsvFilteredByDateAndKind) {
  {
    TDM dm;
    dm.OpenWorkDatabase(FDir.Path(), true);
  }
  // A Work.db from before the log: the header only, and the file gains no table.
  const TRun none = Run("events");
  ASSERT_EQ(none.Code, 0) << none.Err;
  EXPECT_EQ(none.Out, kHeader);
  {
    TDM dm;
    dm.OpenWorkDatabase(FDir.Path(), false);
    EXPECT_FALSE(EventLog::HasTable(dm.ZConWork));
  }
  Add("2026-03-01 08:00:00", EventLog::TKind::ProgramStarted, {}, {}, {}, "", 1);
  Add("2026-03-01 23:59:59", EventLog::TKind::PriceChanged, 2, "45.50", "47.10", "", 1);
  Add("2026-03-02 00:00:00", EventLog::TKind::PortChanged, {}, "/dev/ttyS0", "/dev/ttyUSB0.1",
      "by \"setup\", twice", 1);
  Add("2026-03-03 12:00:00", EventLog::TKind::LinkLost, 3, {}, {}, "", 2);
  const std::string r1 = "1,2026-03-01T08:00:00,program-started,,1,,,\r\n";
  const std::string r2 = "2,2026-03-01T23:59:59,price-changed,2,1,45.50,47.10,\r\n";
  const std::string r3 =
      "3,2026-03-02T00:00:00,port-changed,,1,/dev/ttyS0,/dev/ttyUSB0.1,\"by \"\"setup\"\", twice\"\r\n";
  const std::string r4 = "4,2026-03-03T12:00:00,link-lost,3,2,,,\r\n";
  struct {
    const char* Args;
    std::string Expected;
  } cases[] = {
      {"events", kHeader + r1 + r2 + r3 + r4},
      {"events --from 2026-03-02", kHeader + r3 + r4},
      {"events --to 2026-03-01", kHeader + r1 + r2},
      {"events --from 2026-03-01 --to 2026-03-02", kHeader + r1 + r2 + r3},
      {"events --kind price-changed", kHeader + r2},
      {"events --kind link-lost --from 2026-03-04", kHeader},
  };
  for (const auto& c : cases) {
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << c.Args << ": " << r.Err;
    EXPECT_EQ(r.Out, c.Expected) << c.Args;
  }
  // For a spreadsheet: only numbers take the decimal comma (a port name keeps its point).
  const TRun comma =
      Run("events --to 2026-03-02 --decimal-comma --lang " ZARNIC_SOURCE_DIR "/Lang/Lang.Eng");
  ASSERT_EQ(comma.Code, 0) << comma.Err;
  // With --lang the file starts with a byte-order mark, as every export does.
  EXPECT_EQ(comma.Out,
            "\xEF\xBB\xBF#;Time;Kind;Pump;Shift;Old value;New value;Details\r\n"
            "1;2026-03-01T08:00:00;program-started;;1;;;\r\n"
            "2;2026-03-01T23:59:59;price-changed;2;1;45,50;47,10;\r\n"
            "3;2026-03-02T00:00:00;port-changed;;1;/dev/ttyS0;/dev/ttyUSB0.1;\"by \"\"setup\"\", twice\"\r\n");
  // Refused: a date that is no date, an unknown kind (the kinds are listed), stray words.
  for (const char* bad : {"events --from 2026-3-1", "events --to 2026-13-01", "events --from",
                          "events --kind nothing", "events --duty 1", "events extra"}) {
    const TRun r = Run(bad);
    EXPECT_EQ(r.Code, 2) << bad;
    EXPECT_EQ(r.Out, "") << bad;
  }
  EXPECT_NE(Run("events --kind nothing").Err.find("link-lost"), std::string::npos);
}

}  // namespace
