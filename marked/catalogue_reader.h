#pragma once
// Reading a catalogue back after the person has marked rows in it: the rows whose column A holds
// an "x" and the path each of them names. The workbook may have been saved by any spreadsheet
// program, as Excel 97-2003 (.xls), Office Open XML (.xlsx), OpenDocument (.ods) or CSV (.csv);
// the three workbook formats are told from the file's bytes, not from its name, a CSV file (which
// has no signature) by its name.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_search.h"

namespace marked {

// The catalogue cannot be read: missing, unreadable, damaged, encrypted, or not a workbook at
// all. what() says which, naming the file.
class ECatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One marked row: its number (from 1, as the spreadsheet numbers rows) and the text of its path
// cell exactly as the sheet holds it (UTF-8; empty when the cell is empty).
struct MarkedFile {
  std::uint32_t row = 0;
  std::string pathText;
  // The marked rows that hold this path text: more than one tells that each of the files it may
  // name (one name in UTF-8, one in ISO-8859-1, shown alike) was meant.
  std::uint32_t rows = 1;
};

struct MarkedCatalogue {
  // In row order; a path marked in several rows is listed once, at its first row.
  std::vector<MarkedFile> files;
  // The column the paths were taken from (1 = A): the first one headed "Path" in row 1, else
  // column J, where the catalogue puts them.
  std::uint32_t pathColumn = 0;
};

// Reads the first worksheet of the workbook at path. Row 1 holds the headings and is never a
// marked row; a later row is marked when its column-A text, with blanks around it trimmed, is "x"
// or "X" (numbers, formulas giving numbers and other values never mark a row; a formula whose
// result is the text "x" does). Throws ECatalogueError, also for a path that is not a regular
// file (a pipe or a terminal is refused before anything is read from it). Memory stays bounded
// by the marked rows and a fixed working set, not by the size of the sheet: a catalogue that
// would need more (more marks than a sheet has rows, an .xls larger than kMaxXlsBytes, a part
// that inflates beyond its bound, elements nested deeper than any workbook nests them) is
// refused with a message naming it. `abort` is asked as the reading goes on; a yes throws
// common::EAbort.
MarkedCatalogue ReadMarkedCatalogue(const std::filesystem::path& path, common::EscapeProbe& abort);
// The same, never aborted.
MarkedCatalogue ReadMarkedCatalogue(const std::filesystem::path& path);

// The largest .xls catalogue read: a sheet of 65,536 rows with every text of a full catalogue
// stays far below it, and the whole file is held while it is read.
constexpr std::uint64_t kMaxXlsBytes = std::uint64_t(128) << 20;

// The ways a marked row's text is judged, shared by the three formats.
bool IsMark(std::string_view cellText);
bool IsPathHeading(std::string_view cellText);

}  // namespace marked
