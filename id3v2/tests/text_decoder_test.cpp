/*
 * Checks how frame text becomes strings: table-driven calls of Tid3v2tag's static decoders on a
 * MemoryStream, then the tag's lookups on files that TagBuilder writes into a TempTree. Every
 * decoder call starts at offset 1 and gets data[0] as its encoding argument. The 8-bit form keeps
 * characters up to U+00FF as single bytes, the Unicode form writes UTF-8, and DecodeFrameValues
 * splits a frame at its NUL terminators. Lookup tests load a file with LoadFromFile and compare
 * codes and text, reading some frames twice.
 */
#include <gtest/gtest.h>

#include "id3v2/tag.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::TagBuilder;
using test_support::TempTree;
using test_support::operator+;

// One decoder call: the bytes, the code the decoder must return and the text it must leave behind.
struct DecodeCase {
  const char* name;
  Bytes data;  // from the encoding byte on
  std::uint8_t code;
  std::string text;
};

// Codes the table expects: 0 decoded, 2 nothing after the encoding byte, 4 a character the 8-bit
// form cannot hold (the text keeps what came before it), 5 an unknown encoding, 8 malformed.
// Overlong C1 81 gives ((0xC1 & 3) << 6) | 0x01 = 0x41, 'A'; a lone A9 gives 0xA9 & 0x3F = 0x29,
// ')'; a lead C3 with no second byte returns 8 without emptying the text.
const DecodeCase kDecodeCases[] = {
    {"latin1 unterminated", {0, 'A', 'b', 'c'}, 0, "Abc"},
    {"latin1 NUL-terminated", {0, 'A', 'b', 'c', 0}, 0, "Abc"},
    {"latin1 second string ignored", {0, 'A', 0, 'B'}, 0, "A"},
    {"latin1 line feed ends", {0, 'A', 0x0A, 'B'}, 0, "A"},
    {"latin1 carriage return ends", {0, 'A', 0x0D, 'B'}, 0, "A"},
    {"latin1 tab is malformed", {0, 'A', 0x09, 'B'}, 8, ""},
    {"latin1 control byte at the end", {0, 'A', 0x1F}, 8, ""},
    {"latin1 high bytes copied", {0, 0x80, 0xE9, 0xFF}, 0, "\x80\xE9\xFF"},
    {"only the encoding byte", {0}, 2, ""},
    {"utf16 BOM LE", {1, 0xFF, 0xFE, 'A', 0, 'B', 0}, 0, "AB"},
    {"utf16 BOM BE", {1, 0xFE, 0xFF, 0, 'A'}, 0, "A"},
    {"utf16 without BOM", {1, 'A', 0, 'B', 0}, 8, ""},
    {"utf16 one byte only", {1, 0xFF}, 8, ""},
    {"utf16 BOM then nothing", {1, 0xFF, 0xFE}, 0, ""},
    {"utf16 NUL unit ends", {1, 0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, 0, "A"},
    {"utf16 euro sign", {1, 0xFF, 0xFE, 'A', 0, 'B', 0, 0xAC, 0x20, 'C', 0}, 4, "AB"},
    {"utf16 line feed", {1, 0xFF, 0xFE, 'A', 0, 0x0A, 0}, 8, ""},
    {"utf16 odd last byte ignored", {1, 0xFF, 0xFE, 'A', 0, 'B'}, 0, "A"},
    {"utf16 latin1 range", {1, 0xFF, 0xFE, 0xE9, 0}, 0, "\xE9"},
    {"utf16be", {2, 0, 'A', 0, 'B'}, 0, "AB"},
    {"utf16le", {9, 'A', 0, 'B', 0}, 0, "AB"},
    {"utf16le odd byte", {9, 'A'}, 0, ""},
    {"utf8 two-byte", {3, 'A', 0xC3, 0xA9}, 0, "A\xE9"},
    {"utf8 NUL ends", {3, 'A', 0, 'B'}, 0, "A"},
    {"utf8 above U+00FF", {3, 'A', 0xC4, 0x80}, 4, "A"},
    {"utf8 lead byte at the end", {3, 'A', 0xC3}, 8, "A"},
    {"utf8 lone continuation byte", {3, 'A', 0xA9}, 0, "A)"},
    {"utf8 continuation below 0x20", {3, 'A', 0x81}, 8, ""},
    {"utf8 overlong C1", {3, 0xC1, 0x81}, 0, "A"},
    {"utf8 line feed", {3, 'A', 0x0A, 'B'}, 8, ""},
    {"encoding 4", {4, 'A'}, 5, ""},
    {"encoding 0x78 (zlib header)", {0x78, 0x9C, 1}, 5, ""},
};

TEST(DecodeFrameText, Codes) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    MemoryStream data;
    data.write(c.data.data(), c.data.size());
    // Preset so that each case also shows the text is replaced rather than appended to.
    std::string text = "stale";
    EXPECT_EQ(Tid3v2tag::DecodeFrameText(data, 1, 0, c.data[0], text, false), c.code);
    EXPECT_EQ(text, c.text);
  }
}

TEST(DecodeFrameText, MultiLineAndByteLimit) {
  MemoryStream data;
  const Bytes b = {0, 'A', 0x0D, 0x0A, 'B', 0x09, 'C'};
  data.write(b.data(), b.size());
  std::string text;
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(data, 1, 0, 0, text, true), 0);
  EXPECT_EQ(text, "A\r\nB");  // the tab ends the string without a code
  // Limit 2 from start 1: 'A' leaves pos - start at 1, CR makes it 2, and the loop stops before
  // LF.
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(data, 1, 2, 0, text, true), 0);
  EXPECT_EQ(text, "A\r");
  // Start 7 equals the stream's size, so no byte is left and the code is 2.
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(data, 7, 0, 0, text, true), 2);

  MemoryStream utf8;
  const Bytes u = {3, 'A', 0xC3, 0xA9, 'B'};
  utf8.write(u.data(), u.size());
  // The second byte of a pair lies beyond the limit: the pair is consumed, nothing appended.
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(utf8, 1, 2, 3, text, false), 0);
  EXPECT_EQ(text, "A");
  MemoryStream utf16;
  const Bytes w = {1, 0xFF, 0xFE, 'A', 0, 'B', 0};
  utf16.write(w.data(), w.size());
  // The limit counts the byte-order mark: after FF FE and 'A', pos - start is already 4, so 'B' is
  // never read.
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(utf16, 1, 4, 1, text, false), 0);
  EXPECT_EQ(text, "A");
}

// The Unicode form: the same rules, except for characters above U+00FF. Texts are UTF-8.
const DecodeCase kUnicodeCases[] = {
    {"latin1 high bytes", {0, 'A', 0x80, 0xE9, 0xFF}, 0, "A\xC2\x80\xC3\xA9\xC3\xBF"},
    {"latin1 tab is malformed", {0, 'A', 0x09, 'B'}, 8, ""},
    {"utf16 CJK", {1, 0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67, 0x9E, 0x8A}, 0, "日本語"},
    {"utf16 euro sign", {1, 0xFF, 0xFE, 'A', 0, 0xAC, 0x20, 'C', 0}, 0, "A€C"},
    {"utf16be surrogate pair", {2, 0xD8, 0x3C, 0xDF, 0xB5, 0, '!'}, 0, "🎵!"},
    {"utf16 lone high surrogate", {9, 0x3C, 0xD8, 'A', 0}, 0, "\uFFFDA"},
    {"utf16 high surrogate at the end", {9, 'A', 0, 0x3C, 0xD8}, 0, "A\uFFFD"},
    {"utf16 lone low surrogate", {9, 0xB5, 0xDF, 'A', 0}, 0, "\uFFFDA"},
    {"utf16 two high surrogates", {9, 0x3C, 0xD8, 0x3C, 0xD8, 0xB5, 0xDF}, 0, "\uFFFD🎵"},
    {"utf16 NUL ends", {9, 0x3C, 0xD8, 0, 0, 'B', 0}, 0, "\uFFFD"},
    {"utf16 line feed", {1, 0xFF, 0xFE, 0xAC, 0x20, 0x0A, 0}, 8, ""},
    {"utf16 without BOM", {1, 0xAC, 0x20}, 8, ""},
    {"utf8 Cyrillic", {3, 0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8}, 0, "При"},
    {"utf8 three bytes", {3, 'A', 0xE2, 0x80, 0x93, 'B'}, 0, "A–B"},
    {"utf8 four bytes", {3, 0xF0, 0x9F, 0x8E, 0xB5}, 0, "🎵"},
    {"utf8 two-byte up to U+00FF as before", {3, 0xC3, 0xA9, 0xC1, 0x81}, 0, "éA"},
    {"utf8 lone continuation byte as before", {3, 'A', 0xA9}, 0, "A)"},
    {"utf8 lead byte C3 at the end as before", {3, 'A', 0xC3}, 8, "A"},
    {"utf8 cut short by a byte", {3, 0xE2, 0x82, 'A'}, 0, "\uFFFDA"},
    {"utf8 cut short by the end", {3, 'A', 0xF0, 0x9F, 0x8E}, 0, "A\uFFFD"},
    {"utf8 cut short by a NUL", {3, 0xE2, 0, 'A'}, 0, "\uFFFD"},
    {"utf8 overlong", {3, 0xE0, 0x80, 0xAF, 'A'}, 0, "\uFFFDA"},
    {"utf8 surrogate", {3, 0xED, 0xA0, 0x80, 'A'}, 0, "\uFFFDA"},
    {"utf8 above U+10FFFF", {3, 0xF4, 0x90, 0x80, 0x80, 'A'}, 0, "\uFFFDA"},
    {"utf8 byte F5", {3, 0xF5, 'A'}, 0, "\uFFFDA"},
    {"utf8 byte FF then continuation", {3, 0xFF, 0xA9}, 0, "\uFFFD)"},
    {"utf8 line feed after a sequence", {3, 0xE2, 0x82, 0xAC, 0x0A}, 8, ""},
    {"encoding 4", {4, 'A'}, 5, ""},
    {"only the encoding byte", {3}, 2, ""},
};

TEST(DecodeFrameTextUnicode, Codes) {
  for (const DecodeCase& c : kUnicodeCases) {
    SCOPED_TRACE(c.name);
    MemoryStream data;
    data.write(c.data.data(), c.data.size());
    std::string text = "stale";
    // A big-endian pair D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5; a high surrogate
    // followed by another high one or by a NUL unit yields U+FFFD for itself alone.
    EXPECT_EQ(Tid3v2tag::DecodeFrameTextUnicode(data, 1, 0, c.data[0], text, false), c.code);
    EXPECT_EQ(text, c.text);
  }
}

TEST(DecodeFrameTextUnicode, ByteLimitCutsSequences) {
  MemoryStream utf16;
  const Bytes w = {9, 'A', 0, 0x3C, 0xD8, 0xB5, 0xDF};
  utf16.write(w.data(), w.size());
  std::string text;
  EXPECT_EQ(Tid3v2tag::DecodeFrameTextUnicode(utf16, 1, 4, 9, text, false), 0);
  EXPECT_EQ(text, "A\uFFFD");  // the low surrogate lies beyond the limit
  // Limit 6 leaves room for both units, so they join into one character.
  EXPECT_EQ(Tid3v2tag::DecodeFrameTextUnicode(utf16, 1, 6, 9, text, false), 0);
  EXPECT_EQ(text, "A🎵");
  MemoryStream utf8;
  const Bytes u = {3, 'A', 0xE2, 0x82, 0xAC, 'B'};
  utf8.write(u.data(), u.size());
  // Limit 3 cuts the UTF-8 view at E2 82; both bytes are taken as one U+FFFD and 'B' is never
  // reached.
  EXPECT_EQ(Tid3v2tag::DecodeFrameTextUnicode(utf8, 1, 3, 3, text, false), 0);
  EXPECT_EQ(text, "A\uFFFD");
  EXPECT_EQ(Tid3v2tag::DecodeFrameTextUnicode(utf8, 1, 4, 3, text, false), 0);
  EXPECT_EQ(text, "A€");
}

// What DecodeFrameValues must return and every string it must leave, in order.
struct ValuesCase {
  const char* name;
  Bytes data;
  std::uint8_t code;
  std::vector<std::string> values;
};

TEST(DecodeFrameValues, StringsAfterNulTerminators) {
  const ValuesCase cases[] = {
      {"one", {0, 'R', 'o', 'c', 'k'}, 0, {"Rock"}},
      {"latin1 two, terminated", {0, 'R', 0, 'J', 'a', 'z', 'z', 0}, 0, {"R", "Jazz"}},
      {"empty string between", {0, 'A', 0, 0, 'B'}, 0, {"A", "", "B"}},
      {"line feed ends the list", {0, 'A', 0x0A, 'B'}, 0, {"A"}},
      {"malformed later string left out", {0, 'A', 0, 'B', 0x09, 0, 'C'}, 0, {"A"}},
      {"utf16 a BOM each", {1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFE, 0xFF, 0, 'B', 0, 0}, 0, {"A", "B"}},
      {"utf16 later strings keep the order",
       {1, 0xFE, 0xFF, 0, 'A', 0, 0, 0x20, 0xAC},
       0,
       {"A", "€"}},
      {"utf8", {3, 0xD0, 0x9F, 0, 'J'}, 0, {"П", "J"}},
      {"malformed first string", {0, 'A', 0x09}, 8, {""}},
      {"bad encoding", {7, 'A'}, 5, {}},
  };
  for (const ValuesCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream data;
    data.write(c.data.data(), c.data.size());
    std::vector<std::string> values = {"stale"};
    // The first string is kept even when malformed (code 8, one empty string), a malformed later
    // string only ends the list, and an unknown encoding leaves values empty. A UTF-16 string
    // without its own mark reads in the order of the one before: after FE FF, the bytes 20 AC give
    // the euro sign.
    EXPECT_EQ(Tid3v2tag::DecodeFrameValues(data, 1, c.data[0], values), c.code);
    EXPECT_EQ(values, c.values);
  }
  // A frame of NULs gives at most kMaxTextValues strings.
  MemoryStream nuls;
  // data[0] is 0 as well but start 1 skips it; each further 0 is an empty string ended by its NUL.
  nuls.write(Bytes(100000, 0).data(), 100000);
  std::vector<std::string> values;
  EXPECT_EQ(Tid3v2tag::DecodeFrameValues(nuls, 1, 0, values), 0);
  EXPECT_EQ(values.size(), kMaxTextValues);
}

// Flags as ID3v2.4 defines them: 0x04 encryption, 0x09 compression with a data-length indicator.
// The euro sign makes the 8-bit lookup of TIT2 return 4 while the Unicode one returns 0; TXXX is
// refused with 3, an absent TALB gives 1, and the encrypted TPE1 gives 9 with the text emptied.
TEST(GetTextFrameUnicode, SameLookupAsTheEightBitForm) {
  const TempTree tree;
  const Bytes utf16 = {1, 0xFF, 0xFE, 0xAC, 0x20, 0, 0, 0xFF, 0xFE, 'x', 0};
  const std::string file =
      tree.file("file", TagBuilder()
                            .version(4)
                            .frame("TIT2", utf16, 0, 0)
                            .frame("TPE1", {0, 'x'}, 0, 0x04, {0x80})
                            .frame("TCON", test_support::zlibCompress(Bytes{0, 'R', 0, 'J'}), 0,
                                   0x09, test_support::synchsafe(4))
                            .build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file, 0), 0);
  std::string text = "stale";
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), 4);
  EXPECT_EQ(tag.GetTextFrameUnicode("TIT2", text), 0);
  EXPECT_EQ(text, "€");
  EXPECT_EQ(tag.GetTextFrameUnicode("TXXX", text), 3);
  EXPECT_EQ(tag.GetTextFrameUnicode("TALB", text), 1);
  EXPECT_EQ(tag.GetTextFrameUnicode("TPE1", text), 9);
  EXPECT_EQ(text, "");
  std::vector<std::string> values;
  // TIT2 holds two UTF-16 strings, each with its own FF FE, so values has both while the text
  // lookups stop at the first.
  EXPECT_EQ(tag.GetTextFrameValues("TIT2", values), 0);
  EXPECT_EQ(values, (std::vector<std::string>{"€", "x"}));
  EXPECT_EQ(tag.GetTextFrameValues("TCON", values), 0);
  EXPECT_EQ(values, (std::vector<std::string>{"R", "J"}));
  EXPECT_EQ(tag.GetTextFrameValues("TPE1", values), 9);
  EXPECT_TRUE(values.empty());
}

// Expected codes: 0 found, 1 no frame with that identifier, 2 a frame without text, 3 an
// identifier refused (lower case, three letters, TXXX, WXXX), while TXXY is taken. Of two TIT2
// frames the first one is read.
TEST(GetTextFrame, IdentifierAndLookup) {
  const TempTree tree;
  const std::string file = tree.file("file", TagBuilder()
                                                 .textFrame("TIT2", "first")
                                                 .textFrame("TXXY", "y")
                                                 .textFrame("TIT2", "second")
                                                 .frame("TALB", {})
                                                 .frame("TPE1", {0})
                                                 .build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file, 0), 0);
  struct Case {
    const char* id;
    std::uint8_t code;
    const char* text;
  };
  const Case cases[] = {
      {"TIT2", 0, "first"}, {"tit2", 3, ""}, {"TIT", 3, ""},  {"TXXX", 3, ""}, {"WXXX", 3, ""},
      {"TXXY", 0, "y"},     {"TCON", 1, ""}, {"TALB", 2, ""}, {"TPE1", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string text = "stale";
    EXPECT_EQ(tag.GetTextFrame(c.id, text), c.code);
    EXPECT_EQ(text, c.text);
  }
}

// Flag 0x40 is encryption in ID3v2.3 frame flags; the lookup stops at this first TIT2 with 9 and
// does not go on to the plain one.
TEST(GetTextFrame, EncryptedFirstFrameHidesLaterPlainOne) {
  const TempTree tree;
  const std::string file = tree.file(
      "file",
      TagBuilder().frame("TIT2", {0, 'x'}, 0, 0x40, {0x80}).textFrame("TIT2", "plain").build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file, 0), 0);
  std::string text = "stale";
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), 9);
  EXPECT_EQ(text, "");
}

TEST(GetTextFrame, RestoresCompressedAndUnsynchronisedFramesOnce) {
  const TempTree tree;
  const Bytes titleData = Bytes{0} + test_support::text("Compressed title, repeated, repeated, repeated");
  const Bytes z = test_support::zlibCompress(titleData);
  const Bytes unsyncData = test_support::unsynchronise(Bytes{0, 'A', 0xFF, 0xE9, 'B', 0xFF});
  const Bytes bothPlain = Bytes{0} + test_support::text("both");
  const Bytes both = test_support::unsynchronise(test_support::zlibCompress(bothPlain));
  const std::string v23 = tree.file(
      "v23",
      TagBuilder().frame("TIT2", z, 0, 0x80, test_support::bigEndian(titleData.size())).build());
  const std::string v24 =
      tree.file("v24", TagBuilder()
                           .version(4)
                           .frame("TPE1", unsyncData, 0, 0x02)
                           .frame("TALB", both, 0, 0x0B, test_support::synchsafe(bothPlain.size()))
                           .frame("TCON", z, 0, 0x09, test_support::synchsafe(3))
                           .frame("TRCK", Bytes{1, 2, 3}, 0, 0x08)
                           .build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(v23, 0), 0);
  std::string text;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(tag.GetTextFrame("TIT2", text), 0);
    EXPECT_EQ(text, "Compressed title, repeated, repeated, repeated");
  }
  ASSERT_EQ(tag.LoadFromFile(v24, 0), 0);
  // TRCK is marked compressed without a data-length indicator; 01 02 03 fails to inflate, so it is
  // read as UTF-16 with a mark, and 02 03 is no mark: code 8.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(tag.GetTextFrame("TPE1", text), 0);
    EXPECT_EQ(text,
              "A\xFF\xE9"
              "B\xFF");
    EXPECT_EQ(tag.GetTextFrame("TALB", text), 0);
    EXPECT_EQ(text, "both");
    // Inflated size differs from the data length: still decoded.
    EXPECT_EQ(tag.GetTextFrame("TCON", text), 0);
    EXPECT_EQ(text, "Compressed title, repeated, repeated, repeated");
    // Inflation fails: the stored bytes are decoded as they are.
    EXPECT_EQ(tag.GetTextFrame("TRCK", text), 8);
  }
  // Only TALB was built with 0x0B: after restoring, the compression (0x08) and unsynchronisation
  // (0x02) bits are gone from FormatFlags, leaving 0x01, while StoredFormatFlags keeps what the
  // file held and DataLength reads 0.
  EXPECT_EQ(tag.Frames.Item(2).DataLength, 0u);
  EXPECT_EQ(tag.Frames.Item(2).FormatFlags, 0x01);
  EXPECT_EQ(tag.Frames.Item(2).StoredFormatFlags, 0x0B);
}

}  // namespace
}  // namespace id3v2
