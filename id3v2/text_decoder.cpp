#include "id3v2/text_decoder.h"

#include <algorithm>
#include <string_view>

#include "common/utf8.h"
#include "id3v2/tag.h"

namespace id3v2 {
namespace {

// Every decoder walks data[start, end) and gives up at the byte limit (0: none), counted from
// the start offset, byte-order mark included. It leaves pos after the bytes it consumed, nul set
// when a NUL terminator ended the string (another string of the frame may follow), and bigEndian
// as the UTF-16 byte order it read.
struct Cursor {
  const std::uint8_t* data;
  std::size_t pos;
  std::size_t end;
  std::size_t start;
  std::uint32_t limit;
  bool nul = false;
  bool bigEndian = false;
  bool limitReached() const { return limit != 0 && pos - start >= limit; }
  // Where the string's bytes end: the data's end or the byte limit, whichever comes first.
  std::size_t stop() const { return limit != 0 ? std::min(end, start + limit) : end; }
};

// The result text of the 8-bit form: one byte per character, code points 0x00-0xFF only. A
// character above U+00FF stops decoding.
struct ByteText {
  static constexpr bool kUnicode = false;
  std::string& text;
  void add(char32_t c) { text.push_back(static_cast<char>(c)); }
};

// The result text of the Unicode form: UTF-8, every code point.
struct Utf8Text {
  static constexpr bool kUnicode = true;
  std::string& text;
  void add(char32_t c) { common::appendUtf8(text, c); }
};

template <typename Text>
std::uint8_t decodeLatin1(Cursor& c, Text out, bool multiLine) {
  std::uint8_t last = 0;
  for (;;) {
    last = c.data[c.pos++];
    const bool passes = last >= 0x20 || (multiLine && (last == 0x0D || last == 0x0A));
    if (!passes) break;
    out.add(last);
    if (c.limitReached() || c.pos >= c.end) break;
  }
  c.nul = last == 0;
  if (!multiLine && last >= 0x01 && last <= 0x1F && last != 0x0A && last != 0x0D) {
    out.text.clear();
    return kTextMalformed;
  }
  return kTextOk;
}

template <typename Text>
std::uint8_t decodeUtf16(Cursor& c, std::uint8_t encoding, Text out) {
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
  c.bigEndian = bigEndian;
  const auto unitAt = [&c, bigEndian](std::size_t at) {
    const std::uint8_t first = c.data[at];
    const std::uint8_t second = c.data[at + 1];
    return bigEndian ? std::uint16_t(first << 8 | second) : std::uint16_t(second << 8 | first);
  };
  // A final lone byte is not a unit and is left alone.
  while (c.end - c.pos >= 2) {
    const std::uint16_t unit = unitAt(c.pos);
    c.pos += 2;
    if (unit > 0xFF) {
      if constexpr (!Text::kUnicode) {
        return kTextUnrepresentable;
      } else {
        // A high surrogate followed by a low one is one character; any other surrogate is none.
        char32_t ch = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          ch = 0xFFFD;
          if (!c.limitReached() && c.end - c.pos >= 2) {
            const std::uint16_t low = unitAt(c.pos);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              ch = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
              c.pos += 2;
            }
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          ch = 0xFFFD;
        }
        out.add(ch);
      }
    } else if (unit == 0) {
      c.nul = true;
      return kTextOk;
    } else if (unit < 0x20) {
      out.text.clear();
      return kTextMalformed;
    } else {
      out.add(unit);
    }
    if (c.limitReached()) break;
  }
  return kTextOk;
}

// The tag's own rules for lead bytes up to 0xC3: two-byte sequences for code points up to U+00FF,
// continuation bits not checked. Above 0xC3 the 8-bit form stops; the Unicode form decodes the
// sequence, and a sequence that is cut short or not valid UTF-8 is one U+FFFD.
template <typename Text>
std::uint8_t decodeUtf8(Cursor& c, Text out) {
  std::uint32_t value = 0;
  std::uint8_t lead = 0;
  for (;;) {
    lead = c.data[c.pos];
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
    } else if constexpr (!Text::kUnicode) {
      return kTextUnrepresentable;
    } else {
      const std::size_t stop = c.stop();
      const std::string_view rest(reinterpret_cast<const char*>(c.data) + c.pos, stop - c.pos);
      const common::Utf8Char ch = common::decodeUtf8At(rest, 0);
      if (ch.valid) {
        value = ch.codePoint;
        c.pos += ch.length;
      } else {
        // The bad sequence takes its lead byte and the continuation bytes that follow it, up to
        // the number the lead byte announces.
        const int announced = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        ++c.pos;
        for (int k = 0; k < announced && c.pos < stop && (c.data[c.pos] & 0xC0) == 0x80; ++k) {
          ++c.pos;
        }
        value = 0xFFFD;
      }
    }
    if (value < 0x20) break;
    if (append) out.add(value);
    if (c.limitReached() || c.pos >= c.end) break;
  }
  c.nul = lead == 0;
  if (value >= 0x01 && value <= 0x1F) {
    out.text.clear();
    return kTextMalformed;
  }
  return kTextOk;
}

bool knownEncoding(std::uint8_t encoding) {
  return encoding == kEncodingLatin1 || encoding == kEncodingUtf16Bom ||
         encoding == kEncodingUtf16BE || encoding == kEncodingUtf8 || encoding == kEncodingUtf16LE;
}

// The common part of both forms: text is emptied; the encoding and the start are checked.
template <typename Text>
std::uint8_t decode(Cursor& c, std::uint8_t encoding, Text out, bool multiLine) {
  out.text.clear();
  if (!knownEncoding(encoding)) return kTextBadEncoding;
  if (c.pos >= c.end) return kTextEmpty;
  out.text.reserve(c.end - c.pos);
  switch (encoding) {
    case kEncodingLatin1:
      return decodeLatin1(c, out, multiLine);
    case kEncodingUtf8:
      return decodeUtf8(c, out);
    default:
      return decodeUtf16(c, encoding, out);
  }
}

}  // namespace

std::uint8_t Tid3v2tag::DecodeFrameText(const MemoryStream& data, std::uint32_t start,
                                        std::uint32_t byteLimit, std::uint8_t encoding,
                                        std::string& text, bool multiLine) {
  Cursor c{data.data(), start, data.size(), start, byteLimit};
  return decode(c, encoding, ByteText{text}, multiLine);
}

std::uint8_t Tid3v2tag::DecodeFrameTextUnicode(const MemoryStream& data, std::uint32_t start,
                                               std::uint32_t byteLimit, std::uint8_t encoding,
                                               std::string& utf8, bool multiLine) {
  Cursor c{data.data(), start, data.size(), start, byteLimit};
  return decode(c, encoding, Utf8Text{utf8}, multiLine);
}

std::uint8_t Tid3v2tag::DecodeFrameValues(const MemoryStream& data, std::uint32_t start,
                                          std::uint8_t encoding, std::vector<std::string>& values) {
  values.clear();
  std::string text;
  Cursor c{data.data(), start, data.size(), start, 0};
  const std::uint8_t code = decode(c, encoding, Utf8Text{text}, false);
  if (code != kTextOk && code != kTextMalformed) return code;
  values.push_back(text);
  // Each further string starts after the NUL that ended the one before. In UTF-16 with byte-order
  // marks each string should bring its own; one that does not keeps the first string's order.
  while (code == kTextOk && c.nul && c.pos < c.end && values.size() < kMaxTextValues) {
    std::uint8_t next = encoding;
    if (encoding == kEncodingUtf16Bom) {
      const bool mark =
          c.end - c.pos >= 2 && ((c.data[c.pos] == 0xFF && c.data[c.pos + 1] == 0xFE) ||
                                 (c.data[c.pos] == 0xFE && c.data[c.pos + 1] == 0xFF));
      if (!mark) next = c.bigEndian ? kEncodingUtf16BE : kEncodingUtf16LE;
    }
    Cursor more{c.data, c.pos, c.end, c.pos, 0};
    if (decode(more, next, Utf8Text{text}, false) != kTextOk) break;
    values.push_back(text);
    c = more;
  }
  return code;
}

}  // namespace id3v2
