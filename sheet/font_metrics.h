#pragma once
// Text widths in the workbook's default font family, Arial, measured with the advance widths of
// its metric twin Liberation Sans (regular and bold), and the column widths that Columns.AutoFit
// sets from them. The glyph tables are generated from the TrueType files and committed
// (font_widths.inc, see tools/gen_font_widths.py), so neither the fonts nor FreeType are needed
// to build or run.

#include <cstdint>
#include <string_view>

namespace sheet {

// Arial 10 pt, the default font of the workbooks we write; heights are in twips (1/20 pt).
constexpr int kDefaultFontHeightTwips = 200;
// Font units per em of Arial and Liberation Sans.
constexpr int kFontUnitsPerEm = 2048;

// Advance width of one code point in font units (kFontUnitsPerEm per em). Code points the table
// does not cover: CJK ideographs, kana, Hangul and fullwidth forms take one em; emoji and other
// symbols from U+1F000 up take 1.25 em; control and combining characters take 0; anything else
// takes the width of the font's replacement glyph (as a fallback font would draw something).
int glyphAdvanceUnits(char32_t codePoint, bool bold);

// Width of a UTF-8 text drawn in one line, in pixels at 96 dpi, unrounded: the sum of the
// advances at the given font height. Bytes that are not valid UTF-8 count as U+FFFD. Tabs and
// line breaks count as nothing (a cell shows one line; wrapped cells are not measured here).
double textWidthPixels(std::string_view utf8, bool bold, int heightTwips = kDefaultFontHeightTwips);

// Width of the digit "0" of a font in whole pixels at 96 dpi (7 for Arial 10 pt): the unit of the
// BIFF8 column width.
int digitWidthPixels(int heightTwips = kDefaultFontHeightTwips);

// The BIFF8 column width (COLINFO / DEFCOLWIDTH units: 1/256 of the width of "0" in the default
// font) a column needs to show a text of textPixels pixels in full, including the cell margins
// that LibreOffice's optimal column width adds. Clamped to the format's maximum of 255 characters
// (65280). A column whose cells are all empty needs no width of its own: callers keep the
// template's width for it.
std::uint16_t columnWidthForPixels(double textPixels,
                                   int defaultFontHeightTwips = kDefaultFontHeightTwips);

// Shorthand: the width one cell's text needs; AutoFit takes the largest over a column's cells.
std::uint16_t columnWidthForText(std::string_view utf8, bool bold,
                                 int heightTwips = kDefaultFontHeightTwips,
                                 int defaultFontHeightTwips = kDefaultFontHeightTwips);

}  // namespace sheet
