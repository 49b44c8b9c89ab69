/*
 * Tests the ASF reader on files built byte by byte. object() puts a body after its GUID and a
 * size, and asfFile() puts the given children in a header object followed by a data object of
 * dataBytes zeros. Each test reads the result through readWith or a CountingSource and checks the
 * AudioFile's facts, tags and faults. The cases cover codecs and durations, tags from three kinds
 * of tag object, skipping large values, named faults for damaged layouts, every truncation, and a
 * file made by ffmpeg and tagged by mutagen, checked against ffprobe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/tests/reader_test_support.h"

namespace audio {
namespace {

using namespace container_testing;
using F = std::vector<std::pair<Field, std::vector<std::string>>>;

const Bytes kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kStreamPropertiesGuid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kAudioMediaGuid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Bytes kContentDescriptionGuid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kExtendedGuid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                             0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const Bytes kHeaderExtensionGuid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kMetadataGuid = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                             0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};

Bytes le(std::uint64_t v, int n) {
  Bytes b;
  putLe(b, v, n);
  return b;
}
// The size field counts the whole object: a 10-byte body gives 34, the 16-byte GUID plus the
// 8-byte size plus the body.
Bytes object(const Bytes& guid, const Bytes& body) {
  return cat({guid, le(body.size() + 24, 8), body});
}
// UTF-16LE with its NUL.
Bytes u16(std::string_view ascii) {
  Bytes b;
  // Each ASCII byte becomes a two-byte unit with a zero high byte, so with the closing NUL "Au" is
  // 6 bytes, the length the descriptors record.
  for (const char c : ascii) putLe(b, std::uint8_t(c), 2);
  putLe(b, 0, 2);
  return b;
}

// Only the play duration (100 ns units), the preroll (milliseconds) and the flags carry values;
// every other field is zero. The tests pass flags 1 for a broadcast and keep the default 2
// otherwise.
Bytes fileProperties(std::uint64_t play100ns, std::uint64_t prerollMs, std::uint32_t flags = 2) {
  return object(kFilePropertiesGuid,
                cat({Bytes(16, 0), le(0, 8), le(0, 8), le(0, 8), le(play100ns, 8), le(0, 8),
                     le(prerollMs, 8), le(flags, 4), Bytes(12, 0)}));
}
Bytes audioStream(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits) {
  // The wave format in order: format tag, channels, rate, rate*4 bytes per second, block alignment
  // 4, bits, and zero extra bytes; 44100 Hz gives 176400 bytes per second.
  const Bytes wave = cat(
      {le(tag, 2), le(channels, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(bits, 2), le(0, 2)});
  // The stream type GUID comes first, and the type-specific length is set to wave.size(), which
  // tells the reader how many wave-format bytes follow the fixed fields.
  return object(kStreamPropertiesGuid,
                cat({kAudioMediaGuid, Bytes(16, 0), le(0, 8), le(wave.size(), 4), le(0, 4),
                     le(1, 2), le(0, 4), wave}));
}
// An extended content descriptor: name, type, value.
Bytes descriptor(std::string_view name, std::uint16_t type, const Bytes& value) {
  const Bytes n = u16(name);
  return cat({le(n.size(), 2), n, le(type, 2), le(value.size(), 2), value});
}
Bytes extended(std::initializer_list<Bytes> descriptors) {
  // The count is taken from the list, so a test that needs a wrong count patches it afterwards, as
  // countTooHigh does.
  Bytes body = le(descriptors.size(), 2);
  for (const Bytes& d : descriptors) body = cat({body, d});
  return object(kExtendedGuid, body);
}
Bytes metadataRecord(std::string_view name, std::uint16_t type, const Bytes& value) {
  const Bytes n = u16(name);
  // Unlike an extended descriptor, the value length here is 32-bit and comes before the name,
  // which lets a value exceed 64 KiB.
  return cat({le(0, 2), le(0, 2), le(n.size(), 2), le(type, 2), le(value.size(), 4), n, value});
}

Bytes asfFile(std::initializer_list<Bytes> children, std::uint64_t dataBytes = 1000) {
  // The 4-byte child count and two more bytes follow the header's own 24, so the first child
  // starts at offset 30, the offset DamagedFiles patches from.
  Bytes body = cat({le(children.size(), 4), le(0x0201, 2)});
  for (const Bytes& c : children) body = cat({body, c});
  // The data object's fixed part is 26 bytes after its own 24, so the whole object is dataBytes +
  // 50; the tests expect audioBytes to equal dataBytes.
  return cat(
      {object(kHeaderGuid, body),
       object(kDataGuid, cat({Bytes(16, 0), le(1, 8), le(0x0101, 2), Bytes(dataBytes, 0)}))});
}

// The cases vary only the format tag and bits; bitsPerSample is expected for WMA Lossless and PCM
// only, and 0 otherwise even when the stream states 24.
TEST(ReadAsf, HandMadeFileFacts) {
  const struct {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    Codec codec;
    std::uint32_t factBits;
  } cases[] = {
      {"WMA 2", 0x0161, 16, Codec::Wma, 0},         {"WMA Pro", 0x0162, 24, Codec::Wma, 0},
      {"WMA Lossless", 0x0163, 24, Codec::Wma, 24}, {"PCM", 0x0001, 16, Codec::Pcm, 16},
      {"unknown", 0x7777, 16, Codec::Unknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 12.5 s of play, 3 s of it preroll.
    const AudioFile f = readWith(
        ReadAsf, asfFile({fileProperties(125000000, 3000), audioStream(c.tag, 2, 44100, c.bits)}));
    EXPECT_EQ(f.container, Container::Asf);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_EQ(f.facts.codec, c.codec);
    // 125000000 × 100 ns is 12.5 s; subtracting 3000 ms of preroll gives 9.5 s.
    EXPECT_EQ(f.facts.seconds, 9.5);
    EXPECT_EQ(f.facts.sampleRate, 44100u);
    EXPECT_EQ(f.facts.channels, 2u);
    EXPECT_EQ(f.facts.bitsPerSample, c.factBits);
    EXPECT_EQ(f.facts.audioBytes, 1000u);
  }
  // A broadcast's durations are not known.
  const AudioFile broadcast = readWith(ReadAsf, asfFile({fileProperties(125000000, 3000, 1)}));
  // seconds is optional, and with flags 1 it must hold no value, not zero.
  EXPECT_FALSE(broadcast.facts.seconds);
}

struct TagCase {
  const char* name;
  Bytes child;
  F fields;
  bool cover = false;
};

TEST(ReadAsf, TagsAndQuirks) {
  // Each length counts the NUL: title is 12 bytes, author 6 and description 10.
  const Bytes title = u16("Title"), author = u16("Au"), description = u16("Desc");
  const TagCase cases[] = {
      {"content description (copyright and rating text not shown)",
       object(kContentDescriptionGuid,
              cat({le(title.size(), 2), le(author.size(), 2), le(4, 2), le(description.size(), 2),
                   le(4, 2), title, author, u16("C"), description, u16("R")})),
       {{Field::Title, {"Title"}}, {Field::Artist, {"Au"}}, {Field::Comment, {"Desc"}}}},
      {"extended: texts, names in any case",
       extended({descriptor("WM/AlbumTitle", 0, u16("Al")), descriptor("wm/year", 0, u16("2001")),
                 descriptor("WM/Genre", 0, u16("Jazz")), descriptor("WM/Genre", 0, u16("Bop")),
                 descriptor("WM/AlbumArtist", 0, u16("AA")),
                 descriptor("WM/PartOfSet", 0, u16("1/2")), descriptor("WM/Composer", 0, u16("Co")),
                 descriptor("WM/EncodingSettings", 0, u16("Lavf")),
                 descriptor("FMPS/Rating", 0, u16("0.8")), descriptor("WM/Unknown", 0, u16("x"))}),
       {{Field::Album, {"Al"}},
        {Field::Date, {"2001"}},
        {Field::Genre, {"Jazz", "Bop"}},
        {Field::AlbumArtist, {"AA"}},
        {Field::Disc, {"1/2"}},
        {Field::Composer, {"Co"}},
        {Field::Encoder, {"Lavf"}},
        {Field::FmpsRating, {"0.8"}}}},
      {"track number as DWORD, as text, as WORD; rating as DWORD; BPM as QWORD",
       extended({descriptor("WM/TrackNumber", 3, le(7, 4)),
                 descriptor("WM/TrackNumber", 0, u16("8/9")),
                 descriptor("WM/TrackNumber", 5, le(10, 2)),
                 descriptor("WM/SharedUserRating", 3, le(75, 4)),
                 descriptor("WM/BeatsPerMinute", 4, le(120, 8))}),
       {{Field::Track, {"7", "8/9", "10"}}, {Field::Bpm, {"120"}}, {Field::WmRating, {"75"}}}},
      {"a DWORD of the wrong length, bytes for a text: nothing",
       extended(
           {descriptor("WM/TrackNumber", 3, le(7, 2)), descriptor("WM/AlbumTitle", 1, u16("x"))}),
       {}},
      {"picture", extended({descriptor("WM/Picture", 1, Bytes(3000, 1))}), {}, true},
      {"text without its NUL",
       extended({descriptor("WM/AlbumTitle", 0, Bytes{'A', 0, 'b', 0})}),
       {{Field::Album, {"Ab"}}}},
      {"header extension's metadata object",
       object(kHeaderExtensionGuid,
              cat({Bytes(16, 0), le(6, 2), le(0, 4),  // its data size (not relied on)
                   object(kMetadataGuid,
                          cat({le(3, 2), metadataRecord("WM/AlbumTitle", 0, u16("Long")),
                               metadataRecord("WM/Picture", 1, Bytes(100, 2)),
                               metadataRecord("WM/TrackNumber", 3, le(4, 4))}))})),
       {{Field::Album, {"Long"}}, {Field::Track, {"4"}}},
       true},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's object is the header's only child, so nothing else can add fields or a cover.
    const AudioFile f = readWith(ReadAsf, asfFile({c.child}));
    EXPECT_EQ(fieldsOf(f.tags), c.fields);
    EXPECT_EQ(f.tags.hasCover, c.cover);
    // The wrong-length DWORD and the byte-array album must be dropped without any fault.
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  }
}

// The year sits after a 60000-byte picture, and the metadata library holds a 1 MiB picture before
// 1 MiB of data. Both the year and the cover flag must come out while fewer than 1000 bytes are
// asked for, so every large value must be passed over by its length.
TEST(ReadAsf, PictureAndDataNotRead) {
  const Bytes file = asfFile(
      {extended(
           {descriptor("WM/Picture", 1, Bytes(60000, 1)), descriptor("WM/Year", 0, u16("1999"))}),
       object(kHeaderExtensionGuid,
              cat({Bytes(16, 0), le(6, 2), le(0, 4),
                   object(kMetadataGuid,
                          cat({le(1, 2), metadataRecord("WM/Picture", 1, Bytes(1 << 20, 2))}))}))},
      1 << 20);
  CountingSource source(file);
  AudioFile f;
  ReadAsf(source, f);
  EXPECT_TRUE(f.tags.hasCover);
  EXPECT_EQ(f.tags[Field::Date], std::vector<std::string>{"1999"});
  EXPECT_LT(source.asked, 1000u);
}

TEST(ReadAsf, DamagedFiles) {
  const Bytes good =
      asfFile({fileProperties(10000000, 0), extended({descriptor("WM/Year", 0, u16("1"))})});
  Bytes childPastEnd = good;
  // Byte 7 of the first child's 8-byte size is its most significant byte, so 0x7F makes the size
  // far larger than the file.
  childPastEnd[30 + 16 + 7] = 0x7F;  // the file properties' size
  Bytes childBelowHeader = good;
  // A size of 0 is less than the 24 bytes that an object's GUID and size take.
  std::fill(childBelowHeader.begin() + 30 + 16, childBelowHeader.begin() + 30 + 24, 0);
  Bytes countTooHigh = asfFile({extended({descriptor("WM/Year", 0, u16("1"))})});
  // Offset 30 + 24 is the first byte of the extended object's body: the low byte of its descriptor
  // count.
  countTooHigh[30 + 24] = 9;  // nine descriptors said, one there
  Bytes manyObjects;
  for (int i = 0; i < 1100; ++i) manyObjects = cat({manyObjects, object(Bytes(16, 7), {})});
  Bytes headerOnly = good;
  // The data object is 1000 + 50 = 1050 bytes, so this cut removes all of it and leaves the header
  // whole.
  headerOnly.resize(headerOnly.size() - 1000 - 50);
  const struct {
    const char* name;
    Bytes file;
    const char* fault;
  } cases[] = {
      {"empty", {}, "ASF: object cut short"},
      {"not ASF", Bytes(100, 'x'), "ASF: no header object"},
      {"child's size past the end", childPastEnd, "ASF: object reaches past its end"},
      {"child's size below its header", childBelowHeader, "ASF: object of an impossible size"},
      {"more descriptors said than there are", countTooHigh,
       "ASF: extended content description cut short"},
      {"many objects", asfFile({manyObjects}), "ASF: too many objects"},
      {"no data object", headerOnly, "ASF: no data object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadAsf, c.file);
    EXPECT_NE(std::find(f.faults.begin(), f.faults.end(), c.fault), f.faults.end())
        << (f.faults.empty() ? "no fault" : f.faults.front());
  }
}

// Every cut of a tagged file: no crash, only whole values of the whole file, and a fault named.
TEST(ReadAsf, CutAtEveryOffset) {
  const Bytes whole = asfFile({fileProperties(10000000, 0), audioStream(0x161, 2, 44100, 16),
                               extended({descriptor("WM/AlbumTitle", 0, u16("First")),
                                         descriptor("WM/AlbumTitle", 0, u16("Second")),
                                         descriptor("WM/Picture", 1, Bytes(200, 1)),
                                         descriptor("WM/AlbumTitle", 0, u16("Third"))})},
                              100);
  const AudioFile full = readWith(ReadAsf, whole);
  ASSERT_EQ(full.tags[Field::Album].size(), 3u);
  // Every length from 0 to one short of the whole, cuts inside the data included, must report a
  // fault. The albums read must be a leading part of First, Second, Third, never a torn or
  // reordered value.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const AudioFile f = readWith(ReadAsf, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
    const std::vector<std::string>& albums = f.tags[Field::Album];
    ASSERT_LE(albums.size(), 3u);
    EXPECT_TRUE(std::equal(albums.begin(), albums.end(), full.tags[Field::Album].begin()));
    EXPECT_FALSE(f.faults.empty());
  }
}

TEST(ReadAsf, GeneratedFileAgainstFfprobeAndMutagen) {
  if (!haveFfmpeg() || !test_support::pythonHas("mutagen"))
    GTEST_SKIP() << "ffmpeg or mutagen missing";
  test_support::TempTree tree;
  // -map_metadata -1 keeps ffmpeg from carrying tags over, so only mutagen's tags are present.
  const std::string path = makeWithFfmpeg(tree, "t.wma", "sine=frequency=440:duration=4.2",
                                          "-ac 2 -c:a wmav2 -b:a 128k -map_metadata -1");
  // ffprobe before tagging: with a large header it estimates the length from the bitrate.
  const Probe p = probe(path);
  runPython(R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFByteArrayAttribute, ASFUnicodeAttribute
a = ASF(sys.argv[1])
a['Title'] = 'Blue in Green'
a['Author'] = 'Miles Davis'
a['Description'] = 'Caf\xe9'
a['WM/AlbumTitle'] = 'Kind of Blue'
a['WM/Year'] = '1959'
a['WM/Genre'] = 'Jazz'
a['WM/TrackNumber'] = ASFDWordAttribute(3)
a['WM/AlbumArtist'] = 'Miles Davis Sextet'
a['WM/PartOfSet'] = '1/2'
a['WM/Composer'] = 'Bill Evans'
a['WM/BeatsPerMinute'] = '62'
a['WM/EncodingSettings'] = 'Lavf'
a['WM/SharedUserRating'] = ASFDWordAttribute(99)
a['FMPS/Rating'] = '1.0'
# Longer than 64 KiB: mutagen puts it in the metadata library.
a['WM/Picture'] = ASFByteArrayAttribute(b'\x03' + b'x' * 70000)
a.save()
)",
            path);
  const AudioFile f = readWith(ReadAsf, fileBytes(path));
  EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  EXPECT_EQ(f.facts.codec, Codec::Wma);
  ASSERT_TRUE(f.facts.seconds);
  EXPECT_NEAR(*f.facts.seconds, p.seconds, 0.001);
  EXPECT_EQ(f.facts.sampleRate, p.sampleRate);
  EXPECT_EQ(f.facts.channels, p.channels);
  // wmav2 states no bit depth, so 0 is expected, as in the hand-made WMA 2 case.
  EXPECT_EQ(f.facts.bitsPerSample, 0u);
  // The data object holds the packets, each padded to the file's packet size.
  EXPECT_GE(f.facts.audioBytes, p.packetBytes);
  // Padding may add to ffprobe's packet bytes, but by less than a tenth.
  EXPECT_LT(f.facts.audioBytes, p.packetBytes + p.packetBytes / 10);
  EXPECT_TRUE(f.tags.hasCover);
  // The script's 'Caf\xe9' must come out as the UTF-8 bytes C3 A9. The picture sets only hasCover
  // and adds no field.
  EXPECT_EQ(fieldsOf(f.tags), (F{{Field::Title, {"Blue in Green"}},
                                 {Field::Artist, {"Miles Davis"}},
                                 {Field::Album, {"Kind of Blue"}},
                                 {Field::Date, {"1959"}},
                                 {Field::Genre, {"Jazz"}},
                                 {Field::Track, {"3"}},
                                 {Field::AlbumArtist, {"Miles Davis Sextet"}},
                                 {Field::Disc, {"1/2"}},
                                 {Field::Composer, {"Bill Evans"}},
                                 {Field::Comment, {"Caf\xC3\xA9"}},
                                 {Field::Bpm, {"62"}},
                                 {Field::Encoder, {"Lavf"}},
                                 {Field::FmpsRating, {"1.0"}},
                                 {Field::WmRating, {"99"}}}));
}

}  // namespace
}  // namespace audio
