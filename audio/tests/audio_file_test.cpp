/*
 * Tests the shared parts of audio reading: codec names, TagFields' emptiness and first value,
 * sniffing a container from its first bytes even behind ID3v2 tags, the fault for an unknown file,
 * and how FileSource chooses between bytes read ahead and reads from its descriptor. withTag puts
 * an ID3v2.4 header with a syncsafe size in front of given bytes.
 */
#include "audio/audio_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "audio/byte_source.h"
#include "audio/tests/audio_test_support.h"
#include "common/unique_fd.h"

namespace audio {
namespace {

using testing::Bytes;

TEST(CodecName, FormatColumnTexts) {
  const std::pair<Codec, std::string_view> names[] = {
      {Codec::Unknown, ""},  {Codec::Mp3, "MP3"}, {Codec::Flac, "FLAC"}, {Codec::Vorbis, "Vorbis"},
      {Codec::Opus, "Opus"}, {Codec::Aac, "AAC"}, {Codec::Alac, "ALAC"}, {Codec::Wma, "WMA"},
      {Codec::Pcm, "PCM"},   {Codec::Mp2, "MP2"}, {Codec::Mp1, "MP1"},
  };
  // Codec::Unknown must map to the empty string.
  for (const auto& [codec, name] : names) EXPECT_EQ(CodecName(codec), name);
}

// hasCover alone makes the tags non-empty; first() gives the first of several values, and "" for a
// field with none.
TEST(TagFields, FirstAndEmpty) {
  TagFields t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.first(Field::Title), "");
  t.hasCover = true;
  EXPECT_FALSE(t.empty());
  t.hasCover = false;
  t[Field::WmRating] = {"99", "1"};
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.first(Field::WmRating), "99");
}

// The size is syncsafe, seven bits in each of four bytes, high first: 100000 gives 0, 6, 13, 32.
// Flag 0x10 adds a 10-byte footer after the body, which sniffing must also skip.
Bytes withTag(std::uint32_t bodySize, const Bytes& behind, std::uint8_t flags = 0) {
  Bytes b = {'I', 'D', '3', 4, 0, flags};
  for (int shift : {21, 14, 7, 0}) b.push_back(std::uint8_t((bodySize >> shift) & 0x7F));
  b.resize(b.size() + bodySize + (flags & 0x10 ? 10 : 0), 0);
  b.insert(b.end(), behind.begin(), behind.end());
  return b;
}

TEST(SniffContainer, FirstBytes) {
  const Bytes flac = testing::bytesOf("fLaC\0\0\0\x22");
  const Bytes mpegFrame = {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  // Behind an ID3 tag, FLAC is still recognized; a tag reaching past the given bytes, or one
  // followed by Ogg, is taken as MPEG; nested tags are each skipped.
  const struct {
    const char* name;
    Bytes first;
    Container container;
  } cases[] = {
      {"FLAC", flac, Container::Flac},
      {"Ogg", testing::bytesOf("OggS\0\x02"), Container::Ogg},
      {"MP4",
       testing::bytesOf("\0\0\0\x20"
                        "ftypM4A "),
       Container::Mp4},
      {"ASF", asf, Container::Asf},
      {"WAV", testing::bytesOf("RIFF\x24\0\0\0WAVEfmt "), Container::Wav},
      {"AIFF",
       testing::bytesOf("FORM\0\0\0\x24"
                        "AIFFCOMM"),
       Container::Aiff},
      {"AIFC",
       testing::bytesOf("FORM\0\0\0\x24"
                        "AIFCFVER"),
       Container::Aiff},
      {"RIFF but AVI", testing::bytesOf("RIFF\x24\0\0\0AVI LIST"), Container::Unknown},
      {"MPEG frame", mpegFrame, Container::Mpeg},
      {"reserved MPEG version", {0xFF, 0xEB, 0x90, 0x00}, Container::Unknown},
      {"ID3 then FLAC, both seen", withTag(20, flac), Container::Flac},
      {"ID3 with a footer then FLAC", withTag(20, flac, 0x10), Container::Flac},
      {"ID3 reaching past the bytes", withTag(2000, {}), Container::Mpeg},
      {"ID3 then a frame", withTag(20, mpegFrame), Container::Mpeg},
      {"ID3 then Ogg: taken as MP3", withTag(20, testing::bytesOf("OggS")), Container::Mpeg},
      {"two ID3 then FLAC", withTag(5, withTag(7, flac)), Container::Flac},
      {"text", testing::bytesOf("hello, world"), Container::Unknown},
      {"nothing", {}, Container::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SniffContainer(c.first), c.container);
  }
}

TEST(ReadAudio, UnknownFileGetsAFault) {
  const AudioFile f = testing::readBoth(testing::bytesOf("just some text, no audio at all"));
  EXPECT_EQ(f.container, Container::Unknown);
  EXPECT_EQ(f.facts.codec, Codec::Unknown);
  EXPECT_TRUE(f.tags.empty());
  EXPECT_EQ(f.faults, std::vector<std::string>{"not an audio file of a known format"});
}

// A FLAC behind a tag larger than what a sniff is given is still found: the dispatch reads the
// tag's header and looks behind it.
TEST(ReadAudio, LooksPastALargeId3v2Tag) {
  // Only one byte follows "fLaC", so reading reaches the FLAC metadata and reports only its
  // cut-short fault, with id3v2At at offset 0.
  Bytes b = withTag(100000, testing::bytesOf("fLaC"));
  b.push_back(0x80);  // the last block, STREAMINFO, cut short
  const AudioFile f = testing::readBoth(b);
  EXPECT_EQ(f.container, Container::Flac);
  EXPECT_EQ(f.id3v2At, std::optional<std::uint64_t>(0));
  EXPECT_EQ(f.faults, std::vector<std::string>{"FLAC: metadata cut short"});
}

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bytes.resize(100000);
    // Adding k/256 shifts the pattern every 256 bytes, so a read from a wrong offset gives
    // different bytes.
    for (std::size_t k = 0; k < m_bytes.size(); ++k) m_bytes[k] = std::uint8_t(k * 7 + k / 256);
    char name[] = "/tmp/sonilist-source-XXXXXX";
    // The name is unlinked at once, and the open descriptor keeps the file until UniqueFd closes
    // it.
    m_fd = common::UniqueFd(::mkstemp(name));
    ::unlink(name);
    ASSERT_EQ(::write(m_fd.get(), m_bytes.data(), m_bytes.size()), ssize_t(m_bytes.size()));
  }
  Bytes m_bytes;
  common::UniqueFd m_fd;
};

// Ranges in the bytes read ahead are views into them; others come from the descriptor; each
// range gives the file's bytes, cut at its end.
TEST_F(FileSourceTest, RangesFromMemoryAndDescriptor) {
  const std::span<const std::uint8_t> all(m_bytes);
  FileSource source(m_fd.get(), m_bytes.size(), all.first(4096), all.last(128));
  EXPECT_EQ(source.size(), m_bytes.size());
  const struct {
    std::uint64_t offset;
    std::size_t length;
    bool inHead, inTail;
  } cases[] = {
      {0, 4096, true, false},      {100, 10, true, false},    {4000, 200, false, false},
      {50000, 3000, false, false}, {99872, 128, false, true}, {99900, 1000, false, true},
      {99800, 100, false, false},  {100000, 5, false, false}, {200000, 5, false, false},
  };
  // The head is bytes 0 to 4095 and the tail starts at 99872. A range is a view only when it lies
  // wholly inside one of them: 4000+200 crosses the head's end and 99800+100 starts before the
  // tail, so both are read from the descriptor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::span<const std::uint8_t> b = source.bytes(c.offset, c.length);
    const std::size_t expected =
        c.offset >= m_bytes.size() ? 0 : std::min<std::size_t>(c.length, m_bytes.size() - c.offset);
    ASSERT_EQ(b.size(), expected);
    if (expected == 0) continue;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), m_bytes.begin() + std::ptrdiff_t(c.offset)));
    // A view points into m_bytes itself, while a descriptor read lands elsewhere.
    EXPECT_EQ(b.data() == m_bytes.data() + c.offset, c.inHead || c.inTail);
  }
}

TEST_F(FileSourceTest, CapAndReadFailure) {
  // The claimed size exceeds the 100000-byte file, so reads stop at its real end: 10 bytes from
  // 99990.
  FileSource source(m_fd.get(), 1ull << 30);  // a size larger than the file: it "shrank"
  EXPECT_EQ(source.bytes(99990, ByteSource::kMostBytes * 2).size(), 10u);
  EXPECT_EQ(source.bytes(0, ByteSource::kMostBytes * 2).size(), m_bytes.size());
  // A file larger than the cap (sparse) gives at most kMostBytes at once.
  ASSERT_EQ(::ftruncate(m_fd.get(), off_t(ByteSource::kMostBytes) * 2), 0);
  // ftruncate grew the file to twice kMostBytes without writing, and one request still returns at
  // most kMostBytes.
  FileSource large(m_fd.get(), ByteSource::kMostBytes * 2);
  EXPECT_EQ(large.bytes(1, ByteSource::kMostBytes * 2).size(), ByteSource::kMostBytes);
  // read(2) on a directory descriptor fails, and FileSource must report that as EReadFailed.
  const common::UniqueFd folder(::open("/tmp", O_RDONLY | O_DIRECTORY));
  FileSource broken(folder.get(), 1000);
  EXPECT_THROW(broken.bytes(0, 10), EReadFailed);
}

}  // namespace
}  // namespace audio
