#include "sheet/xlsx_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/utf8.h"
#include "sheet/biff8_records.h"
#include "sheet/spreadsheet.h"
#include "sheet/workbook.h"

namespace sheet {

namespace {

// ---- texts ----

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" starting at s[i].
bool isEscapeAt(std::string_view s, std::size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  return std::all_of(s.begin() + std::ptrdiff_t(i + 2), s.begin() + std::ptrdiff_t(i + 6),
                     isHexDigit);
}

void appendEscaped(std::string& out, char32_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '_';
}

// The text with every invalid byte as U+FFFD; with `escape`, NUL, U+FFFE, U+FFFF and the
// underscore of a literal "_xHHHH_" escaped, else those characters as U+FFFD and the underscore
// as it is. Returns the number of characters.
std::size_t cleanText(std::string_view s, bool escape, std::string& out) {
  out.clear();
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const common::Utf8Char c = common::decodeUtf8At(s, i);
    if (c.codePoint == 0 || c.codePoint == 0xFFFE || c.codePoint == 0xFFFF) {
      if (escape) {
        appendEscaped(out, c.codePoint);
        characters += 7;
      } else {
        common::appendUtf8(out, 0xFFFD);
        ++characters;
      }
    } else if (escape && isEscapeAt(s, i)) {
      appendEscaped(out, U'_');  // the underscore itself; "xHHHH_" follows as it is
      characters += 7;
    } else if (c.valid) {
      out.append(s.substr(i, c.length));
      ++characters;
    } else {
      common::appendUtf8(out, 0xFFFD);
      ++characters;
    }
    i += c.length;
  }
  return characters;
}

// ---- colours and cell formats ----

// libxlsxwriter takes 0 for "no colour" and its own value for black.
lxw_color_t lxwColour(std::uint32_t rgb) {
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

void applyFont(lxw_format* f, const FontStyle& font) {
  if (!font.name.empty()) format_set_font_name(f, font.name.c_str());
  format_set_font_size(f, font.heightTwips / 20.0);
  if (font.italic) format_set_italic(f);
  if (font.strikeout) format_set_font_strikeout(f);
  if (font.outline) format_set_font_outline(f);
  if (font.shadow) format_set_font_shadow(f);
  if (font.colour) format_set_font_color(f, lxwColour(*font.colour));
  if (font.bold()) format_set_bold(f);
  if (font.script == 1) format_set_font_script(f, LXW_FONT_SUPERSCRIPT);
  if (font.script == 2) format_set_font_script(f, LXW_FONT_SUBSCRIPT);
  switch (font.underline) {
    case 0x01:
      format_set_underline(f, LXW_UNDERLINE_SINGLE);
      break;
    case 0x02:
      format_set_underline(f, LXW_UNDERLINE_DOUBLE);
      break;
    case 0x21:
      format_set_underline(f, LXW_UNDERLINE_SINGLE_ACCOUNTING);
      break;
    case 0x22:
      format_set_underline(f, LXW_UNDERLINE_DOUBLE_ACCOUNTING);
      break;
    default:
      break;
  }
  if (font.family != 0) format_set_font_family(f, font.family);
  if (font.charset != 0) format_set_font_charset(f, font.charset);
}

// A number format by its built-in index where it is one (the reader's own locale shows it),
// else by its code.
void applyNumberFormat(lxw_format* f, std::uint16_t ifmt, const CellFormats& formats) {
  constexpr std::uint16_t kFirstCustomFormat = 164;
  if (ifmt < kFirstCustomFormat) {
    if (ifmt != 0) format_set_num_format_index(f, static_cast<std::uint8_t>(ifmt));
    return;
  }
  const std::string code = formats.formatCode(ifmt);
  std::string lower = code;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!code.empty() && lower != "general") format_set_num_format(f, code.c_str());
}

void applyXf(lxw_format* f, std::uint16_t xf, const CellFormats& formats) {
  const CellStyle c = formats.cellStyle(xf);
  applyFont(f, c.font);
  applyNumberFormat(f, c.numberFormat, formats);

  if (!c.locked) format_set_unlocked(f);
  if (c.hidden) format_set_hidden(f);

  if (c.horizontal != 0) format_set_align(f, c.horizontal);  // same order as LXW_ALIGN_*
  if (c.wrap) format_set_text_wrap(f);
  switch (c.vertical) {
    case 0:
      format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
      break;
    case 1:
      format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
      break;
    case 3:
      format_set_align(f, LXW_ALIGN_VERTICAL_JUSTIFY);
      break;
    case 4:
      format_set_align(f, LXW_ALIGN_VERTICAL_DISTRIBUTED);
      break;
    default:  // 2: bottom, the default
      break;
  }
  if (c.rotation == 255) {
    format_set_rotation(f, 270);  // letters stacked
  } else if (c.rotation > 90 && c.rotation <= 180) {
    format_set_rotation(f, static_cast<std::int16_t>(90 - c.rotation));
  } else if (c.rotation > 0 && c.rotation <= 90) {
    format_set_rotation(f, c.rotation);
  }
  if (c.indent != 0) format_set_indent(f, c.indent);
  if (c.shrink) format_set_shrink(f);
  if (c.readingOrder != 0) format_set_reading_order(f, c.readingOrder);

  // Line styles 0 to 13 and fill patterns 0 to 18 are numbered alike in both formats.
  auto border = [f](void (*setStyle)(lxw_format*, std::uint8_t),
                    void (*setColour)(lxw_format*, lxw_color_t), const BorderLine& line) {
    if (line.style == 0) return;
    setStyle(f, line.style);
    if (line.colour) setColour(f, lxwColour(*line.colour));
  };
  border(format_set_left, format_set_left_color, c.left);
  border(format_set_right, format_set_right_color, c.right);
  border(format_set_top, format_set_top_color, c.top);
  border(format_set_bottom, format_set_bottom_color, c.bottom);
  if (c.diagonals != 0 && c.diagonal.style != 0) {
    format_set_diag_type(f, c.diagonals == 1   ? LXW_DIAGONAL_BORDER_DOWN
                            : c.diagonals == 2 ? LXW_DIAGONAL_BORDER_UP
                                               : LXW_DIAGONAL_BORDER_UP_DOWN);
    border(format_set_diag_border, format_set_diag_color, c.diagonal);
  }
  if (c.pattern != 0 && c.pattern <= 18) {
    format_set_pattern(f, c.pattern);
    if (c.patternColour) format_set_fg_color(f, lxwColour(*c.patternColour));
    if (c.backgroundColour) format_set_bg_color(f, lxwColour(*c.backgroundColour));
  }
}

// The width libxlsxwriter takes so that it writes the column width `width256` / 256 characters,
// to the pixel. It writes truncate(pixels / 7 * 256) / 256 for pixels = round(width * 7) + 5 from
// a width of 1 on, round(width * 12) below; 7 pixels is the digit width of both Calibri 11 and
// the templates' Arial 10.
double lxwColumnWidth(std::uint16_t width256) {
  const double pixels = std::round(width256 / 256.0 * 7);
  return pixels >= 12 ? (pixels - 5) / 7 : pixels / 12;
}

[[noreturn]] void fail(lxw_error error) {
  throw ESheetError(std::string("Could not write the .xlsx workbook: ") + lxw_strerror(error));
}

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) fail(error);
}

}  // namespace

std::string_view xlsxText(std::string_view utf8, std::string& scratch) {
  const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return c != '\0' && c != '_' && (static_cast<unsigned char>(c) & 0x80) == 0;
  });
  if (plain) return utf8;
  if (cleanText(utf8, true, scratch) > kMaxCellText) cleanText(utf8, false, scratch);
  return scratch;
}

struct XlsxWriter::Impl {
  const CellFormats& formats;
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::vector<lxw_format*> cellFormats;  // by XF index, made on first use
  std::string text;                      // scratch for texts that need cleaning

  explicit Impl(const CellFormats& f) : formats(f) {}
  lxw_format* format(std::uint16_t xf);
  lxw_worksheet* current() {
    if (sheet == nullptr) throw ESheetError("No sheet to write to in the .xlsx workbook");
    return sheet;
  }
};

// The formats live as long as the workbook (libxlsxwriter frees them with it).
lxw_format* XlsxWriter::Impl::format(std::uint16_t xf) {
  if (xf >= formats.xfs().size()) xf = kDefaultCellXf;
  if (cellFormats.size() <= xf) cellFormats.resize(std::size_t(xf) + 1, nullptr);
  lxw_format*& f = cellFormats[xf];
  if (f == nullptr) {
    f = workbook_add_format(book);
    if (f == nullptr) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
    applyXf(f, xf, formats);
  }
  return f;
}

XlsxWriter::XlsxWriter(const std::filesystem::path& file, const std::filesystem::path& tempFolder,
                       const CellFormats& formats, const DocumentProperties& properties)
    : m_impl(std::make_unique<Impl>(formats)) {
  std::string folder = tempFolder.string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = folder.data();
  options.use_zip64 = LXW_TRUE;  // a sheet of a million rows may pass 4 GB of XML
  m_impl->book = workbook_new_opt(file.c_str(), &options);
  if (m_impl->book == nullptr) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
  // The workbook's own default format carries the "Normal" style's font: make it the template's
  // default font, so that cells without a format of their own look as in the .xls.
  lxw_format* normal = STAILQ_FIRST(m_impl->book->formats);
  if (normal != nullptr) {
    applyFont(normal, formats.fontStyle(0));
    format_set_font_scheme(normal, "");
  }
  std::string title = properties.title;
  lxw_doc_properties documentProperties{};
  documentProperties.title = title.empty() ? nullptr : title.data();
  documentProperties.created = properties.created;
  check(workbook_set_properties(m_impl->book, &documentProperties));
}

XlsxWriter::~XlsxWriter() {
  // A workbook given up is freed without being written: writing it would need the sheets whose
  // making may be what failed (a workbook without a sheet makes one, and crashes when that fails
  // too). The sheets' row files are closed here, which freeing leaves open.
  lxw_workbook* book = m_impl->book;
  if (book == nullptr) return;
  lxw_worksheet* sheet = nullptr;
  LXW_FOREACH_WORKSHEET(sheet, book) {
    if (sheet->optimize_tmpfile != nullptr) std::fclose(sheet->optimize_tmpfile);
    sheet->optimize_tmpfile = nullptr;
    sheet->file = nullptr;
  }
  lxw_workbook_free(book);
}

void XlsxWriter::addSheet(const std::string& name) {
  // A name libxlsxwriter refuses (none, or one Excel would refuse) leaves it to name the sheet.
  m_impl->sheet = workbook_add_worksheet(m_impl->book, name.empty() ? nullptr : name.c_str());
  errno = 0;
  if (m_impl->sheet == nullptr) m_impl->sheet = workbook_add_worksheet(m_impl->book, nullptr);
  // The sheet's row file could not be made (libxlsxwriter reports every failure here as memory).
  if (m_impl->sheet == nullptr && errno != 0 && errno != ENOMEM) {
    throw ESheetError(std::string("Could not write the .xlsx workbook: ") + std::strerror(errno));
  }
  if (m_impl->sheet == nullptr) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
}

void XlsxWriter::setDefaultRowHeight(std::uint16_t twips) {
  worksheet_set_default_row(m_impl->current(), twips / 20.0, LXW_FALSE);
}

void XlsxWriter::setColumns(std::uint16_t first, std::uint16_t last, const Column& column) {
  lxw_row_col_options options{};
  options.hidden = (column.flags & 0x0001) ? LXW_TRUE : LXW_FALSE;
  options.level = static_cast<std::uint8_t>((column.flags >> 8) & 0x07);
  options.collapsed = (column.flags & 0x1000) ? LXW_TRUE : LXW_FALSE;
  lxw_format* f = column.xf == kDefaultCellXf ? nullptr : m_impl->format(column.xf);
  check(worksheet_set_column_opt(m_impl->current(), first, last, lxwColumnWidth(column.width), f,
                                 &options));
}

// ROW ([MS-XLS] 2.4.221): height in twips at 6; flags at 12: hidden 0x20, height set 0x40, format
// set 0x80; the format's XF at 14.
void XlsxWriter::setRow(std::uint32_t row, const std::array<std::uint8_t, 16>& record) {
  const std::uint16_t flags = get16(&record[12]);
  lxw_worksheet* sheet = m_impl->current();
  const double height =
      (flags & 0x0040) ? (get16(&record[6]) & 0x7FFF) / 20.0 : sheet->default_row_height;
  lxw_format* f = (flags & 0x0080) ? m_impl->format(get16(&record[14]) & 0x0FFF) : nullptr;
  lxw_row_col_options options{};
  options.hidden = (flags & 0x0020) ? LXW_TRUE : LXW_FALSE;
  options.level = static_cast<std::uint8_t>(flags & 0x0007);
  options.collapsed = (flags & 0x0010) ? LXW_TRUE : LXW_FALSE;
  check(worksheet_set_row_opt(sheet, row, height, f, &options));
}

void XlsxWriter::writeCell(std::uint32_t row, const StreamedCell& cell) {
  lxw_worksheet* sheet = m_impl->current();
  lxw_format* f = m_impl->format(cell.xf);
  switch (cell.kind) {
    case StreamedKind::Blank:
      check(worksheet_write_blank(sheet, row, cell.col, f));
      break;
    case StreamedKind::Text: {
      // libxlsxwriter writes an empty text as a blank cell with the format.
      const std::string_view text = xlsxText(cell.text, m_impl->text);
      if (text.data() == cell.text.data()) {
        check(worksheet_write_string(sheet, row, cell.col, cell.text.c_str(), f));
      } else {
        check(worksheet_write_string(sheet, row, cell.col, m_impl->text.c_str(), f));
      }
      break;
    }
    case StreamedKind::Number:
      check(worksheet_write_number(sheet, row, cell.col, cell.number, f));
      break;
    case StreamedKind::Boolean:
      check(worksheet_write_boolean(sheet, row, cell.col, cell.number != 0, f));
      break;
    case StreamedKind::Error: {
      // libxlsxwriter has no error cells: the error's text stands in for it.
      check(worksheet_write_string(sheet, row, cell.col, ErrorCellText(cell.number), f));
      break;
    }
  }
}

void XlsxWriter::freezePanes(std::uint32_t rows, std::uint16_t cols, std::uint32_t topRow,
                             std::uint16_t leftCol) {
  worksheet_freeze_panes_opt(m_impl->current(), rows, cols, topRow, leftCol, 0);
}

void XlsxWriter::select(std::uint32_t row, std::uint16_t col) {
  worksheet_set_selection(m_impl->current(), row, col, row, col);
}

void XlsxWriter::autoFilter(const CellArea& area) {
  check(worksheet_autofilter(m_impl->current(), area.firstRow, area.firstCol, area.lastRow,
                             area.lastCol));
}

void XlsxWriter::hideGridlines() { worksheet_gridlines(m_impl->current(), LXW_HIDE_ALL_GRIDLINES); }

void XlsxWriter::activate() { worksheet_activate(m_impl->current()); }

void XlsxWriter::close() {
  lxw_workbook* book = m_impl->book;
  // libxlsxwriter keeps each sheet's rows in a temporary file and does not look at whether they
  // could be written there: a full disk would leave rows out of a file that seems saved. The
  // rows' files are checked first, and a failed write ends the save with the system's reason.
  lxw_worksheet* sheet = nullptr;
  LXW_FOREACH_WORKSHEET(sheet, book) {
    if (sheet->optimize_tmpfile == nullptr) continue;
    errno = 0;
    if (std::fflush(sheet->optimize_tmpfile) != 0 || std::ferror(sheet->optimize_tmpfile)) {
      const int systemError = errno != 0 ? errno : EIO;
      throw ESheetError(std::string("Could not write the .xlsx workbook: ") +
                        std::strerror(systemError));
    }
  }
  m_impl->book = nullptr;
  m_impl->sheet = nullptr;
  errno = 0;
  const lxw_error error = workbook_close(book);
  const int systemError = errno;
  // A file that could not be made or written: the system's reason says more than
  // libxlsxwriter's ("Usually a permissions error", "Zip generic error ZIP_ERRNO"), for example
  // "Too many open files" or "No space left on device".
  const bool files = error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE ||
                     error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_FILE_ADD ||
                     error == LXW_ERROR_ZIP_CLOSE;
  if (files && systemError != 0) {
    throw ESheetError(std::string("Could not write the .xlsx workbook: ") +
                      std::strerror(systemError));
  }
  check(error);
}

}  // namespace sheet
