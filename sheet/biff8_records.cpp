/*
 * Reads and writes the record layer of a BIFF8 Workbook stream and its shared string table. Each
 * record is a 16-bit type and a 16-bit body size followed by the body; appendRecord writes one and
 * RecordReader walks them in order. SharedStrings keeps every string in the encoded form it is
 * written in (an option byte, then 8-bit or 16-bit characters) inside a chunked byte pool. It
 * indexes plain strings in an open-addressed hash table, so adding a known text returns its first
 * index. load fills it from an SST record and its CONTINUE records through SstCursor; write splits
 * the entries back over records and follows them with an EXTSST record.
 */
#include "sheet/biff8_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sheet/spreadsheet.h"

namespace sheet::biff8 {

// The size field is 16 bits, so the caller keeps body within 65535 bytes; a longer body would be
// written with a wrapped size.
void appendRecord(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> body) {
  ByteWriter w(out);
  w.u16(type);
  w.u16(static_cast<std::uint16_t>(body.size()));
  w.bytes(body);
}

RecordView RecordReader::next() {
  // Compared as a subtraction so nothing overflows: m_pos never passes the end, because each call
  // advances only past a header and body it has checked. With 3 bytes left this throws.
  if (m_stream.size() - m_pos < 4) {
    throw ESheetError("Workbook stream ends inside a record header at offset " +
                      std::to_string(m_pos));
  }
  RecordView r;
  r.offset = m_pos;
  r.type = get16(&m_stream[m_pos]);
  std::size_t size = get16(&m_stream[m_pos + 2]);
  if (m_stream.size() - m_pos - 4 < size) {
    throw ESheetError("Workbook stream ends inside a record at offset " + std::to_string(m_pos));
  }
  r.data = m_stream.subspan(m_pos + 4, size);
  m_pos += 4 + size;
  return r;
}

// Gives 0 instead of throwing when fewer than 4 bytes remain, so a caller can test for the end
// without catching.
std::uint16_t RecordReader::peekType() const {
  if (m_stream.size() - m_pos < 4) return 0;
  return get16(&m_stream[m_pos]);
}

// Appends option byte 0 and one byte per character when every character is at most 0xFF, else
// option byte 1 and little-endian UTF-16: u"é" gives 00 E9, and u"Ω" (0x03A9) gives 01 A9 03.
void encodeUnicodeChars(std::u16string_view text, Bytes& out) {
  bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  const std::size_t at = out.size();
  out.resize(at + 1 + text.size() * (wide ? 2 : 1));
  std::uint8_t* o = out.data() + at;
  *o++ = wide ? 1 : 0;
  if (wide) {
    for (char16_t c : text) {
      *o++ = static_cast<std::uint8_t>(c);
      *o++ = static_cast<std::uint8_t>(c >> 8);
    }
  } else {
    for (char16_t c : text) *o++ = static_cast<std::uint8_t>(c);
  }
}

const std::array<std::uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

namespace {

// Strings are stored in 1 MiB chunks; a store larger than that gets a chunk of exactly its own
// size.
constexpr std::size_t kPoolChunk = 1 << 20;

// Reads across the SST record and its CONTINUE records. A character array that goes on in the
// next record starts there with a fresh option byte (only its bit 0, the width, counts).
class SstCursor {
 public:
  // Only a reference is kept, so the vector of bodies must outlive the cursor.
  explicit SstCursor(const std::vector<std::span<const std::uint8_t>>& bodies) : m_bodies(bodies) {}

  bool atEnd() {
    skipEmpty();
    return m_body >= m_bodies.size();
  }
  // Moves into the next body without reading an option byte; only chars reads one at a record
  // boundary.
  std::uint8_t byte() {
    skipEmpty();
    if (m_body >= m_bodies.size()) throw ESheetError("Shared string table is truncated");
    return m_bodies[m_body][m_pos++];
  }
  std::uint16_t u16() {
    std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  std::uint32_t u32() {
    std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
  }
  // Skips the SST body's two 32-bit counts (total references, then unique strings), which write
  // puts there.
  void skipHeaderAtStart() { m_pos = 8; }
  // Reads cch characters into out as UTF-16.
  void chars(std::uint32_t cch, bool wide, std::u16string& out) {
    out.clear();
    std::uint32_t left = cch;
    while (left > 0) {
      if (m_body >= m_bodies.size()) throw ESheetError("Shared string table is truncated");
      if (m_pos >= m_bodies[m_body].size()) {
        // The characters go on in the next CONTINUE record, behind a new option byte.
        ++m_body;
        m_pos = 0;
        if (m_body >= m_bodies.size() || m_bodies[m_body].empty()) {
          throw ESheetError("Shared string table is truncated");
        }
        // The width can change at each boundary: a string wide in one record may go on compressed
        // in the next.
        wide = (m_bodies[m_body][m_pos++] & 1) != 0;
        continue;
      }
      std::span<const std::uint8_t> b = m_bodies[m_body];
      std::size_t width = wide ? 2 : 1;
      // Takes only whole characters. With 5 bytes left and wide characters, 2 characters fit; with
      // 1 byte left and wide characters, fit is 0 and the string is rejected.
      std::size_t fit = std::min<std::size_t>(left, (b.size() - m_pos) / width);
      if (fit == 0) throw ESheetError("Shared string table splits a character");
      for (std::size_t i = 0; i < fit; ++i) {
        out.push_back(wide ? static_cast<char16_t>(get16(&b[m_pos + 2 * i])) : b[m_pos + i]);
      }
      m_pos += fit * width;
      left -= static_cast<std::uint32_t>(fit);
    }
  }
  void raw(std::size_t n, Bytes& out) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(byte());
  }

 private:
  void skipEmpty() {
    while (m_body < m_bodies.size() && m_pos >= m_bodies[m_body].size()) {
      ++m_body;
      m_pos = 0;
    }
  }
  const std::vector<std::span<const std::uint8_t>>& m_bodies;
  std::size_t m_body = 0;
  std::size_t m_pos = 0;
};

}  // namespace

// The slot count must stay a power of two, because slotFor and insert find slots with a mask.
SharedStrings::SharedStrings() : m_slots(1024, Slot{0, 0}) { m_scratch.reserve(256); }

// Linear probing returns the matching slot or the first empty one. An entry field of 0 marks an
// empty slot, since it holds the index plus one. The loop ends because insert keeps the table at
// most half full.
SharedStrings::Slot& SharedStrings::slotFor(std::string_view k, std::uint32_t hash) {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = m_slots[i];
    if (slot.entry == 0) return slot;
    if (slot.hash == hash && key(m_entries[slot.entry - 1]) == k) return slot;
  }
}

void SharedStrings::insert(Slot& slot, std::uint32_t hash, std::uint32_t entry) {
  slot = Slot{hash, entry + 1};
  // Grows past half full: with 1024 slots, the 513th insert doubles the table to 2048 and places
  // every slot again by its stored hash, with no rehashing of keys.
  if (++m_indexed * 2 <= m_slots.size()) return;
  std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0});
  old.swap(m_slots);
  const std::size_t mask = m_slots.size() - 1;
  for (const Slot& s : old) {
    if (s.entry == 0) continue;
    std::size_t i = s.hash & mask;
    while (m_slots[i].entry != 0) i = (i + 1) & mask;
    m_slots[i] = s;
  }
}

namespace {

std::uint32_t hashOf(std::string_view key) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>()(key));
}

}  // namespace

// Returned pointers stay valid as chunks are added, because each chunk is a separate heap array
// that is never moved. When a store does not fit, the current chunk's remaining space is left
// unused.
const std::uint8_t* SharedStrings::store(const std::uint8_t* data, std::size_t size) {
  if (m_chunks.empty() || m_chunkSize - m_chunkUsed < size) {
    std::size_t chunk = std::max(kPoolChunk, size);
    m_chunks.push_back(std::make_unique<std::uint8_t[]>(chunk));
    m_chunkSize = chunk;
    m_chunkUsed = 0;
  }
  std::uint8_t* dst = m_chunks.back().get() + m_chunkUsed;
  if (size > 0) std::memcpy(dst, data, size);
  m_chunkUsed += size;
  m_storedBytes += size;
  return dst;
}

void SharedStrings::load(const std::vector<std::span<const std::uint8_t>>& bodies) {
  m_entries.clear();
  m_slots.assign(1024, Slot{0, 0});
  m_indexed = 0;
  if (bodies.empty() || bodies[0].size() < 8) throw ESheetError("Shared string table is damaged");
  // The unique count is read from offset 4. The loop also stops when the data runs out before that
  // count is reached.
  std::uint32_t unique = get32(bodies[0].data() + 4);
  SstCursor cur(bodies);
  cur.skipHeaderAtStart();
  std::u16string text;
  Bytes extra;
  for (std::uint32_t i = 0; i < unique && !cur.atEnd(); ++i) {
    std::uint16_t cch = cur.u16();
    std::uint8_t flags = cur.byte();
    // Flag 0x08 adds a 16-bit count of 4-byte formatting runs; flag 0x04 adds a 32-bit size of
    // extra phonetic data.
    std::uint16_t runs = (flags & 0x08) ? cur.u16() : 0;
    std::uint32_t ext = (flags & 0x04) ? cur.u32() : 0;
    cur.chars(cch, flags & 1, text);
    extra.clear();
    cur.raw(std::size_t(runs) * 4, extra);
    // Caps the extra data at 16 MiB before reading it.
    if (ext > (1u << 24)) throw ESheetError("Shared string table is damaged");
    cur.raw(ext, extra);
    // Stored as UTF-16 when any character needs it, else compressed.
    m_scratch.clear();
    encodeUnicodeChars(text, m_scratch);
    Entry e;
    // The width bit comes from re-encoding, so a string stored wide in the file whose characters
    // all fit in a byte is kept compressed.
    e.flags = static_cast<std::uint8_t>((flags & 0x0C) | m_scratch[0]);
    e.cch = cch;
    e.runs = runs;
    e.runBytes = runs * 4u;
    e.extBytes = ext;
    e.charBytes = static_cast<std::uint32_t>(m_scratch.size() - 1);
    const std::uint8_t* key = store(m_scratch.data(), m_scratch.size());
    e.chars = key + 1;
    e.extra = store(extra.data(), extra.size());
    m_entries.push_back(e);
    // Only strings with neither runs nor extra data are indexed, so add never returns a formatted
    // entry for a plain text.
    if ((flags & 0x0C) == 0) {
      // A text stored twice is found as its first entry.
      const std::string_view k(reinterpret_cast<const char*>(key), m_scratch.size());
      const std::uint32_t hash = hashOf(k);
      Slot& slot = slotFor(k, hash);
      if (slot.entry == 0) insert(slot, hash, static_cast<std::uint32_t>(m_entries.size() - 1));
    }
  }
}

// The key includes the option byte, which depends only on the characters, so equal texts always
// produce equal keys.
std::uint32_t SharedStrings::add(std::u16string_view text) {
  m_scratch.clear();
  encodeUnicodeChars(text, m_scratch);
  return addScratch(text.size());
}

// The bytes are copied as they are, so the text must be ASCII. addAscii("abc") then builds 00 61
// 62 63, the same key as add(u"abc"), and both return the same index.
std::uint32_t SharedStrings::addAscii(std::string_view text) {
  // The compressed form: option byte 0, then one byte per character.
  m_scratch.resize(text.size() + 1);
  m_scratch[0] = 0;
  if (!text.empty()) std::memcpy(m_scratch.data() + 1, text.data(), text.size());
  return addScratch(text.size());
}

// On a hit this returns the existing index. A new entry has no runs or extra data, so its extra
// pointer is never read.
std::uint32_t SharedStrings::addScratch(std::size_t cch) {
  std::string_view probe(reinterpret_cast<const char*>(m_scratch.data()), m_scratch.size());
  const std::uint32_t hash = hashOf(probe);
  Slot& slot = slotFor(probe, hash);
  if (slot.entry != 0) return slot.entry - 1;
  const std::uint8_t* key = store(m_scratch.data(), m_scratch.size());
  Entry e{};
  e.chars = key + 1;
  e.charBytes = static_cast<std::uint32_t>(m_scratch.size() - 1);
  e.cch = static_cast<std::uint16_t>(cch);
  e.flags = m_scratch[0];
  e.extra = key;
  m_entries.push_back(e);
  auto index = static_cast<std::uint32_t>(m_entries.size() - 1);
  insert(slot, hash, index);
  return index;
}

std::string SharedStrings::text(std::uint32_t index) const {
  std::u16string t;
  text16(index, t);
  return utf16ToUtf8(t);
}

// at() throws std::out_of_range for an index that was never added.
void SharedStrings::text16(std::uint32_t index, std::u16string& t) const {
  const Entry& e = m_entries.at(index);
  t.clear();
  t.reserve(e.cch);
  if (e.flags & 1) {
    for (std::uint32_t i = 0; i + 1 < e.charBytes; i += 2) {
      t.push_back(static_cast<char16_t>(get16(e.chars + i)));
    }
  } else {
    for (std::uint32_t i = 0; i < e.charBytes; ++i) t.push_back(e.chars[i]);
  }
}

// streamOffset is where out's start lies within the Workbook stream, so the positions written to
// EXTSST are absolute.
void SharedStrings::write(Bytes& out, std::size_t streamOffset, std::uint32_t totalRefs) const {
  const std::size_t base = out.size();
  Bytes body;
  body.reserve(kMaxRecordData);
  std::uint16_t type = rtSst;
  auto flush = [&] {
    appendRecord(out, type, body);
    body.clear();
    type = rtContinue;
  };
  auto space = [&] { return kMaxRecordData - body.size(); };
  ByteWriter w(body);
  w.u32(totalRefs);
  w.u32(count());

  // EXTSST: every dsst-th string's stream position, at most 128 buckets as Excel writes them.
  std::uint32_t dsst = 8;
  // Each bucket covers 8 strings unless that would need more than 128 buckets. With 2000 strings,
  // 250 buckets would be needed, so dsst becomes 16 and gives 125 buckets.
  if ((count() + dsst - 1) / dsst > 128) dsst = (count() + 127) / 128;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> buckets;

  for (std::uint32_t i = 0; i < count(); ++i) {
    const Entry& e = m_entries[i];
    const bool wide = e.flags & 1;
    const std::size_t width = wide ? 2 : 1;
    std::size_t header = 3 + ((e.flags & 0x08) ? 2 : 0) + ((e.flags & 0x04) ? 4 : 0);
    // The header and the first character stay together in one record.
    if (space() < header + (e.cch ? width : 0)) flush();
    if (i % dsst == 0) {
      // This offset counts the 4-byte record header, so the bucket points at the string's header
      // inside its record.
      std::size_t inRecord = 4 + body.size();
      std::size_t recordStart = streamOffset + (out.size() - base);
      buckets.emplace_back(static_cast<std::uint32_t>(recordStart + inRecord),
                           static_cast<std::uint16_t>(inRecord));
    }
    w.u16(e.cch);
    w.u8(e.flags);
    if (e.flags & 0x08) w.u16(e.runs);
    if (e.flags & 0x04) w.u32(e.extBytes);
    std::size_t done = 0;
    while (done < e.charBytes) {
      // Rounded down to whole characters; when none fit, the next record starts with a new option
      // byte.
      std::size_t fit = std::min<std::size_t>(e.charBytes - done, space() / width * width);
      if (fit == 0) {
        flush();
        w.u8(wide ? 1 : 0);
        continue;
      }
      body.insert(body.end(), e.chars + done, e.chars + done + fit);
      done += fit;
    }
    // Formatting runs split only between runs; phonetic data anywhere.
    done = 0;
    while (done < e.runBytes) {
      // Runs are moved in 4-byte units so that no run is cut in two; no option byte follows a
      // split here.
      std::size_t fit = std::min<std::size_t>(e.runBytes - done, space() / 4 * 4);
      if (fit == 0) {
        flush();
        continue;
      }
      body.insert(body.end(), e.extra + done, e.extra + done + fit);
      done += fit;
    }
    std::size_t extDone = 0;
    while (extDone < e.extBytes) {
      std::size_t fit = std::min<std::size_t>(e.extBytes - extDone, space());
      if (fit == 0) {
        flush();
        continue;
      }
      const std::uint8_t* src = e.extra + e.runBytes + extDone;
      body.insert(body.end(), src, src + fit);
      extDone += fit;
    }
  }
  flush();

  Bytes ext;
  ByteWriter x(ext);
  x.u16(static_cast<std::uint16_t>(dsst));
  for (auto [pos, inRecord] : buckets) {
    x.u32(pos);
    x.u16(inRecord);
    x.u16(0);
  }
  // EXTSST holds dsst, then for each bucket its stream position, its offset in the record and a
  // zero 16-bit field.
  appendRecord(out, rtExtSst, ext);
}

}  // namespace sheet::biff8
