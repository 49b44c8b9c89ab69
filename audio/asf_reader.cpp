// WMA (.wma): the ASF header object (Advanced Systems Format specification 1.2) and its
// children: file properties (the length), the audio stream's properties (WAVEFORMATEX), the
// content description, the extended content description, and the header extension's metadata
// and metadata library objects, where writers put long values and pictures. Descriptors are read
// one at a time through the source, so that a picture in the header is passed over unread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/reader_support.h"
#include "audio/readers.h"

namespace audio {
namespace {

using namespace support;

using Guid = std::array<std::uint8_t, 16>;

// The GUIDs as they lie in the file (the first three groups little-endian).
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// An object's header: GUID and 64-bit size (the header included).
constexpr std::uint64_t kObjectHeader = 24;
// The header object's own fields after that: object count and two reserved bytes.
constexpr std::uint64_t kHeaderFields = 6;
// The data object's fields before its packets: file id, packet count, two reserved bytes.
constexpr std::uint64_t kDataFields = 26;
// Objects looked at in the header and in its extension: a real file has about a dozen.
constexpr int kMaxObjects = 1024;
// Descriptors and records read in all: a heavily tagged file has a hundred or so.
constexpr int kMaxDescriptors = 8192;
// The longest name of a descriptor read (UTF-16 bytes): the names shown are all short.
constexpr std::size_t kMaxNameBytes = 512;

struct Object {
  Guid guid{};
  std::uint64_t at = 0;    // where its body (after GUID and size) begins
  std::uint64_t size = 0;  // its body's size, cut at its parent's end
};

bool is(const Object& o, const Guid& g) { return o.guid == g; }

class AsfReader {
 public:
  AsfReader(ByteSource& source, AudioFile& file) : m_source(source), m_file(file) {}

  void read() {
    m_file.container = Container::Asf;
    const std::uint64_t fileSize = m_source.size();
    std::optional<Object> header = objectAt(0, fileSize);
    if (!header || !is(*header, kHeaderObject)) {
      fault("ASF: no header object");
      return;
    }
    if (header->size < kHeaderFields) {
      fault("ASF: header object cut short");
      return;
    }
    walk(header->at + kHeaderFields, header->at + header->size, [&](const Object& o) {
      if (is(o, kFileProperties)) {
        readFileProperties(o);
      } else if (is(o, kStreamProperties)) {
        readStreamProperties(o);
      } else if (is(o, kContentDescription)) {
        readContentDescription(o);
      } else if (is(o, kExtendedContentDescription)) {
        readExtendedContentDescription(o);
      } else if (is(o, kHeaderExtension)) {
        readHeaderExtension(o);
      }
    });
    // The data object follows the header.
    const std::uint64_t dataAt = header->at + header->size;
    if (dataAt >= fileSize) {
      fault("ASF: no data object");
      return;
    }
    std::optional<Object> data = objectAt(dataAt, fileSize);
    if (data && is(*data, kDataObject) && data->size >= kDataFields)
      m_file.facts.audioBytes = data->size - kDataFields;
    else if (data)
      fault("ASF: no data object after the header");
  }

 private:
  void fault(std::string text) { support::addFault(m_file, std::move(text)); }

  std::span<const std::uint8_t> bytes(std::uint64_t at, std::size_t n) {
    return support::wholeBytes(m_source, m_file, at, n, "ASF: ");
  }

  // The object whose header begins at `at`, its body cut at `end` (a fault named when its size
  // reaches past it); nothing when no header fits or its size is below the header's.
  std::optional<Object> objectAt(std::uint64_t at, std::uint64_t end) {
    if (end - at < kObjectHeader) {
      fault("ASF: object cut short");
      return std::nullopt;
    }
    std::span<const std::uint8_t> h = bytes(at, kObjectHeader);
    if (h.empty()) return std::nullopt;
    Object o;
    std::copy_n(h.begin(), 16, o.guid.begin());
    const std::uint64_t size = le64(&h[16]);
    if (size < kObjectHeader) {
      fault("ASF: object of an impossible size");
      return std::nullopt;
    }
    o.at = at + kObjectHeader;
    o.size = size - kObjectHeader;
    if (size > end - at) {
      o.size = end - o.at;
      fault("ASF: object reaches past its end");
    }
    return o;
  }

  template <typename Visit>
  void walk(std::uint64_t begin, std::uint64_t end, Visit&& visit) {
    std::uint64_t at = begin;
    while (at < end) {
      if (++m_objects > kMaxObjects) {
        fault("ASF: too many objects");
        return;
      }
      std::optional<Object> o = objectAt(at, end);
      if (!o) return;
      visit(*o);
      at = o->at + o->size;
    }
  }

  // File ID, file size, creation date, packet count, then the play duration (100 ns units),
  // the send duration and the preroll (ms) that the play duration includes; then the flags,
  // whose bit 0 (broadcast) says the durations are not known.
  void readFileProperties(const Object& o) {
    if (o.size < 68) {
      fault("ASF: file properties cut short");
      return;
    }
    std::span<const std::uint8_t> p = bytes(o.at, 68);
    if (p.empty()) return;
    const std::uint64_t play = le64(&p[40]);
    const std::uint64_t preroll = le64(&p[56]);
    const std::uint32_t flags = le32(&p[64]);
    if (flags & 1) return;
    const double seconds = double(play) / 1e7 - double(preroll) / 1e3;
    if (play != 0) m_file.facts.seconds = std::max(0.0, seconds);
  }

  // Stream type, error correction type, time offset, type-specific and error correction data
  // lengths, flags, reserved, then (audio) a WAVEFORMATEX: format tag, channels, samples per
  // second, bytes per second, block align, bits per sample.
  void readStreamProperties(const Object& o) {
    if (m_audioStream || o.size < 54 + 16) return;
    std::span<const std::uint8_t> p = bytes(o.at, 54 + 16);
    if (p.empty()) return;
    if (!std::equal(kAudioMedia.begin(), kAudioMedia.end(), p.begin())) return;
    m_audioStream = true;
    const std::uint8_t* w = &p[54];
    const std::uint16_t tag = le16(w);
    AudioFacts& facts = m_file.facts;
    facts.channels = le16(w + 2);
    facts.sampleRate = le32(w + 4);
    const std::uint16_t bits = le16(w + 14);
    switch (tag) {
      case 0x0160:  // WMA 1
      case 0x0161:  // WMA 2
      case 0x0162:  // WMA Pro
        facts.codec = Codec::Wma;
        break;
      case 0x0163:  // WMA Lossless
        facts.codec = Codec::Wma;
        facts.bitsPerSample = bits;
        break;
      case 0x0001:  // PCM
        facts.codec = Codec::Pcm;
        facts.bitsPerSample = bits;
        break;
      case 0x0055:
        facts.codec = Codec::Mp3;
        break;
      default:
        break;
    }
  }

  // Five lengths (bytes of UTF-16LE, their NUL included), then title, author, copyright,
  // description and rating.
  void readContentDescription(const Object& o) {
    if (o.size < 10) return;
    std::span<const std::uint8_t> p = bytes(o.at, 10);
    if (p.empty()) return;
    std::array<std::uint16_t, 5> lengths;
    for (std::size_t i = 0; i < 5; ++i) lengths[i] = le16(&p[2 * i]);
    const Field fields[5] = {Field::Title, Field::Artist, Field::Comment, Field::Comment,
                             Field::Comment};
    std::uint64_t at = o.at + 10;
    const std::uint64_t end = o.at + o.size;
    for (std::size_t i = 0; i < 5; ++i) {
      if (lengths[i] > end - at) {
        fault("ASF: content description cut short");
        return;
      }
      // Copyright and the rating text are not shown (the rating text is no star rating).
      if (lengths[i] != 0 && (i == 0 || i == 1 || i == 3)) addText(fields[i], at, lengths[i]);
      at += lengths[i];
    }
  }

  void addText(Field field, std::uint64_t at, std::size_t n) {
    if (!m_budget.take(n)) {
      fault("ASF: more tag text than is read");
      return;
    }
    std::span<const std::uint8_t> t = bytes(at, n);
    if (t.size() != n) return;
    std::string text = utf16Text(beforeNul16(t), false);
    m_file.tags[field].push_back(std::move(text));
  }

  // A count, then per descriptor: name length, name (UTF-16LE), value type, value length, value.
  void readExtendedContentDescription(const Object& o) {
    if (o.size < 2) return;
    std::span<const std::uint8_t> p = bytes(o.at, 2);
    if (p.empty()) return;
    const std::uint16_t count = le16(&p[0]);
    std::uint64_t at = o.at + 2;
    const std::uint64_t end = o.at + o.size;
    for (std::uint16_t i = 0; i < count; ++i) {
      if (!countDescriptor()) return;
      if (end - at < 2) return cutShort("extended content description");
      std::span<const std::uint8_t> nl = bytes(at, 2);
      if (nl.empty()) return;
      const std::uint16_t nameLength = le16(nl.data());
      at += 2;
      if (end - at < std::uint64_t(nameLength) + 4) return cutShort("extended content description");
      const std::string name = nameAt(at, nameLength);
      at += nameLength;
      std::span<const std::uint8_t> tv = bytes(at, 4);
      if (tv.empty()) return;
      const std::uint16_t type = le16(&tv[0]);
      const std::uint16_t valueLength = le16(&tv[2]);
      at += 4;
      if (end - at < valueLength) return cutShort("extended content description");
      addValue(name, type, at, valueLength, /*boolIsDword=*/true);
      at += valueLength;
    }
  }

  // Reserved, data size, then objects; of them, the metadata and metadata library objects: a
  // count, then per record: language index, stream number, name length, value type, value
  // length (32 bits), name, value.
  void readHeaderExtension(const Object& o) {
    if (o.size < 22) return;
    walk(o.at + 22, o.at + o.size, [&](const Object& child) {
      if (!is(child, kMetadata) && !is(child, kMetadataLibrary)) return;
      if (child.size < 2) return;
      std::span<const std::uint8_t> p = bytes(child.at, 2);
      if (p.empty()) return;
      const std::uint16_t count = le16(&p[0]);
      std::uint64_t at = child.at + 2;
      const std::uint64_t end = child.at + child.size;
      for (std::uint16_t i = 0; i < count; ++i) {
        if (!countDescriptor()) return;
        if (end - at < 12) return cutShort("metadata object");
        std::span<const std::uint8_t> r = bytes(at, 12);
        if (r.empty()) return;
        const std::uint16_t nameLength = le16(&r[4]);
        const std::uint16_t type = le16(&r[6]);
        const std::uint32_t valueLength = le32(&r[8]);
        at += 12;
        if (end - at < std::uint64_t(nameLength) + valueLength) return cutShort("metadata object");
        const std::string name = nameAt(at, nameLength);
        at += nameLength;
        addValue(name, type, at, valueLength, /*boolIsDword=*/false);
        at += valueLength;
      }
    });
  }

  void cutShort(const char* what) { fault(std::string("ASF: ") + what + " cut short"); }

  bool countDescriptor() {
    if (++m_descriptors <= kMaxDescriptors) return true;
    fault("ASF: too many tag values");
    return false;
  }

  std::string nameAt(std::uint64_t at, std::uint16_t n) {
    if (n > kMaxNameBytes) return {};
    std::span<const std::uint8_t> b = bytes(at, n);
    return utf16Text(beforeNul16(b), false);
  }

  static std::optional<Field> fieldNamed(std::string_view name) {
    struct Name {
      std::string_view name;
      Field field;
    };
    static constexpr Name kNames[] = {
        {"WM/AlbumTitle", Field::Album},
        {"WM/Year", Field::Date},
        {"WM/Genre", Field::Genre},
        {"WM/TrackNumber", Field::Track},
        {"WM/AlbumArtist", Field::AlbumArtist},
        {"WM/PartOfSet", Field::Disc},
        {"WM/Composer", Field::Composer},
        {"WM/BeatsPerMinute", Field::Bpm},
        {"WM/EncodingSettings", Field::Encoder},
        {"WM/SharedUserRating", Field::WmRating},
        {"FMPS/Rating", Field::FmpsRating},
        {"replaygain_track_gain", Field::TrackGain},
    };
    for (const Name& n : kNames)
      if (sameName(name, n.name)) return n.field;
    return std::nullopt;
  }

  // Value types: 0 UTF-16LE text, 1 bytes, 2 BOOL (a DWORD in the extended content description,
  // a WORD in the metadata objects), 3 DWORD, 4 QWORD, 5 WORD, 6 GUID. Numbers become decimal
  // text.
  void addValue(const std::string& name, std::uint16_t type, std::uint64_t at, std::uint32_t n,
                bool boolIsDword) {
    if (sameName(name, "WM/Picture")) {
      if (n > 0) m_file.tags.hasCover = true;
      return;
    }
    std::optional<Field> field = fieldNamed(name);
    if (!field) return;
    if (type == 0) {
      addText(*field, at, n);
      return;
    }
    std::size_t width = 0;
    if (type == 3 || (type == 2 && boolIsDword))
      width = 4;
    else if (type == 4)
      width = 8;
    else if (type == 5 || type == 2)
      width = 2;
    if (width == 0 || n != width) return;
    std::span<const std::uint8_t> v = bytes(at, width);
    if (v.empty()) return;
    std::uint64_t number = width == 8   ? le64(v.data())
                           : width == 4 ? le32(v.data())
                                        : le16(v.data());
    m_file.tags[*field].push_back(std::to_string(number));
  }

  ByteSource& m_source;
  AudioFile& m_file;
  TextBudget m_budget;
  bool m_audioStream = false;
  int m_objects = 0;
  int m_descriptors = 0;
};

}  // namespace

void ReadAsf(ByteSource& source, AudioFile& file) { AsfReader(source, file).read(); }

}  // namespace audio
