// SPDX-License-Identifier: MIT
// The locale that goes with the chosen language: month and day names in dates, and Qt's own
// words in its standard dialogs (file, print, input), loaded with the language.
#pragma once
#include <QLocale>
#include <cstdint>
#include <QString>
#include <QStringList>

// The locale a language names by its string lsLocale ("ru_RU"); AFallback when it names
// none or one Qt does not know.
QLocale LocaleFromName(const QString& AName, const QLocale& AFallback);
// The current language's locale (the system's when the language names none).
QLocale LangLocale();
// Numbers on screen and on paper follow the chosen language, never the computer's settings:
// the language's decimal separator ("1234567.89" in English, "1234567,89" in Russian), no
// digit groups (the columns and the entry fields are made for that form). Exports for
// programs (CSV) keep the decimal point whatever the language.
QChar LangDecimalPoint();
// AValue hundredths ("-12.50" / "-12,50"), exact for every 64-bit value.
QString LangHundredths(int64_t AValue);
// AText with its decimal point as the language writes it (a number formatted with '.').
QString LangNumberText(QString AText);
// A stamp "yyyy-mm-dd hh:mm:ss" in the current language: its short date (numbers only in
// the languages shipped) and the time with seconds; the text itself when it is no stamp.
QString LangStamp(const QString& AStamp);
// Where Qt's own translations are looked for: Qt's translations folder, then Debian's.
QStringList QtTranslationDirs();
// Replaces the translator of Qt's own words with the one for ALocale (none for English or
// when no file is found). Returns whether one is installed now.
bool InstallQtTranslations(const QLocale& ALocale);
