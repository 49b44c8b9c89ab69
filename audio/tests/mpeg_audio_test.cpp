#include "audio/mpeg_audio.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_file.h"
#include "audio/tests/audio_test_support.h"

namespace audio {
namespace {

using testing::Bytes;

// The length ffmpeg decodes the file to: it plays a LAME tag's delay and padding as silence cut
// off (gapless), as a player does; ffprobe's and mutagen's lengths keep them.
double decodedSeconds(const std::string& path, std::uint32_t rate) {
  const test_support::CommandResult r = test_support::run(
      "ffmpeg -nostdin -v error -i " + test_support::quoted(path) + " -f s16le -ac 1 - | wc -c");
  return std::strtod(r.output.c_str(), nullptr) / 2 / rate;
}

struct StreamCase {
  const char* name;
  std::string args;
  Codec codec;
  std::uint32_t rate, channels;
  bool header;  // a Xing/Info header: an exact length
};

const StreamCase kStreams[] = {
    {"cbr.mp3", testing::sine(3.3) + " -c:a libmp3lame -b:a 128k", Codec::Mp3, 44100, 2, true},
    {"cbr-noxing.mp3", testing::sine(3.3) + " -c:a libmp3lame -b:a 128k -write_xing 0", Codec::Mp3,
     44100, 2, false},
    {"vbr.mp3", testing::sine(3.3) + " -c:a libmp3lame -q:a 4", Codec::Mp3, 44100, 2, true},
    {"mpeg2.mp3", testing::sine(2.2, 22050, 1) + " -c:a libmp3lame -b:a 32k", Codec::Mp3, 22050, 1,
     true},
    {"mpeg25.mp3", testing::sine(2.2, 8000, 1) + " -c:a libmp3lame -b:a 16k -write_xing 0",
     Codec::Mp3, 8000, 1, false},
    {"layer2.mp2", testing::sine(2.2, 48000) + " -c:a mp2 -b:a 192k", Codec::Mp2, 48000, 2, false},
};

TEST(MpegAudio, FactsAgreeWithTheDecoder) {
  SKIP_WITHOUT_FFMPEG();
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    const auto path = testing::Generated::file(c.name, c.args);
    ASSERT_TRUE(path);
    const Bytes bytes = testing::readBytes(*path);
    const AudioFile f = testing::readBoth(bytes);
    EXPECT_EQ(f.container, Container::Mpeg);
    EXPECT_EQ(f.facts.codec, c.codec);
    ASSERT_TRUE(f.facts.seconds);
    EXPECT_NEAR(*f.facts.seconds, decodedSeconds(*path, c.rate), 0.001);
    EXPECT_FALSE(f.facts.estimated);
    EXPECT_EQ(f.facts.sampleRate, c.rate);
    EXPECT_EQ(f.facts.channels, c.channels);
    EXPECT_EQ(f.facts.bitsPerSample, 0u);
    EXPECT_TRUE(f.faults.empty()) << f.faults.front();
    // Asked for an exact length, a stream whose length is known already is not counted anew.
    testing::CountingSource counting(bytes);
    EXPECT_EQ(ReadAudio(counting, true).facts.seconds, f.facts.seconds);
    if (bytes.size() > 200000) {
      EXPECT_LT(counting.read(), 150000u);
    }
  }
}

// A VBR stream without a header: estimated from its first frames, or counted frame by frame.
TEST(MpegAudio, VbrWithoutHeader) {
  SKIP_WITHOUT_FFMPEG();
  // Noise changes the frames' bitrates from one to the next, as music does.
  const auto path = testing::Generated::file(
      "vbr-noxing.mp3",
      "-f lavfi -i anoisesrc=duration=20:sample_rate=44100:amplitude=0.3 -ac 2 "
      "-af \"volume=enable='gt(mod(t,2),1)':volume=0.1\" -c:a libmp3lame -q:a 4 -write_xing 0");
  ASSERT_TRUE(path);
  const Bytes bytes = testing::readBytes(*path);
  const double decoded = decodedSeconds(*path, 44100);
  const AudioFile estimated = testing::readBoth(bytes);
  ASSERT_TRUE(estimated.facts.seconds);
  EXPECT_TRUE(estimated.facts.estimated);
  EXPECT_NEAR(*estimated.facts.seconds, decoded, decoded * 0.10);
  const AudioFile counted = testing::readBoth(bytes, true);
  ASSERT_TRUE(counted.facts.seconds);
  EXPECT_FALSE(counted.facts.estimated);
  EXPECT_NEAR(*counted.facts.seconds, decoded, 0.001);
  EXPECT_TRUE(counted.faults.empty());
}

// Tags at both ends (ID3v2 with a 300 KB picture, APE, ID3v1) change neither the length nor the
// audio's bytes.
TEST(MpegAudio, TagsAtBothEndsLeftOut) {
  SKIP_WITHOUT_MUTAGEN();
  const auto plain = testing::Generated::file("cbr-noxing.mp3", kStreams[1].args);
  ASSERT_TRUE(plain);
  const AudioFile before = testing::readBoth(testing::readBytes(*plain));
  const std::string path = testing::Generated::copy(*plain, "tagged.mp3");
  testing::mutagen(path, R"PY(
import sys
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, APIC, TIT2
ape = APEv2()
ape["Title"] = "ape title"
ape.save(sys.argv[1])
tag = ID3()
tag.add(TIT2(encoding=3, text="Title"))
tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=b"\xff" * 300000))
tag.save(sys.argv[1], v1=2)
)PY");
  const Bytes bytes = testing::readBytes(path);
  ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
  testing::CountingSource counting(bytes);
  const AudioFile f = ReadAudio(counting);
  testing::expectSame(f, testing::readBoth(bytes));
  EXPECT_EQ(f.container, Container::Mpeg);
  EXPECT_EQ(f.facts.seconds, before.facts.seconds);
  EXPECT_EQ(f.facts.audioBytes, before.facts.audioBytes);
  EXPECT_TRUE(f.faults.empty()) << f.faults.front();
  EXPECT_LT(counting.read(), 200000u);  // the 300 KB picture is passed over
}

// A frame header: MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes.
Bytes frame(std::uint8_t fill = 0x55) {
  Bytes b(417, fill);
  b[0] = 0xFF;
  b[1] = 0xFB;
  b[2] = 0x90;
  b[3] = 0x00;
  return b;
}

Bytes frames(int n) {
  Bytes b;
  for (int k = 0; k < n; ++k) testing::append(b, frame());
  return b;
}

TEST(MpegAudio, DamagedStreams) {
  struct Case {
    const char* name;
    Bytes file;
    std::optional<double> seconds;
    std::vector<std::string> faults;
  };
  // 100 frames of 1152 samples: 417 * 100 bytes at 128 kbit/s is 2.60625 s.
  const double full = 41700 * 8 / 128000.0;
  // An empty ID3v2 tag in front, as where junk is met: after a tag whose size left it out.
  const Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  Bytes junkFirst = tag;
  junkFirst.resize(1000, 0);
  junkFirst[20] = 0xFF;  // a lone sync with a valid header, no frame behind it
  junkFirst[21] = 0xFB;
  junkFirst[22] = 0x90;
  testing::append(junkFirst, frames(100));
  Bytes xingZero = frames(100);
  std::memcpy(xingZero.data() + 36, "Xing\0\0\0\x01\0\0\0\0", 12);  // counts 0 frames
  const Bytes sound = frames(100);
  const Case cases[] = {
      {"sound", sound, full, {}},
      {"junk and a false sync first", junkFirst, full, {}},
      {"junk only",
       [&] {
         Bytes b = tag;
         b.resize(5000, 0xFF);
         return b;
       }(),
       std::nullopt,
       {"MPEG: no audio frame found"}},
      {"no sync", Bytes(5000, 0x11), std::nullopt, {"not an audio file of a known format"}},
      {"empty", Bytes(), std::nullopt, {"not an audio file of a known format"}},
      {"Xing header counting no frames", xingZero, full, {}},
      {"cut in a frame", Bytes(sound.begin(), sound.end() - 200), (41700 - 200) * 8 / 128000.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioFile f = testing::readBoth(c.file);
    EXPECT_EQ(f.faults, c.faults);
    ASSERT_EQ(f.facts.seconds.has_value(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_NEAR(*f.facts.seconds, *c.seconds, 1e-9);
    }
  }
}

// Counting every frame passes junk between frames and names it.
TEST(MpegAudio, CountingPassesJunk) {
  Bytes b = frames(50);
  testing::append(b, Bytes(333, 0xFF));
  testing::append(b, frames(50));
  // Make it VBR in its first 64 KiB, so that it is counted: one frame at 160 kbit/s.
  Bytes odd(522, 0x55);
  odd[0] = 0xFF, odd[1] = 0xFB, odd[2] = 0xA0, odd[3] = 0x00;
  b.insert(b.begin() + 417, odd.begin(), odd.end());
  const AudioFile f = testing::readBoth(b, true);
  ASSERT_TRUE(f.facts.seconds);
  EXPECT_NEAR(*f.facts.seconds, 101 * 1152 / 44100.0, 1e-9);
  EXPECT_FALSE(f.facts.estimated);
  EXPECT_EQ(f.faults, std::vector<std::string>{"MPEG: junk between the frames passed over"});
}

TEST(MpegAudio, FrameHeaders) {
  struct Case {
    std::uint8_t b1, b2, b3;
    int version, layer;
    std::uint32_t bitrate, rate, channels, length, samples;
  };
  const Case cases[] = {
      {0xFB, 0x90, 0x00, 1, 3, 128000, 44100, 2, 417, 1152},
      {0xFB, 0x92, 0xC0, 1, 3, 128000, 44100, 1, 418, 1152},  // padded, mono
      {0xF3, 0x84, 0x00, 2, 3, 64000, 24000, 2, 192, 576},
      {0xE3, 0x18, 0x00, 25, 3, 8000, 8000, 2, 72, 576},
      {0xFD, 0xA4, 0x00, 1, 2, 192000, 48000, 2, 576, 1152},
      {0xFF, 0x80, 0x00, 1, 1, 256000, 44100, 2, 276, 384},
  };
  for (const Case& c : cases) {
    const Bytes b = {0xFF, c.b1, c.b2, c.b3};
    const std::optional<MpegFrame> f = MpegFrameAt(b);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->version, c.version);
    EXPECT_EQ(f->layer, c.layer);
    EXPECT_EQ(f->bitrate, c.bitrate);
    EXPECT_EQ(f->sampleRate, c.rate);
    EXPECT_EQ(f->channels, c.channels);
    EXPECT_EQ(f->length, c.length);
    EXPECT_EQ(f->samples, c.samples);
  }
  // Reserved version, reserved layer, free format, bad bitrate, reserved rate, no sync.
  for (const Bytes& b :
       {Bytes{0xFF, 0xEB, 0x90, 0}, Bytes{0xFF, 0xF9, 0x90, 0}, Bytes{0xFF, 0xFB, 0x00, 0},
        Bytes{0xFF, 0xFB, 0xF0, 0}, Bytes{0xFF, 0xFB, 0x9C, 0}, Bytes{0xFE, 0xFB, 0x90, 0}}) {
    EXPECT_FALSE(MpegFrameAt(b));
  }
}

}  // namespace
}  // namespace audio
