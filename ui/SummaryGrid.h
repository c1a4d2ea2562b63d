// SPDX-License-Identifier: MIT
// Arithmetic and text rules of the counter report and the summary grid, without widgets.
#pragma once
#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

// The five sums of one dispenser in one duty (volumes in hundredths of a litre).
struct TDutySums {
  int64_t StartSum = 0;   // counter at the start of the duty
  int64_t StopSum = 0;    // counter now / at the close
  int64_t TRKItog = 0;    // StopSum - StartSum, across the totalizer's wrap where that is meant
  int64_t OrderItog = 0;  // LitrOut of the duty's orders
  int64_t DifItog = 0;    // TRKItog - OrderItog
};
// Differences in 64 bits; the counter difference follows CounterDifference.
TDutySums ComputeDutySums(int64_t AStartSum, int64_t AStopSum, int64_t AOrderItog);

// The sums of a dispenser whose start or stop counter may not be known. With both known, as
// ComputeDutySums (ALegacyStart: the start was stored modulo 2^32 by the version before the
// 64-bit counters and is widened first). Otherwise both counters hold the known one (or 0)
// and the differences 0: they are not known, never shown, and stored only beside the mark
// that says so.
struct TKnownSums {
  TDutySums Sums;
  bool StartKnown = false;
  bool StopKnown = false;
  bool DifferencesKnown() const { return StartKnown && StopKnown; }
};
TKnownSums ComputeKnownSums(std::optional<int64_t> AStart, std::optional<int64_t> AStop,
                            int64_t AOrderItog, bool ALegacyStart = false);

// "%12.2f" of AValue with ADecimalPoint in place of the point: two decimals, right-justified
// in 12 characters.
QString FormatSum(double AValue, const QString& ADecimalPoint);
// The same with the chosen language's decimal separator.
QString FormatSum(double AValue);

// Where a summary cell's text goes: centred in column 0, right-aligned elsewhere; always from
// the top of the cell (the text is not drawn in single-line mode).
Qt::Alignment SumCellAlignment(int ACol, int ARow);
