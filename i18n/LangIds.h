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
inline constexpr int lsFilesNotesCaption = 220;
inline constexpr int lsFilesNotePasswordLeft = 221;
inline constexpr int lsFilesNotePasswordNotStored = 222;
inline constexpr int lsFilesNoteIniUnread = 223;
inline constexpr int lsFilesNotePasswordNotText = 224;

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
inline constexpr int lsOfficeStation = 350;
inline constexpr int lsOfficeSyncRunning = 351;
inline constexpr int lsOfficeSyncDone = 352;
inline constexpr int lsOfficeSyncConflict = 353;
inline constexpr int lsOfficeSyncUnreachable = 354;
inline constexpr int lsOfficeSyncFailed = 355;
// 640-679: head office, round 2
inline constexpr int lsOfficeSyncBehind = 640;
inline constexpr int lsOfficeSyncParked = 641;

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
inline constexpr int lsFirstPassTitle = 460;
inline constexpr int lsFirstPassText = 461;
inline constexpr int lsPumpStopped = 462;
inline constexpr int lsSumBusy = 463;
inline constexpr int lsSetupModeTabs = 464;
inline constexpr int lsSavedTo = 465;
inline constexpr int lsCannotWrite = 466;
// Shift reports checked against the orders' totalizers (520-544).
inline constexpr int lsCloseCountersMoved = 520;
inline constexpr int lsPaperPumpMoved = 521;
inline constexpr int lsOrderCounterUnread = 522;


// 545-569: start counters, counters not known, readings typed from the pump's totalizer
inline constexpr int lsCounterUnreadNotKnown = 545;
inline constexpr int lsCounterUnreadTyped = 546;
inline constexpr int lsCounterNotReadThisRun = 547;
inline constexpr int lsNotKnown = 548;
inline constexpr int lsTypedValue = 549;
inline constexpr int lsTypeCounterMenu = 550;
inline constexpr int lsTypeCounterTitle = 551;
inline constexpr int lsTypeCounterText = 552;
inline constexpr int lsTypeCounterBad = 553;
inline constexpr int lsReportMarkTyped = 554;
inline constexpr int lsStartUnreadOrder = 555;

// 570-599: meter-test certificate, the litres question
inline constexpr int lsYes = 570;
inline constexpr int lsNo = 571;
inline constexpr int lsMeterMeasureID = 572;
inline constexpr int lsCertNumber = 573;
inline constexpr int lsCertPrinted = 574;
inline constexpr int lsCertMeasureID = 575;
inline constexpr int lsCertNotGiven = 576;
inline constexpr int lsCertNotRecorded = 577;
inline constexpr int lsCertTimeCol = 578;
inline constexpr int lsCertNoVerdict = 579;
inline constexpr int lsCertCounted = 580;
inline constexpr int lsMeterCertHint = 581;

// 600-639: the line round 2 (echo, unconfirmed doses, one station per folder, link events)
inline constexpr int lsMonitorEcho = 600;
inline constexpr int lsMonitorEarly = 601;
inline constexpr int lsHealthEcho = 602;
inline constexpr int lsDoseNotConfirmed = 603;
inline constexpr int lsPriceNotConfirmed = 604;
inline constexpr int lsSendAgain = 605;
inline constexpr int lsStationRunning = 606;
inline constexpr int lsStationRunningTitle = 607;
inline constexpr int lsEventLineStopped = 608;

// 720-799: zarnic-office (the office's web pages)
inline constexpr int lsWebTitle = 720;
inline constexpr int lsWebStations = 721;
inline constexpr int lsWebStation = 722;
inline constexpr int lsWebShift = 723;
inline constexpr int lsWebMeterTests = 724;
inline constexpr int lsWebAlarms = 725;
inline constexpr int lsWebLast = 799;  // 726-799: columns, alarm kinds, login (office/Site.cpp)

// 467-519, 680-719: every word in the language, operator name, checks of typed values
inline constexpr int lsLocale = 467;  // the language's locale for dates and Qt's own dialogs ("en_GB", "ru_RU")
inline constexpr int lsToleranceRefused = 468;  // a typed tolerance refused
inline constexpr int lsPasswordSet = 469;  // the first password stored
inline constexpr int lsEventsPasswordRefused = 470;  // event kind: a wrong setup password
inline constexpr int lsOperatorSetting = 471;  // setup mode: the setting that asks for the operator
inline constexpr int lsOperatorLabel = 472;  // Summary tab: the operator field
inline constexpr int lsOperatorQuestion = 473;  // the question when a shift opens
inline constexpr int lsOperatorTitle = 474;  // its caption
inline constexpr int lsReportOperator = 475;  // the paper: the shift's operator
inline constexpr int lsEventsOperatorSet = 476;  // event kind: the shift's operator named
inline constexpr int lsEventShortDrops = 477;  // event details: short drops
inline constexpr int lsEventPumpSetup = 478;  // a pump's number and address in events
inline constexpr int lsEventHeldClosed = 479;  // close details: a held order closed
inline constexpr int lsEventCounterUnread = 480;  // close details: a counter not read
inline constexpr int lsEventNoClose = 481;  // details of an unclean stop
inline constexpr int lsEventShortLinkDrops = 482;  // close details: short link drops per pump
inline constexpr int lsEventPumpCount = 483;  // one pump's count in a list
inline constexpr int lsEventError = 484;  // a port error number
inline constexpr int lsEventFast = 485;  // polling mode fast (event values)
inline constexpr int lsEventStandard = 486;  // polling mode standard (event values)
inline constexpr int lsEventOrder = 487;  // an order in event details
inline constexpr int lsPdfFiles = 488;  // file dialog filter
inline constexpr int lsTextFiles = 489;  // file dialog filter
inline constexpr int lsCsvFiles = 490;  // file dialog filter
inline constexpr int lsEventTestOrder = 491;  // event details: a meter test and its order
inline constexpr int lsEventErrorPct = 492;  // event details: a meter test's error
inline constexpr int lsEventHeldNoLink = 493;  // event details: why an order was closed
inline constexpr int lsEventAfterRestart = 494;  // event details: why an order was closed
inline constexpr int lsEventOrderOnly = 495;  // event details: an order

}  // namespace lang
