// SPDX-License-Identifier: MIT
// Who works a shift: an optional name kept with the shift (Dutys.Operator, added to older
// files when missing), and the setting that asks for it when a shift opens (Pars row
// AskOperator, off unless "1").
#pragma once
#include <cstdint>
#include <string>

class TConnection;

namespace DutyOperator {

extern const char* const SettingKey;  // "AskOperator"

bool HasColumn(TConnection& AWork);
// Adds the column to a Dutys table that lacks it (done by the first name written: a file
// whose shifts never had one keeps its table as it was).
void EnsureColumn(TConnection& AWork);
// The name kept with the shift; empty when none (or the column is missing).
std::string Read(TConnection& AWork, int32_t ADutyID);
// The name as kept: blanks around it and control characters removed, at most kMaxLength
// characters (UTF-8 kept whole).
std::string Clean(const std::string& AName);
inline constexpr size_t kMaxLength = 60;
// Writes the cleaned name of shift ADutyID while it is open (an empty name clears it). The
// shift's being open is checked by the write itself: false, and nothing written, when it
// has been closed or does not exist.
bool WriteOpen(TConnection& AWork, int32_t ADutyID, const std::string& AName);

}  // namespace DutyOperator
