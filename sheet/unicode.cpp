#include "sheet/unicode.h"

namespace sheet {

bool utf8ToUtf16Strict(std::string_view s, std::u16string& out) {
  // Never more UTF-16 units than UTF-8 bytes: written into room made once, cut to size at the end.
  out.resize(s.size());
  char16_t* o = out.data();
  const bool valid = forEachCodePoint(s, [&o](char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = char16_t(0xD800 + (c >> 10));
      *o++ = char16_t(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = char16_t(c);
    }
  });
  out.resize(std::size_t(o - out.data()));
  return valid;
}

void utf8ToUtf16(std::string_view s, std::u16string& out) { utf8ToUtf16Strict(s, out); }

std::string utf16ToUtf8(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  forEachCodePoint(t, [&out](char32_t c) { common::appendUtf8(out, c); });
  return out;
}

}  // namespace sheet
