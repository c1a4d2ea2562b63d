// SPDX-License-Identifier: MIT
// Language files ("N=text" lines) and the numbered string table.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Keys above this are ignored: the table is dense up to its highest key.
constexpr int kMaxLangKey = 65535;

struct TLangLine {
  int Key = 0;
  QString Text;
};

// One raw line (without its line end) -> key and text, or nullopt when the line is ignored
// (no "=", "=" first, key not a non-negative integer or above kMaxLangKey, invalid UTF-8).
std::optional<TLangLine> ParseLangLine(const QByteArray& ALine);
// Key and trimmed text split at the first "=", whatever the key is (for the 101-line rule).
std::optional<std::pair<QString, QString>> SplitLangLine(const QByteArray& ALine);

// Placeholder of N: a double quote, a blank, N, a blank, a double quote.
QString MissingLangString(int N);

class TLangTable {
 public:
  // Parses a whole file's bytes into the table (gaps hold their placeholders).
  void LoadFromBytes(const QByteArray& AData);
  QString Get(int N) const;  // entry N or "" outside the table
  int Count() const { return static_cast<int>(FStrings.size()); }
 private:
  QStringList FStrings;
};

// The program's current table (null until a file was loaded).
void SetLangTable(std::shared_ptr<TLangTable> ATable);
std::shared_ptr<TLangTable> CurrentLangTable();
// Text of string N, or its placeholder. Never fails.
QString GetLangString(int N);
// The bytes of the language file at APath, or nullopt when it is missing, cannot be read, or
// is no regular file (a symbolic link to one is fine). A named pipe or a device never
// blocks the reader: the file is opened without blocking and checked before it is read.
std::optional<QByteArray> ReadLanguageFile(const QString& APath);
// Builds a new table from the file at APath; returns false and leaves the current table
// alone when there is no such file (or it is not one ReadLanguageFile reads).
bool LoadLanguage(const QString& APath);
