/*
 * Reads and rewrites a property set stream of one section. parse splits the section into
 * properties by their offsets and keeps each value's bytes as stored, so properties this code does
 * not understand pass through untouched. summaryTitle finds the code page and the title among
 * those properties and turns the title into UTF-8. withSummaryTimes sets or adds the creation and
 * last-saved FILETIME values, starting from a minimal header with a code page when parsing fails.
 * It then lays the section out again, with fresh offsets, directly after a 48-byte header.
 */
#include "sheet/summary_information.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "common/utf8.h"

namespace sheet {

namespace {

constexpr std::uint32_t kCodePage = 1;
constexpr std::uint32_t kTitle = 2;
constexpr std::uint32_t kCreated = 12;
constexpr std::uint32_t kLastSaved = 13;
constexpr std::uint16_t kVtI2 = 2, kVtLpstr = 0x1E, kVtFiletime = 0x40;
// FMTID_SummaryInformation {F29F85E0-4FF9-1068-AB91-08002B27B3D9} as stored.
constexpr std::uint8_t kFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                     0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

// A value runs from its property's offset to the next higher offset, or to the section's end, so
// any padding after it stays with it and is written back unchanged.
struct Property {
  std::uint32_t id = 0;
  biff8::Bytes value;  // type word, padding and value, as stored
};

// The header is the stream's first 48 bytes; parse sets the section offset in it to 48, so a
// rewritten stream has its section directly after the header.
struct PropertySet {
  biff8::Bytes header;  // up to the section (byte order to the section's offset)
  std::vector<Property> properties;
};

// Little-endian, low byte first: 48 becomes 30 00 00 00.
void put32(biff8::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A property set of one section, its properties split by their offsets; nothing when damaged.
std::optional<PropertySet> parse(const biff8::Bytes& d) {
  if (d.size() < 48 || get16(d.data()) != 0xFFFE || get32(d.data() + 24) != 1) return {};
  const std::uint32_t at = get32(d.data() + 44);
  // at is the section's offset; the section's size and count words must both lie inside the
  // stream.
  if (at < 48 || at + 8 > d.size()) return {};
  const std::uint32_t size = get32(d.data() + at);
  const std::uint32_t count = get32(d.data() + at + 4);
  // The count must leave room for its id and offset pairs in the section: a size of 40 allows at
  // most 4 pairs.
  if (size < 8 || size > d.size() - at || count > (size - 8) / 8) return {};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // offset, id
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = d.data() + at + 8 + 8 * i;
    const std::uint32_t offset = get32(p + 4);
    // Each value must start after the pair index and have at least its 4-byte type word inside the
    // section.
    if (offset < 8 + 8 * count || offset + 4 > size) return {};
    entries.emplace_back(offset, get32(p));
  }
  // Properties keep their stored order in entries; the sorted copy is used only to find where each
  // value ends.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  PropertySet set;
  set.header.assign(d.begin(), d.begin() + 48);
  set.header[44] = 48;  // the section follows the header when written again
  set.header[45] = set.header[46] = set.header[47] = 0;
  for (const auto& [offset, id] : entries) {
    // Pairing the offset with UINT32_MAX skips every pair with the same offset, so the end is the
    // first strictly greater offset: with offsets 40, 52 and 60 and a size of 72, the value at 52
    // ends at 60 and the one at 60 ends at 72.
    auto next = std::upper_bound(sorted.begin(), sorted.end(), std::make_pair(offset, UINT32_MAX));
    const std::uint32_t end = next == sorted.end() ? size : next->first;
    Property& p = set.properties.emplace_back();
    p.id = id;
    p.value.assign(d.begin() + at + offset, d.begin() + at + end);
  }
  return set;
}

// The value is the type word padded to 4 bytes, then the tick count's low and high halves; times
// before 1970 are clamped to 0 first, so no negative count is shifted.
biff8::Bytes fileTime(std::time_t t) {
  // 100-nanosecond intervals since 1601-01-01 UTC.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(std::max<std::time_t>(t, 0)) + 11644473600ull) * 10000000ull;
  biff8::Bytes v;
  put32(v, kVtFiletime);
  put32(v, static_cast<std::uint32_t>(ticks));
  put32(v, static_cast<std::uint32_t>(ticks >> 32));
  return v;
}

}  // namespace

// Without a code page property, 1252 is assumed; if there are several, the last one read wins,
// taken from the 16 bits after its type word.
std::string summaryTitle(const biff8::Bytes& stream) {
  const std::optional<PropertySet> set = parse(stream);
  if (!set) return {};
  std::uint16_t codePage = 1252;
  for (const Property& p : set->properties) {
    if (p.id == kCodePage && p.value.size() >= 6 && get16(p.value.data()) == kVtI2) {
      codePage = get16(p.value.data() + 4);
    }
  }
  for (const Property& p : set->properties) {
    // Only the first title stored as VT_LPSTR is used; its stated length is clamped to the bytes
    // actually present.
    if (p.id != kTitle || p.value.size() < 8 || get16(p.value.data()) != kVtLpstr) continue;
    const std::uint32_t length =
        std::min<std::size_t>(get32(p.value.data() + 4), p.value.size() - 8);
    const std::uint8_t* text = p.value.data() + 8;
    std::string out;
    // The length counts characters, so twice as many bytes are read, still bounded by the bytes
    // present and stopping at the first zero: a length of 5 with 8 bytes present gives 4
    // characters.
    if (codePage == 1200) {  // UTF-16LE, counted in characters
      std::u16string wide;
      for (std::uint32_t i = 0; i + 1 < std::min<std::size_t>(length * 2u, p.value.size() - 8);
           i += 2) {
        if (get16(text + i) == 0) break;
        wide.push_back(get16(text + i));
      }
      common::forEachCodePoint(std::u16string_view(wide),
                               [&](char32_t c) { common::appendUtf8(out, c); });
    } else {
      for (std::uint32_t i = 0; i < length && text[i] != 0; ++i) {
        // UTF-8 as it is; any other code page read as Latin-1, which it is for the common ones.
        if (codePage == 65001) {
          out += static_cast<char>(text[i]);
        } else {
          common::appendUtf8(out, text[i]);
        }
      }
    }
    return out;
  }
  return {};
}

// A stream that cannot be parsed is replaced: the new header names one section of the summary
// FMTID at offset 48, and the only property carried over is a code page of 1252.
biff8::Bytes withSummaryTimes(const biff8::Bytes& stream, std::time_t created, std::time_t saved) {
  std::optional<PropertySet> set = parse(stream);
  if (!set) {
    set.emplace();
    biff8::Bytes& h = set->header;
    h = {0xFE, 0xFF, 0x00, 0x00};  // byte order, version 0
    put32(h, 0x00020A00);          // system: Windows 10.0
    h.insert(h.end(), 16, 0);      // CLSID
    put32(h, 1);
    h.insert(h.end(), kFmtid, kFmtid + 16);
    put32(h, 48);
    biff8::Bytes codePage;
    put32(codePage, kVtI2);
    put32(codePage, 1252);
    set->properties.push_back({kCodePage, codePage});
  }
  // Existing time properties are overwritten in place; missing ones are appended, the creation
  // time before the last-saved time.
  for (auto [id, time] : {std::pair{kCreated, created}, std::pair{kLastSaved, saved}}) {
    auto it = std::find_if(set->properties.begin(), set->properties.end(),
                           [id = id](const Property& p) { return p.id == id; });
    if (it == set->properties.end()) it = set->properties.insert(set->properties.end(), {id, {}});
    it->value = fileTime(time);
  }
  // The section: size, count, (id, offset) pairs, then the values, each on a 4-byte boundary.
  const auto count = static_cast<std::uint32_t>(set->properties.size());
  biff8::Bytes values;
  biff8::Bytes index;
  for (const Property& p : set->properties) {
    put32(index, p.id);
    // Offsets count from the section's start: 8 bytes of size and count, 8 per pair, then the
    // values so far. With three properties the first value sits at 32, and if it takes 8 bytes the
    // next sits at 40.
    put32(index, 8 + 8 * count + static_cast<std::uint32_t>(values.size()));
    values.insert(values.end(), p.value.begin(), p.value.end());
    // Rounds up to a multiple of 4, so a 6-byte value takes 8.
    values.resize((values.size() + 3) & ~std::size_t(3), 0);
  }
  biff8::Bytes out = set->header;
  // The section size includes the padding after the last value.
  put32(out, 8 + 8 * count + static_cast<std::uint32_t>(values.size()));
  put32(out, count);
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

}  // namespace sheet
