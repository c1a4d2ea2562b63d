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

// 420-459: line health, line monitor
inline constexpr int lsLinkAnotherDevice = 420;
inline constexpr int lsMonitorStateNozzle = 421;
inline constexpr int lsMonitorNozzleLifted = 422;
inline constexpr int lsMonitorNozzleHung = 423;
inline constexpr int lsMonitorParam3 = 424;
inline constexpr int lsHealthPumpLabel = 425;
inline constexpr int lsMonitorDropped = 426;
inline constexpr int lsHealthTitle = 427;
inline constexpr int lsHealthPump = 428;
inline constexpr int lsHealthExchanges = 429;
inline constexpr int lsHealthRecentRate = 430;
inline constexpr int lsHealthTotalRate = 431;
inline constexpr int lsHealthDropped = 432;
inline constexpr int lsHealthLastGood = 433;
inline constexpr int lsHealthLongest = 434;
inline constexpr int lsHealthNever = 435;
inline constexpr int lsMonitorNotRecorded = 436;
inline constexpr int lsMonitorPassedOver = 437;
inline constexpr int lsMonitorLateBytes = 438;
inline constexpr int lsMonitorPausedNew = 439;
inline constexpr int lsHealthBadFrame = 440;
inline constexpr int lsHealthOtherAddress = 441;
inline constexpr int lsHealthOtherCommand = 442;
inline constexpr int lsHealthWrongCount = 443;

// 460-519: first hour, layout, words

}  // namespace lang
