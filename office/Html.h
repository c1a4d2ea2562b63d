// SPDX-License-Identifier: MIT
// Small pieces of the office's pages: escaping, checked request values, tables that render as
// HTML or CSV, SVG charts, durations in words.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Office {

// A request that cannot be answered as asked: becomes a 4xx page, never a 500.
struct EBadRequest : std::runtime_error {
  EBadRequest(int AStatus, const std::string& AWhy) : std::runtime_error(AWhy), Status(AStatus) {}
  int Status;
};

// Text for HTML (element content and quoted attribute values): & < > " ' escaped.
std::string Esc(const std::string& AText);
// A query-string component: everything but unreserved characters percent-encoded.
std::string UrlEnc(const std::string& AText);
bool ValidUtf8(const std::string& AText);

// Checked request values; each raises EBadRequest(400) with the parameter named.
int64_t ParseInt(const std::string& AText, const char* AName, int64_t AMin, int64_t AMax);
// yyyy-mm-dd of a real calendar day (years 2000-2099).
std::string ParseDay(const std::string& AText, const char* AName);
// Days since 1970-01-01 of a checked yyyy-mm-dd, and back.
int64_t DayNumber(const std::string& ADay);
std::string DayText(int64_t ADays);

// A database value as the page shows it: numbers with a decimal comma in ADecimal ','
// (Russian), timestamps without seconds' fraction and with a blank ("2026-12-14 10:05").
std::string Num(const std::string& AValue, char ADecimal);
std::string Stamp(const std::string& AValue);
// For CSV: "yyyy-mm-dd hh:mm:ss" -> "yyyy-mm-ddThh:mm:ss".
std::string IsoStamp(const std::string& AValue);

struct TCell {
  std::string Text;   // as shown (already in the page's words)
  std::string Csv;    // as written to CSV (empty: Text)
  std::string Link;   // an href (relative), empty: none
  bool Number = false;
  bool UseCsv = false;
};

struct TColumn {
  std::string Name;   // CSV header (the column names, as zarnic-admin writes them)
  std::string Title;  // header in the page's language
};

struct TTable {
  std::string Id;     // the table's name in ?csv=ID and its element id
  std::string Title;
  std::vector<TColumn> Columns;
  std::vector<std::vector<TCell>> Rows;
  std::vector<std::string> RowClass;  // one per row (may be shorter)
  std::string Empty;                  // text shown when there are no rows
};

// The table in HTML, with a link to its CSV (ACsvHref).
std::string TableHtml(const TTable& ATable, const std::string& ACsvHref, const std::string& ACsvWord);
// The table as CSV (RFC 4180, CRLF, a header row of column names).
std::string TableCsv(const TTable& ATable);

// A bar chart (one bar per label), with an optional second series drawn as marks on a zero
// line of its own scale; all in SVG drawn here.
struct TBarChart {
  std::vector<std::string> Labels;
  std::vector<double> Bars;
  std::vector<double> Marks;      // empty: none
  std::string BarsName, MarksName;
};
std::string BarChartSvg(const TBarChart& AChart);
// Points over time (x: day numbers) with a band of +-ABand around zero.
struct TPointChart {
  std::string Title;
  std::vector<int64_t> Days;
  std::vector<double> Values;
  double Band = 0;
};
std::string PointChartSvg(const TPointChart& AChart);

}  // namespace Office
