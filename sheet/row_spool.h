#pragma once
// Internal to sheet/.
// The rows of a streamed sheet (.xlsx, .ods, .csv) on their way to the file. Each row, once complete, is appended to an
// unnamed temporary file and read back in order at every save, so that memory holds one row and
// one buffer however many rows the sheet gets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace sheet {

// Blank: a format and no value. Text: UTF-8. Number: a number (dates too). Boolean and Error: a
// template's cell of those kinds (the value 0 or 1, or the BIFF8 error code).
enum class StreamedKind : std::uint8_t { Blank, Text, Number, Boolean, Error };

struct StreamedCell {
  std::uint16_t col = 0;  // from 0
  std::uint16_t xf = 0;   // cell format, an index into CellFormats
  StreamedKind kind = StreamedKind::Blank;
  double number = 0;  // Number, Boolean, Error
  std::string text;   // Text
};

// The text a spreadsheet shows for an Error cell's BIFF8 code ("#N/A" for a code it does not know).
inline const char* ErrorCellText(double code) {
  static const std::pair<int, const char*> kErrors[] = {
      {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
      {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"}};
  for (const auto& [known, text] : kErrors) {
    if (known == static_cast<int>(code)) return text;
  }
  return "#N/A";
}

struct StreamedRow {
  std::uint32_t row = 0;        // from 0
  std::vector<StreamedCell> cells;  // in column order
};

// A new temporary file in folder for reading and writing, unnamed where the file system allows it
// (else named and removed at once), so that nothing of it stays on any way out. Throws
// ESheetError when it cannot be made.
common::UniqueFd makeTemporaryFile(const std::filesystem::path& folder);

class RowSpool {
 public:
  // An empty spool in a new temporary file in folder, unnamed where the file system allows it.
  // Throws ESheetError when the file cannot be made.
  explicit RowSpool(const std::filesystem::path& folder);

  // Appends the row whole, or throws ESheetError without it when the file cannot be written (a
  // full disk).
  void append(const StreamedRow& row);
  std::uint64_t rowCount() const { return m_rows; }

  // Reads back, in the order appended, the rows appended before the reader was made. Appending
  // may go on once the reader is done.
  class Reader {
   public:
    explicit Reader(const RowSpool& spool) : m_spool(spool) {}
    // The next row into `row` (its strings' storage is reused); false after the last one.
    // Throws ESheetError when the file cannot be read.
    bool next(StreamedRow& row);

   private:
    const std::uint8_t* take(std::size_t n);

    const RowSpool& m_spool;
    std::uint64_t m_fileOffset = 0;  // next byte of the file to read
    std::vector<std::uint8_t> m_chunk;
    std::size_t m_at = 0;            // next byte of m_chunk to use
    std::size_t m_pendingTaken = 0;  // bytes of the spool's unwritten buffer used
    std::uint64_t m_rowsRead = 0;
  };

 private:
  void writeBuffer();

  common::UniqueFd m_fd;
  std::vector<std::uint8_t> m_buffer;  // appended, not yet in the file
  std::uint64_t m_fileSize = 0;
  std::uint64_t m_rows = 0;
};

}  // namespace sheet
