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
  if (name.isEmpty() || name.startsWith(u'"')) return AFallback;
  const QLocale l(name);
  // An unknown name gives the C locale.
  if (l.language() == QLocale::C && name != QLatin1String("C")) return AFallback;
  return l;
}

QLocale LangLocale() {
  const QString name = CurrentLangTable() ? GetLangString(lang::lsLocale) : QString();
  return LocaleFromName(name, QLocale::system());
}

QString LangStamp(const QString& AStamp) {
  const QDateTime dt = QDateTime::fromString(AStamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!dt.isValid()) return AStamp;
  const QLocale loc = LangLocale();
  // The long time format without the zone name.
  QString timeFmt = loc.timeFormat(QLocale::LongFormat);
  timeFmt.remove(QLatin1Char('t'));
  timeFmt = timeFmt.trimmed();
  return loc.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         loc.toString(dt.time(), timeFmt);
}

QStringList QtTranslationDirs() {
  QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  const QString debian = QStringLiteral("/usr/share/qt6/translations");
  if (!dirs.contains(debian)) dirs << debian;
  return dirs;
}

namespace {
std::unique_ptr<QTranslator> GQtTranslator;
}

bool InstallQtTranslations(const QLocale& ALocale) {
  if (GQtTranslator) {
    QCoreApplication::removeTranslator(GQtTranslator.get());
    GQtTranslator.reset();
  }
  if (ALocale.language() == QLocale::English || ALocale.language() == QLocale::C) return false;
  auto t = std::make_unique<QTranslator>();
  for (const QString& dir : QtTranslationDirs())
    if (t->load(ALocale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
      QCoreApplication::installTranslator(t.get());
      GQtTranslator = std::move(t);
      return true;
    }
  return false;
}
