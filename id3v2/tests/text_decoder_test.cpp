#include <gtest/gtest.h>

#include "id3v2/tag.h"
#include "id3v2/tests/tag_builder.h"
#include "id3v2/tests/temp_file.h"

namespace id3v2 {
namespace {

using test::Bytes;
using test::TagBuilder;
using test::TempFile;
using test::operator+;

struct DecodeCase {
  const char* name;
  Bytes data;  // from the encoding byte on
  std::uint8_t code;
  std::string text;
};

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
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(data, 1, 2, 0, text, true), 0);
  EXPECT_EQ(text, "A\r");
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
  EXPECT_EQ(Tid3v2tag::DecodeFrameText(utf16, 1, 4, 1, text, false), 0);
  EXPECT_EQ(text, "A");
}

TEST(GetTextFrame, IdentifierAndLookup) {
  TempFile file(TagBuilder()
                    .textFrame("TIT2", "first")
                    .textFrame("TXXY", "y")
                    .textFrame("TIT2", "second")
                    .frame("TALB", {})
                    .frame("TPE1", {0})
                    .build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file.path(), 0), 0);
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

TEST(GetTextFrame, EncryptedFirstFrameHidesLaterPlainOne) {
  TempFile file(
      TagBuilder().frame("TIT2", {0, 'x'}, 0, 0x40, {0x80}).textFrame("TIT2", "plain").build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file.path(), 0), 0);
  std::string text = "stale";
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), 9);
  EXPECT_EQ(text, "");
}

TEST(GetTextFrame, RestoresCompressedAndUnsynchronisedFramesOnce) {
  const Bytes titleData = Bytes{0} + test::text("Compressed title, repeated, repeated, repeated");
  const Bytes z = test::zlibCompress(titleData);
  const Bytes unsyncData = test::unsynchronise(Bytes{0, 'A', 0xFF, 0xE9, 'B', 0xFF});
  const Bytes bothPlain = Bytes{0} + test::text("both");
  const Bytes both = test::unsynchronise(test::zlibCompress(bothPlain));
  TempFile v23(TagBuilder().frame("TIT2", z, 0, 0x80, test::bigEndian(titleData.size())).build());
  TempFile v24(TagBuilder()
                   .version(4)
                   .frame("TPE1", unsyncData, 0, 0x02)
                   .frame("TALB", both, 0, 0x0B, test::synchsafe(bothPlain.size()))
                   .frame("TCON", z, 0, 0x09, test::synchsafe(3))
                   .frame("TRCK", Bytes{1, 2, 3}, 0, 0x08)
                   .build());
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(v23.path(), 0), 0);
  std::string text;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(tag.GetTextFrame("TIT2", text), 0);
    EXPECT_EQ(text, "Compressed title, repeated, repeated, repeated");
  }
  ASSERT_EQ(tag.LoadFromFile(v24.path(), 0), 0);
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
  EXPECT_EQ(tag.Frames.Item(2).DataLength, 0u);
  EXPECT_EQ(tag.Frames.Item(2).FormatFlags, 0x01);
  EXPECT_EQ(tag.Frames.Item(2).StoredFormatFlags, 0x0B);
}

}  // namespace
}  // namespace id3v2
