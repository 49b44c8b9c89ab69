// The marked rows of an OpenDocument spreadsheet (ODF 1.2, part 1, chapter 9): the first
// <table:table> of content.xml, read row by row. Repeated rows and cells
// (table:number-rows-repeated, table:number-columns-repeated) are counted, never expanded, so a
// sheet that ends in a million repeated empty rows costs nothing.

#include <charconv>

#include "marked/mark_collector.h"
#include "marked/zip_xml.h"

namespace marked {

namespace {

constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// The longest run of spaces one <text:s> stands for: longer than any run a file path can hold
// (a path is at most 4,096 bytes).
constexpr std::uint32_t kMaxSpaceRun = 4096;

std::uint32_t repeatOf(XmlAttributes a, std::string_view name) {
  const auto value = Attribute(a, name);
  if (!value) return 1;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || n == 0) return 1;
  return std::min(n, kLargestSheetRows);
}

// A cell's text is its paragraphs (<text:p>, <text:h>) that are direct children of the cell,
// joined by line breaks; inside a paragraph, <text:s> stands for spaces, <text:tab> for a tab and
// <text:line-break> for a line break. Comments (<office:annotation>), notes and drawings have
// paragraphs of their own that are not the cell's text.
class ContentHandler : public XmlHandler {
 public:
  explicit ContentHandler(MarkCollector& out) : m_out(out) {}

  void start(std::string_view ns, std::string_view local, XmlAttributes a) override {
    ++m_depth;
    if (m_skipDepth) return;
    if (ns == kTableNs && local == "table") {
      if (m_tableDepth) {  // a table inside a cell: not the sheet's rows
        m_skipDepth = m_depth;
        return;
      }
      m_tableDepth = m_depth;
      return;
    }
    if (!m_tableDepth) return;
    if (ns == kTableNs && local == "table-row") {
      m_rowRepeat = repeatOf(a, "number-rows-repeated");
      m_column = 1;
      m_a.clear();
      m_path.clear();
    } else if (ns == kTableNs && (local == "table-cell" || local == "covered-table-cell")) {
      m_cellDepth = m_depth;
      m_cellRepeat = std::min(repeatOf(a, "number-columns-repeated"), kLargestSheetColumns);
      m_cell.clear();
      m_paragraphs = 0;
      // Only the headings, column A and the path column are read; other cells are passed over.
      const std::uint32_t pathColumn = m_out.pathColumn();
      m_wanted = m_row == 1 || m_column == 1 ||
                 (m_column <= pathColumn && pathColumn < m_column + m_cellRepeat);
      const auto stringValue = m_wanted ? Attribute(a, "string-value") : std::nullopt;
      if (!m_wanted) {
        m_fixed = true;  // nothing of the cell's paragraphs is kept
      } else if (stringValue) {
        appendCapped(*stringValue);
        m_fixed = true;
      } else {
        m_fixed = false;
      }
    } else if (!m_cellDepth) {
      return;
    } else if (ns == kTextNs && (local == "p" || local == "h") && m_depth == m_cellDepth + 1) {
      if (!m_fixed && m_paragraphs++ > 0) appendCapped("\n");
      m_paragraphDepth = m_depth;
    } else if (!m_paragraphDepth) {
      m_skipDepth = m_depth;  // annotations, drawings and the like
    } else if (ns == kTextNs && local == "s") {
      // The count is capped by what the cell has room for: a count in the billions costs no
      // more than a full cell.
      const auto count = Attribute(a, "c");
      std::uint32_t n = 1;
      if (count) std::from_chars(count->data(), count->data() + count->size(), n);
      n = std::min(n, kMaxSpaceRun);
      if (!m_fixed && m_cell.size() < kMaxCellBytes)
        m_cell.append(std::min<std::size_t>(n, kMaxCellBytes - m_cell.size()), ' ');
    } else if (ns == kTextNs && local == "tab") {
      if (!m_fixed) appendCapped("\t");
    } else if (ns == kTextNs && local == "line-break") {
      if (!m_fixed) appendCapped("\n");
    } else if (ns == kTextNs && (local == "note" || local == "ruby-text")) {
      m_skipDepth = m_depth;
    }
  }

  void end(std::string_view ns, std::string_view local) override {
    const int depth = m_depth--;
    if (m_skipDepth) {
      if (depth == m_skipDepth) m_skipDepth = 0;
      return;
    }
    if (depth == m_tableDepth) {
      done = true;  // only the first table is the catalogue
      m_tableDepth = 0;
      return;
    }
    if (depth == m_paragraphDepth) {
      m_paragraphDepth = 0;
    } else if (depth == m_cellDepth) {
      m_cellDepth = 0;
      endCell();
    } else if (ns == kTableNs && local == "table-row" && m_tableDepth) {
      endRow();
    }
  }

  void text(std::string_view s) override {
    if (m_paragraphDepth && !m_skipDepth && !m_fixed) appendCapped(s);
  }

 private:
  void appendCapped(std::string_view s) {
    if (m_cell.size() < kMaxCellBytes) m_cell.append(s.substr(0, kMaxCellBytes - m_cell.size()));
  }

  void endCell() {
    const std::uint32_t first = m_column;
    const std::uint32_t last = first + m_cellRepeat - 1;
    m_column = std::min(last + 1, kLargestSheetColumns + 1);
    if (m_cell.empty() || m_row > kLargestSheetRows) return;
    if (m_row == 1) {
      for (std::uint32_t c = first; c <= last && c <= kLargestSheetColumns; ++c) m_out.heading(c, m_cell);
      return;
    }
    if (first == 1) m_a = m_cell;
    const std::uint32_t pathColumn = m_out.pathColumn();
    if (first <= pathColumn && pathColumn <= last) m_path = m_cell;
  }

  // A repeated row holds the same cells each time: the first of them stands for all (the
  // collector lists a path once however many rows mark it).
  void endRow() {
    if (m_row >= 2 && m_row <= kLargestSheetRows) m_out.row(m_row, m_a, m_path);
    m_row = std::min(m_row + m_rowRepeat, kLargestSheetRows + 1);
  }

  MarkCollector& m_out;
  int m_depth = 0;
  int m_skipDepth = 0;
  int m_tableDepth = 0;
  int m_cellDepth = 0;
  int m_paragraphDepth = 0;
  std::uint32_t m_row = 1;
  std::uint32_t m_rowRepeat = 1;
  std::uint32_t m_column = 1;
  std::uint32_t m_cellRepeat = 1;
  std::uint32_t m_paragraphs = 0;
  bool m_fixed = false;   // the cell's text came from office:string-value, or is not read
  bool m_wanted = false;  // the cell is a heading, in column A or in the path column
  std::string m_cell, m_a, m_path;
};

}  // namespace

void ReadOdsParts(const ZipArchive& zip, MarkCollector& out) {
  ContentHandler handler(out);
  zip.parse("content.xml", handler);
}

}  // namespace marked
