#pragma once
// Text widths in the workbook's default font family, Arial, measured with the advance widths of
// its metric twin Liberation Sans (regular and bold), and the column widths that Columns.AutoFit
// sets from them. The glyph tables are generated from the TrueType files and committed
// (font_widths.inc, made by tools/gen_font_widths.py), so neither the fonts nor FreeType are
// needed to build or run.

#include <cstdint>
#include <string_view>

namespace sheet {

// Arial 10 pt, the default font of the workbooks we write; heights are in twips (1/20 pt).
constexpr int kDefaultFontHeightTwips = 200;
// Font units per em of Arial and Liberation Sans.
constexpr int kFontUnitsPerEm = 2048;

// Advance width of one code point in font units (kFontUnitsPerEm per em), without kerning.
// Code points the table does not cover: control, format and combining characters take 0; CJK
// ideographs, kana, Hangul, fullwidth forms and the symbol blocks U+2600..U+27BF take one em;
// emoji from U+1F000 up take 1.25 em; anything else takes the width of the font's .notdef glyph,
// about what a fallback font draws.
int glyphAdvanceUnits(char32_t codePoint, bool bold);

// Width of a UTF-8 text drawn on one line at 96 dpi, in whole pixels, the way LibreOffice lays it
// out on screen: the font is set at a whole number of pixels per em (13 for 10 pt), and each
// glyph advances by its advance plus the pair kerning to the next glyph, rounded to a pixel.
// Bytes that are not valid UTF-8 count as U+FFFD; tabs and line breaks count as nothing (a cell
// shows one line; wrapped cells are not measured here).
double textWidthPixels(std::string_view utf8, bool bold, int heightTwips = kDefaultFontHeightTwips);
// The same for a UTF-16 text (a lone surrogate counts as U+FFFD).
double textWidthPixels(std::u16string_view utf16, bool bold,
                       int heightTwips = kDefaultFontHeightTwips);

// Width of the digit "0" of a font in whole pixels at 96 dpi (7 for Arial 10 pt).
int digitWidthPixels(int heightTwips = kDefaultFontHeightTwips);

// The BIFF8 column width (COLINFO units: 1/256 of the width of "0" in the default font, which
// LibreOffice takes as 111 twips for Arial 10 pt) that LibreOffice's optimal column width gives a
// column whose widest cell text is textPixels wide (as textWidthPixels measures it): the text plus
// the cell margins and the 2 mm LibreOffice adds, written the way LibreOffice writes COLINFO.
// Clamped to the format's maximum of 255 characters (65280). The screen-to-layout factor in the
// conversion was measured for a 10-pt default font (see tools/measure_lo_optimal_width.py).
std::uint16_t columnWidthForPixels(double textPixels,
                                   int defaultFontHeightTwips = kDefaultFontHeightTwips);

// Shorthand: the width one cell's text needs (0 for an empty text, which needs nothing);
// AutoFit takes the largest over a column's cells, and leaves a column without text as it is.
std::uint16_t columnWidthForText(std::string_view utf8, bool bold,
                                 int heightTwips = kDefaultFontHeightTwips,
                                 int defaultFontHeightTwips = kDefaultFontHeightTwips);

}  // namespace sheet
