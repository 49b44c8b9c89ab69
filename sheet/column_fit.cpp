/*
 * Measures the pixels a cell's shown text takes in its font and keeps the widest per column; text
 * measured at the default font height is scaled by the cell font's height, and the auto-filter's
 * heading cells get the drop-down button's room on top.
 */
#include "sheet/column_fit.h"

#include <algorithm>
#include <string>

#include "sheet/number_format.h"

namespace sheet {

double scaledToFont(const CellFormats& formats, std::uint16_t xf, double defaultHeightPixels) {
  const FontFace face = formats.faceOfXf(xf);
  // A 240-twip font over a 200-twip default scales by 1.2; a font without a height keeps 1.
  const double scale =
      face.heightTwips > 0 ? double(face.heightTwips) / formats.defaultFontHeight() : 1.0;
  // Kept in single precision, as the measure of a shared string is kept.
  return static_cast<float>(defaultHeightPixels) * scale;
}

double textPixelsInFont(const CellFormats& formats, std::uint16_t xf, std::string_view utf8) {
  const bool bold = formats.faceOfXf(xf).bold;
  return scaledToFont(formats, xf, textWidthPixels(utf8, bold, formats.defaultFontHeight()));
}

double numberPixels(const CellFormats& formats, std::uint16_t xf, double value) {
  const FontFace face = formats.faceOfXf(xf);
  const std::uint16_t format = formats.formatOfXf(xf);
  const std::string text = formatNumber(value, formats.formatCode(format));
  // Measured at the font's own height already, so no scaling follows.
  return textWidthPixels(text, face.bold, face.heightTwips);
}

ColumnFit::ColumnFit(std::size_t columns, std::optional<CellArea> filter)
    : m_widest(columns, -1.0), m_filter(filter) {}

void ColumnFit::add(std::uint32_t row, std::uint32_t col, double textPixels) {
  if (col >= m_widest.size()) return;
  if (m_filter && row == m_filter->firstRow && m_filter->contains(row, col)) {
    textPixels += kFilterButtonPixels;
  }
  m_widest[col] = std::max(m_widest[col], textPixels);
}

}  // namespace sheet
