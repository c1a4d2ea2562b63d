// SPDX-License-Identifier: MIT
#include "Html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Office.h"

namespace Office {

// Replaces the five characters that are special in HTML with entities, so the result fits element
// text and both double- and single-quoted attribute values; every other byte, UTF-8 included,
// passes unchanged.
std::string Esc(const std::string& AText) {
  std::string out;
  out.reserve(AText.size() + 16);
  for (char c : AText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps only letters, digits and - _ . ~; every other byte becomes %XX in uppercase hex, so a
// space gives %20 and each byte of a multibyte UTF-8 character is encoded on its own.
std::string UrlEnc(const std::string& AText) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned char so c >> 4 stays within 0..15 for bytes above 0x7F and indexes hex
  // correctly.
  for (unsigned char c : AText) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool ValidUtf8(const std::string& AText) {
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const auto* end = p + AText.size();
  while (p < end) {
    const unsigned c = *p;
    // The lead byte gives n, the number of continuation bytes, and the bits it contributes to the
    // code point; a stray continuation byte or a lead of 0xF8 and above is rejected.
    int n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // A lead byte plus n continuation bytes need n + 1 bytes from p, so a sequence cut short by
    // the end of the text fails here before p[n] is read.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Six payload bits per continuation byte: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

// Accepts plain decimal digits only, with no sign, spaces or empty text, and at most 18 of them so
// std::stoll cannot overflow; anything else or a value outside AMin..AMax throws EBadRequest 400
// naming the field and the range.
int64_t ParseInt(const std::string& AText, const char* AName, int64_t AMin, int64_t AMax) {
  const bool digits = !AText.empty() && AText.size() <= 18 &&
                      AText.find_first_not_of("0123456789") == std::string::npos;
  const int64_t v = digits ? std::stoll(AText) : -1;
  if (!digits || v < AMin || v > AMax)
    throw EBadRequest(400, std::string("invalid ") + AName + ": expected a whole number from " +
                               std::to_string(AMin) + " to " + std::to_string(AMax));
  return v;
}

namespace {
bool Leap(int64_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }
int DaysIn(int64_t Y, int M) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // M must be 1..12; February gets 29 days in a leap year, where years divisible by 100 are leap
  // only when divisible by 400.
  return M == 2 && Leap(Y) ? 29 : d[M - 1];
}
}  // namespace

// Checks the exact yyyy-mm-dd shape, a year from 2000 to 2099, a month 1..12 and a day that exists
// in that month, so Feb 29 passes only in leap years; returns the text unchanged.
std::string ParseDay(const std::string& AText, const char* AName) {
  bool ok = AText.size() == 10 && AText[4] == '-' && AText[7] == '-';
  for (size_t i = 0; ok && i < 10; ++i)
    if (i != 4 && i != 7) ok = AText[i] >= '0' && AText[i] <= '9';
  if (ok) {
    const int y = std::stoi(AText.substr(0, 4)), m = std::stoi(AText.substr(5, 2)),
              d = std::stoi(AText.substr(8, 2));
    ok = y >= 2000 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m);
  }
  if (!ok) throw EBadRequest(400, std::string("invalid ") + AName + ": expected a day yyyy-mm-dd");
  return AText;
}

// Civil-from-days and days-from-civil (proleptic Gregorian).
int64_t DayNumber(const std::string& ADay) {
  int64_t y = std::stoi(ADay.substr(0, 4));
  const int64_t m = std::stoi(ADay.substr(5, 2)), d = std::stoi(ADay.substr(8, 2));
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: March 1 gives (153 * 0 + 2) / 5 = 0, and January 1 gives (153 *
  // 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The shift of 719468 makes the result count days from the Unix epoch: for that day y becomes
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DayNumber: a count of days from the Unix epoch becomes yyyy-mm-dd text, so DayText(0)
// gives the epoch day again.
std::string DayText(int64_t ADays) {
  ADays += 719468;
  const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const int64_t doe = ADays - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  // mp 10 and 11 are January and February, which belong to the next calendar year.
  y += m <= 2;
  char b[64];
  std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return b;
}

// Swaps the first '.' for ADecimal only when the whole text is made of signs, digits and dots, so
// "-12.50" with ',' becomes "-12,50" while text such as "v1.2" stays as it is.
std::string Num(const std::string& AValue, char ADecimal) {
  if (ADecimal == '.') return AValue;
  std::string v = AValue;
  const auto dot = v.find('.');
  if (dot != std::string::npos && v.find_first_not_of("-0123456789.") == std::string::npos)
    v[dot] = ADecimal;
  return v;
}

// Keeps at most the first 16 characters, yyyy-mm-ddThh:mm, and shows the T separator as a space.
std::string Stamp(const std::string& AValue) {
  std::string t = AValue.substr(0, std::min<size_t>(AValue.size(), 16));
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

// Keeps at most the first 19 characters, date and time to the second, and turns a space separator
// into the ISO T.
std::string IsoStamp(const std::string& AValue) {
  std::string t = AValue.substr(0, std::min<size_t>(AValue.size(), 19));
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  return t;
}

// The heading with the title and the CSV link is always written; with no rows, the Empty text
// stands in place of the table.
std::string TableHtml(const TTable& ATable, const std::string& ACsvHref, const std::string& ACsvWord) {
  std::string h = "<section class=\"tbl\"><h2>" + Esc(ATable.Title) + " <a class=\"csv\" href=\"" +
                  Esc(ACsvHref) + "\">" + Esc(ACsvWord) + "</a></h2>\n";
  if (ATable.Rows.empty()) return h + "<p class=\"empty\">" + Esc(ATable.Empty) + "</p></section>\n";
  h += "<table id=\"" + Esc(ATable.Id) + "\"><thead><tr>";
  for (const TColumn& c : ATable.Columns) h += "<th>" + Esc(c.Title) + "</th>";
  h += "</tr></thead><tbody>\n";
  for (size_t r = 0; r < ATable.Rows.size(); ++r) {
    // RowClass may be shorter than Rows; rows past its end get a plain tr.
    const std::string cls = r < ATable.RowClass.size() ? ATable.RowClass[r] : "";
    h += cls.empty() ? "<tr>" : "<tr class=\"" + Esc(cls) + "\">";
    const auto& row = ATable.Rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      const TCell& cell = row[c];
      // Cells beyond the column list get an empty data-col name.
      const std::string name = c < ATable.Columns.size() ? ATable.Columns[c].Name : "";
      h += "<td data-col=\"" + Esc(name) + "\"" + (cell.Number ? " class=\"n\">" : ">");
      if (!cell.Link.empty())
        h += "<a href=\"" + Esc(cell.Link) + "\">" + Esc(cell.Text) + "</a>";
      else
        h += Esc(cell.Text);
      h += "</td>";
    }
    h += "</tr>\n";
  }
  return h + "</tbody></table></section>\n";
}

// The header line uses the column Names, not their Titles; each cell gives its Csv value when
// UseCsv is set, otherwise its displayed Text.
std::string TableCsv(const TTable& ATable) {
  std::vector<std::string> f;
  for (const TColumn& c : ATable.Columns) f.push_back(c.Name);
  std::string out = Central::CsvLine(f);
  for (const auto& row : ATable.Rows) {
    f.clear();
    for (const TCell& c : row) f.push_back(c.UseCsv ? c.Csv : c.Text);
    out += Central::CsvLine(f);
  }
  return out;
}

namespace {
// Fixed-point text with ADecimals places after the point.
std::string Fmt(double AValue, int ADecimals = 0) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", ADecimals, AValue);
  return b;
}
}  // namespace

// Bars share the plot width equally and are scaled to the largest value over the 180 px plot
// height: with 30 bars each slot is 780 / 30 = 26 px and each bar 20.8 px wide, and against a top
// of 200 a bar of 50 stands 45 px tall.
std::string BarChartSvg(const TBarChart& AChart) {
  const int W = 900, H = 240, L = 60, R = 60, T = 20, B = 40;
  const size_t n = AChart.Bars.size();
  std::string s = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(W) + "\" height=\"" + std::to_string(H) + "\" viewBox=\"0 0 " +
                  std::to_string(W) + " " + std::to_string(H) + "\" role=\"img\">";
  if (n == 0) return s + "</svg>";
  double top = 0;
  for (double v : AChart.Bars) top = std::max(top, v);
  // With no positive value, top 1 avoids dividing by zero; negative bars get height 0.
  if (top <= 0) top = 1;
  const double slot = static_cast<double>(W - L - R) / static_cast<double>(n);
  const double bw = std::max(1.0, slot * 0.8);
  s += "<line x1=\"" + std::to_string(L) + "\" y1=\"" + std::to_string(H - B) + "\" x2=\"" +
       std::to_string(W - R) + "\" y2=\"" + std::to_string(H - B) + "\" stroke=\"#888\"/>";
  s += "<text x=\"" + std::to_string(L - 4) + "\" y=\"" + std::to_string(T + 4) +
       "\" text-anchor=\"end\" font-size=\"11\">" + Fmt(top) + "</text>";
  s += "<text x=\"" + std::to_string(L - 4) + "\" y=\"" + std::to_string(H - B) +
       "\" text-anchor=\"end\" font-size=\"11\">0</text>";
  for (size_t i = 0; i < n; ++i) {
    const double h = AChart.Bars[i] > 0 ? AChart.Bars[i] / top * (H - T - B) : 0;
    const double x = L + slot * static_cast<double>(i) + (slot - bw) / 2;
    s += "<rect class=\"bar\" x=\"" + Fmt(x, 1) + "\" y=\"" + Fmt(H - B - h, 1) + "\" width=\"" +
         Fmt(bw, 1) + "\" height=\"" + Fmt(h, 1) + "\" fill=\"#3b7dd8\"><title>" +
         Esc(AChart.Labels[i]) + ": " + Fmt(AChart.Bars[i], 2) + "</title></rect>";
  }
  // Labels: the first, the last and a few between.
  const size_t step = std::max<size_t>(1, n / 6);
  for (size_t i = 0; i < n; i += step)
    s += "<text x=\"" + Fmt(L + slot * (static_cast<double>(i) + 0.5), 1) + "\" y=\"" +
         std::to_string(H - B + 16) + "\" text-anchor=\"middle\" font-size=\"11\">" +
         Esc(AChart.Labels[i]) + "</text>";
  // The second series is scaled to its largest absolute value around a dashed middle line at y
  // 110, so +m reaches 86 px above it and -m 86 px below.
  if (!AChart.Marks.empty()) {
    double m = 0;
    for (double v : AChart.Marks) m = std::max(m, std::fabs(v));
    if (m <= 0) m = 1;
    const double mid = T + (H - T - B) / 2.0, half = (H - T - B) / 2.0 - 4;
    s += "<line x1=\"" + std::to_string(L) + "\" y1=\"" + Fmt(mid, 1) + "\" x2=\"" +
         std::to_string(W - R) + "\" y2=\"" + Fmt(mid, 1) +
         "\" stroke=\"#c33\" stroke-dasharray=\"3 3\"/>";
    s += "<text x=\"" + std::to_string(W - R + 4) + "\" y=\"" + Fmt(mid - half + 4, 1) +
         "\" font-size=\"11\" fill=\"#c33\">" + Fmt(m, 2) + "</text>";
    // Marks beyond the number of bars are not drawn.
    for (size_t i = 0; i < AChart.Marks.size() && i < n; ++i) {
      const double y = mid - AChart.Marks[i] / m * half;
      s += "<circle class=\"mark\" cx=\"" + Fmt(L + slot * (static_cast<double>(i) + 0.5), 1) +
           "\" cy=\"" + Fmt(y, 1) + "\" r=\"3\" fill=\"#c33\"><title>" + Esc(AChart.Labels[i]) +
           ": " + Fmt(AChart.Marks[i], 2) + "</title></circle>";
    }
  }
  s += "<text x=\"" + std::to_string(L) + "\" y=\"12\" font-size=\"12\" fill=\"#3b7dd8\">" +
       Esc(AChart.BarsName) + "</text>";
  if (!AChart.Marks.empty())
    s += "<text x=\"" + std::to_string(W - R) + "\" y=\"12\" font-size=\"12\" fill=\"#c33\" "
         "text-anchor=\"end\">" + Esc(AChart.MarksName) + "</text>";
  return s + "</svg>";
}

// Days run along x from the earliest to the latest day and values along y symmetric about zero;
// the band of ±Band is shaded, and points outside it are drawn red.
std::string PointChartSvg(const TPointChart& AChart) {
  const int W = 440, H = 180, L = 50, R = 10, T = 24, B = 30;
  std::string s = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(W) + "\" height=\"" + std::to_string(H) + "\" viewBox=\"0 0 " +
                  std::to_string(W) + " " + std::to_string(H) + "\" role=\"img\">";
  s += "<text x=\"" + std::to_string(L) + "\" y=\"14\" font-size=\"12\">" + Esc(AChart.Title) +
       "</text>";
  if (AChart.Days.empty()) return s + "</svg>";
  // The scale is at least twice Band, so the shaded band covers at most half the 126 px plot
  // height.
  double m = AChart.Band * 2;
  for (double v : AChart.Values) m = std::max(m, std::fabs(v));
  if (m <= 0) m = 1;
  int64_t d0 = AChart.Days.front(), d1 = AChart.Days.front();
  for (int64_t d : AChart.Days) d0 = std::min(d0, d), d1 = std::max(d1, d);
  // A single distinct day gives span 1 and puts every point at the left edge plus 4 px.
  const double span = d1 > d0 ? static_cast<double>(d1 - d0) : 1.0;
  const double mid = T + (H - T - B) / 2.0, half = (H - T - B) / 2.0;
  auto y = [&](double v) { return mid - v / m * half; };
  s += "<rect x=\"" + std::to_string(L) + "\" y=\"" + Fmt(y(AChart.Band), 1) + "\" width=\"" +
       std::to_string(W - L - R) + "\" height=\"" + Fmt(y(-AChart.Band) - y(AChart.Band), 1) +
       "\" fill=\"#dfd\"/>";
  s += "<line x1=\"" + std::to_string(L) + "\" y1=\"" + Fmt(mid, 1) + "\" x2=\"" +
       std::to_string(W - R) + "\" y2=\"" + Fmt(mid, 1) + "\" stroke=\"#888\"/>";
  s += "<text x=\"" + std::to_string(L - 4) + "\" y=\"" + Fmt(T + 4, 1) +
       "\" text-anchor=\"end\" font-size=\"11\">" + Fmt(m, 2) + "</text>";
  s += "<text x=\"" + std::to_string(L - 4) + "\" y=\"" + Fmt(H - B, 1) +
       "\" text-anchor=\"end\" font-size=\"11\">" + Fmt(-m, 2) + "</text>";
  for (size_t i = 0; i < AChart.Days.size() && i < AChart.Values.size(); ++i) {
    // Points are spread over 372 px with a 4 px margin at each end, so the latest day lands at x
    // 426.
    const double x = L + (static_cast<double>(AChart.Days[i] - d0) / span) * (W - L - R - 8) + 4;
    const bool out = std::fabs(AChart.Values[i]) > AChart.Band;
    s += "<circle class=\"pt\" cx=\"" + Fmt(x, 1) + "\" cy=\"" + Fmt(y(AChart.Values[i]), 1) +
         "\" r=\"3\" fill=\"" + (out ? "#c33" : "#3b7dd8") + "\"><title>" +
         Esc(DayText(AChart.Days[i])) + ": " + Fmt(AChart.Values[i], 2) + "</title></circle>";
  }
  s += "<text x=\"" + std::to_string(L) + "\" y=\"" + std::to_string(H - 8) + "\" font-size=\"11\">" +
       Esc(DayText(d0)) + "</text>";
  s += "<text x=\"" + std::to_string(W - R) + "\" y=\"" + std::to_string(H - 8) +
       "\" font-size=\"11\" text-anchor=\"end\">" + Esc(DayText(d1)) + "</text>";
  return s + "</svg>";
}

}  // namespace Office
