#include "sheet/font_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace sheet {
namespace {

// Advance widths published for Arial / Arial Bold and shared by Liberation Sans (2048 units/em).
TEST(FontMetrics, GlyphAdvancesMatchTheFont) {
  struct Case {
    char32_t c;
    int regular;
    int bold;
  };
  const Case cases[] = {
      {U'0', 1139, 1139}, {U'W', 1933, 1933}, {U'i', 455, 569},
      {U' ', 569, 569},   {U'm', 1706, 1821}, {U'é', 1139, 1139},
      {U'Ж', 1891, 1851}, {U'—', 2048, 2048}, {U'€', 1139, 1139},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(std::uint32_t(c.c)));
    EXPECT_EQ(glyphAdvanceUnits(c.c, false), c.regular);
    EXPECT_EQ(glyphAdvanceUnits(c.c, true), c.bold);
  }
}

TEST(FontMetrics, FallbacksOutsideTheTable) {
  EXPECT_EQ(glyphAdvanceUnits(U'中', false), 2048);          // CJK: one em
  EXPECT_EQ(glyphAdvanceUnits(U'あ', true), 2048);           // kana
  EXPECT_EQ(glyphAdvanceUnits(U'한', false), 2048);          // Hangul
  EXPECT_EQ(glyphAdvanceUnits(U'\U0001F600', false), 2560);  // emoji: 1.25 em
  EXPECT_EQ(glyphAdvanceUnits(U'\u0301', false), 0);         // combining acute
  EXPECT_EQ(glyphAdvanceUnits(U'\u200D', false), 0);         // zero width joiner
  EXPECT_EQ(glyphAdvanceUnits(U'\t', false), 0);
  EXPECT_EQ(glyphAdvanceUnits(U'\uE000', false), 748);  // private use: .notdef width
}

// 10 pt at 96 dpi is a 13-pixel em: "0" is 1139 * 13 / 2048 = 7.2 -> 7 pixels, "W" 12.3 -> 12,
// "i" 2.9 -> 3 (regular) and 3.6 -> 4 (bold).
TEST(FontMetrics, TextWidthInPixels) {
  struct Case {
    const char* text;
    bool bold;
    double pixels;
  };
  const Case cases[] =
      {
          {"", false, 0},           {"0", false, 7},         {"W", false, 12},
          {"iii", false, 9},        {"iii", true, 12},       {"0000000000", true, 70},
          {"Tr", false, 7 + 4},   // kerning: T (1251 - 76) * 13 / 2048 = 7.5 -> 7 instead of 8
          {"Wo", false, 12 + 7},  // W (1933 - 37): still 12
          {"a\tb\n", false, 7 + 7}, {"e\xCC\x81", false, 7},  // e + combining acute
          {"中文", false, 26},      {"\xFF", false, 5},  // invalid UTF-8: U+FFFD, drawn as .notdef
                                                         // (748 -> 4.75 -> 5)
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textWidthPixels(c.text, c.bold), c.pixels);
  }
  EXPECT_EQ(digitWidthPixels(), 7);
  EXPECT_EQ(digitWidthPixels(240), 9);  // 12 pt: 16-pixel em, 8.9 -> 9
  EXPECT_GT(textWidthPixels("Hello", false, 400), 2 * textWidthPixels("Hello", false) - 2);
  // A truncated sequence at the end counts as U+FFFD and reads nothing past the text.
  EXPECT_EQ(textWidthPixels(std::string_view("ab\xE2\x82", 4), false), 7 + 7 + 5 + 5);
}

// Column widths that LibreOffice Calc 7.4 (Debian 12) wrote to COLINFO after setting each column
// to its optimal width, one text per column in Liberation Sans 10 pt (measured with
// tools/measure_lo_optimal_width.py).
TEST(FontMetrics, ColumnWidthMatchesLibreOffice) {
  struct Case {
    const char* text;
    bool bold;
    std::uint16_t colinfo;
  };
  const Case cases[] = {
      {"0", false, 651},
      {"00000", false, 1650},
      {"W", false, 831},
      {"iii", false, 723},
      {"x", true, 651},
      {"Title", true, 1364},
      {"Artist", true, 1578},
      {"Hello World", false, 2752},
      {"Hello World", true, 3001},
      {"Ünïcödé Ærø", false, 3144},
      {"Größe & Maß", false, 3216},
      {"Кириллица", false, 2752},
      {"κάκάκάκάκάκάκάκάκάκά", false, 5388},
      {"/home/ann/Music/Some Artist/Some Album/01 - Track.mp3", false, 12510},
      {"homehomehomehomehome", false, 6101},
      {"WWWWWWWWWWWWWWWWWWWW", true, 8949},
      {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiii", false, 3608},
      {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", true, 5245},
      {"AVAVAVAVAV", false, 3287},
      {"AVAVAVAVAVAVAVAVAVAV", true, 6135},
      {"ToToToToToToToToToTo", false, 5388},
      {"P.P.P.P.P.P.P.P.P.P.", false, 4320},
      {"Some Album", false, 3038},
      {"Track.mp3", false, 2574},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(columnWidthForText(c.text, c.bold), c.colinfo);
  }
}

TEST(FontMetrics, ColumnWidthEdges) {
  EXPECT_EQ(columnWidthForText("", false), 0);
  // Nothing but margins and the extra 2 mm: (0 + 2 + 2) pixels -> 61 twips, + 113 = 174 twips,
  // (174 + 0.5) * 256 / 111 = 402.4.
  EXPECT_EQ(columnWidthForPixels(0), 402);
  EXPECT_EQ(columnWidthForPixels(6.2), columnWidthForPixels(7));       // partial pixels round up
  EXPECT_EQ(columnWidthForText(std::string(2000, 'W'), true), 65280);  // 255 characters at most
  EXPECT_EQ(columnWidthForPixels(1e9), 65280);
}

}  // namespace
}  // namespace sheet
