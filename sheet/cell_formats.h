#pragma once
// Internal to sheet/.
// The workbook's fonts, cell formats, number formats and colour palette: those of the template,
// and those cells derive from them. A cell format like another but for its font colour, bold face
// or number format is made once and shared by every cell that asks for it. Fonts and cell formats
// are kept as their BIFF8 record bodies ([MS-XLS] 2.4.122 FONT, 2.4.353 XF), so that the
// template's are written back exactly; the accessors below read the fields the program uses.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheet/biff8_records.h"

namespace sheet {

// The cell format of a cell that has none of its own (the XF of the "Normal" style's cells).
constexpr std::uint16_t kDefaultCellXf = 15;

// How a font looks for measuring text: height in twips and bold face.
struct FontFace {
  int heightTwips = 0;
  bool bold = false;
};

// A font as cells show it, decoded from its FONT record ([MS-XLS] 2.4.122).
struct FontStyle {
  std::string name;  // empty when the record has none
  std::uint16_t heightTwips = 0;
  bool italic = false, strikeout = false, outline = false, shadow = false;
  std::uint16_t weight = 400;  // 400 normal, 700 bold; from 600 on it shows bold
  std::uint16_t script = 0;    // 1 superscript, 2 subscript
  std::uint8_t underline = 0;  // 0x01 single, 0x02 double, 0x21 and 0x22 their accounting forms
  std::uint8_t family = 0, charset = 0;
  std::optional<std::uint32_t> colour;  // 0xRRGGBB; none for the automatic colour
  bool bold() const { return weight >= 600; }
};

// One border line: its BIFF8 line style ([MS-XLS] 2.5.161: 0 none, 1 thin ... 13) and colour.
struct BorderLine {
  std::uint8_t style = 0;
  std::optional<std::uint32_t> colour;
};

// A cell format as the writers show it, decoded once from its XF record ([MS-XLS] 2.4.353) and
// its font; each writer maps these fields to its own syntax.
struct CellStyle {
  FontStyle font;
  std::uint16_t numberFormat = 0;
  bool locked = true, hidden = false;
  // 0 general, 1 left, 2 centre, 3 right, 4 fill, 5 justify, 6 centre across, 7 distributed.
  std::uint8_t horizontal = 0;
  bool wrap = false;
  std::uint8_t vertical = 2;  // 0 top, 1 centre, 2 bottom, 3 justify, 4 distributed
  // 1 to 90 degrees up, 91 to 180 for 1 to 90 degrees down, 255 letters stacked, 0 none.
  std::uint8_t rotation = 0;
  std::uint8_t indent = 0;
  bool shrink = false;
  std::uint8_t readingOrder = 0;  // 0 by context, 1 left to right, 2 right to left
  BorderLine left, right, top, bottom, diagonal;
  std::uint8_t diagonals = 0;  // 1 down, 2 up, 3 both
  std::uint8_t pattern = 0;    // fill pattern, 0 none, 1 solid ... 18
  std::optional<std::uint32_t> patternColour, backgroundColour;
};

class CellFormats {
 public:
  // The template's records, in the order read. A FONT body has at least 16 bytes, an XF 20.
  void addTemplateFont(biff8::Bytes body) { m_fonts.push_back(std::move(body)); }
  void addTemplateXf(biff8::Bytes body) { m_xfs.push_back(std::move(body)); }
  void setFormatCode(std::uint16_t format, std::string code) { m_codes[format] = std::move(code); }
  // The template's PALETTE: colours 0xRRGGBB for the indices 8 to 63.
  void setTemplatePalette(const std::array<std::uint32_t, 56>& palette);
  // Indexes the template's fonts and cell formats for reuse and notes the palette entries they
  // use; called once, after the template's records.
  void indexTemplate();

  // FONT bodies in record order: font index i < 4 is fonts()[i], i > 4 is fonts()[i - 1] (the
  // format has no font 4).
  const std::vector<biff8::Bytes>& fonts() const { return m_fonts; }
  const std::vector<biff8::Bytes>& xfs() const { return m_xfs; }
  const std::array<std::uint32_t, 56>& palette() const { return m_palette; }
  // The RGB colour (0xRRGGBB) of a colour index: the eight fixed colours, then the palette;
  // nothing for the automatic and system colours (64 and above).
  std::optional<std::uint32_t> colourOf(std::uint32_t icv) const {
    static constexpr std::uint32_t kFixed[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                                0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
    if (icv < 8) return kFixed[icv];
    if (icv < 64) return m_palette[icv - 8];
    return std::nullopt;
  }
  // The workbook carries a PALETTE record when the template had one or a colour has been placed.
  bool writesPalette() const { return m_paletteInTemplate || m_paletteChanged; }

  // Unknown font or cell format indices fall back to the first font and cell format.
  const biff8::Bytes& font(std::uint16_t index) const;
  std::uint16_t fontOfXf(std::uint16_t xf) const { return get16(xfBody(xf).data()); }
  std::uint16_t formatOfXf(std::uint16_t xf) const { return get16(xfBody(xf).data() + 2); }
  FontFace faceOfXf(std::uint16_t xf) const;
  // The height of the workbook's default font (font 0) in twips.
  int defaultFontHeight() const { return get16(m_fonts.at(0).data()); }
  bool isDateFormat(std::uint16_t format) const;
  // The font of a font index, and a cell format (unknown indices as for font() and xfs()), decoded.
  FontStyle fontStyle(std::uint16_t index) const;
  CellStyle cellStyle(std::uint16_t xf) const;
  // The template's code for a number format, else the built-in one.
  std::string formatCode(std::uint16_t format) const;

  // A cell format like `base` but with another font colour (a palette index), bold face or
  // number format. Throws ESheetError when the workbook would exceed its font or format limits.
  std::uint16_t withFontColour(std::uint16_t base, std::uint16_t paletteIndex) {
    return derive(base, XfChange::FontColour, paletteIndex);
  }
  std::uint16_t withBold(std::uint16_t base, bool bold) {
    return derive(base, XfChange::Bold, bold ? 1 : 0);
  }
  std::uint16_t withNumberFormat(std::uint16_t base, std::uint16_t format) {
    return derive(base, XfChange::NumberFormat, format);
  }
  // The cell format a date takes: `base` when it shows dates, else `base` with the built-in
  // "m/d/yyyy h:mm".
  std::uint16_t forDate(std::uint16_t base) {
    constexpr std::uint16_t kBuiltinDateTime = 22;
    return isDateFormat(formatOfXf(base)) ? base : withNumberFormat(base, kBuiltinDateTime);
  }

  // The palette index that shows a colour (red + 256 * green + 65536 * blue), placing the colour
  // in the palette when it is not there yet.
  std::uint16_t paletteIndex(std::int32_t color);

 private:
  enum class XfChange : std::uint8_t { FontColour, Bold, NumberFormat };
  std::uint16_t derive(std::uint16_t base, XfChange change, std::uint32_t value);
  const biff8::Bytes& xfBody(std::uint16_t xf) const {
    return m_xfs.at(xf < m_xfs.size() ? xf : 0);
  }
  std::uint16_t addFont(const biff8::Bytes& body);
  std::uint16_t addXf(const biff8::Bytes& body);
  void markColoursOfXf(const biff8::Bytes& xf);

  std::vector<biff8::Bytes> m_fonts;
  std::vector<biff8::Bytes> m_xfs;
  std::map<std::uint16_t, std::string> m_codes;
  std::array<std::uint32_t, 56> m_palette = biff8::kDefaultPalette;
  bool m_paletteInTemplate = false;
  bool m_paletteChanged = false;
  std::array<bool, 64> m_colourUsed{};

  std::unordered_map<std::string, std::uint16_t> m_fontIndex;
  std::unordered_map<std::string, std::uint16_t> m_xfIndex;
  std::unordered_map<std::uint64_t, std::uint16_t> m_derived;
  std::unordered_map<std::int32_t, std::uint16_t> m_colourIndex;
};

}  // namespace sheet
