#include "sheet/font_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>

#include "sheet/unicode.h"

namespace sheet {
namespace {

#include "sheet/font_widths.inc"

constexpr std::uint16_t kMissing = 0xFFFF;

// LibreOffice's optimal column width, step by step (Calc 7.4, default cell style):
//   pixels = text width on screen + left and right margin (20 twips each, each truncated to
//            whole pixels) + 2;
//   twips  = pixels / (screen pixels per twip), truncated, + 2 mm (113 twips) of extra space;
//   COLINFO = (twips + 0.5) * 256 / (width of "0" in twips), truncated.
// Screen pixels per twip is 96/1440 divided by the document's printer-to-screen text factor,
// which for Liberation Sans 10 pt came out as 0.0647703 (bounded to +-0.000001 by measuring
// 128 texts with tools/measure_lo_optimal_width.py; every one then matches to the twip or
// within one).
constexpr double kScreenPixelsPerTwip = 0.0647703;
constexpr int kCellMarginTwips = 20;
constexpr int kExtraWidthTwips = 113;
constexpr int kMaxColumnWidth = 255 * 256;

const std::uint16_t* widthTable(bool bold) { return bold ? kBoldWidths : kRegularWidths; }

// The table's width, or kMissing.
std::uint16_t tableWidth(char32_t c, bool bold) {
  for (const FontWidthRange& r : kFontWidthRanges) {
    if (c >= r.first && c <= r.last) return widthTable(bold)[r.offset + (c - r.first)];
  }
  return kMissing;
}

bool inRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool isZeroWidth(char32_t c) {
  return c < 0x20 || inRange(c, 0x7F, 0x9F) || c == 0xAD || inRange(c, 0x300, 0x36F) ||
         inRange(c, 0x1AB0, 0x1AFF) || inRange(c, 0x1DC0, 0x1DFF) || inRange(c, 0x200B, 0x200F) ||
         inRange(c, 0x202A, 0x202E) || inRange(c, 0x2060, 0x206F) || inRange(c, 0x20D0, 0x20FF) ||
         inRange(c, 0xFE00, 0xFE0F) || inRange(c, 0xFE20, 0xFE2F) || c == 0xFEFF ||
         inRange(c, 0xE0000, 0xE0FFF);
}

bool isWide(char32_t c) {
  return inRange(c, 0x1100, 0x115F) || inRange(c, 0x2600, 0x27BF) || inRange(c, 0x2E80, 0x303E) ||
         inRange(c, 0x3041, 0x33FF) || inRange(c, 0x3400, 0x4DBF) || inRange(c, 0x4E00, 0x9FFF) ||
         inRange(c, 0xA000, 0xA4CF) || inRange(c, 0xAC00, 0xD7A3) || inRange(c, 0xF900, 0xFAFF) ||
         inRange(c, 0xFE30, 0xFE4F) || inRange(c, 0xFF00, 0xFF60) || inRange(c, 0xFFE0, 0xFFE6) ||
         inRange(c, 0x20000, 0x3FFFD);
}

// Which code points below U+0250 begin a kerning pair, so most glyphs skip the search.
constexpr char32_t kFirstsLimit = 0x250;
template <std::size_t N>
constexpr std::array<bool, kFirstsLimit> firstsOf(const KerningPair (&pairs)[N]) {
  std::array<bool, kFirstsLimit> firsts{};
  for (const KerningPair& p : pairs) {
    if (p.first < kFirstsLimit) firsts[p.first] = true;
  }
  return firsts;
}
constexpr std::array<bool, kFirstsLimit> kRegularFirsts = firstsOf(kRegularKerning);
constexpr std::array<bool, kFirstsLimit> kBoldFirsts = firstsOf(kBoldKerning);

// Pairs of two ASCII code points, looked up directly: the common case of every text measured.
constexpr char32_t kAsciiLimit = 0x80;
template <std::size_t N>
constexpr std::array<std::int16_t, kAsciiLimit * kAsciiLimit> asciiKerningOf(
    const KerningPair (&pairs)[N]) {
  std::array<std::int16_t, kAsciiLimit * kAsciiLimit> table{};
  // Backwards, so that a pair listed twice keeps its first value, as the search below finds it.
  for (std::size_t i = N; i-- > 0;) {
    const KerningPair& p = pairs[i];
    if (p.first < kAsciiLimit && p.second < kAsciiLimit)
      table[p.first * kAsciiLimit + p.second] = p.value;
  }
  return table;
}

constexpr std::array<std::int16_t, kAsciiLimit* kAsciiLimit> kRegularAsciiKerning =
    asciiKerningOf(kRegularKerning);
constexpr std::array<std::int16_t, kAsciiLimit* kAsciiLimit> kBoldAsciiKerning =
    asciiKerningOf(kBoldKerning);

int kerningUnits(char32_t first, char32_t second, bool bold) {
  if (first < kAsciiLimit && second < kAsciiLimit) {
    return (bold ? kBoldAsciiKerning : kRegularAsciiKerning)[first * kAsciiLimit + second];
  }
  if (first < kFirstsLimit && !(bold ? kBoldFirsts : kRegularFirsts)[first]) return 0;
  const auto* begin = bold ? std::begin(kBoldKerning) : std::begin(kRegularKerning);
  const auto* end = bold ? std::end(kBoldKerning) : std::end(kRegularKerning);
  const auto* it = std::lower_bound(
      begin, end, KerningPair{first, second, 0}, [](const KerningPair& a, const KerningPair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      });
  return it != end && it->first == first && it->second == second ? it->value : 0;
}

// Pixels per em of the screen font: its height at 96 dpi, rounded to whole pixels.
int pixelsPerEm(int heightTwips) { return std::max(1, int(std::lround(heightTwips / 15.0))); }

int roundedPixels(long units, int ppem) {
  return int(std::floor(double(units) * ppem / kFontUnitsPerEm + 0.5));
}

}  // namespace

int glyphAdvanceUnits(char32_t codePoint, bool bold) {
  const std::uint16_t w = tableWidth(codePoint, bold);
  if (w != kMissing) return w;
  if (isZeroWidth(codePoint)) return 0;
  if (isWide(codePoint)) return kFontUnitsPerEm;
  if (codePoint >= 0x1F000 && codePoint <= 0x1FAFF) return kFontUnitsPerEm * 5 / 4;
  return bold ? kBoldNotdef : kRegularNotdef;
}

namespace {

// One glyph's share of a text's width: its advance, plus the kerning to the next glyph when there
// is one, rounded to whole pixels.
int glyphPixels(char32_t c, char32_t next, bool haveNext, bool bold, int ppem) {
  long units = glyphAdvanceUnits(c, bold);
  if (haveNext && units > 0) units += kerningUnits(c, next, bold);
  return roundedPixels(units, ppem);
}

// glyphPixels for ASCII glyphs at one size and weight, worked out once: by pair, and for a last
// glyph. Kept per thread for the size and weight measured last.
struct AsciiPixels {
  int ppem = 0;
  bool bold = false;
  std::array<std::int16_t, kAsciiLimit * kAsciiLimit> pair{};
  std::array<std::int16_t, kAsciiLimit> last{};

  void fill(int newPpem, bool newBold) {
    ppem = newPpem;
    bold = newBold;
    for (char32_t a = 0; a < kAsciiLimit; ++a) {
      last[a] = static_cast<std::int16_t>(glyphPixels(a, 0, false, bold, ppem));
      for (char32_t b = 0; b < kAsciiLimit; ++b) {
        pair[a * kAsciiLimit + b] = static_cast<std::int16_t>(glyphPixels(a, b, true, bold, ppem));
      }
    }
  }
};

const AsciiPixels& asciiPixels(bool bold, int ppem) {
  thread_local std::unique_ptr<AsciiPixels> cache[2];
  std::unique_ptr<AsciiPixels>& slot = cache[bold ? 1 : 0];
  if (!slot) slot = std::make_unique<AsciiPixels>();
  // Sizes too large for the table's 16-bit entries are not kept.
  if (slot->ppem != ppem && ppem <= 1000) slot->fill(ppem, bold);
  return *slot;
}

// The width of the code points a visitor hands over: the sum of their glyphPixels.
template <typename ForEach>
double codePointsWidthPixels(ForEach forEach, bool bold, int heightTwips) {
  const int ppem = pixelsPerEm(heightTwips);
  const AsciiPixels& ascii = asciiPixels(bold, ppem);
  const bool useAscii = ascii.ppem == ppem;
  long total = 0;
  bool havePrevious = false;
  char32_t previous = 0;
  auto finish = [&](char32_t next, bool haveNext) {
    if (!havePrevious) return;
    if (useAscii && previous < kAsciiLimit && (!haveNext || next < kAsciiLimit)) {
      total += haveNext ? ascii.pair[previous * kAsciiLimit + next] : ascii.last[previous];
    } else {
      total += glyphPixels(previous, next, haveNext, bold, ppem);
    }
  };
  forEach([&](char32_t c) {
    finish(c, true);
    previous = c;
    havePrevious = true;
  });
  finish(0, false);
  return double(total);
}

}  // namespace

double textWidthPixels(std::string_view utf8, bool bold, int heightTwips) {
  return codePointsWidthPixels([&](auto visit) { forEachCodePoint(utf8, visit); }, bold,
                               heightTwips);
}

double textWidthPixels(std::u16string_view utf16, bool bold, int heightTwips) {
  return codePointsWidthPixels([&](auto visit) { forEachCodePoint(utf16, visit); }, bold,
                               heightTwips);
}

int digitWidthPixels(int heightTwips) {
  return roundedPixels(glyphAdvanceUnits(U'0', false), pixelsPerEm(heightTwips));
}

std::uint16_t columnWidthForPixels(double textPixels, int defaultFontHeightTwips) {
  const double marginPixels = 2 * std::floor(kCellMarginTwips * kScreenPixelsPerTwip);
  const double pixels = std::ceil(std::max(0.0, textPixels)) + marginPixels + 2;
  const double twips = std::floor(pixels / kScreenPixelsPerTwip) + kExtraWidthTwips;
  // LibreOffice measures "0" of the default font in whole twips.
  const double digitTwips = std::max(1.0, std::floor(double(glyphAdvanceUnits(U'0', false)) *
                                                         defaultFontHeightTwips / kFontUnitsPerEm +
                                                     0.5));
  const double width = std::floor((twips + 0.5) * 256 / digitTwips);
  return std::uint16_t(std::min<double>(width, kMaxColumnWidth));
}

std::uint16_t columnWidthForText(std::string_view utf8, bool bold, int heightTwips,
                                 int defaultFontHeightTwips) {
  if (utf8.empty()) return 0;
  return columnWidthForPixels(textWidthPixels(utf8, bold, heightTwips), defaultFontHeightTwips);
}

}  // namespace sheet
