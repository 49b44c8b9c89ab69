#pragma once
// Builds ID3v2.3 and ID3v2.4 tags byte by byte for the tests, and small MP3 files with them: header, synchsafe sizes, extended
// headers, frames with flags and extra header bytes, tag-level unsynchronisation, zlib compress().

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes synchsafe(std::uint32_t v) {
  return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F),
          std::uint8_t((v >> 7) & 0x7F), std::uint8_t(v & 0x7F)};
}

inline Bytes bigEndian(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes zlibCompress(const Bytes& in) {
  uLongf outSize = compressBound(static_cast<uLong>(in.size()));
  Bytes out(outSize);
  if (compress(out.data(), &outSize, in.data(), static_cast<uLong>(in.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(outSize);
  return out;
}

// ID3v2.3 section 5 / ID3v2.4 structure 6.1, writing side: a 0x00 goes in after every 0xFF that
// is followed by 0x00, by a byte of 0xE0 or more, or by nothing.
inline Bytes unsynchronise(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) {
      out.push_back(0x00);
    }
  }
  return out;
}

class TagBuilder {
 public:
  TagBuilder& version(std::uint8_t major, std::uint8_t revision = 0) {
    m_major = major;
    m_revision = revision;
    return *this;
  }
  TagBuilder& flags(std::uint8_t f) {
    m_flags = f;
    return *this;
  }
  // The size field as written, instead of the body's real size.
  TagBuilder& declaredSize(std::uint32_t size) {
    m_declared = size;
    m_hasDeclared = true;
    return *this;
  }
  // Raw header size bytes (for sizes that are not synchsafe).
  TagBuilder& sizeBytes(Bytes b) {
    m_sizeBytes = std::move(b);
    return *this;
  }
  // Bytes appended to the body as they are.
  TagBuilder& raw(const Bytes& b) {
    m_body = m_body + b;
    return *this;
  }
  // A frame: id, then size (2.3 big-endian, 2.4 synchsafe, or sizeOverride), the two flag bytes,
  // the extra header bytes and the data. The size counts extra + data.
  TagBuilder& frame(const std::string& id, const Bytes& data, std::uint8_t status = 0,
                    std::uint8_t format = 0, const Bytes& extra = {},
                    std::int64_t sizeOverride = -1) {
    std::uint32_t size =
        sizeOverride >= 0 ? std::uint32_t(sizeOverride) : std::uint32_t(extra.size() + data.size());
    Bytes h = text(id) + (m_major == 4 ? synchsafe(size) : bigEndian(size));
    h.push_back(status);
    h.push_back(format);
    m_body = m_body + h + extra + data;
    return *this;
  }
  // A text frame with encoding byte 0 (ISO-8859-1).
  TagBuilder& textFrame(const std::string& id, const std::string& value) {
    return frame(id, Bytes{0x00} + text(value));
  }
  TagBuilder& padding(std::size_t n) {
    m_body.resize(m_body.size() + n, 0x00);
    return *this;
  }
  // Tag-level unsynchronisation of the body built so far (sets no flag by itself).
  TagBuilder& unsyncBody() {
    m_body = unsynchronise(m_body);
    return *this;
  }
  // Bytes after the tag (audio).
  TagBuilder& after(const Bytes& b) {
    m_after = m_after + b;
    return *this;
  }

  std::size_t bodySize() const { return m_body.size(); }

  Bytes build() const {
    Bytes out = {'I', 'D', '3', m_major, m_revision, m_flags};
    if (!m_sizeBytes.empty()) {
      out = out + m_sizeBytes;
    } else {
      out = out + synchsafe(m_hasDeclared ? m_declared : std::uint32_t(m_body.size()));
    }
    return out + m_body + m_after;
  }

 private:
  std::uint8_t m_major = 3;
  std::uint8_t m_revision = 0;
  std::uint8_t m_flags = 0;
  bool m_hasDeclared = false;
  std::uint32_t m_declared = 0;
  Bytes m_sizeBytes;
  Bytes m_body;
  Bytes m_after;
};

// The bytes as a std::string, for files written with TempTree::file().
inline std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

using Frames = std::vector<std::pair<std::string, std::string>>;

// A small MP3 file: an ID3v2 tag (version major, 3 or 4) of ISO-8859-1 text frames in order,
// padding zero bytes, then one silent MPEG-1 Layer III frame header and audioZeros zero bytes.
inline std::string Mp3WithTag(const Frames& frames, std::uint8_t major = 3,
                              std::size_t padding = 0, std::size_t audioZeros = 413) {
  TagBuilder tag;
  tag.version(major);
  for (const auto& [id, value] : frames) tag.textFrame(id, value);
  tag.padding(padding);
  tag.after(Bytes{0xFF, 0xFB, 0x90, 0x00} + Bytes(audioZeros, 0));
  return asString(tag.build());
}

// An MP3 file without any ID3v2 tag.
inline std::string Mp3WithoutTag() {
  return std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
}

}  // namespace test_support
