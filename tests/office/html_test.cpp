// SPDX-License-Identifier: MIT
// The office's small pieces without a server: escaping, checked request values, days, CSV.
#include <gtest/gtest.h>

#include "Html.h"
#include "Office.h"

using namespace Office;

// Esc turns each of < > " ' & into an entity and leaves UTF-8 letters as they are; UrlEnc
// percent-encodes space, &, = and / and each byte of a multibyte character, so é becomes %C3%A9.
TEST(OfficeHtml, EscapeLeavesNoMarkup) {
  EXPECT_EQ(Esc("<script>alert(\"x\")</script>'&"),
            "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;&amp;");
  EXPECT_EQ(Esc("Юг-2 ок"), "Юг-2 ок");
  EXPECT_EQ(UrlEnc("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

TEST(OfficeHtml, Utf8) {
  struct TCase {
    const char* Bytes;
    bool Valid;
  } cases[] = {{"plain", true},          {"\xD0\xAE\xD0\xB3", true},   {"\xE2\x82\xAC", true},
               {"\xF0\x9F\x98\x80", true}, {"\xFF\xFE", false},          {"\xC0\xAF", false},
               {"\xE0\x80\xAF", false},  {"\xED\xA0\x80", false},      {"\xF4\x90\x80\x80", false},
               {"\xD0", false},          {"ab\xE2\x82", false},        {"\x80", false}};
  // The bytes are streamed on failure so that the log shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.Bytes), c.Valid) << c.Bytes;
}

TEST(OfficeHtml, NumbersAndDaysAreChecked) {
  EXPECT_EQ(ParseInt("42", "n", 1, 255), 42);
  // With bounds 1..255, each of these must throw EBadRequest: an empty string, values outside the
  // range, signs, exponent or hex forms, padding spaces, an overflowing number and a non-ASCII
  // digit.
  for (const char* bad : {"", "0", "256", "-1", "1e3", "0x10", " 1", "1 ", "99999999999999999999", "١"})
    EXPECT_THROW(ParseInt(bad, "n", 1, 255), EBadRequest) << bad;
  // 2028 is a leap year, so its Feb 29 passes while 2026's fails; 1999-12-31 and 9999-01-01 show
  // that years are bounded on both sides.
  EXPECT_EQ(ParseDay("2028-02-29", "d"), "2028-02-29");
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "1999-12-31", "2026-1-01",
                          "2026/01/01", "20260101", "2026-01-01T00", "9999-01-01"})
    EXPECT_THROW(ParseDay(bad, "d"), EBadRequest) << bad;
  try {
    ParseDay("x", "from");
  } catch (const EBadRequest& e) {
    // A bad day becomes an HTTP 400 through the exception's Status.
    EXPECT_EQ(e.Status, 400);
  }
  // Day numbers: 1970-01-01 is 0; every day of a leap year and back.
  EXPECT_EQ(DayNumber("1970-01-01"), 0);
  // 2000 is a leap year, so Feb 28 to Mar 1 spans two days.
  EXPECT_EQ(DayNumber("2000-03-01") - DayNumber("2000-02-28"), 2);
  const int64_t first = DayNumber("2028-01-01");
  // DayText must invert DayNumber on every day of a 366-day year, so first + 365 is Dec 31.
  for (int64_t d = first; d < first + 366; ++d) EXPECT_EQ(DayNumber(DayText(d)), d);
  EXPECT_EQ(DayText(first + 365), "2028-12-31");
}

TEST(OfficeHtml, ShownAndWrittenForms) {
  // Num swaps the decimal point only in numeric text; "v1.2 beta" passes through unchanged.
  EXPECT_EQ(Num("-1234.50", ','), "-1234,50");
  EXPECT_EQ(Num("1234.50", '.'), "1234.50");
  EXPECT_EQ(Num("v1.2 beta", ','), "v1.2 beta");
  EXPECT_EQ(Stamp("2026-12-14 10:05:33"), "2026-12-14 10:05");
  EXPECT_EQ(IsoStamp("2026-12-14 10:05:33"), "2026-12-14T10:05:33");
  // Fields holding a comma, a quote or a newline are quoted with inner quotes doubled, an empty
  // last field stays bare, and the record ends with CRLF.
  EXPECT_EQ(Central::CsvLine({"a", "b,c", "say \"hi\"", "two\nlines", ""}),
            "a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\",\r\n");
  EXPECT_EQ(Central::TextArrayLiteral({"North-1", "a\"b", "c\\d", "x,y"}),
            "{\"North-1\",\"a\\\"b\",\"c\\\\d\",\"x,y\"}");
}

// A table: its cells escaped in HTML, its CSV the written forms under the column names.
TEST(OfficeHtml, TableInBothForms) {
  TTable t;
  t.Id = "t";
  t.Title = "T<i>";
  // The first name of each column serves as data-col and as the CSV header, and the second is the
  // shown title.
  t.Columns = {{"Station", "Станция"}, {"Litres", "Литры"}};
  TCell n;
  n.Text = "1,50";
  n.Csv = "1.50";
  // UseCsv makes TableCsv write "1.50" instead of the shown "1,50"; Number adds class="n" to the
  // cell.
  n.UseCsv = true;
  n.Number = true;
  TCell s;
  s.Text = "A<b>\"";
  s.Link = "/station?id=A%3Cb%3E%22";
  t.Rows.push_back({s, n});
  const std::string html = TableHtml(t, "/?csv=t", "CSV");
  EXPECT_NE(html.find("<td data-col=\"Station\"><a href=\"/station?id=A%3Cb%3E%22\">A&lt;b&gt;&quot;</a></td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td data-col=\"Litres\" class=\"n\">1,50</td>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // The CSV holds the raw text and not the HTML-escaped one, quoted with its quote doubled.
  EXPECT_EQ(TableCsv(t), "Station,Litres\r\n\"A<b>\"\"\",1.50\r\n");
}

TEST(OfficeHtml, ChartsEscapeTheirLabels) {
  TBarChart b;
  b.Labels = {"<x>", "y"};
  b.Bars = {10, 0};
  b.Marks = {-1, 2};
  const std::string svg = BarChartSvg(b);
  EXPECT_EQ(svg.find("<x>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;x&gt;"), std::string::npos);
  size_t bars = 0;
  // The zero bar for "y" is still emitted, so each label gets a bar element.
  for (size_t at = svg.find("class=\"bar\""); at != std::string::npos; at = svg.find("class=\"bar\"", at + 1)) ++bars;
  EXPECT_EQ(bars, 2u);
  TPointChart p;
  p.Title = "Pump <1>";
  p.Days = {DayNumber("2026-01-01"), DayNumber("2026-02-01")};
  p.Values = {0.2, -0.9};
  // The band holds on both sides of zero: |-0.9| > 0.5, while 0.2 lies inside.
  p.Band = 0.5;
  const std::string pts = PointChartSvg(p);
  EXPECT_NE(pts.find("Pump &lt;1&gt;"), std::string::npos);
  // The point beyond the band is drawn red, the other not.
  EXPECT_NE(pts.find("fill=\"#c33\"><title>2026-02-01: -0.90"), std::string::npos) << pts;
  EXPECT_NE(pts.find("fill=\"#3b7dd8\"><title>2026-01-01: 0.20"), std::string::npos) << pts;
}
