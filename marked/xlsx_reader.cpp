// The marked rows of an Office Open XML workbook (ECMA-376 SpreadsheetML): the package's
// relationships lead to the workbook part, its first worksheet and its shared strings. The sheet
// is read once and the shared strings twice (first for which entries are marks and headings,
// then for the texts of the marked rows' paths), so that only the marked rows are ever held.

#include <charconv>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "marked/mark_collector.h"
#include "marked/zip_xml.h"

namespace marked {

namespace {

struct Relationship {
  std::string type;
  std::string target;  // the part's name in the archive
};

// The folder part of a part name, with its trailing '/' ("xl/" for "xl/workbook.xml").
std::string folderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship's target as a part name: absolute targets start at the package root, relative
// ones at the source part's folder; "." and ".." segments are resolved.
std::string resolveTarget(const std::string& sourceFolder, std::string_view target) {
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : sourceFolder + std::string(target);
  std::vector<std::string> segments;
  std::size_t from = 0;
  while (from <= joined.size()) {
    const std::size_t slash = std::min(joined.find('/', from), joined.size());
    const std::string segment = joined.substr(from, slash - from);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

bool endsWith(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string sourceFolder) : m_folder(std::move(sourceFolder)) {}
  void start(std::string_view, std::string_view local, XmlAttributes a) override {
    if (local != "Relationship") return;
    const auto id = Attribute(a, "Id");
    const auto type = Attribute(a, "Type");
    const auto target = Attribute(a, "Target");
    const auto mode = Attribute(a, "TargetMode");
    if (!id || !type || !target || (mode && *mode == "External")) return;
    byId[std::string(*id)] = {std::string(*type), resolveTarget(m_folder, *target)};
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}

  std::map<std::string, Relationship> byId;

 private:
  std::string m_folder;
};

// The relationship ids of the workbook's sheets, in the workbook's order.
class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view, std::string_view local, XmlAttributes a) override {
    if (local != "sheet") return;
    if (const auto id = Attribute(a, "id")) sheetIds.emplace_back(*id);
  }
  void end(std::string_view, std::string_view local) override {
    if (local == "sheets") done = true;
  }
  void text(std::string_view) override {}

  std::vector<std::string> sheetIds;
};

// A text as the sheet holds it may be up to seven times longer than the text: "_xHHHH_" stands
// for one character (ECMA-376 part 1, 22.9.2.19 ST_Xstring).
constexpr std::size_t kMaxRawCellBytes = 2 * kMaxCellBytes;

// Appends characters up to the limit of a text before its escapes are undone.
void appendCapped(std::string& to, std::string_view s) {
  if (to.size() < kMaxRawCellBytes) to.append(s.substr(0, kMaxRawCellBytes - to.size()));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the escapes of ST_Xstring: each "_xHHHH_" is the character U+HHHH, so "_x005F_" is a
// literal underscore (which is how a text holding "_x0041_" itself is written: "_x005F_x0041_").
// Escapes are taken left to right and never overlap. The text is then cut to the cell limit.
void undoEscapes(std::string& text) {
  if (text.find("_x") != std::string::npos) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
        char32_t c = 0;
        bool hex = true;
        for (std::size_t k = 2; k < 6 && hex; ++k) {
          const int v = hexValue(text[i + k]);
          hex = v >= 0;
          c = c * 16 + char32_t(v < 0 ? 0 : v);
        }
        if (hex) {
          common::appendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
          i += 7;
          continue;
        }
      }
      out += text[i++];
    }
    text = std::move(out);
  }
  if (text.size() > kMaxCellBytes) text.resize(kMaxCellBytes);
}

// The shared strings, entry by entry: the text of an <si> is its <t> elements, plain or inside
// rich-text runs <r>, without the phonetic runs <rPh>.
template <typename Visit>
class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(Visit visit) : m_visit(std::move(visit)) {}
  void start(std::string_view, std::string_view local, XmlAttributes) override {
    if (local == "si") {
      m_inItem = true;
      m_text.clear();
    } else if (local == "rPh") {
      ++m_phonetic;
    } else if (local == "t" && m_inItem && m_phonetic == 0) {
      m_inText = true;
    }
  }
  void end(std::string_view, std::string_view local) override {
    if (local == "t") {
      m_inText = false;
    } else if (local == "rPh") {
      --m_phonetic;
    } else if (local == "si" && m_inItem) {
      m_inItem = false;
      undoEscapes(m_text);
      if (!m_visit(m_index++, m_text)) done = true;
    }
  }
  void text(std::string_view s) override {
    if (m_inText) appendCapped(m_text, s);
  }

 private:
  Visit m_visit;
  std::uint32_t m_index = 0;
  bool m_inItem = false, m_inText = false;
  int m_phonetic = 0;
  std::string m_text;
};

template <typename Visit>
void forEachSharedString(const ZipArchive& zip, const std::string& part, Visit visit) {
  SharedStringsHandler<Visit> handler(std::move(visit));
  zip.parse(part, handler);
}

// A cell's text as the sheet gives it: inline, or an index into the shared strings.
struct CellText {
  bool shared = false;
  std::uint32_t index = 0;
  std::string text;
};

// Column number from 1 of a reference such as "AB12"; 0 when it has no letters.
std::uint32_t columnOf(std::string_view ref) {
  std::uint32_t column = 0;
  for (char c : ref) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + std::uint32_t(c - 'A' + 1);
    if (column > kLargestSheetColumns) return kLargestSheetColumns + 1;
  }
  return column;
}

std::uint32_t numberOf(std::string_view digits) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// The first worksheet, row by row. A row's cells are gathered and judged at its end: row 1
// gives the headings, a later row whose column A is a mark gives a pending path.
class SheetHandler : public XmlHandler {
 public:
  struct Pending {
    std::uint32_t row;
    CellText path;
  };

  SheetHandler(MarkCollector& out, const StringIndexes& markIndexes,
               const StringIndexes& headingIndexes)
      : m_out(out), m_marks(markIndexes), m_headings(headingIndexes) {}

  void start(std::string_view, std::string_view local, XmlAttributes a) override {
    if (local == "sheetData") {
      m_inData = true;
    } else if (!m_inData) {
      return;
    } else if (local == "row") {
      const auto r = Attribute(a, "r");
      const std::uint32_t n = r ? numberOf(*r) : 0;
      m_row = n > 0 ? n : m_row + 1;
      m_column = 0;
      m_a = CellText{};
      m_path = CellText{};
      m_hasA = m_hasPath = false;
    } else if (local == "c") {
      const auto r = Attribute(a, "r");
      const std::uint32_t c = r ? columnOf(*r) : 0;
      m_column = c > 0 ? c : m_column + 1;
      const auto t = Attribute(a, "t");
      m_type = !t                  ? Type::Other
               : *t == "s"         ? Type::Shared
               : *t == "inlineStr" ? Type::Inline
               : *t == "str"       ? Type::Formula
                                   : Type::Other;
      m_cell = CellText{};
      m_cell.shared = m_type == Type::Shared;
      m_wanted = m_type != Type::Other && m_row <= kLargestSheetRows &&
                 (m_row == 1 || m_column == 1 || m_column == m_out.pathColumn());
    } else if (local == "v") {
      m_inValue = m_wanted && m_type != Type::Inline;
    } else if (local == "is") {
      m_inInline = m_wanted && m_type == Type::Inline;
    } else if (local == "rPh") {
      ++m_phonetic;
    } else if (local == "t") {
      m_inText = m_inInline && m_phonetic == 0;
    }
  }

  void end(std::string_view, std::string_view local) override {
    if (local == "sheetData") {
      done = true;
    } else if (local == "v") {
      m_inValue = false;
    } else if (local == "t") {
      m_inText = false;
    } else if (local == "is") {
      m_inInline = false;
    } else if (local == "rPh") {
      --m_phonetic;
    } else if (local == "c" && m_wanted) {
      if (m_cell.shared)
        m_cell.index = numberOf(m_cell.text);
      else
        undoEscapes(m_cell.text);
      endCell();
    } else if (local == "row" && m_inData) {
      endRow();
    }
  }

  void text(std::string_view s) override {
    if (m_inValue || m_inText) appendCapped(m_cell.text, s);
  }

  std::vector<Pending> pending;

 private:
  enum class Type { Shared, Inline, Formula, Other };

  void endCell() {
    if (m_row == 1) {
      const bool isPath =
          m_cell.shared ? m_headings.contains(m_cell.index) : IsPathHeading(m_cell.text);
      m_out.heading(m_column, isPath ? "Path" : "");
      return;
    }
    if (m_column == 1) {
      m_a = std::move(m_cell);
      m_hasA = true;
    } else if (m_column == m_out.pathColumn()) {
      m_path = std::move(m_cell);
      m_hasPath = true;
    }
  }

  void endRow() {
    if (m_row < 2 || m_row > kLargestSheetRows || !m_hasA) return;
    const bool marked = m_a.shared ? m_marks.contains(m_a.index) : MarkCollector::wanted(m_a.text);
    if (!marked) return;
    if (!m_hasPath) m_path = CellText{};
    pending.push_back({m_row, std::move(m_path)});
  }

  MarkCollector& m_out;
  const StringIndexes& m_marks;
  const StringIndexes& m_headings;
  bool m_inData = false, m_wanted = false, m_inValue = false, m_inInline = false, m_inText = false;
  int m_phonetic = 0;
  Type m_type = Type::Other;
  std::uint32_t m_row = 0, m_column = 0;
  CellText m_cell, m_a, m_path;
  bool m_hasA = false, m_hasPath = false;
};

std::map<std::string, Relationship> relationshipsOf(const ZipArchive& zip,
                                                    const std::string& part) {
  const std::string folder = folderOf(part);
  const std::string name = folder + "_rels/" + part.substr(folder.size()) + ".rels";
  RelationshipsHandler handler(folder);
  if (zip.has(name)) zip.parse(name, handler);
  return std::move(handler.byId);
}

}  // namespace

void ReadXlsxParts(const ZipArchive& zip, MarkCollector& out) {
  std::string workbook = "xl/workbook.xml";
  for (const auto& [id, rel] : relationshipsOf(zip, ""))
    if (endsWith(rel.type, "/officeDocument")) workbook = rel.target;
  if (!zip.has(workbook))
    throw ECatalogueError("The catalogue " + zip.shown() +
                          " is a ZIP archive but not a workbook (.xlsx or .ods).");

  const auto rels = relationshipsOf(zip, workbook);
  WorkbookHandler sheets;
  zip.parse(workbook, sheets);
  std::string sheetPart;
  for (const std::string& id : sheets.sheetIds) {
    const auto rel = rels.find(id);
    if (rel != rels.end() && endsWith(rel->second.type, "/worksheet")) {
      sheetPart = rel->second.target;
      break;
    }
  }
  if (sheetPart.empty())
    throw ECatalogueError("The catalogue " + zip.shown() + " has no worksheet.");
  std::string stringsPart;
  for (const auto& [id, rel] : rels)
    if (endsWith(rel.type, "/sharedStrings")) stringsPart = rel.target;
  if (!stringsPart.empty() && !zip.has(stringsPart)) stringsPart.clear();

  StringIndexes markIndexes(out, "marks"), headingIndexes(out, "\"Path\" headings");
  if (!stringsPart.empty()) {
    forEachSharedString(zip, stringsPart, [&](std::uint32_t i, const std::string& text) {
      if (IsMark(text)) markIndexes.add(i);
      if (IsPathHeading(text)) headingIndexes.add(i);
      return true;
    });
  }

  SheetHandler sheet(out, markIndexes, headingIndexes);
  zip.parse(sheetPart, sheet);

  std::unordered_map<std::uint32_t, std::string> texts;
  for (const auto& p : sheet.pending)
    if (p.path.shared) texts.emplace(p.path.index, std::string());
  if (!texts.empty() && !stringsPart.empty()) {
    std::size_t left = texts.size();
    forEachSharedString(zip, stringsPart, [&](std::uint32_t i, const std::string& text) {
      const auto found = texts.find(i);
      if (found != texts.end()) {
        found->second = text;
        --left;
      }
      return left > 0;
    });
  }
  for (const auto& p : sheet.pending)
    out.row(p.row, common::kMarkText, p.path.shared ? texts[p.path.index] : p.path.text);
}

}  // namespace marked
