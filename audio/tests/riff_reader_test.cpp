/*
 * Tests ReadRiff on WAVE, RF64, AIFF and AIFC files. Most files are built in memory from the
 * helpers here, which wrap chunk bodies in riff or form; others are made by ffmpeg and checked
 * against ffprobe. Sound files are checked for codec, duration, rate, depth, channels, audio bytes
 * and tags, and damaged ones for a named fault. Every prefix of one file is checked for partial
 * but in-order titles. RIFF sizes are little-endian and FORM sizes big-endian, and chunk picks the
 * byte order by its flag.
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

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Little- and big-endian integers of n bytes, each returned as a fresh byte vector.
Bytes le(std::uint64_t v, int n) {
  Bytes b;
  putLe(b, v, n);
  return b;
}
Bytes be(std::uint64_t v, int n) {
  Bytes b;
  putBe(b, v, n);
  return b;
}
// A chunk with its pad byte when odd.
Bytes chunk(std::string_view id, const Bytes& body, bool bigEndian = false) {
  Bytes b = str(id);
  // The size counts the body only, never the pad byte added below.
  bigEndian ? putBe(b, body.size(), 4) : putLe(b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
Bytes riff(const Bytes& chunks) {
  // The RIFF size counts 'WAVE' (4 bytes) plus the chunks.
  return cat({str("RIFF"), le(chunks.size() + 4, 4), str("WAVE"), chunks});
}
// Block align is channels * bits / 8 and byte rate is rate * align. For example, 2 channels of 16
// bits at 44100 Hz give 4 and 176400, and bits 0 makes both 0.
Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  const std::uint16_t align = std::uint16_t(channels * bits / 8);
  return chunk("fmt ", cat({le(tag, 2), le(channels, 2), le(rate, 4), le(rate * align, 4),
                            le(align, 2), le(bits, 2)}));
}
// A LIST chunk of type INFO whose entries are whole chunks, pad bytes included.
Bytes info(std::initializer_list<Bytes> entries) {
  Bytes body = str("INFO");
  for (const Bytes& e : entries) body = cat({body, e});
  return chunk("LIST", body);
}
Bytes form(std::string_view kind, const Bytes& chunks) {
  return cat({str("FORM"), be(chunks.size() + 4, 4), str(kind), chunks});
}
// COMM with the rate as an 80-bit extended number (exponent, then the mantissa's top 32 bits).
Bytes comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint16_t exponent,
           std::uint32_t mantissaHigh, std::string_view compression = "") {
  // The mantissa's low 32 bits are written as zero, which is enough for rates whose mantissa fits
  // the high word.
  Bytes body = cat({be(channels, 2), be(frames, 4), be(bits, 2), be(exponent, 2),
                    be(mantissaHigh, 4), be(0, 4)});
  // AIFC only: the compression type, then two zero bytes for an empty compression name.
  if (!compression.empty()) body = cat({body, str(compression), be(0, 2)});
  return chunk("COMM", body, true);
}
Bytes ssnd(std::size_t bytes) {
  // SSND's 4-byte offset and 4-byte block size come before the samples; the expected audio bytes
  // below count only the samples.
  return chunk("SSND", cat({be(0, 4), be(0, 4), Bytes(bytes, 0)}), true);
}

// The cases cover INFO entries with trailing NULs and odd sizes, ITRK kept whole as "3/12", and
// ICOP giving no field. They also cover INFO placed after the data, and text that isn't UTF-8 read
// as Windows-1252 (0xE9 as é, 0x80 as €).
TEST(ReadRiff, WavFactsAndTags) {
  // Tag 0xFFFE with 32-bit containers holding 24 valid bits, channel mask 3, and a sub-format
  // whose first two bytes are 1 (PCM) followed by 14 zero bytes. 96000 bytes at 384000 bytes a
  // second make 0.25 s.
  const Bytes extensible =
      chunk("fmt ", cat({le(0xFFFE, 2), le(2, 2), le(48000, 4), le(48000 * 8, 4), le(8, 2),
                         le(32, 2), le(22, 2), le(24, 2), le(3, 4), le(1, 2), Bytes(14, 0)}));
  // Facts are listed as codec, seconds, a flag, rate, depth, channels and audio bytes. Seconds
  // count whole frames, so 2001 bytes of 2-byte frames at 1000 Hz make 1000 frames and 1.0 s.
  const struct {
    const char* name;
    Bytes file;
    AudioFacts facts;
    F fields;
  } cases[] = {
      {"16-bit stereo, INFO with odd-sized entries and their pad bytes",
       riff(cat(
           {fmt(1, 2, 44100, 16),
            info({chunk("INAM", str("Odd\0")), chunk("IART", str("Ar\0")), chunk("IPRD", str("Al")),
                  chunk("ICRD", str("1999")), chunk("IGNR", str("Jazz")),
                  chunk("ITRK", str("3/12")), chunk("ICMT", str("c")), chunk("ISFT", str("Lavf")),
                  chunk("ICOP", str("no"))}),
            chunk("data", Bytes(44100 * 4, 0))})),
       {Codec::Pcm, 1.0, false, 44100, 16, 2, 44100 * 4},
       {{Field::Title, {"Odd"}},
        {Field::Artist, {"Ar"}},
        {Field::Album, {"Al"}},
        {Field::Date, {"1999"}},
        {Field::Genre, {"Jazz"}},
        {Field::Track, {"3/12"}},
        {Field::Comment, {"c"}},
        {Field::Encoder, {"Lavf"}}}},
      {"texts: UTF-8 kept, else Windows-1252",
       riff(cat({fmt(1, 1, 8000, 8), chunk("data", Bytes(4000, 0)),
                 info({chunk("INAM", str("Caf\xC3\xA9")), chunk("IART", str("Caf\xE9 \x80"))})})),
       {Codec::Pcm, 0.5, false, 8000, 8, 1, 4000},
       {{Field::Title, {"Caf\xC3\xA9"}}, {Field::Artist, {"Caf\xC3\xA9 \xE2\x82\xAC"}}}},
      {"extensible: valid bits, PCM sub-format",
       riff(cat({extensible, chunk("data", Bytes(96000, 0))})),
       {Codec::Pcm, 0.25, false, 48000, 24, 2, 96000},
       {}},
      {"an odd-sized chunk before the data",
       riff(cat({chunk("junk", Bytes(3, 1)), fmt(1, 1, 1000, 16), chunk("data", Bytes(2001, 0))})),
       {Codec::Pcm, 1.0, false, 1000, 16, 1, 2001},
       {}},
      {"compressed: MP3 in WAV, by its byte rate",
       riff(cat({fmt(0x55, 2, 44100, 0), chunk("data", Bytes(1000, 0))})),
       {Codec::Mp3, std::nullopt, false, 44100, 0, 2, 1000},
       {}},
  };
  // Seconds are compared only where the case expects some, so the MP3 case's missing duration goes
  // unchecked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadRiff, c.file);
    EXPECT_EQ(f.container, Container::Wav);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_EQ(f.facts.codec, c.facts.codec);
    if (c.facts.seconds) {
      EXPECT_EQ(f.facts.seconds, c.facts.seconds);
    }
    EXPECT_EQ(f.facts.sampleRate, c.facts.sampleRate);
    EXPECT_EQ(f.facts.bitsPerSample, c.facts.bitsPerSample);
    EXPECT_EQ(f.facts.channels, c.facts.channels);
    EXPECT_EQ(f.facts.audioBytes, c.facts.audioBytes);
    EXPECT_EQ(fieldsOf(f.tags), c.fields);
  }
}

TEST(ReadRiff, StreamedAndRf64Sizes) {
  // Written to a pipe: the sizes say ~0, the data runs to the end of the file.
  Bytes streamed = riff(cat({fmt(1, 1, 1000, 16), str("data"), le(0xFFFFFFFF, 4), Bytes(3000, 0)}));
  // Sets the RIFF size to 0xFFFFFFFF as well, so both sizes say unknown; 3000 bytes at 2000 bytes
  // a second give 1.5 s.
  std::fill(streamed.begin() + 4, streamed.begin() + 8, 0xFF);
  const AudioFile s = readWith(ReadRiff, streamed);
  EXPECT_TRUE(s.faults.empty()) << s.faults.front();
  EXPECT_EQ(s.facts.seconds, 1.5);
  // RF64: the data's size in ds64.
  const Bytes rf64 = cat({str("RF64"), le(0xFFFFFFFF, 4), str("WAVE"),
                          chunk("ds64", cat({le(0, 8), le(4000, 8), le(2000, 8), le(0, 4)})),
                          fmt(1, 1, 1000, 16), str("data"), le(0xFFFFFFFF, 4), Bytes(4000, 0)});
  // ds64 holds RIFF size 0, data size 4000, sample count 2000 and no table entries. The data
  // chunk's 0xFFFFFFFF defers to it, and 4000 bytes of 2-byte frames at 1000 Hz give 2.0 s.
  const AudioFile r = readWith(ReadRiff, rf64);
  EXPECT_TRUE(r.faults.empty()) << r.faults.front();
  EXPECT_EQ(r.facts.audioBytes, 4000u);
  EXPECT_EQ(r.facts.seconds, 2.0);
}

// NAME, AUTH and ANNO map to title, artist and comment, with AUTH's trailing NUL dropped and its
// odd size padded.
TEST(ReadRiff, AiffFactsAndTags) {
  // 44100 = 1.3458251953125 * 2^15: exponent 16383 + 15, mantissa 0xAC440000...
  const struct {
    const char* name;
    Bytes file;
    AudioFacts facts;
    F fields;
  } cases[] = {
      {"AIFF with texts",
       form("AIFF", cat({comm(2, 44100, 16, 0x400E, 0xAC440000), chunk("NAME", str("Title"), true),
                         chunk("AUTH", str("Au\0"), true), chunk("ANNO", str("Note"), true),
                         ssnd(44100 * 4)})),
       {Codec::Pcm, 1.0, false, 44100, 16, 2, 44100 * 4},
       {{Field::Title, {"Title"}}, {Field::Artist, {"Au"}}, {Field::Comment, {"Note"}}}},
      {"AIFC sowt",
       form("AIFC", cat({comm(1, 22050, 24, 0x400E, 0xAC440000, "sowt"), ssnd(22050 * 3)})),
       {Codec::Pcm, 0.5, false, 44100, 24, 1, 22050 * 3},
       {}},
      {"AIFC compressed (ima4): no depth",
       form("AIFC", cat({comm(1, 44100, 16, 0x400E, 0xAC440000, "ima4"), ssnd(1000)})),
       {Codec::Unknown, 1.0, false, 44100, 0, 1, 1000},
       {}},
  };
  // Seconds are frames over rate even for ima4, whose depth reads as 0 and codec as Unknown: 44100
  // frames at 44100 Hz make 1.0 s, and 22050 frames make 0.5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadRiff, c.file);
    EXPECT_EQ(f.container, Container::Aiff);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_EQ(f.facts.codec, c.facts.codec);
    EXPECT_EQ(f.facts.seconds, c.facts.seconds);
    EXPECT_EQ(f.facts.sampleRate, c.facts.sampleRate);
    EXPECT_EQ(f.facts.bitsPerSample, c.facts.bitsPerSample);
    EXPECT_EQ(f.facts.channels, c.facts.channels);
    EXPECT_EQ(f.facts.audioBytes, c.facts.audioBytes);
    EXPECT_EQ(fieldsOf(f.tags), c.fields);
  }
}

TEST(ReadRiff, DamagedFiles) {
  Bytes dataPastEnd = riff(cat({fmt(1, 1, 1000, 16), chunk("data", Bytes(100, 0))}));
  // Byte 42 is the third byte of data's size: 12 bytes of RIFF header, 24 of fmt and 4 of 'data',
  // then 2 into the size. The store makes the size 0x7F0064.
  dataPastEnd[12 + 24 + 6] = 0x7F;  // data's size
  Bytes cutForm = riff(cat({fmt(1, 1, 1000, 16), chunk("data", {})}));
  // Dropping 4 bytes removes the empty data chunk's size field, so the RIFF size now claims 4
  // bytes beyond the file.
  cutForm.resize(cutForm.size() - 4);
  Bytes manyChunks;
  // 5000 empty junk chunks of 8 bytes each, enough to trip the reader's cap on the chunk count.
  for (int i = 0; i < 5000; ++i) manyChunks = cat({manyChunks, chunk("junk", {})});
  const struct {
    const char* name;
    Bytes file;
    const char* fault;
  } cases[] = {
      {"empty", {}, "WAV: not a WAVE or AIFF file"},
      {"data past the end", dataPastEnd, "WAV: chunk 'data' reaches past the end"},
      {"form longer than the file", cutForm, "WAV: file cut short"},
      {"no fmt", riff(chunk("data", Bytes(10, 0))), "WAV: no fmt chunk"},
      {"no data", riff(fmt(1, 1, 1000, 16)), "WAV: no data chunk"},
      {"fmt too short", riff(chunk("fmt ", Bytes(10, 0))), "WAV: fmt chunk too short"},
      {"many chunks", riff(manyChunks), "WAV: too many chunks"},
      {"AIFF without COMM", form("AIFF", ssnd(10)), "AIFF: no COMM chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = readWith(ReadRiff, c.file);
    // The fault need only be among those reported, since one damaged file can raise several.
    EXPECT_NE(std::find(f.faults.begin(), f.faults.end(), c.fault), f.faults.end())
        << (f.faults.empty() ? "no fault" : f.faults.front());
  }
}

// Every cut: no crash, only whole values, and a fault named.
TEST(ReadRiff, CutAtEveryOffset) {
  // Two INAM values let a cut keep one of them. The trailing id3 chunk means cuts late in the file
  // still remove something the full read found.
  const Bytes whole = riff(cat(
      {fmt(1, 2, 44100, 16), info({chunk("INAM", str("First\0")), chunk("INAM", str("Second\0"))}),
       chunk("data", Bytes(400, 0)), chunk("id3 ", Bytes(20, 0))}));
  const AudioFile full = readWith(ReadRiff, whole);
  ASSERT_EQ(full.tags[Field::Title].size(), 2u);
  ASSERT_TRUE(full.id3v2At);
  // Every proper prefix, from the empty one up, must report a fault.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const AudioFile f = readWith(ReadRiff, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
    const std::vector<std::string>& titles = f.tags[Field::Title];
    ASSERT_LE(titles.size(), 2u);
    // The titles read must be the full file's first ones in order: a cut may drop a value but
    // never keep a shortened one.
    EXPECT_TRUE(std::equal(titles.begin(), titles.end(), full.tags[Field::Title].begin()));
    EXPECT_FALSE(f.faults.empty());
  }
}

// Files written by ffmpeg against ffprobe; the ID3 chunk mutagen adds is pointed at.
TEST(ReadRiff, GeneratedFilesAgainstFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
  // Without mutagen the ID3 step and its check are skipped, and the rest still runs.
  const bool mutagen = test_support::pythonHas("mutagen");
  test_support::TempTree tree;
  const struct {
    const char* name;
    std::string tone;
    std::string args;
    Container container;
  } cases[] = {
      {"s16.wav", "sine=duration=2.345", "-ac 2 -c:a pcm_s16le", Container::Wav},
      {"s24-96k.wav", "sine=duration=1.1:sample_rate=96000", "-ac 2 -c:a pcm_s24le",
       Container::Wav},
      {"f32.wav", "sine=duration=0.7", "-ac 1 -c:a pcm_f32le", Container::Wav},
      {"six-channel.wav", "sine=duration=0.5", "-ac 6 -c:a pcm_s16le", Container::Wav},
      {"s16.aiff", "sine=duration=3.21", "-ac 2 -c:a pcm_s16be", Container::Aiff},
      {"s24-48k.aiff", "sine=duration=1.3:sample_rate=48000", "-ac 1 -c:a pcm_s24be",
       Container::Aiff},
      {"sowt.aifc", "sine=duration=1", "-ac 2 -c:a pcm_s16le -f aiff", Container::Aiff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = makeWithFfmpeg(
        tree, c.name, c.tone,
        c.args +
            " -metadata title=Blue -metadata artist=Miles -metadata album=Kind -metadata track=3");
    const Probe p = probe(path);
    // The script picks the WAVE or AIFF class by the extension, so sowt.aifc goes through the AIFF
    // class, and it adds an ID3 chunk holding a TIT2 title.
    if (mutagen) {
      runPython(R"(
import sys, mutagen.wave, mutagen.aiff
from mutagen.id3 import TIT2
f = (mutagen.wave.WAVE if sys.argv[1].endswith('.wav') else mutagen.aiff.AIFF)(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(text=['Id3 title']))
f.save()
)",
                path);
    }
    const Bytes bytes = fileBytes(path);
    const AudioFile f = readWith(ReadRiff, bytes);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    EXPECT_EQ(f.container, c.container);
    EXPECT_EQ(f.facts.codec, Codec::Pcm);
    ASSERT_TRUE(f.facts.seconds);
    EXPECT_NEAR(*f.facts.seconds, p.seconds, 0.001);
    EXPECT_EQ(f.facts.sampleRate, p.sampleRate);
    EXPECT_EQ(f.facts.channels, p.channels);
    EXPECT_EQ(f.facts.bitsPerSample, p.bits);
    // The audio bytes must equal the sum of ffprobe's packet sizes, that is, the PCM data alone.
    EXPECT_EQ(f.facts.audioBytes, p.packetBytes);
    if (c.container == Container::Wav) {
      // ffmpeg writes RIFF INFO (track as IPRT); its AIFF carries no such texts.
      EXPECT_EQ(f.tags[Field::Title], std::vector<std::string>{"Blue"});
      EXPECT_EQ(f.tags[Field::Artist], std::vector<std::string>{"Miles"});
      EXPECT_EQ(f.tags[Field::Album], std::vector<std::string>{"Kind"});
      EXPECT_EQ(f.tags[Field::Track], std::vector<std::string>{"3"});
    }
    if (mutagen) {
      ASSERT_TRUE(f.id3v2At);
      // Keeps the three bytes compared below inside the file.
      ASSERT_LT(*f.id3v2At + 3, bytes.size());
      EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(*f.id3v2At),
                            bytes.begin() + std::ptrdiff_t(*f.id3v2At) + 3),
                "ID3");
    }
  }
}

}  // namespace
}  // namespace audio
