// SPDX-License-Identifier: MIT
// Flags and results of the program's message box, for every layer that asks for one.
// Flags 0 = OK, 1 = OK and Cancel; result 1 = OK, 2 = Cancel.
#pragma once

constexpr int MB_OK_ = 0;
constexpr int MB_OKCANCEL_ = 1;
constexpr int ID_OK_ = 1;
constexpr int ID_CANCEL_ = 2;
