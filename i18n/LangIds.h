// SPDX-License-Identifier: MIT
// The numbers of the language strings (Lang/Lang.Eng, Lang/Lang.Rus): one catalogue that
// every file uses, so a number is declared once and never twice with two meanings.
// One constant per line; names are unique across the whole program.
#pragma once

namespace lang {

// 0-199: the strings of the first releases

// 200-219: shift close, start counters, order reads

// 220-249: station files, databases, passwords
inline constexpr int lsFilesNotesCaption = 220;
inline constexpr int lsFilesNotePasswordLeft = 221;
inline constexpr int lsFilesNotePasswordNotStored = 222;
inline constexpr int lsFilesNoteIniUnread = 223;
inline constexpr int lsFilesNotePasswordNotText = 224;

// 250-299: shift report money, orders, pump figures, certificate

// 300-349: event log

// 350-369: head office, station identity, sync

// 370-419: meter test

// 420-459: line health, line monitor

// 460-519: first hour, layout, words

}  // namespace lang
