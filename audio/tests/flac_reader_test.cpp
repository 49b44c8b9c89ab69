/*
 * Tests the FLAC reader on files made three ways: written by ffmpeg and checked against ffprobe,
 * tagged by mutagen with the script below, and built byte by byte by the helpers further down.
 * Each file is read through testing::readBoth. The resulting AudioFile's container, stream facts,
 * tags and faults are then compared with what the bytes hold. The hand-made and cut files show
 * which fault text each kind of damage yields and which facts and tags survive it. Tests that need
 * ffmpeg or mutagen skip themselves when those tools are missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/audio_file.h"
#include "audio/tests/audio_test_support.h"

namespace audio {
namespace {

using testing::Bytes;

// The Vorbis comments mutagen writes, each field under one of the names it may go by, case mixed
// as taggers mix it; a cover (PICTURE block) in front of the comments.
const char* const kTagScript = R"PY(
import sys
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
pic = Picture()
pic.type = 3
pic.mime = "image/jpeg"
pic.data = b"\xff\xd8" + b"\x00" * 300000
f.add_picture(pic)
f["TITLE"] = "Blue in Green"
f["artist"] = ["Miles Davis", "Bill Evans"]
f["Album"] = "Kind of Blue"
f["YEAR"] = "1958"
f["DATE"] = "1959-08-17"
f["GENRE"] = "Jazz"
f["TRACKNUMBER"] = "3"
f["TOTALTRACKS"] = "5"
f["ALBUM ARTIST"] = "Miles Davis"
f["DISCNUMBER"] = "1"
f["DISCTOTAL"] = "2"
f["COMPOSER"] = "Bill Evans"
f["DESCRIPTION"] = "take 1"
f["BPM"] = "62"
f["REPLAYGAIN_TRACK_GAIN"] = "-6.20 dB"
f["FMPS_RATING"] = "0.8"
f["RATING"] = "4"
f["CUSTOM"] = "not shown"
f["X" * 100] = "a long name"
f["COMMENT"] = "Café ☕"
f.save()
)PY";

TEST(FlacReader, FactsAgreeWithFfprobe) {
  SKIP_WITHOUT_FFMPEG();
  // One generated file per case, with the rate, channel count and bits per sample its ffmpeg
  // arguments should give.
  struct Case {
    const char* name;
    std::string args;
    std::uint32_t rate, channels, bits;
  };
  // mono24 gives ffmpeg the s32 sample format yet expects 24 bits per sample, so the value is
  // checked against the stream rather than the format name.
  const Case cases[] = {
      {"cd.flac", testing::sine(3.1) + " -c:a flac", 44100, 2, 16},
      {"mono24.flac", testing::sine(2.5, 48000, 1) + " -c:a flac -sample_fmt s32", 48000, 1, 24},
      {"odd.flac", testing::sine(1.234567, 22050, 2) + " -c:a flac", 22050, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = testing::Generated::file(c.name, c.args);
    ASSERT_TRUE(path);
    const Bytes bytes = testing::readBytes(*path);
    const AudioFile f = testing::readBoth(bytes);
    EXPECT_EQ(f.container, Container::Flac);
    EXPECT_EQ(f.facts.codec, Codec::Flac);
    ASSERT_TRUE(f.facts.seconds);
    // The length must agree with ffprobe's to within a millisecond and must not be marked as
    // estimated.
    EXPECT_NEAR(*f.facts.seconds, testing::ffprobeSeconds(*path), 0.001);
    EXPECT_FALSE(f.facts.estimated);
    EXPECT_EQ(f.facts.sampleRate, c.rate);
    EXPECT_EQ(f.facts.channels, c.channels);
    EXPECT_EQ(f.facts.bitsPerSample, c.bits);
    EXPECT_GT(f.facts.audioBytes, 0u);
    // Audio bytes leave out the "fLaC" marker and the metadata, so they are fewer than the file's
    // bytes but never zero.
    EXPECT_LT(f.facts.audioBytes, bytes.size());
    // The streamed message is evaluated only when the expectation fails, so front() is only called
    // on a non-empty list.
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  }
}

TEST(FlacReader, FieldsAsMutagenWroteThem) {
  SKIP_WITHOUT_MUTAGEN();
  const auto plain = testing::Generated::file("plain.flac", testing::sine(1) + " -c:a flac");
  ASSERT_TRUE(plain);
  const std::string path = testing::Generated::copy(*plain, "tagged.flac");
  testing::mutagen(path, kTagScript);
  const Bytes bytes = testing::readBytes(path);
  // The counting source records how many bytes the reader takes; its result must also match
  // readBoth's, and its count is checked at the end.
  testing::CountingSource counting(bytes);
  const AudioFile f = ReadAudio(counting);
  testing::expectSame(f, testing::readBoth(bytes));
  // DESCRIPTION and COMMENT both land in Comment, in that order, and RATING lands in PlainRating;
  // the percent and WM ratings are expected empty. CUSTOM and the 100-character name appear in no
  // expected field.
  const struct {
    Field field;
    std::vector<std::string> values;
  } expected[] = {
      {Field::Title, {"Blue in Green"}},
      {Field::Artist, {"Miles Davis", "Bill Evans"}},
      {Field::Album, {"Kind of Blue"}},
      {Field::Date, {"1959-08-17"}},  // DATE wins over YEAR
      {Field::Genre, {"Jazz"}},
      {Field::Track, {"3"}},
      {Field::TrackTotal, {"5"}},
      {Field::AlbumArtist, {"Miles Davis"}},
      {Field::Disc, {"1"}},
      {Field::DiscTotal, {"2"}},
      {Field::Composer, {"Bill Evans"}},
      {Field::Comment, {"take 1", "Café ☕"}},
      {Field::Bpm, {"62"}},
      {Field::TrackGain, {"-6.20 dB"}},
      {Field::FmpsRating, {"0.8"}},
      {Field::PlainRating, {"4"}},
      {Field::PercentRating, {}},
      {Field::WmRating, {}},
  };
  for (const auto& e : expected) {
    // The field's enum value identifies a failing entry.
    SCOPED_TRACE(int(e.field));
    EXPECT_EQ(f.tags[e.field], e.values);
  }
  // No ENCODER comment: the vendor string (mutagen keeps ffmpeg's) stands in.
  EXPECT_TRUE(f.tags.first(Field::Encoder).starts_with("Lavf")) << f.tags.first(Field::Encoder);
  // The PICTURE block that the script adds is what sets hasCover.
  EXPECT_TRUE(f.tags.hasCover);
  EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  // The 300 KB picture was passed over by its size, not read.
  EXPECT_LT(counting.read(), 100000u);
  // Tagging leaves the one-second length untouched.
  EXPECT_NEAR(*f.facts.seconds, 1.0, 0.001);
}

TEST(FlacReader, BehindAnId3v2Tag) {
  SKIP_WITHOUT_FFMPEG();
  const auto plain = testing::Generated::file("plain.flac", testing::sine(1) + " -c:a flac");
  ASSERT_TRUE(plain);
  // An ID3v2.3 tag of 16 body bytes (a TIT2 frame), as some taggers put in front.
  Bytes bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0};
  // The frame body is a zero byte followed by "Title". The explicit length of 6 keeps the leading
  // NUL, where a plain literal would stop. The 20 bytes above plus these 6 make 26: the 10-byte
  // tag header and 16 body bytes.
  testing::append(bytes, testing::bytesOf(std::string("\0Title", 6)));
  const Bytes flac = testing::readBytes(*plain);
  // The untagged file's audio bytes, which the tag in front must leave unchanged.
  const std::uint64_t plainAudio = testing::readBoth(flac).facts.audioBytes;
  testing::append(bytes, flac);
  const AudioFile f = testing::readBoth(bytes);
  EXPECT_EQ(f.container, Container::Flac);
  // The ID3v2 tag is found at offset 0, ahead of the "fLaC" marker.
  EXPECT_EQ(f.id3v2At, std::optional<std::uint64_t>(0));
  EXPECT_NEAR(*f.facts.seconds, 1.0, 0.001);
  EXPECT_EQ(f.facts.audioBytes, plainAudio);
  EXPECT_TRUE(f.faults.empty());
}

// A FLAC file made by hand: STREAMINFO (44.1 kHz, stereo, 16 bits, 441,000 samples: 10 s), a
// comment block, then one fake frame.
Bytes blockHeader(std::uint8_t type, std::uint32_t length, bool last) {
  // The top bit of the first byte marks the last metadata block and the low seven bits hold the
  // type; the length follows as 24 bits, big-endian.
  return {std::uint8_t(type | (last ? 0x80 : 0)), std::uint8_t(length >> 16),
          std::uint8_t(length >> 8), std::uint8_t(length)};
}

Bytes streamInfo() {
  Bytes b = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  // 44100 = 0x0AC44 (20 bits), channels-1 = 1 (3 bits), bits-1 = 15 (5 bits), 441000 = 0x6BAA8.
  const Bytes fields = {0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x06, 0xBA, 0xA8};
  testing::append(b, fields);
  // Pads with zeros to the 34 bytes that flacFile's block header declares for this block.
  b.resize(34, 0);
  return b;
}

// The count is passed separately from the list, so a case can declare more or fewer comments than
// it holds. The count and every length are little-endian 32-bit values, and each comment follows
// the 6-byte vendor string as NAME=value.
Bytes comments(std::uint32_t count, const std::vector<std::string>& list) {
  Bytes b;
  testing::appendLe32(b, 6);
  testing::append(b, testing::bytesOf("vendor"));
  testing::appendLe32(b, count);
  for (const std::string& c : list) {
    testing::appendLe32(b, std::uint32_t(c.size()));
    testing::append(b, testing::bytesOf(c));
  }
  return b;
}

// declared is the length written in the comment block's header, so a case can make it disagree
// with the block actually appended.
Bytes flacFile(const Bytes& commentBlock, std::uint32_t declared) {
  Bytes b = testing::bytesOf("fLaC");
  testing::append(b, blockHeader(0, 34, false));
  testing::append(b, streamInfo());
  testing::append(b, blockHeader(4, declared, true));
  testing::append(b, commentBlock);
  // These 10 bytes follow the metadata; the "metadata only" case cuts exactly them off again.
  testing::append(b, Bytes{0xFF, 0xF8, 0x69, 0x08, 0, 0, 0, 0, 0, 0});
  return b;
}

TEST(FlacReader, DamagedFiles) {
  const Bytes good = comments(2, {"TITLE=a", "ARTIST=b"});
  const std::uint32_t n = std::uint32_t(good.size());
  Bytes padded = flacFile(good, n);
  // The 4 marker bytes, the 4 of STREAMINFO's header and its 34 of body put the comment block's
  // header at offset 42. A zero-length block header is inserted in front of it.
  padded.insert(padded.begin() + 42, {0x01, 0x00, 0x00, 0x00});  // an empty PADDING block
  struct Case {
    const char* name;
    Bytes file;
    std::string title;
    std::vector<std::string> faults;
    bool seconds = true;
  };
  Bytes huge = flacFile(good, n);
  // Offset 5 is the top byte of STREAMINFO's 24-bit length, so 0x01 makes it 65,536 + 34.
  huge[5] = 0x01;  // STREAMINFO declared 65,570 bytes: past the file
  // Declares the block's true size, so that only the count inside it is wrong.
  auto ownSize = [](const Bytes& block) { return flacFile(block, std::uint32_t(block.size())); };
  // Each case gives the title still read and the exact list of faults. seconds is false only where
  // there is no STREAMINFO to take the length from.
  const Case cases[] = {
      {"sound", flacFile(good, n), "a", {}},
      {"padding block", padded, "a", {}},
      {"comment count 2^32-1",
       ownSize(comments(0xFFFFFFFF, {"TITLE=a"})),
       "",
       {"FLAC: comment count 4294967295 beyond the cap"}},
      {"comment count past the block",
       flacFile(comments(5, {"TITLE=a", "ARTIST=b"}), n),
       "a",
       {"FLAC: comment block cut short"}},
      {"comment length past the block",
       flacFile(comments(2, {"TITLE=a", "ARTIST=b"}), n - 2),
       "a",
       {"FLAC: comment longer than its block"}},
      {"block length past the file",
       flacFile(good, 0xFFFFFF),
       "a",
       {"FLAC: VORBIS_COMMENT block cut short"}},
      {"STREAMINFO past the file", huge, "", {"FLAC: STREAMINFO block cut short"}},
      {"invalid block type",
       [&] {
         Bytes b = flacFile(good, n);
         b[42] = 0xFF;  // the comment block's header: last, type 127
         return b;
       }(),
       "",
       {"FLAC: invalid metadata block"}},
      {"no STREAMINFO",
       [&] {
         Bytes b = testing::bytesOf("fLaC");
         testing::append(b, blockHeader(4, n, true));
         testing::append(b, good);
         // A single byte after the metadata, so the missing STREAMINFO is the only fault expected.
         b.push_back(0xFF);
         return b;
       }(),
       "a",
       {"FLAC: no STREAMINFO block"},
       false},
      {"metadata only",
       [&] {
         Bytes b = flacFile(good, n);
         // Removes the 10-byte frame and leaves the metadata whole.
         b.resize(b.size() - 10);
         return b;
       }(),
       "a",
       {"FLAC: no audio frames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = testing::readBoth(c.file);
    EXPECT_EQ(f.container, Container::Flac);
    EXPECT_EQ(f.tags.first(Field::Title), c.title);
    EXPECT_EQ(f.faults, c.faults);
    EXPECT_EQ(f.facts.seconds.has_value(), c.seconds);
    // Whenever STREAMINFO is read, the facts are exactly its 10 s of 44.1 kHz stereo 16-bit audio,
    // whatever the damage after it.
    if (c.seconds) {
      EXPECT_DOUBLE_EQ(*f.facts.seconds, 10.0);
      EXPECT_EQ(f.facts.sampleRate, 44100u);
      EXPECT_EQ(f.facts.channels, 2u);
      EXPECT_EQ(f.facts.bitsPerSample, 16u);
    }
  }
}

// Every cut of a real file reads without fault beyond naming it, from memory and ahead alike.
TEST(FlacReader, CutAnywhere) {
  SKIP_WITHOUT_MUTAGEN();
  const auto plain = testing::Generated::file("plain.flac", testing::sine(1) + " -c:a flac");
  ASSERT_TRUE(plain);
  const std::string path = testing::Generated::copy(*plain, "cut.flac");
  testing::mutagen(path, kTagScript);
  const Bytes whole = testing::readBytes(path);
  // Everything before the audio bytes is metadata; with the 300 KB picture in it, it must exceed
  // 300,000 bytes.
  const std::size_t metadataEnd = whole.size() - testing::readBoth(whole).facts.audioBytes;
  ASSERT_GT(metadataEnd, 300000u);
  // Every offset in the first 2000 bytes is tried, then every 997th offset through the rest.
  for (std::size_t cut = 0; cut < whole.size(); cut += cut < 2000 ? 1 : 997) {
    SCOPED_TRACE(cut);
    const AudioFile f = testing::readBoth(Bytes(whole.begin(), whole.begin() + cut));
    // From 4 bytes on, the "fLaC" marker is complete and the container is recognized.
    if (cut >= 4) {
      EXPECT_EQ(f.container, Container::Flac);
    }
    // A cut inside the metadata must name a fault; a cut inside the audio need not.
    if (cut < metadataEnd) {
      EXPECT_FALSE(f.faults.empty());
    }
  }
}

}  // namespace
}  // namespace audio
