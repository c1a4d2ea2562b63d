// SPDX-License-Identifier: MIT
// Start counters of dispensers that have no report row in the previous duty (the first duty,
// a dispenser added or renumbered since the last close): read from the controller when the
// duty begins for them and kept in Work.db in a table of their own, added when missing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

class TConnection;

namespace StartCounters {

// The table's creation script (CREATE TABLE IF NOT EXISTS).
extern const char* const CreateTable;
void EnsureTable(TConnection& AWork);
// The start counter kept for the dispenser in the duty; none when it was never read.
std::optional<int64_t> Read(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo);
// Keeps the first start counter read for the dispenser in the duty; a later one is ignored.
void Write(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int64_t ACounter,
           const std::string& AReadAt);

}  // namespace StartCounters
