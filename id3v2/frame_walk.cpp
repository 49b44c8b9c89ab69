/*
 * Reads ID3v2.3 and 2.4 frame headers and their extra fields from a TagBytes source, turning 2.3
 * flags into the 2.4 layout, and drives the same walk over caller-held memory to name the next
 * file range a filtered read lacks. header() takes and classifies the candidate bytes. fields()
 * follows only for a Frame and leaves h.size as the data's size. The caller then passes over that
 * data itself before the next header().
 */
#include "id3v2/frame_walk.h"

#include <algorithm>
#include <cstring>

#include "id3v2/tag.h"

namespace id3v2 {

// The id may be null to test only; a NUL, space or punctuation byte fails the test.
bool FrameIdAt(const std::uint8_t* b, std::array<char, 4>* id) {
  for (int k = 0; k < 4; ++k) {
    char c = static_cast<char>(b[k]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    if (id != nullptr) (*id)[k] = c;
  }
  return true;
}

// Only the first 3 bytes are compared; the result points to a string literal.
const char* NewerFrameId(const std::uint8_t* olderId) {
  static constexpr const char* kTwins[][2] = {{"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"},
                                              {"TYE", "TYER"}, {"TCO", "TCON"}, {"TRK", "TRCK"}};
  for (const auto& twin : kTwins) {
    if (std::memcmp(olderId, twin[0], 3) == 0) return twin[1];
  }
  return nullptr;
}

FrameSpot FrameWalker::header(FrameHeader& h) {
  // Near the tag's end fewer than 10 bytes may remain; when these are not padding, End follows,
  // because nothing is left after them.
  m_candidate = std::min<std::uint32_t>(10, m_bytes.remaining());
  const std::uint8_t* b = m_bytes.take(m_candidate);
  if (b == nullptr) return FrameSpot::Unavailable;
  h = FrameHeader();
  // offset is worked out after take(), so the candidate length is taken off.
  h.offset = m_bytes.taken() - m_candidate;
  if (IsPadding(b, m_candidate)) return FrameSpot::Padding;
  if (m_bytes.remaining() == 0) return FrameSpot::End;
  FrameSpot spot = FrameSpot::Frame;
  if (!FrameIdAt(b, &h.id)) {
    // ID3v2.2 ids in a newer tag, padded with a NUL (iTunes 12.1): "TP1\0".
    const auto idChar = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // Only upper case and digits count here, unlike FrameIdAt, and the fourth byte must be a NUL.
    const bool olderId = m_tolerant && b[3] == 0 && idChar(b[0]) && idChar(b[1]) && idChar(b[2]);
    if (!olderId) return FrameSpot::BadId;
    const char* twin = NewerFrameId(b);
    spot = twin != nullptr ? FrameSpot::Frame : FrameSpot::OlderId;
    std::memcpy(h.id.data(), twin != nullptr ? twin : "XXXX", 4);
  }
  h.plainSize = BigEndian32(b + 4);
  // Bytes 00 00 02 01 read synchsafe (7 bits a byte) give 2*128+1 = 257, and read plain give 513.
  h.size = m_v24 && !m_plainSizes ? Synchsafe32(b + 4) : h.plainSize;
  h.status = b[8];
  h.format = b[9];
  if (!m_v24) {
    // ID3v2.3 %abc00000 %ijk00000 into the 2.4 layout %0abc0000 %0h00kmnp.
    h.status = static_cast<std::uint8_t>(h.status >> 1);
    std::uint8_t converted = 0;
    // A 2.3 compressed frame always carries its decompressed size.
    if (h.format & 0x80) converted |= kFlagCompression | kFlagDataLength;
    if (h.format & 0x40) converted |= kFlagEncryption;
    if (h.format & 0x20) converted |= kFlagGrouping;
    h.format = converted;
  }
  return spot;
}

// tooSmall tells a frame too small for its fields apart from bytes not at hand; size shrinks only
// when the bytes are taken.
const std::uint8_t* FrameWalker::field(std::uint32_t& size, std::uint32_t n, bool& tooSmall) {
  if (size < n) {
    tooSmall = true;
    return nullptr;
  }
  const std::uint8_t* b = m_bytes.take(n);
  if (b != nullptr) size -= n;
  return b;
}

FrameSpot FrameWalker::fields(FrameHeader& h) {
  if (h.size > m_bytes.remaining()) return FrameSpot::BadSize;
  // ID3v2.3 sizes are plain, so a frame ending past 256 MiB from the tag start is rejected; the
  // 64-bit sum cannot overflow.
  if (!m_v24 && std::uint64_t(m_bytes.taken()) + h.size > 0x10000000u) return FrameSpot::BadSize;
  bool tooSmall = false;
  auto missing = [&] { return tooSmall ? FrameSpot::BadFields : FrameSpot::Unavailable; };
  const std::uint8_t* b = nullptr;
  // The extra fields come in the order of their flag bits: 2.3 length, method, group; 2.4
  // group, method, length.
  if (!m_v24 && (h.format & kFlagCompression)) {
    if ((b = field(h.size, 4, tooSmall)) == nullptr) return missing();
    h.dataLength = BigEndian32(b);
  }
  if (m_v24 && (h.format & kFlagGrouping)) {
    if ((b = field(h.size, 1, tooSmall)) == nullptr) return missing();
    h.groupId = b[0];
  }
  if (h.format & kFlagEncryption) {
    if ((b = field(h.size, 1, tooSmall)) == nullptr) return missing();
    h.encryptionMethod = b[0];
  }
  if (!m_v24 && (h.format & kFlagGrouping)) {
    if ((b = field(h.size, 1, tooSmall)) == nullptr) return missing();
    h.groupId = b[0];
  }
  if (m_v24 && (h.format & kFlagDataLength)) {
    if ((b = field(h.size, 4, tooSmall)) == nullptr) return missing();
    h.dataLength = Synchsafe32(b);
  }
  return FrameSpot::Frame;
}

bool TagNeeds::Walkable(const TagHeader& header) {
  return (header.major == 3 || header.major == 4) &&
         !(header.major == 3 && (header.flags & TagHeader::kUnsync)) &&
         !(header.flags & TagHeader::kExtended);
}

namespace {

// The tag's bytes as far as the caller holds them.
class HeldBytes : public TagBytes {
 public:
  HeldBytes(const TagNeeds::Memory& memory, std::uint64_t at, std::uint64_t end)
      : m_memory(memory), m_at(at), m_end(end) {}
  // File positions equal tag positions because the tag begins the file.
  std::uint32_t remaining() const override { return static_cast<std::uint32_t>(m_end - m_at); }
  std::uint32_t taken() const override { return static_cast<std::uint32_t>(m_at); }
  const std::uint8_t* take(std::uint32_t n) override {
    const std::uint8_t* b = m_memory.bytesAt(m_at, n);
    if (b == nullptr) {
      // m_at stays put when bytes are missing, so the next call can walk again from the same
      // frame.
      missing = {m_at, m_at + n};
      return nullptr;
    }
    m_at += n;
    return b;
  }
  // Skipped data is not looked up, so frames the filter drops need not be read.
  void passOver(std::uint32_t n) { m_at += n; }
  std::uint64_t at() const { return m_at; }

  TagNeeds::Range missing;

 private:
  const TagNeeds::Memory& m_memory;
  std::uint64_t m_at;
  const std::uint64_t m_end;
};

}  // namespace

// Each call builds a fresh walker from m_at, always a frame boundary. A header whose bytes were
// lacking is therefore read whole once they arrive.
TagNeeds::Range TagNeeds::next(const Memory& memory) {
  HeldBytes bytes(memory, m_at, m_header.end());
  FrameWalker walker(bytes, m_header.major);
  while (bytes.remaining() > 0) {
    FrameHeader h;
    FrameSpot spot = walker.header(h);
    if (spot == FrameSpot::Frame) spot = walker.fields(h);
    if (spot == FrameSpot::Unavailable) return bytes.missing;
    // Padding, the tag's last bytes or a damaged frame: the walk is over.
    if (spot != FrameSpot::Frame) return {};
    // A kept frame with data not yet held asks for its whole data. Empty frames and dropped frames
    // are never asked for.
    if (m_keep(h.idView()) && h.size > 0 && memory.bytesAt(bytes.at(), h.size) == nullptr) {
      return {bytes.at(), bytes.at() + h.size};
    }
    bytes.passOver(h.size);
    m_at = bytes.at();
  }
  return {};
}

}  // namespace id3v2
