// SPDX-License-Identifier: MIT
// Stored forms of the configuration password and the installation's initial password.
#include <gtest/gtest.h>

#include "Data1.h"
#include "Password.h"
#include "TempDir.h"

TEST(Password, HashFormVerifiesOnlyTheRightTextAndCarriesItsOwnSalt) {
  // Hashing the same text twice gives different strings, so each hash carries its own salt. rfind
  // at position 0 serves as a starts-with test.
  const std::string h1 = HashPassword("Pump-7");
  const std::string h2 = HashPassword("Pump-7");
  EXPECT_EQ(h1.rfind("$argon2id$", 0), 0u) << h1;
  EXPECT_TRUE(IsPasswordHash(h1));
  EXPECT_NE(h1, h2);
  EXPECT_TRUE(CheckPassword("Pump-7", h2));
  // Case, a trailing blank and empty text must each fail.
  for (const char* wrong : {"pump-7", "Pump-7 ", ""})
    EXPECT_FALSE(CheckPassword(wrong, h1)) << wrong;
  EXPECT_FALSE(CheckPassword("Pump-7", h1.substr(0, h1.size() - 3)));  // damaged hash
}

TEST(Password, EmptyPasswordIsAValidPassword) {
  // An empty password is hashed like any other, and a single blank does not match it.
  const std::string h = HashPassword("");
  EXPECT_TRUE(CheckPassword("", h));
  EXPECT_FALSE(CheckPassword(" ", h));
}

TEST(Password, LegacyPlainValueIsComparedExactly) {
  struct TCase {
    const char* Typed;
    const char* Stored;
    bool Right;
  };
  // Stored values that are not in hash form are compared byte for byte: no case folding, no
  // trimming, no prefix match. Non-ASCII text is compared the same way.
  for (const TCase& c : {TCase{"secret", "secret", true}, TCase{"Secret", "secret", false},
                         TCase{"secre", "secret", false}, TCase{"secret ", "secret", false},
                         TCase{"", "", true}, TCase{"", "x", false},
                         TCase{"пароль", "пароль", true}}) {
    EXPECT_FALSE(IsPasswordHash(c.Stored));
    EXPECT_EQ(CheckPassword(c.Typed, c.Stored), c.Right) << c.Typed << " vs " << c.Stored;
  }
}

TEST(Password, StoredHashSurvivesTheNumericParsColumnAndAMissingRowIsInserted) {
  TTempDir dir;
  TDM dm;
  dm.OpenDatabases(dir.Path());  // no Install.ini: no PASS row
  // A missing PASS row reads as nullopt, not as an empty string.
  ASSERT_EQ(dm.ReadPar("PASS"), std::nullopt);
  const std::string h = HashPassword("abc");
  // WritePassword inserts the row when it is missing and overwrites it afterwards. A plain value
  // may replace a hash.
  dm.WritePassword(h);
  EXPECT_EQ(dm.ReadPar("PASS"), h);
  dm.WritePassword("plain-legacy");
  EXPECT_EQ(dm.ReadPar("PASS"), "plain-legacy");
  TQuery q(dm.zConConfig, "select count(*) as n from Pars where ParKey='PASS'");
  q.Open();
  // After two writes there is still one PASS row, so the second write updated the row instead of
  // adding another.
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
}

TEST(Password, InitialPasswordFromInstallIni) {
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: no file
    std::optional<std::string> Want;
  };
  // The key is matched without regard to case, and section headers and other keys are ignored.
  // Blanks, CR and a leading byte-order mark are stripped, and the value is split at the first
  // '='. The first matching line decides even when its value is empty, and an empty or blank value
  // means no password.
  const TCase cases[] = {
      {"NoFile", nullptr, std::nullopt},
      {"Plain", "InitialPassword=Pump-7\n", "Pump-7"},
      {"SectionCrLfBlanks", "[Station]\r\nName=x\r\nInitialPassword = Pump 7 \r\n", "Pump 7"},
      {"ByteOrderMark", "\xEF\xBB\xBFInitialPassword=abc", "abc"},
      {"KeyCase", "initialpassword=abc\n", "abc"},
      {"EqualsInValue", "InitialPassword=a=b\n", "a=b"},
      {"EmptySetsNone", "InitialPassword=\n", std::nullopt},
      {"BlanksSetNone", "InitialPassword=  \r\n", std::nullopt},
      {"FirstWins", "InitialPassword=one\nInitialPassword=two\n", "one"},
      {"FirstEmptyWins", "InitialPassword=\nInitialPassword=two\n", std::nullopt},
      {"NoSuchLine", "Password=abc\nInitialPasswordX=1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    // A null Content leaves no Install.ini in the directory at all.
    if (c.Content) WriteFile(dir.File("Install.ini"), c.Content);
    EXPECT_EQ(ReadInitialPassword(dir.Path()), c.Want) << c.Name;
  }
}

// The station's check reads PASS each time: what another process (zarnic-admin) stores
// counts at once, and a station started without a password stops taking an empty one.
TEST(Password, EachCheckReadsWhatIsStoredNow) {
  TTempDir dir;
  TDM station;
  station.OpenDatabases(dir.Path());  // no Install.ini: no password
  EXPECT_FALSE(station.HasConfigPassword());
  // With no stored password, only empty text passes the check.
  EXPECT_TRUE(station.CheckConfigPassword(""));
  EXPECT_FALSE(station.CheckConfigPassword("x"));

  TDM admin;
  admin.OpenConfigDatabase(dir.Path(), false);
  // The station reads the password that the second TDM wrote, with no reopen in between.
  admin.WritePassword(HashPassword("first"));
  EXPECT_TRUE(station.HasConfigPassword());
  EXPECT_FALSE(station.CheckConfigPassword(""));
  EXPECT_TRUE(station.CheckConfigPassword("first"));

  admin.WritePassword(HashPassword("second"));
  // Once the password is replaced, the old one fails at once.
  EXPECT_FALSE(station.CheckConfigPassword("first"));
  EXPECT_TRUE(station.CheckConfigPassword("second"));
}

TEST(Password, AMatchingLegacyPlainValueIsReplacedByItsHash) {
  TTempDir dir;
  TDM dm;
  dm.OpenDatabases(dir.Path());
  dm.WritePassword("beta 7");
  EXPECT_FALSE(dm.CheckConfigPassword("beta 8"));
  EXPECT_EQ(dm.ReadPar("PASS"), "beta 7");  // a wrong try changes nothing
  // A correct check against a plain stored value rewrites PASS as a hash of the same text.
  EXPECT_TRUE(dm.CheckConfigPassword("beta 7"));
  const auto stored = dm.ReadPar("PASS");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(IsPasswordHash(*stored));
  EXPECT_TRUE(CheckPassword("beta 7", *stored));
  // After the rewrite, the same text is still accepted, now through the hash.
  EXPECT_TRUE(dm.CheckConfigPassword("beta 7"));
}
