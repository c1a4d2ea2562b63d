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
inline constexpr int lsReportMoneyHeading = 250;
inline constexpr int lsReportPump = 251;
inline constexpr int lsReportPrice = 252;
inline constexpr int lsReportOrders = 253;
inline constexpr int lsReportLitres = 254;
inline constexpr int lsReportMoney = 255;
inline constexpr int lsReportAtPrice = 256;
inline constexpr int lsReportOrdersHeading = 257;
inline constexpr int lsReportOrderNo = 258;
inline constexpr int lsReportPreset = 259;
inline constexpr int lsReportMark = 260;
inline constexpr int lsReportStopped = 261;
inline constexpr int lsReportTestDelivery = 262;
inline constexpr int lsReportMarkLastRead = 263;
inline constexpr int lsReportMarkNeverRead = 264;
inline constexpr int lsReportMarkStartUnread = 265;
inline constexpr int lsReportNotRead = 266;
inline constexpr int lsReportSignatures = 267;
inline constexpr int lsCertTitle = 268;
inline constexpr int lsCertStation = 269;
inline constexpr int lsCertPump = 270;
inline constexpr int lsCertDate = 271;
inline constexpr int lsCertMeasure = 272;
inline constexpr int lsCertFlowKind = 273;
inline constexpr int lsCertMeanError = 274;
inline constexpr int lsCertTolerance = 275;
inline constexpr int lsCertVerdict = 276;
inline constexpr int lsCertCorrection = 277;
inline constexpr int lsCertSignatures = 278;
inline constexpr int lsCertPrint = 279;
inline constexpr int lsCertPdf = 280;
inline constexpr int lsCertNone = 281;
inline constexpr int lsFiguresHeading = 282;
inline constexpr int lsFiguresFuellings = 283;
inline constexpr int lsFiguresFlowAvg = 284;
inline constexpr int lsFiguresFlowPeak = 285;
inline constexpr int lsFiguresStart = 286;
inline constexpr int lsFiguresStopped = 287;
inline constexpr int lsFiguresDrops = 288;
inline constexpr int lsFiguresNoLink = 289;

// 300-349: event log

// 350-369: head office, station identity, sync

// 370-419: meter test

// 420-459: line health, line monitor

// 460-519: first hour, layout, words

}  // namespace lang
