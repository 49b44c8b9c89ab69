#pragma once
// UTF-8 and UTF-16 as every library of ours reads and writes them: one decoder, one encoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// One step of UTF-8 decoding: the character at a position and how many bytes it takes.
struct Utf8Char {
  char32_t codePoint;
  std::uint8_t length;
  bool valid;
};

// Decodes the character starting at s[i] (i < s.size()). A byte that does not start a valid
// sequence (a stray continuation byte, an overlong form, a surrogate, above U+10FFFF, cut short)
// is U+FFFD on its own: length 1, not valid.
inline Utf8Char decodeUtf8At(std::string_view s, std::size_t i) {
  const auto b = std::uint8_t(s[i]);
  if (b < 0x80) return {char32_t(b), 1, true};
  int extra = -1;
  if (b >= 0xC2 && b <= 0xDF)
    extra = 1;
  else if (b >= 0xE0 && b <= 0xEF)
    extra = 2;
  else if (b >= 0xF0 && b <= 0xF4)
    extra = 3;
  char32_t c = extra > 0 ? char32_t(b & (0x3F >> extra)) : 0;
  bool ok = extra > 0 && i + std::size_t(extra) < s.size();
  for (int k = 1; ok && k <= extra; ++k) {
    const auto t = std::uint8_t(s[i + k]);
    ok = (t & 0xC0) == 0x80;
    c = (c << 6) | (t & 0x3F);
  }
  if (ok && ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
             (extra == 3 && (c < 0x10000 || c > 0x10FFFF))))
    ok = false;
  if (!ok) return {char32_t(0xFFFD), 1, false};
  return {c, std::uint8_t(extra + 1), true};
}

// Decodes UTF-8 and calls visit(char32_t) for every character, invalid bytes as U+FFFD (see
// decodeUtf8At). Returns false when any byte was replaced so.
template <typename Visit>
bool forEachCodePoint(std::string_view s, Visit&& visit) {
  bool valid = true;
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Char c = decodeUtf8At(s, i);
    visit(c.codePoint);
    valid &= c.valid;
    i += c.length;
  }
  return valid;
}

// Decodes UTF-16 and calls visit(char32_t) for every character; an unpaired surrogate becomes
// U+FFFD.
template <typename Visit>
void forEachCodePoint(std::u16string_view t, Visit&& visit) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
        t[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    visit(c);
  }
}

// Appends c (at most U+10FFFF) as UTF-8.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace common
