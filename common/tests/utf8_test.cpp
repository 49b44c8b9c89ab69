/*
 * Checks the UTF-8 and UTF-16 decoders on valid text and on each kind of bad sequence. Also checks
 * that appendUtf8's output of every length decodes back to the same characters.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

// Collects every decoded character; valid, when given, receives forEachCodePoint's result.
std::u32string decoded(std::string_view s, bool* valid = nullptr) {
  std::u32string out;
  const bool ok = forEachCodePoint(s, [&out](char32_t c) { out += c; });
  if (valid) *valid = ok;
  return out;
}

struct DecodeCase {
  const char* bytes;
  std::u32string chars;
  bool valid;
};

TEST(Utf8, DecodesValidTextAndReplacesEachBadByteOnItsOwn) {
  const DecodeCase cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", U"a\u00E9\u20AC\U0001F3B5", true},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"\x80x", U"\uFFFDx", false},                              // stray continuation byte
      {"\xC0\x80", U"\uFFFD\uFFFD", false},                      // overlong NUL
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},            // overlong '/'
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xF5\xBF", U"\uFFFD\uFFFD", false},
      {"x\xE2\x82", U"x\uFFFD\uFFFD", false},  // cut short at the end
      {"\xC3y", U"\uFFFDy", false},            // cut short by an ASCII byte
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Starts as the opposite of the expected value, so the check proves the decoder wrote it.
    bool valid = !c.valid;
    EXPECT_EQ(decoded(c.bytes, &valid), c.chars);
    EXPECT_EQ(valid, c.valid);
  }
  EXPECT_EQ(decodeUtf8At("\xF0\x9F\x8E\xB5", 0).length, 4);
  // An invalid lead byte has length 1, so the byte after it is decoded on its own, which gives the
  // two replacement characters above.
  EXPECT_EQ(decodeUtf8At("\xC0\x80", 0).length, 1);
}

TEST(Utf8, Utf16PairsJoinAndLoneSurrogatesAreReplaced) {
  std::u32string out;
  forEachCodePoint(std::u16string_view(u"a\xD83C\xDFB5\xDC00z\xD800"),
                   [&out](char32_t c) { out += c; });
  EXPECT_EQ(out, U"a\U0001F3B5\uFFFDz\uFFFD");
}

TEST(Utf8, AppendRoundTripsEveryLength) {
  std::string text;
  for (const char32_t c : U"A\u00E9\u20AC\U0001F3B5\U0010FFFF") {
    // The range also covers the array's terminating zero; skipping it keeps a NUL byte out of the
    // text.
    if (c) appendUtf8(text, c);
  }
  EXPECT_EQ(text, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF");
  EXPECT_EQ(decoded(text), U"A\u00E9\u20AC\U0001F3B5\U0010FFFF");
}

}  // namespace
}  // namespace common
