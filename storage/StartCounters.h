// SPDX-License-Identifier: MIT
// Start counters: the counter a duty's report starts from, per dispenser and bus address.
// A start is the counter read from the controller at the dispenser's first answer in the
// duty, or the previous duty's stop counter when that was read at the close from the same
// dispenser at the same address (the close writes it here for the next duty). A start read
// at another address (the address was changed, two dispensers swapped numbers) is no start:
// the new address's counter is read. Kept in Work.db in a table of their own, added when
// missing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TConnection;

namespace StartCounters {

// The table's creation script (CREATE TABLE IF NOT EXISTS).
extern const char* const CreateTable;
// Creates the table, or adds the Adress column to an older one.
void EnsureTable(TConnection& AWork);

struct TStart {
  int64_t Counter = 0;
  std::optional<int32_t> Adress;  // NULL in rows of an older version
  std::string ReadAt;             // "yyyy-mm-dd hh:mm:ss"; empty when not known
};
// The row kept for the dispenser in the duty, whatever its address.
std::optional<TStart> ReadRow(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo);
// The start counter of the dispenser in the duty at bus address AAdress; none when it was
// never read there.
std::optional<int64_t> Read(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t AAdress);
// Keeps the first start counter read for the dispenser at AAdress in the duty (a later one
// is ignored); a row of another address is replaced.
void Write(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t AAdress, int64_t ACounter,
           const std::string& AReadAt);

// ---- Counters stored before the 64-bit change -----------------------------------------------

// The mark written when a Work.db is first opened by this version: the duty then open. Its
// start counters (and every report row before it) were stored modulo 2^32 by the version
// before; 0 for a file that never held such values. None before the mark is written.
std::optional<int32_t> LegacyDuty(TConnection& AWork);
// Writes the mark once (a file that has it is left alone), in one transaction with the open
// duty's start counters: each dispenser of ATRKs ((number, address) as configured now) whose
// stop counter was read at the previous close, or whose start counter a version before
// kept without its address, gets that counter as its start at its address now.
void MarkUpgrade(TConnection& AWork, const std::vector<std::pair<int32_t, int32_t>>& ATRKs,
                 const std::string& ANow);
// A start counter held modulo 2^32, widened to the counter it stood for: the value nearest to
// AStop (within 2^31 either side) that agrees with it modulo 2^32, so that the difference
// to AStop is the one the 32-bit arithmetic gave. A value of 2^32 or above is no such value
// and is returned as it is.
int64_t WidenLegacyStart(int64_t AStart, int64_t AStop);

}  // namespace StartCounters
