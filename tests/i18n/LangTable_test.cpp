// SPDX-License-Identifier: MIT
// Language file lines and the numbered string table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include "LangTable.h"

namespace {

// One row of the ParseLangLine table; Text is only compared when Key holds a value.
struct TLineCase {
  const char* Name;
  QByteArray Line;
  std::optional<int> Key;  // nullopt: the line is ignored
  QString Text;
};

class LangLine : public ::testing::TestWithParam<TLineCase> {};

}  // namespace

TEST_P(LangLine, ParsesOrIgnores) {
  const auto& c = GetParam();
  const auto r = ParseLangLine(c.Line);
  ASSERT_EQ(r.has_value(), c.Key.has_value());
  if (!r) return;
  EXPECT_EQ(r->Key, *c.Key);
  EXPECT_EQ(r->Text, c.Text);
}

// Keys are plain decimal digits in 0..65535, leading zeros allowed; blanks and control characters
// are trimmed around key and text while an inner '=' stays in the text; any invalid UTF-8 anywhere
// (bad byte, truncated, overlong, surrogate) rejects the whole line, and a leading byte-order mark
// makes the key non-numeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, LangLine,
    ::testing::Values(
        TLineCase{"Simple", "5=A", 5, "A"},
        TLineCase{"BlanksAndInnerEquals", "  7  =  Start = Go  ", 7, "Start = Go"},
        TLineCase{"TabsAndControlsTrimmed", "\t3\x01=\x02Text\t\r", 3, "Text"},
        TLineCase{"LeadingZeros", "007=x", 7, "x"},
        TLineCase{"KeyZero", "0=English", 0, "English"},
        TLineCase{"EmptyText", "3=", 3, ""},
        TLineCase{"Cyrillic", "2=\xD0\xA3\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5", 2,
                  QString::fromUtf8("Управление")},
        TLineCase{"NonBmpKept", "4=\xF0\x9F\x98\x80", 4, QString::fromUtf8("\xF0\x9F\x98\x80")},
        TLineCase{"HighestKey", "65535=x", 65535, "x"},
        TLineCase{"NoEquals", "12 text", std::nullopt, ""},
        TLineCase{"EqualsFirst", "=12", std::nullopt, ""},
        TLineCase{"BlankKey", "  =x", std::nullopt, ""},
        TLineCase{"Negative", "-1=x", std::nullopt, ""},
        TLineCase{"NotAnInteger", "1a=x", std::nullopt, ""},
        TLineCase{"SignedPlus", "+1=x", std::nullopt, ""},
        TLineCase{"HexKey", "$1F=x", std::nullopt, ""},
        TLineCase{"AboveBound", "65536=x", std::nullopt, ""},
        TLineCase{"HugeKey", "2000000000=x", std::nullopt, ""},
        TLineCase{"EnormousKey", "99999999999999999999999999=x", std::nullopt, ""},
        TLineCase{"ByteOrderMark", "\xEF\xBB\xBF" "0=English", std::nullopt, ""},
        TLineCase{"InvalidByte", "1=caf\xE9", std::nullopt, ""},
        TLineCase{"TruncatedSequence", "1=\xD0", std::nullopt, ""},
        TLineCase{"Overlong", "1=\xC0\xAF", std::nullopt, ""},
        TLineCase{"Surrogate", "1=\xED\xA0\x80", std::nullopt, ""},
        TLineCase{"InvalidInKey", "\xFF" "1=x", std::nullopt, ""}),
    [](const auto& tp) { return std::string(tp.param.Name); });

// SplitLangLine splits at the first '=' and trims but does not check the key, so a leading mark
// survives as U+FEFF before the 0.
TEST(LangSplit, GivesAnyKeyForTheLister) {
  const auto r = SplitLangLine(" abc = x = y ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "abc");
  EXPECT_EQ(r->second, "x = y");
  EXPECT_FALSE(SplitLangLine("=x"));
  EXPECT_FALSE(SplitLangLine("nothing"));
  const auto bom = SplitLangLine("\xEF\xBB\xBF" "0=Name");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->first, QString(QChar(0xFEFF)) + QLatin1Char('0'));  // not the integer 0
}

// For 12 the placeholder is quote, blank, 1, 2, blank, quote: six characters.
TEST(LangTable, PlaceholderIsQuoteBlankNumberBlankQuote) {
  EXPECT_EQ(MissingLangString(12), "\" 12 \"");
  EXPECT_EQ(MissingLangString(12).size(), 6);
  EXPECT_EQ(MissingLangString(0), "\" 0 \"");
}

// Keys 5, 2, 3, 3, 9 give Count 10 (highest key plus one); the noise line is skipped, the second 3
// replaces the first, and 9 keeps its empty text; gaps hold the placeholder while 10 and -1,
// outside the table, give an empty string.
TEST(LangTable, GapsHoldPlaceholdersAndLaterDuplicateWins) {
  TLangTable t;
  t.LoadFromBytes("5=A\r\n2=B\r\nnoise\n3=X\n3=Y\n9=\n");
  ASSERT_EQ(t.Count(), 10);
  EXPECT_EQ(t.Get(2), "B");
  EXPECT_EQ(t.Get(5), "A");
  EXPECT_EQ(t.Get(3), "Y");
  for (int n : {0, 1, 4, 6, 7, 8}) EXPECT_EQ(t.Get(n), MissingLangString(n)) << n;
  EXPECT_EQ(t.Get(9), "");
  EXPECT_EQ(t.Get(10), "");
  EXPECT_EQ(t.Get(-1), "");
}

// GetLangString reads the global table set by SetLangTable: with none it gives the placeholder,
// and unlike Get it treats an empty text, including "  " trimmed to nothing, as missing.
TEST(LangTable, LookupFallsBackToThePlaceholder) {
  SetLangTable(nullptr);
  EXPECT_EQ(GetLangString(12), MissingLangString(12));
  auto t = std::make_shared<TLangTable>();
  t->LoadFromBytes("3=X\n3=\n4=Four\n7=  \n");
  SetLangTable(t);
  EXPECT_EQ(GetLangString(3), MissingLangString(3));  // a later empty text wins and is missing
  EXPECT_EQ(GetLangString(4), "Four");
  EXPECT_EQ(GetLangString(7), MissingLangString(7));
  EXPECT_EQ(GetLangString(500), MissingLangString(500));
  // Reset so later tests start with no global table.
  SetLangTable(nullptr);
}

TEST(LangTable, HugeKeyDoesNotGrowTheTable) {
  TLangTable t;
  t.LoadFromBytes("1=a\n2000000000=x\n65536=y\n");
  // Both large keys fail parsing, so only key 1 sizes the table: Count 2.
  EXPECT_EQ(t.Count(), 2);
}

TEST(LangTable, LastLineWithoutLineEndAndBomLineIgnored) {
  TLangTable t;
  // The final line is read without a trailing newline; the line carrying the mark is dropped, so
  // key 0 stays missing.
  t.LoadFromBytes("\xEF\xBB\xBF" "0=English\n1=One\n2=Two");
  EXPECT_EQ(t.Get(0), MissingLangString(0));
  EXPECT_EQ(t.Get(2), "Two");
}

// A failed LoadLanguage (missing file, empty path, folder) leaves the current table pointer as it
// was; only a successful read replaces it.
TEST(LangLoad, MissingFileLeavesTheTableAndExistingFileReplacesIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("Lang.Tst");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("0=Test\n1=First\n");
  f.close();

  SetLangTable(nullptr);
  EXPECT_FALSE(LoadLanguage(dir.filePath("Lang.None")));
  EXPECT_EQ(CurrentLangTable(), nullptr);
  ASSERT_TRUE(LoadLanguage(path));
  const auto loaded = CurrentLangTable();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(GetLangString(1), "First");
  EXPECT_FALSE(LoadLanguage(dir.filePath("Lang.None")));
  EXPECT_FALSE(LoadLanguage(""));
  EXPECT_FALSE(LoadLanguage(dir.path()));  // a folder is not a language file
  EXPECT_EQ(CurrentLangTable(), loaded);
  SetLangTable(nullptr);
}

// A backslash-separated relative path is resolved against the working directory; the old directory
// is restored before any assertion so a failure never leaves the process inside the temporary
// folder.
TEST(LangLoad, StoredWindowsPathIsFoundRelativeToTheWorkingDirectory) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("Lang"));
  QFile f(dir.filePath("Lang/Lang.Eng"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1=Relative\n");
  f.close();
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const bool ok = LoadLanguage(".\\Lang\\Lang.Eng");
  QDir::setCurrent(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(GetLangString(1), "Relative");
  SetLangTable(nullptr);
}

TEST(LangLoad, OnlyRegularFilesAreReadAndAPipeNeverBlocks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString real = dir.filePath("Lang.Real"), pipe = dir.filePath("Lang.Pipe");
  QFile f(real);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1=Linked\n");
  f.close();
  ASSERT_TRUE(QFile::link(real, dir.filePath("Lang.Link")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

  SetLangTable(nullptr);
  // Loaded on another thread with a 20 second limit; if it hangs, opening the pipe's write end
  // without blocking and closing it gives a reader blocked in open an end of file, so get()
  // returns.
  auto loaded = std::async(std::launch::async, [&] { return LoadLanguage(pipe); });
  if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on a named pipe";
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_FALSE(loaded.get());
  EXPECT_EQ(CurrentLangTable(), nullptr);
  // ReadLanguageFile, the lower-level reader, refuses the pipe as well.
  EXPECT_FALSE(ReadLanguageFile(pipe).has_value());
  ASSERT_TRUE(LoadLanguage(dir.filePath("Lang.Link")));  // a link to a regular file is fine
  EXPECT_EQ(GetLangString(1), "Linked");
  SetLangTable(nullptr);
}
