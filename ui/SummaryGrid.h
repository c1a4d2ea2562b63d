// SPDX-License-Identifier: MIT
// Arithmetic and text rules of the counter report and the summary grid, without widgets.
#pragma once
#include <QString>
#include <Qt>
#include <cstdint>

// The five sums of one dispenser in one duty (volumes in hundredths of a litre).
struct TDutySums {
  uint32_t StartSum = 0;  // counter at the start of the duty
  uint32_t StopSum = 0;   // counter now / at the close
  int32_t TRKItog = 0;    // StopSum - StartSum
  int32_t OrderItog = 0;  // LitrOut of the duty's orders
  int32_t DifItog = 0;    // TRKItog - OrderItog
};
// Differences in 32-bit arithmetic that wraps on overflow.
TDutySums ComputeDutySums(uint32_t AStartSum, uint32_t AStopSum, int32_t AOrderItog);

// "%12.2f" of AValue with ADecimalPoint in place of the point: two decimals, right-justified
// in 12 characters.
QString FormatSum(double AValue, const QString& ADecimalPoint);
// The same with the decimal separator of the user's locale.
QString FormatSum(double AValue);

// Where a summary cell's text goes: centred in column 0, right-aligned elsewhere; always from
// the top of the cell (the text is not drawn in single-line mode).
Qt::Alignment SumCellAlignment(int ACol, int ARow);
