// SPDX-License-Identifier: MIT
#include "LangLocale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "LangIds.h"
#include "LangTable.h"

QLocale LocaleFromName(const QString& AName, const QLocale& AFallback) {
  const QString name = AName.trimmed();
  // A name that starts with a double quote is taken as no name: an unset string comes back from
  // GetLangString as its placeholder, which begins with one.
  if (name.isEmpty() || name.startsWith(u'"')) return AFallback;
  const QLocale l(name);
  // An unknown name gives the C locale.
  if (l.language() == QLocale::C && name != QLatin1String("C")) return AFallback;
  return l;
}

QLocale LangLocale() {
  // Without a loaded table the name is empty, so the system locale is used.
  const QString name = CurrentLangTable() ? GetLangString(lang::lsLocale) : QString();
  return LocaleFromName(name, QLocale::system());
}

QChar LangDecimalPoint() {
  const QString p = LangLocale().decimalPoint();
  // Callers need a single QChar, so a separator of any other length falls back to '.'.
  return p.size() == 1 ? p[0] : QLatin1Char('.');
}

QString LangHundredths(int64_t AValue) {
  // Magnitude in unsigned arithmetic, so the most negative value has one too.
  const bool negative = AValue < 0;
  // For example, -1250 gives a magnitude of 1250 and "-12.50", and -5 gives "-0.05". The
  // subtraction is done on the unsigned value, so INT64_MIN does not overflow.
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
  return QStringLiteral("%1%2%3%4")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(m / 100)
      .arg(LangDecimalPoint())
      .arg(static_cast<unsigned>(m % 100), 2, 10, QLatin1Char('0'));
}

QString LangNumberText(QString AText) {
  const QChar point = LangDecimalPoint();
  // Every '.' in AText is replaced, not only the first.
  if (point != QLatin1Char('.')) AText.replace(QLatin1Char('.'), point);
  return AText;
}

QString LangStamp(const QString& AStamp) {
  const QDateTime dt = QDateTime::fromString(AStamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // Text that does not match the format exactly is returned unchanged.
  if (!dt.isValid()) return AStamp;
  const QLocale loc = LangLocale();
  // The long time format without the zone name.
  QString timeFmt = loc.timeFormat(QLocale::LongFormat);
  // 't' is Qt's zone field. Removing each one and trimming turns a format such as "HH:mm:ss t"
  // into "HH:mm:ss".
  timeFmt.remove(QLatin1Char('t'));
  timeFmt = timeFmt.trimmed();
  return loc.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         loc.toString(dt.time(), timeFmt);
}

QStringList QtTranslationDirs() {
  QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  const QString debian = QStringLiteral("/usr/share/qt6/translations");
  // Qt's own folder comes first. The second folder is added only when it differs from it.
  if (!dirs.contains(debian)) dirs << debian;
  return dirs;
}

namespace {
// Owns the installed translator between calls, because QCoreApplication keeps only a pointer to
// it.
std::unique_ptr<QTranslator> GQtTranslator;
}

bool InstallQtTranslations(const QLocale& ALocale) {
  // The previous translator is removed before a new one is looked for, so English, C or a failed
  // load leaves none installed.
  if (GQtTranslator) {
    QCoreApplication::removeTranslator(GQtTranslator.get());
    GQtTranslator.reset();
  }
  if (ALocale.language() == QLocale::English || ALocale.language() == QLocale::C) return false;
  auto t = std::make_unique<QTranslator>();
  for (const QString& dir : QtTranslationDirs())
    if (t->load(ALocale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
      QCoreApplication::installTranslator(t.get());
      // Moving the translator into GQtTranslator keeps it alive after this function returns.
      GQtTranslator = std::move(t);
      return true;
    }
  return false;
}
