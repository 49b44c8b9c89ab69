/*
 * Tests the Ogg reader on Opus, Vorbis and FLAC-in-Ogg streams. Files made by ffmpeg and tagged by
 * mutagen are checked against ffprobe and against the same file untagged. Small Opus files built
 * page by page with OggWriter each carry a known kind of damage. OggWriter appends whole packets
 * in call order to one logical stream, so the head packet must be written first to get the first
 * page's beginning-of-stream flag. Each file is read through testing::readBoth, and a
 * CountingSource shows how many bytes the reader asks for.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_file.h"
#include "audio/tests/audio_test_support.h"

namespace audio {
namespace {

using testing::Bytes;

// Pages made by hand (RFC 3533; the CRC left 0, which the reader does not check): each packet
// on pages of its own, 255 segments at most a page, the granule on the page it ends on.
class OggWriter {
 public:
  explicit OggWriter(std::uint32_t serial = 0x1234) : m_serial(serial) {}
  // Lacing values of 255 mean the segment goes on, and a value under 255 ends the packet, so a
  // packet whose size is a multiple of 255 gets a closing 0. For example, 100 bytes make one page
  // with lacing {100}, and 255 bytes make {255, 0}. 65,025 bytes fill a page with 255 values of
  // 255 and put a lone 0 on a second page flagged as continued.
  OggWriter& packet(const Bytes& p, std::uint64_t granule = 0) {
    std::size_t at = 0;
    bool continued = false;
    do {
      Bytes lacing;
      std::size_t n = 0;
      bool ends = false;
      // Stops at 255 lacing values, the most a page's one-byte segment count can hold; the packet
      // then goes on to the next page.
      while (lacing.size() < 255) {
        const std::size_t segment = std::min<std::size_t>(255, p.size() - at - n);
        lacing.push_back(std::uint8_t(segment));
        n += segment;
        if (segment < 255) {
          ends = true;
          break;
        }
      }
      m_bytes.insert(m_bytes.end(), {'O', 'g', 'g', 'S', 0});
      // Header type: bit 0 marks a page that continues a packet, and bit 1 marks the stream's
      // first page.
      m_bytes.push_back(std::uint8_t((continued ? 1 : 0) | (m_sequence == 0 ? 2 : 0)));
      // A page on which no packet ends carries granule -1, all bits set, as RFC 3533 gives such
      // pages.
      const std::uint64_t g = ends ? granule : ~std::uint64_t(0);
      for (int k = 0; k < 8; ++k) m_bytes.push_back(std::uint8_t(g >> (8 * k)));
      testing::appendLe32(m_bytes, m_serial);
      // Sequence numbers count pages, not packets, starting from 0 for the stream.
      testing::appendLe32(m_bytes, m_sequence++);
      testing::appendLe32(m_bytes, 0);
      m_bytes.push_back(std::uint8_t(lacing.size()));
      testing::append(m_bytes, lacing);
      m_bytes.insert(m_bytes.end(), p.begin() + at, p.begin() + at + n);
      at += n;
      continued = !ends;
      if (ends) break;
    } while (true);
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  std::uint32_t m_serial;
  std::uint32_t m_sequence = 0;
  Bytes m_bytes;
};

// 19 bytes: magic, version 1, 2 channels, the pre-skip little-endian at bytes 10-11, an input rate
// of 44100, a zero output gain and channel mapping family 0.
Bytes opusHead(std::uint16_t preSkip) {
  Bytes b = testing::bytesOf("OpusHead");
  b.insert(b.end(), {1, 2, std::uint8_t(preSkip), std::uint8_t(preSkip >> 8)});
  testing::appendLe32(b, 44100);
  b.insert(b.end(), {0, 0, 0});
  return b;
}

// The count is written as given, regardless of the comments that follow, so a block can claim more
// or fewer comments than it holds. The 4-byte vendor "test" puts the count at bytes 16-19 and the
// first comment's length at bytes 20-23.
Bytes opusTags(std::uint32_t count, const std::vector<std::string>& comments) {
  Bytes b = testing::bytesOf("OpusTags");
  testing::appendLe32(b, 4);
  testing::append(b, testing::bytesOf("test"));
  testing::appendLe32(b, count);
  for (const std::string& c : comments) {
    testing::appendLe32(b, std::uint32_t(c.size()));
    testing::append(b, testing::bytesOf(c));
  }
  return b;
}

// An Opus stream of 2 s (96,000 samples after a pre-skip of 312) in two audio pages.
Bytes opusFile(const Bytes& tags) {
  // Opus granules count 48 kHz samples: (96312 - 312) / 48000 = 2.0 s. If the last page is lost,
  // the first audio page's 48000 gives (48000 - 312) / 48000 instead.
  return OggWriter()
      .packet(opusHead(312))
      .packet(tags)
      .packet(Bytes(100, 0xAA), 48000)
      .packet(Bytes(100, 0xBB), 96312)
      .bytes();
}

TEST(OggReader, FactsAgreeWithFfprobe) {
  SKIP_WITHOUT_FFMPEG();
  struct Case {
    const char* name;
    std::string args;
    Codec codec;
    // bits stays 0 for Vorbis and Opus, which are expected to report no sample depth.
    std::uint32_t rate, channels, bits = 0;
  };
  const Case cases[] = {
      {"flac.oga", testing::sine(2.7) + " -c:a flac -f ogg", Codec::Flac, 44100, 2, 16},
      {"stereo.ogg", testing::sine(3.3) + " -c:a libvorbis -q:a 3", Codec::Vorbis, 44100, 2},
      {"mono.oga", testing::sine(2.01, 22050, 1) + " -c:a libvorbis", Codec::Vorbis, 22050, 1},
      {"stereo.opus", testing::sine(3.3, 48000) + " -c:a libopus -b:a 96k", Codec::Opus, 48000, 2},
      {"cd.opus", testing::sine(1.5) + " -c:a libopus", Codec::Opus, 48000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = testing::Generated::file(c.name, c.args);
    ASSERT_TRUE(path);
    const Bytes bytes = testing::readBytes(*path);
    const AudioFile f = testing::readBoth(bytes);
    EXPECT_EQ(f.container, Container::Ogg);
    EXPECT_EQ(f.facts.codec, c.codec);
    ASSERT_TRUE(f.facts.seconds);
    // ffprobe counts an Opus stream's pre-skip in (RFC 7845 4.2 has it taken off); it is the
    // OpusHead's bytes 10-11, behind a first page of one segment.
    const double preSkip = c.codec == Codec::Opus ? (bytes[38] | (bytes[39] << 8)) / 48000.0 : 0.0;
    EXPECT_NEAR(*f.facts.seconds, testing::ffprobeSeconds(*path) - preSkip, 0.001);
    EXPECT_EQ(f.facts.sampleRate, c.rate);
    EXPECT_EQ(f.facts.channels, c.channels);
    EXPECT_EQ(f.facts.bitsPerSample, c.bits);
    EXPECT_GT(f.facts.audioBytes, 0u);
    // The audio bytes leave out the header pages, so they fall short of the file's size.
    EXPECT_LT(f.facts.audioBytes, bytes.size() - 100);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  }
}

// Fields behind a cover of 3 MB (4 MB in base64) that spans some seventy pages: each read, the
// cover passed over without being read, and the facts those of the untagged file.
const char* const kTagScript = R"PY(
import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
pic = Picture()
pic.type = 3
pic.mime = "image/png"
pic.data = b"\x89PNG" + bytes(range(256)) * 12000
f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(pic.write()).decode("ascii")]
f["title"] = "Naima"
f["Artist"] = "John Coltrane"
f["ALBUM"] = "Giant Steps"
f["year"] = "1960"
f["tracknumber"] = "6"
f["TRACKTOTAL"] = "7"
f["ALBUM_ARTIST"] = "John Coltrane"
f["DISCNUMBER"] = "1"
f["TOTALDISCS"] = "1"
f["ENCODER"] = "by hand"
f["fmps_rating"] = "1.0"
f["comment"] = "ballad"
f.save()
)PY";

TEST(OggReader, FieldsBehindABigCover) {
  SKIP_WITHOUT_MUTAGEN();
  for (const char* name : {"stereo.ogg", "stereo.opus"}) {
    SCOPED_TRACE(name);
    const bool opus = std::string(name).ends_with(".opus");
    const auto plain =
        testing::Generated::file(name, opus ? testing::sine(3.3, 48000) + " -c:a libopus -b:a 96k"
                                            : testing::sine(3.3) + " -c:a libvorbis -q:a 3");
    ASSERT_TRUE(plain);
    const AudioFile before = testing::readBoth(testing::readBytes(*plain));
    const std::string path = testing::Generated::copy(*plain, std::string("covered-") + name);
    testing::mutagen(path, kTagScript);
    const Bytes bytes = testing::readBytes(path);
    // The picture data is 4 + 256 * 12000 = 3,072,004 bytes before base64 grows it by a third,
    // which pushes the tagged file past 4 MB.
    ASSERT_GT(bytes.size(), 4000000u);
    testing::CountingSource counting(bytes);
    const AudioFile f = ReadAudio(counting);
    testing::expectSame(f, testing::readBoth(bytes));
    // The pages' headers are read (one read each), the cover in them is not.
    EXPECT_LT(counting.read(), bytes.size() / 10);
    EXPECT_TRUE(f.tags.hasCover);
    EXPECT_EQ(f.tags[Field::Title], std::vector<std::string>{"Naima"});
    EXPECT_EQ(f.tags[Field::Artist], std::vector<std::string>{"John Coltrane"});
    EXPECT_EQ(f.tags[Field::Album], std::vector<std::string>{"Giant Steps"});
    EXPECT_EQ(f.tags[Field::Date], std::vector<std::string>{"1960"});  // YEAR, with no DATE
    EXPECT_EQ(f.tags[Field::Track], std::vector<std::string>{"6"});
    EXPECT_EQ(f.tags[Field::TrackTotal], std::vector<std::string>{"7"});
    EXPECT_EQ(f.tags[Field::AlbumArtist], std::vector<std::string>{"John Coltrane"});
    EXPECT_EQ(f.tags[Field::Disc], std::vector<std::string>{"1"});
    EXPECT_EQ(f.tags[Field::DiscTotal], std::vector<std::string>{"1"});
    EXPECT_EQ(f.tags[Field::Encoder], std::vector<std::string>{"by hand"});  // not the vendor's
    EXPECT_EQ(f.tags[Field::FmpsRating], std::vector<std::string>{"1.0"});
    EXPECT_EQ(f.tags[Field::Comment], std::vector<std::string>{"ballad"});
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    // The tags sit only in header pages, so tagging leaves the duration and the audio bytes as
    // they were.
    EXPECT_EQ(f.facts.seconds, before.facts.seconds);
    EXPECT_EQ(f.facts.audioBytes, before.facts.audioBytes);
  }
}

TEST(OggReader, DamagedFiles) {
  const Bytes good = opusFile(opusTags(2, {"TITLE=a", "ARTIST=b"}));
  struct Case {
    const char* name;
    Bytes file;
    std::string title;
    std::vector<std::string> faults;
    std::optional<double> seconds;
  };
  // The head page alone is 27 + 1 + 19 = 47 bytes, so head.size() is the offset of the comment
  // page.
  const Bytes head = OggWriter().packet(opusHead(312)).bytes();
  // Cutting at head.size() + 40 keeps the comment page's 28-byte header and 12 bytes of its packet
  // ("OpusTags" and the vendor length). The vendor string is therefore missing, and no audio page
  // is left to give a position.
  const Case cases[] = {
      {"sound", good, "a", {}, 2.0},
      {"comment count 2^32-1",
       opusFile(opusTags(0xFFFFFFFF, {"TITLE=a"})),
       "",
       {"Ogg: comment count 4294967295 beyond the cap"},
       2.0},
      {"comment count past the packet",
       opusFile(opusTags(3, {"TITLE=a"})),
       "a",
       {"Ogg: comment block cut short"},
       2.0},
      {"comment length past the file",
       [] {
         // Bytes 20-23 hold the first comment's length; storing into its low and high bytes makes
         // it far longer than the packet.
         Bytes tags = opusTags(1, {"TITLE=a"});
         tags[20] = 0xFF;  // the comment's length: 0xFF000007
         tags[23] = 0x7F;
         return opusFile(tags);
       }(),
       "",
       {"Ogg: comment longer than its block"},
       2.0},
      {"last page cut short",
       Bytes(good.begin(), good.end() - 10),
       "a",
       {"Ogg: last page cut short"},
       1.0 - 312.0 / 48000},
      {"cut in the comment packet",
       Bytes(good.begin(), good.begin() + head.size() + 40),
       "",
       {"Ogg: header pages cut short", "Ogg: vendor string longer than its block",
        "Ogg: last page cut short", "Ogg: no last page with a position"},
       std::nullopt},
      {"cut inside a character",
       [] {
         // TITLE=é with its second byte cut off by the end of the packet.
         Bytes tags = opusTags(1, {"TITLE=\xC3\xA9"});
         // "TITLE=é" is 9 bytes; dropping the last one leaves 8 while the length still says 9, and
         // the cut character is expected to read as U+FFFD.
         tags.pop_back();
         return opusFile(tags);
       }(),
       "\xEF\xBF\xBD",
       {"Ogg: comment block cut short"},
       2.0},
      {"capture pattern broken",
       [&] {
         Bytes b = good;
         // Breaks the 'OggS' of the second page, which holds the comments. The title is lost, yet
         // the audio pages after it still give 2 s.
         b[head.size()] = 'X';
         return b;
       }(),
       "",
       {"Ogg: page damaged at byte " + std::to_string(head.size())},
       2.0},
      {"unknown codec",
       OggWriter().packet(testing::bytesOf("Speex   ....")).bytes(),
       "",
       {"Ogg: a stream of a codec not read"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = testing::readBoth(c.file);
    EXPECT_EQ(f.container, Container::Ogg);
    EXPECT_EQ(f.tags.first(Field::Title), c.title);
    EXPECT_EQ(f.faults, c.faults);
    // Checking presence first confines the dereference below to cases that expect a duration.
    ASSERT_EQ(f.facts.seconds.has_value(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_NEAR(*f.facts.seconds, *c.seconds, 1e-9);
    }
  }
}

// Every cut of a tagged file reads, from memory and ahead alike, and only cuts inside the header
// pages lose tags.
TEST(OggReader, CutAnywhere) {
  SKIP_WITHOUT_MUTAGEN();
  const auto plain = testing::Generated::file("short.ogg", testing::sine(0.5) + " -c:a libvorbis");
  ASSERT_TRUE(plain);
  const std::string path = testing::Generated::copy(*plain, "cut.ogg");
  testing::mutagen(path, kTagScript);
  const Bytes whole = testing::readBytes(path);
  // Everything before the audio bytes is header pages, so headerEnd is the smallest cut that still
  // holds the whole comment packet.
  const std::size_t headerEnd = whole.size() - testing::readBoth(whole).facts.audioBytes;
  // Steps of 7 through the first 5000 bytes, where the first pages lie, then steps of 99991 across
  // the cover and the audio.
  for (std::size_t cut = 0; cut < whole.size(); cut += cut < 5000 ? 7 : 99991) {
    SCOPED_TRACE(cut);
    const AudioFile f = testing::readBoth(Bytes(whole.begin(), whole.begin() + cut));
    // Four bytes are the first page's 'OggS', the least that shows the container.
    if (cut >= 4) {
      EXPECT_EQ(f.container, Container::Ogg);
    }
    if (cut >= headerEnd) {
      EXPECT_EQ(f.tags.first(Field::Title), "Naima");
    }
  }
}

}  // namespace
}  // namespace audio
