// SPDX-License-Identifier: MIT
// The shipped language files: well formed, and a text for every string number in use.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include "LangTable.h"

namespace {

struct TShipped {
  const char* File;
  const char* Name;
};

class ShippedLanguage : public ::testing::TestWithParam<TShipped> {};

}  // namespace

TEST_P(ShippedLanguage, HasATextForEveryNumberInUseAndNoBrokenLine) {
  const auto& c = GetParam();
  QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + c.File);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.File;
  const QByteArray data = f.readAll();
  // Checked before parsing because a line that starts with the mark is ignored by the parser, so
  // the file's string 0 would silently disappear.
  ASSERT_FALSE(data.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";

  int lineNo = 0;
  // Each line is parsed on its own so a failure names the file and line; lineNo counts blank lines
  // too, so it matches the line number an editor shows.
  for (QByteArray line : data.split('\n')) {
    ++lineNo;
    // CRLF files are accepted: the carriage return is chopped so only the line's content is
    // judged.
    if (line.endsWith('\r')) line.chop(1);
    // Blank lines are allowed; every other line must parse, so stray text or comment lines fail
    // the test.
    if (line.trimmed().isEmpty()) continue;
    EXPECT_TRUE(ParseLangLine(line).has_value()) << c.File << ":" << lineNo << " " << line.constData();
  }

  TLangTable t;
  t.LoadFromBytes(data);
  EXPECT_EQ(t.Get(0), QString::fromUtf8(c.Name));
  // Strings 1 through 88 must each have a real text; the four skipped numbers are exempt from this
  // check.
  for (int n = 1; n <= 88; ++n) {
    if (n == 31 || n == 34 || n == 40 || n == 41) continue;
    const QString s = t.Get(n);
    EXPECT_FALSE(s.isEmpty()) << c.File << " string " << n;
    // Get returns MissingLangString(n) for a number that falls in a gap, so the isEmpty check
    // alone would not catch a missing entry.
    EXPECT_NE(s, MissingLangString(n)) << c.File << " string " << n;
  }
}

// Not parameterized: pins the Russian file's texts for a chosen set of numbers to exact strings,
// compared after UTF-8 decoding.
TEST(ShippedLanguage, RussianKeepsTheFormsDefaultTexts) {
  QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/Lang.Rus"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  TLangTable t;
  t.LoadFromBytes(f.readAll());
  const std::pair<int, const char*> defaults[] = {
      {1, "Программа предназначена ТОЛЬКО для тестирования модуля MX7LINK!"},
      {2, "Управление"}, {3, "Суммарные счётчики"}, {4, "Настройки"},
      {13, "Войти в режим настройки"}, {17, "Запросить счётчик"},
      {18, "Запросить счётчики всех ТРК"}, {19, "Номер ТРК"}, {20, "Адрес ТРК"}, {21, "№"},
      {22, "Смена №"}, {23, "ТРК №"}, {24, "Цена"}, {25, "Задано л"},
      {27, "Начало"}, {28, "Окончание"}, {29, "Отпущено л"},
      {57, "Редактирование ТРК"}, {62, "Сохранить"}, {63, "Отменить"}, {64, "Закрыть смену"},
      {65, "Добавить ТРК"}, {66, "Изменить ТРК"}, {67, "Удалить ТРК"}, {76, "Введите пароль"}};
  for (const auto& [n, text] : defaults) EXPECT_EQ(t.Get(n), QString::fromUtf8(text)) << n;
}

// The orders grid's two money columns (asked, dispensed) must not read the same.
TEST_P(ShippedLanguage, MoneyAskedAndMoneyDispensedDiffer) {
  QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + QString::fromUtf8(GetParam().File));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  TLangTable t;
  t.LoadFromBytes(f.readAll());
  // Both pairs are compared after loading, so two keys that happen to hold identical text fail
  // here even though each is present.
  EXPECT_NE(t.Get(26), t.Get(30));
  EXPECT_NE(t.Get(25), t.Get(29));
}

// Texts filled in by the program (%1, %2) carry the same fields in every language, and the
// strings of the operator's help (180..198) are there in both.
TEST(ShippedLanguage, BothFilesHaveTheSameFieldsInEveryText) {
  TLangTable eng, rus;
  // The pair holds a pointer, so each table is filled in place by the same loop.
  for (auto [t, name] : {std::pair{&eng, "Lang.Eng"}, std::pair{&rus, "Lang.Rus"}}) {
    QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    t->LoadFromBytes(f.readAll());
  }
  // A field is % followed by one digit 1..9; the list is sorted, so "%2 of %1" and "%1 of %2"
  // match, but duplicates are kept, so "%1 %1" against "%1" does not.
  const QRegularExpression field(QStringLiteral("%[1-9]"));
  auto fields = [&](const QString& AText) {
    QStringList out;
    for (auto it = field.globalMatch(AText); it.hasNext();) out << it.next().captured();
    out.sort();
    return out;
  };
  // Count is the highest key plus one, so equal counts mean both files end at the same number; the
  // loop below can then walk one range for both.
  ASSERT_EQ(eng.Count(), rus.Count());
  for (int n = 1; n < eng.Count(); ++n) {
    EXPECT_EQ(fields(eng.Get(n)), fields(rus.Get(n))) << "string " << n;
    // A number one file has, the other has too.
    EXPECT_EQ(eng.Get(n) == MissingLangString(n), rus.Get(n) == MissingLangString(n)) << n;
  }
  // The operator's help strings must be present in both files, whatever their fields.
  for (int n = 180; n <= 198; ++n) {
    EXPECT_NE(eng.Get(n), MissingLangString(n)) << n;
    EXPECT_NE(rus.Get(n), MissingLangString(n)) << n;
  }
  for (int n : {188, 192, 198}) EXPECT_TRUE(eng.Get(n).contains(QLatin1String("%1"))) << n;
  EXPECT_TRUE(eng.Get(188).contains(QLatin1String("%2")));
}

// The name generator turns index 0 into Eng and 1 into Rus, giving each instance a readable
// suffix.
INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguage,
                         ::testing::Values(TShipped{"Lang.Eng", "English"},
                                           TShipped{"Lang.Rus", "Русский"}),
                         [](const auto& tp) { return std::string(tp.index == 0 ? "Eng" : "Rus"); });

// One spelling per word: the Russian file writes "счётчик" with its ё everywhere, and names
// a locale for the dates; the English file names one too.
TEST(ShippedLanguage, RussianWritesCounterWithYoAndBothNameALocale) {
  for (const char* name : {"Lang.Eng", "Lang.Rus"}) {
    QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/") + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    TLangTable t;
    t.LoadFromBytes(data);
    const QString text = QString::fromUtf8(data);
    // Searches the whole decoded file, case-insensitively, so even a line the parser rejects would
    // count.
    EXPECT_FALSE(text.contains(QString::fromUtf8("счетчик"), Qt::CaseInsensitive)) << name;
    // String 467 is read as a locale name; QLocale yields the C locale for a name it does not
    // recognise, so C means the name is unusable.
    const QLocale l(t.Get(467));
    EXPECT_NE(l.language(), QLocale::C) << name << ": " << t.Get(467).toStdString();
  }
}
