#pragma once
// Internal to sheet/. UTF-8 and UTF-16 conversions for the compound file's entry names and the
// workbook's strings, on the decoder all our libraries share (AutoFit measures text with it too).

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace sheet {

using common::forEachCodePoint;

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
void utf8ToUtf16(std::string_view utf8, std::u16string& out);
// The same, but false for a text that is not valid UTF-8 (out then holds the lenient form).
bool utf8ToUtf16Strict(std::string_view utf8, std::u16string& out);
// UTF-16 (unpaired surrogates become U+FFFD) to UTF-8.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace sheet
