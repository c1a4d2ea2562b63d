// SPDX-License-Identifier: MIT
#include "EventText.h"

#include <QRegularExpression>
#include <functional>
#include <vector>

#include "LangIds.h"
#include "LangTable.h"

using namespace lang;

namespace {

// Every match of APattern replaced by what AFn makes of it.
QString ReplaceAll(const QString& AText, const QRegularExpression& APattern,
                   const std::function<QString(const QRegularExpressionMatch&)>& AFn) {
  // Copies the text between matches and puts AFn's result in place of each match, then appends the
  // tail. For example, "pump 2: 5, pump 3: 7" with "pump (\d+): (\d+)" gives two replacements
  // joined by ", ".
  QString out;
  qsizetype at = 0;
  auto it = APattern.globalMatch(AText);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += AText.mid(at, m.capturedStart() - at) + AFn(m);
    at = m.capturedEnd();
  }
  return out + AText.mid(at);
}

QString L(int N) { return GetLangString(N); }

struct TPhrase {
  QRegularExpression Pattern;
  std::function<QString(const QRegularExpressionMatch&)> Shown;
};

// The list is built once. The phrases are applied in list order, each pattern to the result of the
// ones before it. A pattern anchored with ^ and $ matches only a text made of that phrase alone.
const std::vector<TPhrase>& Phrases() {
  using M = QRegularExpressionMatch;
  static const std::vector<TPhrase> list = {
      {QRegularExpression(QStringLiteral("short drops so far: (\\d+)")),
       [](const M& m) { return L(lsEventShortDrops).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("number (\\d+), address (\\d+)")),
       [](const M& m) { return L(lsEventPumpSetup).arg(m.captured(1), m.captured(2)); }},
      {QRegularExpression(QStringLiteral("pump (\\d+): held order closed")),
       [](const M& m) { return L(lsEventHeldClosed).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("pump (\\d+): counter unread, last one used")),
       [](const M& m) { return L(lsEventCounterUnread).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("the run started (.+) wrote no close")),
       [](const M& m) { return L(lsEventNoClose).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("short link drops: ")),
       [](const M&) { return L(lsEventShortLinkDrops).arg(QString()); }},
      {QRegularExpression(QStringLiteral("pump (\\d+): (\\d+)")),
       [](const M& m) { return L(lsEventPumpCount).arg(m.captured(1), m.captured(2)); }},
      {QRegularExpression(QStringLiteral("test (\\d+), order (\\d+)")),
       [](const M& m) { return L(lsEventTestOrder).arg(m.captured(1), m.captured(2)); }},
      {QRegularExpression(QStringLiteral("error (-?[0-9]+\\.[0-9]+) %")),
       [](const M& m) { return L(lsEventErrorPct).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("^error (-?\\d+)$")),
       [](const M& m) { return L(lsEventError).arg(m.captured(1)); }},
      {QRegularExpression(QStringLiteral("order (\\d+), held without link")),
       [](const M& m) { return L(lsEventOrder).arg(m.captured(1), L(lsEventHeldNoLink)); }},
      {QRegularExpression(QStringLiteral("order (\\d+), after a restart")),
       [](const M& m) { return L(lsEventOrder).arg(m.captured(1), L(lsEventAfterRestart)); }},
      {QRegularExpression(QStringLiteral("^order (\\d+)$")),
       [](const M& m) { return L(lsEventOrderOnly).arg(m.captured(1)); }},
  };
  return list;
}

}  // namespace

// A text equal to one of the whole values is returned translated, with no phrase replacement. Any
// other text has every known phrase replaced wherever it appears. A text with no known phrase
// comes back unchanged.
QString EventTextShown(const std::string& AStored) {
  const QString text = QString::fromStdString(AStored);
  // Whole values.
  static const std::pair<const char*, int> kValues[] = {
      {"fast", lsEventFast}, {"standard", lsEventStandard}, {"pass", lsResPass},
      {"fail", lsResFail},   {"aborted", lsResAborted}};
  for (const auto& [code, n] : kValues)
    if (text == QLatin1String(code)) return L(n);
  QString out = text;
  // Each pattern sees the output of the earlier ones, so the order of Phrases decides which
  // pattern gets to replace overlapping text first.
  for (const TPhrase& p : Phrases()) out = ReplaceAll(out, p.Pattern, p.Shown);
  return out;
}
