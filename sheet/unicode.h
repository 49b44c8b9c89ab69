#pragma once
// Internal to sheet/. UTF-8 and UTF-16 conversions shared by the compound file's entry names, the
// workbook's strings and the text measurement of AutoFit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sheet {

// Decodes UTF-8 and calls visit(char32_t) for every character. A byte that does not start a valid
// sequence (overlong form, surrogate, above U+10FFFF, cut short) becomes U+FFFD on its own and
// decoding goes on at the next byte. Returns false when any byte was replaced so.
template <typename Visit>
bool forEachCodePoint(std::string_view s, Visit&& visit) {
  bool valid = true;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = std::uint8_t(s[i]);
    if (b < 0x80) {
      visit(char32_t(b));
      ++i;
      continue;
    }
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
    if (ok) {
      visit(c);
      i += std::size_t(extra) + 1;
    } else {
      visit(char32_t(0xFFFD));
      valid = false;
      ++i;
    }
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

void appendUtf8(std::string& out, char32_t c);

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
void utf8ToUtf16(std::string_view utf8, std::u16string& out);
// The same, but false for a text that is not valid UTF-8 (out then holds the lenient form).
bool utf8ToUtf16Strict(std::string_view utf8, std::u16string& out);
// UTF-16 (unpaired surrogates become U+FFFD) to UTF-8.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace sheet
