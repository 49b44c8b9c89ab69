#include "id3v2/text_decoder.h"

#include "id3v2/tag.h"

namespace id3v2 {
namespace {

// Every decoder walks data[start, end) and gives up at the byte limit (0: none), counted from
// the start offset, byte-order mark included.
struct Cursor {
  const std::uint8_t* data;
  std::size_t pos;
  std::size_t end;
  std::size_t start;
  std::uint32_t limit;
  bool limitReached() const { return limit != 0 && pos - start >= limit; }
};

std::uint8_t decodeLatin1(Cursor c, std::string& text, bool multiLine) {
  std::uint8_t last = 0;
  for (;;) {
    last = c.data[c.pos++];
    const bool passes = last >= 0x20 || (multiLine && (last == 0x0D || last == 0x0A));
    if (!passes) break;
    text.push_back(static_cast<char>(last));
    if (c.limitReached() || c.pos >= c.end) break;
  }
  if (!multiLine && last >= 0x01 && last <= 0x1F && last != 0x0A && last != 0x0D) {
    text.clear();
    return kTextMalformed;
  }
  return kTextOk;
}

std::uint8_t decodeUtf16(Cursor c, std::uint8_t encoding, std::string& text) {
  bool bigEndian = encoding == kEncodingUtf16BE;
  if (encoding == kEncodingUtf16Bom) {
    if (c.end - c.pos < 2) return kTextMalformed;
    const std::uint8_t b0 = c.data[c.pos];
    const std::uint8_t b1 = c.data[c.pos + 1];
    if (b0 == 0xFF && b1 == 0xFE) {
      bigEndian = false;
    } else if (b0 == 0xFE && b1 == 0xFF) {
      bigEndian = true;
    } else {
      return kTextMalformed;
    }
    c.pos += 2;
  }
  // A final lone byte is not a unit and is left alone.
  while (c.end - c.pos >= 2) {
    const std::uint8_t first = c.data[c.pos];
    const std::uint8_t second = c.data[c.pos + 1];
    c.pos += 2;
    const std::uint8_t high = bigEndian ? first : second;
    const std::uint8_t low = bigEndian ? second : first;
    if (high != 0) return kTextUnrepresentable;
    if (low == 0) return kTextOk;
    if (low < 0x20) {
      text.clear();
      return kTextMalformed;
    }
    text.push_back(static_cast<char>(low));
    if (c.limitReached()) break;
  }
  return kTextOk;
}

// Only one- and two-byte sequences up to U+00FF; continuation bits are not checked.
std::uint8_t decodeUtf8(Cursor c, std::string& text) {
  std::uint32_t value = 0;
  for (;;) {
    const std::uint8_t lead = c.data[c.pos];
    bool append = true;
    if (lead <= 0x7F) {
      value = lead;
      ++c.pos;
    } else if (lead <= 0xBF) {
      value = lead & 0x3F;
      ++c.pos;
    } else if (lead <= 0xC3) {
      if (c.pos + 1 >= c.end) return kTextMalformed;
      const std::uint8_t second = c.data[c.pos + 1];
      c.pos += 2;
      if (c.limit != 0 && c.pos - c.start > c.limit) {
        append = false;
        value = lead;
      } else {
        value = ((lead & 0x03u) << 6) | (second & 0x3Fu);
      }
    } else {
      return kTextUnrepresentable;
    }
    if (value < 0x20) break;
    if (append) text.push_back(static_cast<char>(value));
    if (c.limitReached() || c.pos >= c.end) break;
  }
  if (value >= 0x01 && value <= 0x1F) {
    text.clear();
    return kTextMalformed;
  }
  return kTextOk;
}

}  // namespace

std::uint8_t Tid3v2tag::DecodeFrameText(const MemoryStream& data, std::uint32_t start,
                                        std::uint32_t byteLimit, std::uint8_t encoding,
                                        std::string& text, bool multiLine) {
  text.clear();
  if (encoding != kEncodingLatin1 && encoding != kEncodingUtf16Bom &&
      encoding != kEncodingUtf16BE && encoding != kEncodingUtf8 && encoding != kEncodingUtf16LE) {
    return kTextBadEncoding;
  }
  if (start >= data.size()) return kTextEmpty;
  Cursor c{data.data(), start, data.size(), start, byteLimit};
  text.reserve(data.size() - start);
  switch (encoding) {
    case kEncodingLatin1:
      return decodeLatin1(c, text, multiLine);
    case kEncodingUtf8:
      return decodeUtf8(c, text);
    default:
      return decodeUtf16(c, encoding, text);
  }
}

}  // namespace id3v2
