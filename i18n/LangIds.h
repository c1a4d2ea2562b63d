// SPDX-License-Identifier: MIT
// The numbers of the language strings (Lang/Lang.Eng, Lang/Lang.Rus): one catalogue that
// every file uses, so a number is declared once and never twice with two meanings.
// One constant per line; names are unique across the whole program.
#pragma once

namespace lang {

// 0-199: the strings of the first releases

// 200-219: shift close, start counters, order reads

// 220-249: station files, databases, passwords

// 250-299: shift report money, orders, pump figures, certificate

// 300-349: event log

// 350-369: head office, station identity, sync

// 370-419: meter test
inline constexpr int lsMeterPanelHeld = 370;
inline constexpr int lsMeterDiscard = 371;
inline constexpr int lsMeterDiscardWhy = 372;
inline constexpr int lsMeterVoid = 373;
inline constexpr int lsMeterVoidWhy = 374;
inline constexpr int lsMeterDigitsOnly = 375;
inline constexpr int lsMeterMeasureRange = 376;
inline constexpr int lsMeterMeasureAsk = 377;
inline constexpr int lsMeterLitresAsk = 378;
inline constexpr int lsMeterNotRecorded = 379;
inline constexpr int lsMeterVoidNote = 380;
inline constexpr int lsMeterColNote = 381;
inline constexpr int lsMeterCloseAsk = 382;
inline constexpr int lsMeterResumed = 383;
inline constexpr int lsMeterAbortedWhy = 384;
inline constexpr int lsMeterNotHeld = 385;
inline constexpr int lsMeterReasonNoPump = 386;
inline constexpr int lsMeterReasonStopped = 387;
inline constexpr int lsMeterReasonNoOrder = 388;
inline constexpr int lsMeterResRunning = 389;

// 420-459: line health, line monitor

// 460-519: first hour, layout, words

}  // namespace lang
