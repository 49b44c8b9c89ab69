#pragma once
// Internal to sheet/ and the reader of saved catalogues (marked/).
// Building blocks of the BIFF8 record stream (the "Workbook" stream of an Excel 97-2003 file, as
// the Excel binary file format [MS-XLS] describes it): the record reader, record writers and the
// shared string table, with the byte access and text conversions they share with the compound file.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheet/little_endian.h"
#include "sheet/unicode.h"

namespace sheet::biff8 {

using Bytes = std::vector<std::uint8_t>;

// Record types used by the workbook code ([MS-XLS] 2.3).
enum RecordType : std::uint16_t {
  rtFormula = 0x0006,
  rtEof = 0x000A,
  rtTemplate = 0x0060,
  rtName = 0x0018,
  rtSelection = 0x001D,
  rtFont = 0x0031,
  rtFilePass = 0x002F,
  rtContinue = 0x003C,
  rtWindow1 = 0x003D,
  rtPane = 0x0041,
  rtDefColWidth = 0x0055,
  rtColInfo = 0x007D,
  rtBoundSheet = 0x0085,
  rtPalette = 0x0092,
  rtMulRk = 0x00BD,
  rtMulBlank = 0x00BE,
  rtDbCell = 0x00D7,
  rtXf = 0x00E0,
  rtSst = 0x00FC,
  rtLabelSst = 0x00FD,
  rtExtSst = 0x00FF,
  rtRk = 0x027E,
  rtStyle = 0x0293,
  rtDimensions = 0x0200,
  rtBlank = 0x0201,
  rtNumber = 0x0203,
  rtLabel = 0x0204,
  rtBoolErr = 0x0205,
  rtString = 0x0207,
  rtRow = 0x0208,
  rtIndex = 0x020B,
  rtArray = 0x0221,
  rtDefaultRowHeight = 0x0225,
  rtTable = 0x0236,
  rtWindow2 = 0x023E,
  rtRString = 0x00D6,
  rtShrFmla = 0x04BC,
  rtFormat = 0x041E,
  rtBof = 0x0809,
};

// The largest record body BIFF8 allows; longer data goes on in CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;

// Appends one record: type, length, body. The body must fit one record.
void appendRecord(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> body);

// One record as read: its type and body (a view into the stream).
struct RecordView {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;  // stream position of the record header
};

// Walks the records of a stream; a header or body running past the end is an error
// (ESheetError with the given stream position).
class RecordReader {
 public:
  RecordReader(std::span<const std::uint8_t> stream, std::size_t start)
      : m_stream(stream), m_pos(start) {}
  bool atEnd() const { return m_pos >= m_stream.size(); }
  // Where the next record starts.
  std::size_t position() const { return m_pos; }
  RecordView next();
  // The type of the record that next() would return, or 0 at the end.
  std::uint16_t peekType() const;

 private:
  std::span<const std::uint8_t> m_stream;
  std::size_t m_pos;
};

using sheet::utf16ToUtf8;
using sheet::utf8ToUtf16;

// The font name of a FONT record body ([MS-XLS] 2.4.122: a ShortXLUnicodeString at offset 14),
// as UTF-8; what a cut-short record holds of it.
inline std::string FontRecordName(const Bytes& font) {
  std::u16string name;
  const std::size_t count = font.size() > 14 ? font[14] : 0;
  const bool wide = font.size() > 15 && (font[15] & 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 16 + i * (wide ? 2 : 1);
    if (at + (wide ? 2 : 1) > font.size()) break;
    name.push_back(wide ? get16(&font[at]) : font[at]);
  }
  return utf16ToUtf8(name);
}

// An XLUnicodeString body ([MS-XLS] 2.5.294) encoded the way this writer stores text: the
// compressed 8-bit form when every code unit is below 0x100, else UTF-16LE. `out` receives the
// option byte followed by the characters.
void encodeUnicodeChars(std::u16string_view text, Bytes& out);

// The 56 colours of the default BIFF8 palette (indices 8 to 63), as 0xRRGGBB.
extern const std::array<std::uint32_t, 56> kDefaultPalette;

// The shared string table: the template's strings kept exactly (rich text runs and phonetic data
// included) followed by the strings added since, each stored once.
class SharedStrings {
 public:
  SharedStrings();
  // Reads an SST record and its CONTINUE records (bodies in order).
  void load(const std::vector<std::span<const std::uint8_t>>& bodies);
  // The index of a text, adding it when new; no allocation when the text is known.
  std::uint32_t add(std::u16string_view text);
  // The same for a text of ASCII characters only, given as its bytes.
  std::uint32_t addAscii(std::string_view text);
  std::uint32_t count() const { return static_cast<std::uint32_t>(m_entries.size()); }
  // About the bytes write() appends (for reserving room; never less than the texts themselves).
  std::size_t sizeHint() const { return m_storedBytes + std::size_t(8) * m_entries.size() + 1024; }
  bool empty(std::uint32_t index) const { return m_entries.at(index).cch == 0; }
  // The text of entry i as UTF-8 (formatting runs ignored).
  std::string text(std::uint32_t index) const;
  // The same as UTF-16, into out.
  void text16(std::uint32_t index, std::u16string& out) const;
  // Appends SST (split into CONTINUE records as the format requires) and EXTSST.
  // `streamOffset` is the stream position where the SST record will start; `totalRefs` is the
  // number of cells that refer to the table.
  void write(Bytes& out, std::size_t streamOffset, std::uint32_t totalRefs) const;

 private:
  struct Entry {
    const std::uint8_t* chars;  // the characters in the stored form (compressed or UTF-16LE)
    std::uint32_t charBytes;
    std::uint16_t cch;
    std::uint8_t flags;  // bit 0: UTF-16, bit 2: phonetic data, bit 3: rich text
    std::uint16_t runs;
    const std::uint8_t* extra;  // runs (4 bytes each) then phonetic data
    std::uint32_t runBytes;
    std::uint32_t extBytes;
  };
  // One place of the index: the key's hash and entry number + 1 (0: the place is free).
  struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;
  };

  const std::uint8_t* store(const std::uint8_t* data, std::size_t size);
  // The key of an entry: option byte + characters, in the pool.
  std::string_view key(const Entry& e) const {
    return {reinterpret_cast<const char*>(e.chars) - 1, std::size_t(e.charBytes) + 1};
  }
  // The place holding this key, or the free place where it belongs.
  Slot& slotFor(std::string_view key, std::uint32_t hash);
  // The index of the text whose key (option byte + characters) is in m_scratch; cch characters.
  std::uint32_t addScratch(std::size_t cch);
  // Records entry `entry` (its key free in the index) at the free place `slot`.
  void insert(Slot& slot, std::uint32_t hash, std::uint32_t entry);

  std::vector<Entry> m_entries;
  // Plain texts by key: open addressing with linear probing over a power-of-two table kept at
  // most half full, so that a lookup touches one place in the common case.
  std::vector<Slot> m_slots;
  std::uint32_t m_indexed = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
  std::size_t m_chunkUsed = 0;
  std::size_t m_chunkSize = 0;
  std::size_t m_storedBytes = 0;
  Bytes m_scratch;
};

}  // namespace sheet::biff8
