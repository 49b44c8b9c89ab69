#include "id3v2/older_tags.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"
#include "id3v2/memory_stream.h"
#include "id3v2/source_file.h"
#include "id3v2/tag_format.h"
#include "id3v2/tag.h"

namespace id3v2 {
namespace {

constexpr std::size_t kHeaderSize = TagHeader::kSize;
constexpr std::size_t kFrameHeaderSize = 6;
// A text frame's first string needs no more to fill a workbook cell (32,767 characters of at most
// four bytes each, a byte-order mark and the encoding byte); the rest of a longer frame is skipped.
constexpr std::size_t kMaxTextFrameBytes = 256 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;

// The tag body as a byte sequence, read from the file in pieces, with tag-level
// unsynchronisation undone on the way (every FF 00 is FF). Ends at the tag's declared end or the
// end of the file, whichever comes first.
class BodyReader {
 public:
  BodyReader(SourceFile& file, std::uint64_t size, bool unsync)
      : m_file(file),
        m_left(std::min<std::uint64_t>(size, file.size() - file.position())),
        m_unsync(unsync) {}

  bool next(std::uint8_t& byte) {
    for (;;) {
      if (m_at == m_piece.size() && !refill()) return false;
      byte = m_piece[m_at++];
      if (m_unsync && m_afterFF && byte == 0x00) {
        m_afterFF = false;
        continue;
      }
      m_afterFF = byte == 0xFF;
      return true;
    }
  }

  // Reads n bytes into out (or only skips them when out is null); false at the end.
  bool take(std::size_t n, std::string* out) {
    if (!m_unsync) return takeRaw(n, out);
    std::uint8_t byte = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!next(byte)) return false;
      if (out != nullptr) out->push_back(static_cast<char>(byte));
    }
    return true;
  }

 private:
  // Without unsynchronisation a byte is a byte: whole spans are copied, and skipped ones beyond
  // the piece in hand are not read at all.
  bool takeRaw(std::size_t n, std::string* out) {
    while (n > 0) {
      if (m_at == m_piece.size()) {
        if (out == nullptr && n > kReadPiece && n <= m_left) {
          m_file.seek(m_file.position() + n);
          m_left -= n;
          return true;
        }
        if (!refill()) return false;
      }
      const std::size_t span = std::min(n, m_piece.size() - m_at);
      if (out != nullptr) out->append(reinterpret_cast<const char*>(&m_piece[m_at]), span);
      m_at += span;
      n -= span;
    }
    return true;
  }

  bool refill() {
    if (m_left == 0) return false;
    m_piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(m_left, kReadPiece)));
    m_file.read(m_piece.data(), m_piece.size());
    m_left -= m_piece.size();
    m_at = 0;
    return true;
  }

  SourceFile& m_file;
  std::uint64_t m_left;
  bool m_unsync;
  bool m_afterFF = false;
  std::vector<std::uint8_t> m_piece;
  std::size_t m_at = 0;
};

bool isFrameIdChar(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where each wanted frame's value goes; a frame id met again later is passed over.
struct WantedFrame {
  const char* id;
  std::string* text;
  std::vector<std::string>* values;
  bool seen = false;
};

void decodeInto(const std::string& bytes, WantedFrame& frame) {
  MemoryStream data;
  data.write(bytes.data(), bytes.size());
  if (data.empty()) return;
  if (frame.values != nullptr) {
    Tid3v2tag::DecodeFrameValues(data, 1, data[0], *frame.values);
  } else {
    Tid3v2tag::DecodeFrameTextUnicode(data, 1, 0, data[0], *frame.text, false);
  }
}

// A tag flagged compressed whose body is plain frames all the same (a tagger's quirk): frame
// after frame from its start, each whole inside the tag, up to the padding (zeros to the tag's
// end) or the tag's end; at least one frame. Reads the body to its end.
bool plainFramesThroughout(SourceFile& file, const TagHeader& header) {
  if (file.size() - file.position() < header.size) return false;
  BodyReader body(file, header.size, (header.flags & TagHeader::kUnsync) != 0);
  bool anyFrame = false;
  std::string frameHeader;
  std::uint8_t byte = 0;
  for (;;) {
    if (!body.next(byte)) return anyFrame;
    if (byte == 0) {
      while (body.next(byte)) {
        if (byte != 0) return false;
      }
      return anyFrame;
    }
    frameHeader.assign(1, static_cast<char>(byte));
    if (!body.take(kFrameHeaderSize - 1, &frameHeader)) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(frameHeader.data());
    if (!isFrameIdChar(b[0]) || !isFrameIdChar(b[1]) || !isFrameIdChar(b[2])) return false;
    const std::size_t frameSize = (std::size_t(b[3]) << 16) | (b[4] << 8) | b[5];
    if (!body.take(frameSize, nullptr)) return false;
    anyFrame = true;
  }
}

bool readId3v22(SourceFile& file, OlderTag& tag) {
  std::array<std::uint8_t, kHeaderSize> h{};
  if (file.size() < kHeaderSize) return false;
  file.read(h.data(), h.size());
  const std::optional<TagHeader> tagHeader = TagHeader::Parse(h.data(), h.size());
  if (!tagHeader || tagHeader->major != 2) return false;
  // ID3v2.2's second flag: the tag is compressed, by a scheme never defined. Some taggers set it
  // over plain frames: those are read.
  if (tagHeader->flags & TagHeader::kExtended) {
    if (!plainFramesThroughout(file, *tagHeader)) return false;
    file.seek(kHeaderSize);
    tag.compressedFlagIgnored = true;
  }
  BodyReader body(file, tagHeader->size, (tagHeader->flags & TagHeader::kUnsync) != 0);

  WantedFrame wanted[] = {{"TT2", &tag.title, nullptr}, {"TP1", &tag.artist, nullptr},
                          {"TAL", &tag.album, nullptr}, {"TYE", &tag.year, nullptr},
                          {"TCO", nullptr, &tag.genre}, {"TRK", &tag.track, nullptr}};
  std::string header;
  std::string data;
  for (;;) {
    header.clear();
    if (!body.take(kFrameHeaderSize, &header)) break;
    const auto* b = reinterpret_cast<const std::uint8_t*>(header.data());
    // Padding (a NUL where an id would start) or bytes that are no frame end the frames.
    if (!isFrameIdChar(b[0]) || !isFrameIdChar(b[1]) || !isFrameIdChar(b[2])) break;
    const std::size_t frameSize = (std::size_t(b[3]) << 16) | (b[4] << 8) | b[5];
    const std::string_view id(header.data(), 3);
    auto it = std::find_if(std::begin(wanted), std::end(wanted),
                           [id](const WantedFrame& w) { return !w.seen && id == w.id; });
    if (it == std::end(wanted)) {
      if (!body.take(frameSize, nullptr)) break;
      continue;
    }
    it->seen = true;
    data.clear();
    const std::size_t kept = std::min(frameSize, kMaxTextFrameBytes);
    if (!body.take(kept, &data)) break;
    decodeInto(data, *it);
    if (!body.take(frameSize - kept, nullptr)) break;
  }
  return true;
}

// ISO-8859-1 bytes of a fixed-size field: up to the first NUL, trailing blanks left off.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t n = std::find(field, field + size, 0) - field;
  while (n > 0 && field[n - 1] <= 0x20) --n;
  std::string text;
  for (std::size_t i = 0; i < n; ++i) common::appendUtf8(text, field[i]);
  return text;
}

}  // namespace

bool ReadId3v22Tag(const std::string& path, OlderTag& tag) {
  tag = OlderTag();
  SourceFile file;
  if (!file.open(path)) return false;
  try {
    if (readId3v22(file, tag)) return true;
  } catch (const ShortRead&) {
  } catch (const InOutError&) {
  }
  // A file that changed under the read, or failed: nothing of it is used.
  tag = OlderTag();
  return false;
}

namespace {

constexpr std::size_t kId3v1Size = 128;

// The ID3v1 tag in a file's last 128 bytes t.
bool parseId3v1(const std::array<std::uint8_t, kId3v1Size>& t, OlderTag& tag) {
  if (t[0] != 'T' || t[1] != 'A' || t[2] != 'G') return false;
  tag.title = fieldText(&t[3], 30);
  tag.artist = fieldText(&t[33], 30);
  tag.album = fieldText(&t[63], 30);
  tag.year = fieldText(&t[93], 4);
  // Writers put zeros where they knew no year.
  if (tag.year.find_first_not_of('0') == std::string::npos) tag.year.clear();
  if (t[125] == 0 && t[126] != 0) tag.track = std::to_string(t[126]);
  if (t[127] != 0xFF) tag.genre.push_back(std::to_string(t[127]));
  return true;
}

}  // namespace

bool ReadId3v1Tag(const std::string& path, OlderTag& tag) {
  tag = OlderTag();
  SourceFile file;
  if (!file.open(path) || file.size() < kId3v1Size) return false;
  std::array<std::uint8_t, kId3v1Size> t{};
  try {
    file.seek(file.size() - kId3v1Size);
    file.read(t.data(), t.size());
  } catch (const ShortRead&) {
    return false;
  } catch (const InOutError&) {
    return false;
  }
  return parseId3v1(t, tag);
}

bool ReadId3v1Tag(const Tid3v2tag& reader, const std::string& path, OlderTag& tag) {
  tag = OlderTag();
  if (const FileTail* tail = reader.HandedTail(path)) {
    return tail->length == kId3v1Size && parseId3v1(tail->bytes, tag);
  }
  // The file handed over is still open: one read instead of opening it again.
  const int fd = reader.HandedDescriptor(path);
  if (fd < 0 || !reader.FileStatus) return ReadId3v1Tag(path, tag);
  const std::uint64_t size = reader.FileStatus->stx_size;
  std::array<std::uint8_t, kId3v1Size> t{};
  return size >= kId3v1Size &&
         ::pread(fd, t.data(), t.size(), static_cast<off_t>(size - kId3v1Size)) ==
             static_cast<ssize_t>(t.size()) &&
         parseId3v1(t, tag);
}

}  // namespace id3v2
