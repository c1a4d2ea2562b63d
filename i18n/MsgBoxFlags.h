// SPDX-License-Identifier: MIT
// Flags and results of the program's message box, for every layer that asks for one.
// Flags 0 = OK, 1 = OK and Cancel, 2 = Yes and No with No the default; result 1 = OK (or
// Yes), 2 = Cancel (or No).
#pragma once

constexpr int MB_OK_ = 0;
constexpr int MB_OKCANCEL_ = 1;
// A question whose Yes stores something doubtful: Enter and Escape answer No, only a click
// (or Space on the Yes button, or its letter) answers Yes.
constexpr int MB_YESNO_DEFNO_ = 2;
constexpr int ID_OK_ = 1;
constexpr int ID_CANCEL_ = 2;
