#pragma once
// Internal to sheet/.
// AutoFit's measure, the same for both workbook formats: the pixels a cell's shown text takes in
// its font (font_metrics.h), the room the auto-filter's drop-down button takes beside a heading,
// and the widest cell of each column, turned into column widths.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheet/cell_formats.h"
#include "sheet/font_metrics.h"
#include "sheet/number_format.h"
#include "sheet/template_reader.h"

namespace sheet {

// The auto-filter's drop-down button sits at the right end of every heading cell: LibreOffice
// draws it as wide as half the cell, up to 18 pixels; Excel and Gnumeric draw it about as wide.
// A heading whose column is fitted to its text alone is half hidden under it.
constexpr double kFilterButtonPixels = 18;

// Pixels of a text in the font of cell format xf: measured at the workbook's default font height
// and scaled to the font's height.
double textPixelsInFont(const CellFormats& formats, std::uint16_t xf, std::string_view utf8);
// The same for a text measured at the default font height already (textWidthPixels).
double scaledToFont(const CellFormats& formats, std::uint16_t xf, double defaultHeightPixels);
// Pixels of a number as its cell format shows it (a date format shows a date).
double numberPixels(const CellFormats& formats, std::uint16_t xf, double value);

// numberPixels for the cells of one sheet, while its formats stay as they are: what each cell
// format says is looked up once (a date format parsed once), and the width of a number shown as a number is remembered (a
// catalogue's years, tracks and ratings repeat row after row; its dates seldom do, and are
// measured each time).
class NumberWidths {
 public:
  double operator()(const CellFormats& formats, std::uint16_t xf, double value);

 private:
  // Numbers remembered at most: enough for a catalogue's, without growing with a sheet of
  // measurements.
  static constexpr std::size_t kMostKept = 4096;
  struct XfFacts {
    FontFace face;
    bool date = false;
    ParsedFormat dateFormat;
  };
  struct Key {
    std::uint16_t xf;
    std::uint64_t bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}(k.bits ^ (std::uint64_t(k.xf) << 48));
    }
  };
  std::unordered_map<std::uint16_t, XfFacts> m_xfs;
  std::unordered_map<Key, double, KeyHash> m_numbers;
};

// The widest value of each column of a sheet, as cells come.
class ColumnFit {
 public:
  // columns: how many the sheet has. filter: the auto-filter's area, whose first row holds the
  // headings that get the button's room; the area grows right to the last heading written.
  ColumnFit(std::size_t columns, std::optional<CellArea> filter);

  // A cell with a value at row and col (from 0), its text textPixels wide.
  void add(std::uint32_t row, std::uint32_t col, double textPixels);

  // Calls f(col, width) for every column with a value, in column order; width in BIFF8 COLINFO
  // units (columnWidthForPixels).
  template <typename F>
  void forEachWidth(int defaultFontHeightTwips, F f) const {
    for (std::size_t c = 0; c < m_widest.size(); ++c) {
      if (m_widest[c] < 0) continue;  // an empty column keeps its width
      f(c, columnWidthForPixels(m_widest[c], defaultFontHeightTwips));
    }
  }

 private:
  std::vector<double> m_widest;  // pixels; negative: no value yet
  std::optional<CellArea> m_filter;
};

}  // namespace sheet
