/*
 * Holds a workbook's fonts and cell formats (XF records) as raw record bodies, decodes them into
 * styles, and adds new ones with duplicates removed. indexTemplate must run once the template's
 * records are loaded; it fills the byte-keyed lookup maps that addFont and addXf check, and marks
 * which palette entries the template already uses. derive builds a changed copy of an XF (number
 * format, font colour or boldness), going through addFont and then addXf, and caches the result.
 * paletteIndex maps a colour to a palette entry, changing free entries of the 56-colour palette
 * when needed.
 */
#include "sheet/cell_formats.h"

#include <algorithm>

#include "sheet/number_format.h"
#include "sheet/spreadsheet.h"

namespace sheet {

using biff8::Bytes;

namespace {

// Excel's limits on distinct fonts and cell formats in one workbook.
constexpr std::size_t kMaxFonts = 510;
constexpr std::size_t kMaxXfs = 4050;

// The font index of the i-th FONT record: there is no font 4.
std::uint16_t fontIndexOf(std::size_t i) { return static_cast<std::uint16_t>(i < 4 ? i : i + 1); }

}  // namespace

void CellFormats::setTemplatePalette(const std::array<std::uint32_t, 56>& palette) {
  m_palette = palette;
  // Records that the template had its own palette, as opposed to the default one.
  m_paletteInTemplate = true;
}

void CellFormats::indexTemplate() {
  // emplace keeps the first index when two template records are byte-identical, so addFont returns
  // the earlier one.
  for (std::size_t i = 0; i < m_fonts.size(); ++i) {
    m_fontIndex.emplace(std::string(m_fonts[i].begin(), m_fonts[i].end()), fontIndexOf(i));
    // Bytes 4-5 of a FONT body are its colour index; only indices below 64 have a used-flag.
    std::uint16_t icv = get16(m_fonts[i].data() + 4);
    if (icv < 64) m_colourUsed[icv] = true;
  }
  for (std::size_t i = 0; i < m_xfs.size(); ++i) {
    m_xfIndex.emplace(std::string(m_xfs[i].begin(), m_xfs[i].end()), static_cast<std::uint16_t>(i));
    markColoursOfXf(m_xfs[i]);
  }
}

// The border and fill colours of a cell format.
void CellFormats::markColoursOfXf(const Bytes& xf) {
  const std::uint8_t* x = xf.data();
  // Seven 7-bit colour indices: left and right border colours in the first dword, top, bottom and
  // diagonal in the second, pattern and background in the fill word.
  std::uint32_t borders = get32(x + 10);
  std::uint32_t more = get32(x + 14);
  std::uint16_t fill = get16(x + 18);
  for (std::uint32_t icv :
       {(borders >> 16) & 0x7Fu, (borders >> 23) & 0x7Fu, more & 0x7Fu, (more >> 7) & 0x7Fu,
        (more >> 14) & 0x7Fu, fill & 0x7Fu, (fill >> 7) & 0x7Fu}) {
    if (icv < 64) m_colourUsed[icv] = true;
  }
}

const Bytes& CellFormats::font(std::uint16_t index) const {
  // Reverses fontIndexOf (index 5 gives record 4); an index past the end falls back to the first
  // font.
  std::size_t i = index < 4 ? index : index - 1;
  return m_fonts.at(i < m_fonts.size() ? i : 0);
}

FontFace CellFormats::faceOfXf(std::uint16_t xf) const {
  const Bytes& f = font(fontOfXf(xf));
  // The height in twips, and bold when the weight is 600 or more.
  return {get16(f.data()), get16(f.data() + 6) >= 600};
}

std::string CellFormats::formatCode(std::uint16_t format) const {
  // A format code defined in the workbook takes precedence over the built-in code with the same
  // number.
  auto it = m_codes.find(format);
  if (it != m_codes.end()) return it->second;
  return builtinFormatCode(format);
}

FontStyle CellFormats::fontStyle(std::uint16_t index) const {
  const Bytes& body = font(index);
  const std::uint8_t* d = body.data();
  FontStyle f;
  f.name = biff8::FontRecordName(body);
  f.heightTwips = get16(d);
  const std::uint16_t options = get16(d + 2);
  f.italic = options & 0x0002;
  f.strikeout = options & 0x0008;
  f.outline = options & 0x0010;
  f.shadow = options & 0x0020;
  f.colour = colourOf(get16(d + 4));
  f.weight = get16(d + 6);
  f.script = get16(d + 8);
  f.underline = d[10];
  f.family = d[11];
  f.charset = d[12];
  return f;
}

// XF: font at 0, number format 2, protection 4, alignment 6, rotation 7, indent and reading
// order 8, border lines 10 and 14 (styles and colours), fill colours 18.
CellStyle CellFormats::cellStyle(std::uint16_t xf) const {
  const std::uint8_t* x = xfBody(xf).data();
  CellStyle c;
  c.font = fontStyle(get16(x));
  c.numberFormat = get16(x + 2);
  const std::uint16_t protection = get16(x + 4);
  c.locked = protection & 0x0001;
  c.hidden = protection & 0x0002;
  c.horizontal = x[6] & 0x07;
  c.wrap = x[6] & 0x08;
  c.vertical = (x[6] >> 4) & 0x07;
  c.rotation = x[7];
  c.indent = x[8] & 0x0F;
  c.shrink = x[8] & 0x10;
  c.readingOrder = x[8] >> 6;
  const std::uint32_t lines = get32(x + 10);
  const std::uint32_t more = get32(x + 14);
  const std::uint16_t fill = get16(x + 18);
  auto line = [this](std::uint32_t style, std::uint32_t icv) {
    return BorderLine{static_cast<std::uint8_t>(style), colourOf(icv)};
  };
  // Example: lines = 0x00080001 gives a left line of style 1 in colour 8.
  c.left = line(lines & 0xF, (lines >> 16) & 0x7F);
  c.right = line((lines >> 4) & 0xF, (lines >> 23) & 0x7F);
  c.top = line((lines >> 8) & 0xF, more & 0x7F);
  c.bottom = line((lines >> 12) & 0xF, (more >> 7) & 0x7F);
  c.diagonal = line((more >> 21) & 0xF, (more >> 14) & 0x7F);
  c.diagonals = static_cast<std::uint8_t>(lines >> 30);
  c.pattern = static_cast<std::uint8_t>((more >> 26) & 0x3F);
  c.patternColour = colourOf(fill & 0x7F);
  c.backgroundColour = colourOf((fill >> 7) & 0x7F);
  return c;
}

bool CellFormats::isDateFormat(std::uint16_t format) const {
  // The built-in date and time formats count as dates whatever m_codes holds for those numbers.
  if ((format >= 14 && format <= 22) || (format >= 45 && format <= 47)) return true;
  auto it = m_codes.find(format);
  return it != m_codes.end() && isDateFormatCode(it->second);
}

std::uint16_t CellFormats::addFont(const Bytes& body) {
  std::string key(body.begin(), body.end());
  auto it = m_fontIndex.find(key);
  // Fonts are compared byte for byte, so records differing only in unused bytes stay distinct.
  if (it != m_fontIndex.end()) return it->second;
  if (m_fonts.size() >= kMaxFonts) throw ESheetError("Too many different fonts in the workbook");
  std::uint16_t index = fontIndexOf(m_fonts.size());
  m_fonts.push_back(body);
  m_fontIndex.emplace(std::move(key), index);
  return index;
}

std::uint16_t CellFormats::addXf(const Bytes& body) {
  std::string key(body.begin(), body.end());
  auto it = m_xfIndex.find(key);
  if (it != m_xfIndex.end()) return it->second;
  if (m_xfs.size() >= kMaxXfs) {
    throw ESheetError("Too many different cell formats in the workbook");
  }
  // The new XF's index is its position, so m_xfs is only ever appended to.
  m_xfs.push_back(body);
  auto index = static_cast<std::uint16_t>(m_xfs.size() - 1);
  m_xfIndex.emplace(std::move(key), index);
  return index;
}

// Results are cached, so repeated calls cost a lookup.
std::uint16_t CellFormats::derive(std::uint16_t base, XfChange change, std::uint32_t value) {
  if (base >= m_xfs.size()) base = kDefaultCellXf;
  // The base, the kind of change and the value together name one derived format in m_derived.
  std::uint64_t key = (std::uint64_t(base) << 32) | (std::uint64_t(change) << 24) | value;
  auto hit = m_derived.find(key);
  if (hit != m_derived.end()) return hit->second;
  Bytes x = m_xfs[base];
  std::uint16_t flags = get16(x.data() + 4);
  // Bit 2 of the protection word marks a style XF; the copy becomes a cell XF whose parent (bits
  // 4-15) is the base, keeping the locked and hidden bits.
  if (flags & 0x0004) {
    // A style: the cell format takes it as its parent.
    set16(x.data() + 4, static_cast<std::uint16_t>((base << 4) | (flags & 0x0003)));
  }
  if (change == XfChange::NumberFormat) {
    set16(x.data() + 2, static_cast<std::uint16_t>(value));
    x[9] |= 0x04;  // fAtrNum: the number format is this cell's own
  } else {
    // A copy of the XF's font, so the shared font record is left unchanged; addFont then reuses an
    // identical font already present.
    Bytes f = font(get16(x.data()));
    if (change == XfChange::FontColour) {
      set16(f.data() + 4, static_cast<std::uint16_t>(value));
    } else {
      set16(f.data() + 6, value ? 700 : 400);
      // Bit 0 of the option flags is Excel 2's bold bit; readers of old files still look at it.
      set16(f.data() + 2, static_cast<std::uint16_t>((get16(f.data() + 2) & ~1u) | (value & 1)));
    }
    // The font must be added first, since the XF stores the font's index.
    set16(x.data(), addFont(f));
    x[9] |= 0x08;  // fAtrFnt
  }
  std::uint16_t result = addXf(x);
  m_derived.emplace(key, result);
  return result;
}

// An existing entry showing exactly this colour; else a free entry (used by no font or cell
// format) is set to it; only when all are taken, the nearest colour.
std::uint16_t CellFormats::paletteIndex(std::int32_t color) {
  auto hit = m_colourIndex.find(color);
  if (hit != m_colourIndex.end()) return hit->second;
  // The palette holds 0xRRGGBB while color has red in its low byte: color 0x0000FF gives rgb
  // 0xFF0000.
  std::uint32_t rgb = (std::uint32_t(color & 0xFF) << 16) | (color & 0xFF00) |
                      ((std::uint32_t(color) >> 16) & 0xFF);
  std::uint16_t index = 0;
  auto exact = std::find(m_palette.begin(), m_palette.end(), rgb);
  if (exact != m_palette.end()) {
    index = static_cast<std::uint16_t>(8 + (exact - m_palette.begin()));
  } else {
    int freeEntry = -1;
    // Searching from the top, the highest unused entry is taken.
    for (int i = 55; i >= 0 && freeEntry < 0; --i) {
      if (!m_colourUsed[8 + i]) freeEntry = i;
    }
    if (freeEntry >= 0) {
      m_palette[freeEntry] = rgb;
      m_colourUsed[8 + freeEntry] = true;
      m_paletteChanged = true;
      index = static_cast<std::uint16_t>(8 + freeEntry);
    } else {
      long best = -1;
      for (std::size_t i = 0; i < m_palette.size(); ++i) {
        long dr = long(m_palette[i] >> 16) - long(rgb >> 16);
        long dg = long((m_palette[i] >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
        long db = long(m_palette[i] & 0xFF) - long(rgb & 0xFF);
        long dist = dr * dr + dg * dg + db * db;
        // Squared distance in RGB; on a tie the lower entry is kept.
        if (best < 0 || dist < best) {
          best = dist;
          index = static_cast<std::uint16_t>(8 + i);
        }
      }
    }
  }
  m_colourUsed[index] = true;
  // Later calls with the same colour return this entry without searching again.
  m_colourIndex.emplace(color, index);
  return index;
}

}  // namespace sheet
