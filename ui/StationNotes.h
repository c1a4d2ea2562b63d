// SPDX-License-Identifier: MIT
// The data module's notes that ask the operator to act (an initial password left in
// Install.ini, a line that cannot be used), said once in the operator's language.
#pragma once
#include <QString>
#include <vector>

#include "../storage/Data1.h"

// One note in the loaded language; English when the language has no text for it.
QString StationNoteText(const TDMNote& ANote);
// The notes that ask for action, one paragraph each; empty when there is none.
QString StationNotesText(const std::vector<TDMNote>& ANotes);
// Shows ADM's notes that ask for action in one message box and forgets all of them, so
// they are said once.
void ShowStationNotes(TDM& ADM);
