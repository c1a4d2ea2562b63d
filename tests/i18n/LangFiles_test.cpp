// SPDX-License-Identifier: MIT
// The shipped language files: well formed, and a text for every string number in use.
#include <gtest/gtest.h>

#include <QFile>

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
  ASSERT_FALSE(data.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";

  int lineNo = 0;
  for (QByteArray line : data.split('\n')) {
    ++lineNo;
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    EXPECT_TRUE(ParseLangLine(line).has_value()) << c.File << ":" << lineNo << " " << line.constData();
  }

  TLangTable t;
  t.LoadFromBytes(data);
  EXPECT_EQ(t.Get(0), QString::fromUtf8(c.Name));
  for (int n = 1; n <= 88; ++n) {
    if (n == 31 || n == 34 || n == 40 || n == 41) continue;
    const QString s = t.Get(n);
    EXPECT_FALSE(s.isEmpty()) << c.File << " string " << n;
    EXPECT_NE(s, MissingLangString(n)) << c.File << " string " << n;
  }
}

TEST(ShippedLanguage, RussianKeepsTheFormsDefaultTexts) {
  QFile f(QStringLiteral(ZARNIC_SOURCE_DIR "/Lang/Lang.Rus"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  TLangTable t;
  t.LoadFromBytes(f.readAll());
  const std::pair<int, const char*> defaults[] = {
      {1, "Программа предназначена ТОЛЬКО для тестирования модуля MX7LINK!"},
      {2, "Управление"}, {3, "Суммарные счетчики"}, {4, "Настройки"},
      {13, "Войти в режим настройки"}, {17, "Запросить счетчик"},
      {18, "Запросить счетчики всех ТРК"}, {19, "Номер ТРК"}, {20, "Адрес ТРК"}, {21, "№"},
      {22, "Смена №"}, {23, "ТРК №"}, {24, "Цена"}, {25, "Задано л"}, {26, "На сумму"},
      {27, "Начало"}, {28, "Окончание"}, {29, "Отпущено л"}, {30, "На сумму"},
      {57, "Редактирование ТРК"}, {62, "Сохранить"}, {63, "Отменить"}, {64, "Закрыть смену"},
      {65, "Добавить ТРК"}, {66, "Изменить ТРК"}, {67, "Удалить ТРК"}, {76, "Введите пароль"}};
  for (const auto& [n, text] : defaults) EXPECT_EQ(t.Get(n), QString::fromUtf8(text)) << n;
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguage,
                         ::testing::Values(TShipped{"Lang.Eng", "English"},
                                           TShipped{"Lang.Rus", "Русский"}),
                         [](const auto& tp) { return std::string(tp.index == 0 ? "Eng" : "Rus"); });
