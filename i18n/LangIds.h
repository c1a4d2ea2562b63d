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
inline constexpr int lsEventsProgramStarted = 300;
inline constexpr int lsEventsUncleanStop = 301;
inline constexpr int lsEventsProgramClosed = 302;
inline constexpr int lsEventsSetupEntered = 303;
inline constexpr int lsEventsSetupLeft = 304;
inline constexpr int lsEventsPumpAdded = 305;
inline constexpr int lsEventsPumpChanged = 306;
inline constexpr int lsEventsPumpRemoved = 307;
inline constexpr int lsEventsPriceChanged = 308;
inline constexpr int lsEventsPortChanged = 309;
inline constexpr int lsEventsPollModeChanged = 310;
inline constexpr int lsEventsToleranceChanged = 311;
inline constexpr int lsEventsPasswordChanged = 312;
inline constexpr int lsEventsLanguageChanged = 313;
inline constexpr int lsEventsShiftClosed = 314;
inline constexpr int lsEventsLinkLost = 315;
inline constexpr int lsEventsLinkBack = 316;
inline constexpr int lsEventsPortLost = 317;
inline constexpr int lsEventsPortReopened = 318;
inline constexpr int lsEventsOrderStopped = 319;
inline constexpr int lsEventsOrderClosedRecorded = 320;
inline constexpr int lsEventsMeterTest = 321;
inline constexpr int lsEventsTitle = 322;
inline constexpr int lsEventsKind = 323;
inline constexpr int lsEventsPump = 324;
inline constexpr int lsEventsShift = 325;
inline constexpr int lsEventsFrom = 326;
inline constexpr int lsEventsTo = 327;
inline constexpr int lsEventsAllKinds = 328;
inline constexpr int lsEventsAll = 329;
inline constexpr int lsEventsCopy = 330;
inline constexpr int lsEventsSave = 331;
inline constexpr int lsEventsTime = 332;
inline constexpr int lsEventsOld = 333;
inline constexpr int lsEventsNew = 334;
inline constexpr int lsEventsText = 335;
inline constexpr int lsEventsCannotSave = 336;
inline constexpr int lsEventsShiftChanges = 337;

// 350-369: head office, station identity, sync

// 370-419: meter test

// 420-459: line health, line monitor

// 460-519: first hour, layout, words

}  // namespace lang
