// SPDX-License-Identifier: MIT
// The numbers of the language strings (Lang/Lang.Eng, Lang/Lang.Rus): one catalogue that
// every file uses, so a number is declared once and never twice with two meanings.
// One constant per line; names are unique across the whole program.
#pragma once

namespace lang {

// 0-199: the strings of the first releases
inline constexpr int lsStartCounter = 5;  // .. 9: the shift report's five columns
inline constexpr int lsQuestion = 11;
inline constexpr int lsError = 12;
inline constexpr int lsPortFailed = 16;
inline constexpr int lsRequestCounter = 17;
inline constexpr int lsPumpNo = 19;
inline constexpr int lsAddress = 20;
inline constexpr int lsDuty = 22;
inline constexpr int lsTRK = 23;
inline constexpr int lsStarted = 27;
inline constexpr int lsFinishedAt = 28;  // the time column "Finished"
inline constexpr int lsStop = 32;
inline constexpr int lsClose = 33;
inline constexpr int lsIdle = 35;
inline constexpr int lsPreset = 36;
inline constexpr int lsNoLink = 37;
inline constexpr int lsFuelling = 38;
inline constexpr int lsFinished = 39;  // the pump state "Finished"
inline constexpr int lsUnknown = 42;
inline constexpr int lsFlagOn = 43;
inline constexpr int lsFlagOff = 44;
inline constexpr int lsPriceQuestion = 45;
inline constexpr int lsZeroPrice = 46;
inline constexpr int lsWarning = 47;
inline constexpr int lsManual = 48;
inline constexpr int lsAuto = 49;
inline constexpr int lsNoPrice = 50;
inline constexpr int lsNoDose = 51;
inline constexpr int lsCancel = 63;
inline constexpr int lsCloseDuty = 68;
inline constexpr int lsDBFailed = 69;
inline constexpr int lsCloseProgram = 70;
inline constexpr int lsCloseBusy = 71;
inline constexpr int lsWait = 72;
inline constexpr int lsOk = 75;
inline constexpr int lsCloseDutyBusy = 83;
inline constexpr int lsHeldWithoutLink = 84;
inline constexpr int lsCounterUnread = 85;
inline constexpr int lsCounterLastRead = 86;
inline constexpr int lsCounterNeverRead = 87;
inline constexpr int lsBusyPumps = 88;
inline constexpr int lsMonitor = 100;
inline constexpr int lsHistory = 101;
inline constexpr int lsPause = 102;
inline constexpr int lsResume = 103;
inline constexpr int lsClear = 104;
inline constexpr int lsSaveText = 105;
inline constexpr int lsSaveCsv = 106;
inline constexpr int lsAllPumps = 107;
inline constexpr int lsFailuresOnly = 108;
inline constexpr int lsTime = 109;
inline constexpr int lsSource = 110;
inline constexpr int lsCommand = 111;
inline constexpr int lsRequest = 112;
inline constexpr int lsReply = 113;
inline constexpr int lsResult = 114;
inline constexpr int lsDuration = 115;
inline constexpr int lsPolling = 116;
inline constexpr int lsOperator = 117;
inline constexpr int lsNotSent = 118;
inline constexpr int lsNoReply = 119;
inline constexpr int lsBadFrame = 120;
inline constexpr int lsOtherAddress = 121;
inline constexpr int lsOtherCommand = 122;
inline constexpr int lsWrongCount = 123;
inline constexpr int lsStateFlag = 124;
inline constexpr int lsVolume = 125;
inline constexpr int lsMoney = 126;
inline constexpr int lsNozzle = 127;
inline constexpr int lsPrice = 128;
inline constexpr int lsAccepted = 129;
inline constexpr int lsNoLayout = 130;
inline constexpr int lsParam3 = 131;
inline constexpr int lsDropped = 132;
inline constexpr int lsTotal = 133;
inline constexpr int lsPrint = 134;
inline constexpr int lsPdf = 135;
inline constexpr int lsCurrent = 136;
inline constexpr int lsComputer = 137;
inline constexpr int lsFolder = 138;
inline constexpr int lsFooter = 139;
inline constexpr int lsMeterTests = 140;
inline constexpr int lsMeterPump = 142;
inline constexpr int lsMeasure = 143;
inline constexpr int lsFlow = 144;
inline constexpr int lsNormal = 145;
inline constexpr int lsSlow = 146;
inline constexpr int lsStartTest = 147;
inline constexpr int lsStopTest = 148;
inline constexpr int lsMeasured = 149;
inline constexpr int lsRecord = 150;
inline constexpr int lsReady = 156;
inline constexpr int lsRunning = 157;
inline constexpr int lsDelivered = 158;
inline constexpr int lsPassed = 159;
inline constexpr int lsFailed = 160;
inline constexpr int lsAborted = 161;
inline constexpr int lsResolution = 162;
inline constexpr int lsNoMeasured = 164;
inline constexpr int lsMeterColStart = 166;  // .. 173: the meter test history's column titles
inline constexpr int lsResPass = 174;
inline constexpr int lsResFail = 175;
inline constexpr int lsResAborted = 176;
inline constexpr int lsTestDeliveries = 177;
inline constexpr int lsTestDeliveryLine = 178;
inline constexpr int lsTestDeliveriesTotal = 179;
inline constexpr int lsNoDevice = 180;
inline constexpr int lsNoPermission = 181;
inline constexpr int lsDialoutHint = 182;
inline constexpr int lsInUse = 183;
inline constexpr int lsNotSerial = 184;
inline constexpr int lsSettingsRefused = 185;
inline constexpr int lsOpen = 186;
inline constexpr int lsNotOpen = 187;
inline constexpr int lsAnswering = 188;
inline constexpr int lsCycle = 189;
inline constexpr int lsPortLabel = 191;
inline constexpr int lsNoPortSet = 195;
inline constexpr int lsKeepsTrying = 196;

// 200-219: shift close, start counters, order reads

// 220-249: station files, databases, passwords

// 250-299: shift report money, orders, pump figures, certificate

// 300-349: event log

// 350-369: head office, station identity, sync

// 370-419: meter test

// 420-459: line health, line monitor

// 460-519: first hour, layout, words
inline constexpr int lsFirstPassTitle = 460;
inline constexpr int lsFirstPassText = 461;
inline constexpr int lsPumpStopped = 462;
inline constexpr int lsSumBusy = 463;
inline constexpr int lsSetupModeTabs = 464;
inline constexpr int lsSavedTo = 465;
inline constexpr int lsCannotWrite = 466;

}  // namespace lang
