/*
 * Checks how file names map to formats by their extension, in any letter case, and how format
 * lists are parsed from text and printed back.
 */
#include "audio/formats.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

TEST(Formats, ExtensionsInAnyCase) {
  struct NameCase {
    const char* name;
    std::optional<Format> format;
  };
  // Only the text after the last dot of the final path part counts. ".mp3" alone is an MP3, while
  // no dot, a trailing slash, an extension on a directory or extra letters give no format.
  const NameCase kCases[] = {
      {"a.mp3", Format::Mp3},          {"/x/y/A.MP3", Format::Mp3},   {"b.flac", Format::Flac},
      {"c.ogg", Format::Ogg},          {"c.Oga", Format::Ogg},        {"d.opus", Format::Opus},
      {"e.m4a", Format::M4a},          {"e.m4b", Format::M4a},        {"e.MP4", Format::M4a},
      {"f.wma", Format::Wma},          {"g.wav", Format::Wav},        {"h.aif", Format::Aiff},
      {"h.AIFF", Format::Aiff},        {".mp3", Format::Mp3},        {"mp3", std::nullopt},
      {"a.mp3.txt", std::nullopt},     {"a.mp", std::nullopt},        {"x.mp3/", std::nullopt},
      {"dir.flac/b", std::nullopt},    {"a.", std::nullopt},          {"a.mp33", std::nullopt},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatOfName(c.name), c.format);
  }
  EXPECT_TRUE(IsCataloguedName("a.flac"));
  EXPECT_FALSE(IsCataloguedName("a.flac", Mp3Only()));
  EXPECT_TRUE(IsCataloguedName("a.MP3", Mp3Only()));
}

TEST(Formats, ListsParseAndPrint) {
  EXPECT_EQ(ParseFormatList("all"), AllFormats());
  EXPECT_EQ(ParseFormatList(" ALL "), AllFormats());
  EXPECT_EQ(ParseFormatList("mp3"), Mp3Only());
  const std::optional<FormatSet> two = ParseFormatList("FLAC, mp3");
  ASSERT_TRUE(two);
  // Printing follows a fixed order with mp3 first, whatever order the list was given in.
  EXPECT_EQ(FormatListText(*two), "mp3, flac");
  EXPECT_EQ(FormatListText(AllFormats()), "mp3, flac, ogg, opus, m4a, wma, wav, aiff");
  for (const char* bad : {"", "mp3,", "mp3,,flac", "aac", "mp3;flac", "all,mp3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFormatList(bad));
  }
}

}  // namespace
}  // namespace audio
