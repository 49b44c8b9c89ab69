/*
 * Builds tags byte by byte with TagBuilder, writes them to a temporary file and loads them with
 * LoadFromFile at offset 0. Each test then checks the returned word, PaddingSize, frame count,
 * extended-header fields, and each entry's offset, header length, flags and data. Loaded bundles
 * the temp tree, the tag and the word so that one line sets up a whole case. Two tables,
 * kScanCases and kExtV24Cases, drive loops whose SCOPED_TRACE names the failing case. The reader
 * is also run on version 2.3 and 2.4 extra frame bytes, on unsynchronised bodies, and on a tag
 * object reused after a damaged load.
 */
#include <gtest/gtest.h>

#include "id3v2/tag.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::bigEndian;
using test_support::Bytes;
using test_support::synchsafe;
using test_support::TagBuilder;
using test_support::TempTree;
using test_support::text;
using test_support::operator+;

// ID3v2.3 extended header: size 6 (or 10 with CRC), two flag bytes, padding size [, CRC].
Bytes extV23(std::uint32_t padding, std::uint8_t flag0 = 0, std::uint8_t flag1 = 0,
             std::uint32_t size = 6) {
  // extV23(100) gives 00 00 00 06, 00 00, 00 00 00 64, which is 10 bytes. With size 10, the caller
  // appends the 4-byte CRC itself.
  return bigEndian(size) + Bytes{flag0, flag1} + bigEndian(padding);
}

// Members are built in declaration order, so tmp and tag exist before word's initializer uses
// them. Declaring word first would run the load on unbuilt members.
struct Loaded {
  explicit Loaded(const Bytes& file) : word(tag.LoadFromFile(tmp.file("tag", file), 0)) {}
  TempTree tmp;
  Tid3v2tag tag;
  std::uint16_t word;
};

struct ScanCase {
  const char* name;
  Bytes file;
  std::uint16_t word;
  std::uint32_t padding;
  std::uint32_t frames;
};

// In the version 2.3 cases, PaddingSize reports the padding declared in the extended header. A
// mismatch with the padding found (100 declared, 90 found) gives 0x0004, while finding none gives
// 0. Version 2.4 measures the padding instead. A frame whose size runs past the tag still counts
// as an entry, so the case ends with 2 frames.
const ScanCase kScanCases[] = {
    {"all-zero body", TagBuilder().padding(300).build(), 0x0000, 300, 0},
    {"frames then padding", TagBuilder().textFrame("TIT2", "a").padding(15).build(), 0, 15, 1},
    {"padding of 5: the candidate takes the last bytes",
     TagBuilder().textFrame("TIT2", "a").padding(5).build(), 0, 5, 1},
    {"last frame ends at the tag end", TagBuilder().textFrame("TIT2", "a").build(), 0, 0, 1},
    {"MP3e then anything is padding",
     TagBuilder().textFrame("TIT2", "a").raw(text("MP3e") + Bytes(30, 0x55)).build(), 0, 34, 1},
    {"six stray bytes at the end", TagBuilder().textFrame("TIT2", "a").raw(text("ABCDEF")).build(),
     0xFE00, 0, 1},
    {"frame header as the last 10 bytes",
     TagBuilder().textFrame("TIT2", "a").frame("TALB", {}).build(), 0xFE00, 0, 1},
    {"2.3 declared padding 100, 90 found",
     TagBuilder().flags(0x40).raw(extV23(100)).textFrame("TIT2", "a").padding(90).build(), 0x0004,
     100, 1},
    {"2.3 declared padding equals found",
     TagBuilder().flags(0x40).raw(extV23(90)).textFrame("TIT2", "a").padding(90).build(), 0, 90, 1},
    {"2.3 declared padding, no padding found",
     TagBuilder().flags(0x40).raw(extV23(100)).textFrame("TIT2", "a").build(), 0, 100, 1},
    {"2.3 declared padding, stray bytes end the scan quietly",
     TagBuilder().flags(0x40).raw(extV23(100)).textFrame("TIT2", "a").raw(text("ABCDEF")).build(),
     0, 100, 1},
    {"2.3 ext header unknown flag bits",
     TagBuilder().flags(0x40).raw(extV23(0, 0x01, 0x80)).textFrame("TIT2", "a").build(), 0x0040, 0,
     1},
    {"2.4 padding is always measured",
     TagBuilder().version(4).textFrame("TIT2", "a").padding(33).build(), 0, 33, 1},
    {"lower-case id accepted", TagBuilder().frame("tit2", {0, 'a'}).padding(10).build(), 0, 10, 1},
    {"TIT followed by 0x00 refused",
     TagBuilder().textFrame("TALB", "a").raw(text("TIT") + Bytes(7, 0) + Bytes(10, 1)).build(),
     0x2100, 0, 1},
    {"frame size past the tag",
     TagBuilder().textFrame("TIT2", "a").frame("TALB", {0, 'b'}, 0, 0, {}, 3).build(), 0xFE00, 0,
     2},
    {"2.3 frame smaller than its extra header bytes",
     TagBuilder().frame("TIT2", {}, 0, 0x80, {0, 0}).padding(20).build(), 0xFE00, 0, 1},
};

TEST(FrameScanner, Outcomes) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    Loaded l(c.file);
    EXPECT_EQ(l.word, c.word);
    EXPECT_EQ(l.tag.PaddingSize, c.padding);
    EXPECT_EQ(l.tag.Frames.Count(), c.frames);
  }
}

TEST(FrameScanner, LowerCaseIdStoredUpperCase) {
  Loaded l(TagBuilder().frame("tit2", {0, 'a'}).build());
  EXPECT_EQ(l.tag.Frames.GetFrameID(1), "TIT2");
}

// The oversized frame keeps its entry, but with no data and offset 0.
TEST(FrameScanner, SizeTestLeavesAnEmptyEntry) {
  Loaded l(TagBuilder().textFrame("TIT2", "a").frame("TALB", {0, 'b'}, 0, 0, {}, 3).build());
  ASSERT_EQ(l.tag.Frames.Count(), 2u);
  const FrameEntry& e = l.tag.Frames.Item(2);
  EXPECT_EQ(e.FrameID, "TALB");
  EXPECT_TRUE(e.Data.empty());
  EXPECT_EQ(e.FrameOffset, 0u);
}

TEST(FrameScanner, OffsetsAndHeaderLengths) {
  Loaded l(TagBuilder()
               .flags(0x40)
               .raw(extV23(0))
               .textFrame("TIT2", "abc")
               .frame("TPE1", {0, 'x'}, 0xE0, 0x40, {0x81})
               .build());
  ASSERT_EQ(l.word, 0);
  ASSERT_EQ(l.tag.Frames.Count(), 2u);
  EXPECT_EQ(l.tag.ExtHeaderSize, 6u);
  const FrameEntry& a = l.tag.Frames.Item(1);
  // 20 = 10 tag-header bytes + 10 extended-header bytes. ExtHeaderSize in version 2.3 counts 6,
  // without its own 4 size bytes. The next offset is 34 = 20 + 10 + 4 data bytes.
  EXPECT_EQ(a.FrameOffset, 20u);
  EXPECT_EQ(a.HeaderLength, 10u);
  EXPECT_EQ(a.Data.bytes(), (Bytes{0, 'a', 'b', 'c'}));
  const FrameEntry& b = l.tag.Frames.Item(2);
  EXPECT_EQ(b.FrameOffset, 34u);
  // 11 = the 10 header bytes + the one encryption-method byte.
  EXPECT_EQ(b.HeaderLength, 11u);
  EXPECT_EQ(b.StatusFlags, 0x70);  // %abc00000 shifted into %0abc0000
  EXPECT_EQ(b.StoredStatusFlags, 0x70);
  EXPECT_EQ(b.FormatFlags, 0x04);  // encryption
  EXPECT_EQ(b.EncryptionMethod, 0x81);
  EXPECT_EQ(b.Data.bytes(), (Bytes{0, 'x'}));
}

TEST(FrameScanner, V23CompressedAndGroupedExtraBytes) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  // Format byte 0xA0 marks compression and grouping in version 2.3. The extra bytes are the 4-byte
  // decompressed size (1000), then the group id.
  Loaded l(TagBuilder().frame("TIT2", data, 0, 0xA0, bigEndian(1000) + Bytes{0x33}).build());
  ASSERT_EQ(l.word, 0);
  const FrameEntry& e = l.tag.Frames.Item(1);
  // 0x49 combines grouping 0x40, compression 0x08 and the data-length bit 0x01, which comes from
  // the 2.3 decompressed size.
  EXPECT_EQ(e.FormatFlags, 0x49);
  EXPECT_EQ(e.StoredFormatFlags, 0x49);
  EXPECT_EQ(e.DataLength, 1000u);
  EXPECT_EQ(e.GroupId, 0x33);
  // 15 = 10 header bytes + 4 size bytes + 1 group byte.
  EXPECT_EQ(e.HeaderLength, 15u);
  EXPECT_EQ(e.Data.bytes(), data);
}

TEST(FrameScanner, V24ExtraBytesAndWholeByteSizes) {
  const Bytes data = {9, 8, 7};
  Loaded l(TagBuilder()
               .version(4)
               .frame("TIT2", data, 0x40, 0x45, Bytes{0x21, 0x05} + synchsafe(300))
               .frame("TALB", Bytes(256, 'q'), 0, 0, {}, -1)
               .build());
  ASSERT_EQ(l.word, 0);
  const FrameEntry& e = l.tag.Frames.Item(1);
  EXPECT_EQ(e.GroupId, 0x21);
  EXPECT_EQ(e.EncryptionMethod, 0x05);
  EXPECT_EQ(e.DataLength, 300u);
  EXPECT_EQ(e.StatusFlags, 0x40);
  EXPECT_EQ(e.FormatFlags, 0x45);
  EXPECT_EQ(e.Data.bytes(), data);

  // Size bytes 00 00 01 80: every byte taken whole gives 256.
  Loaded w(TagBuilder()
               .version(4)
               .raw(text("TIT2") + Bytes{0, 0, 1, 0x80, 0, 0})
               .raw(Bytes(256, 'z'))
               .build());
  ASSERT_EQ(w.word, 0);
  // Taking each byte whole gives (1 << 7) + 0x80 = 128 + 128 = 256.
  EXPECT_EQ(w.tag.Frames.GetDataSize(1), 256u);
}

TEST(FrameScanner, V23ExtendedHeaderCrc) {
  // In version 2.3, flag 0x80 with size 10 puts a 4-byte CRC after the padding field. Reading the
  // CRC does not mark the tag modified.
  Loaded crc(TagBuilder()
                 .flags(0x40)
                 .raw(extV23(0, 0x80, 0, 10) + bigEndian(0xDEADBEEF))
                 .textFrame("TIT2", "a")
                 .build());
  EXPECT_EQ(crc.word, 0);
  EXPECT_EQ(crc.tag.TagCrc, 0xDEADBEEFu);
  EXPECT_TRUE(crc.tag.CrcPresent());
  EXPECT_FALSE(crc.tag.Modified);
  EXPECT_EQ(crc.tag.Frames.Count(), 1u);

  // Ext header flag set but only 10 bytes in the body: not above 10, so not read.
  Loaded tiny(TagBuilder().flags(0x40).frame("TIT2", {}).build());
  EXPECT_EQ(tiny.tag.ExtHeaderSize, 0u);
  EXPECT_EQ(tiny.word, 0xFE00);  // and the lone frame header is the tag's last 10 bytes
}

struct ExtV24Case {
  const char* name;
  Bytes ext;  // the whole extended header
  std::uint16_t word;
  std::uint32_t crc;
  std::uint8_t restrictions;
  std::uint8_t extFlags;
};

// A version 2.4 extended header is a synchsafe total size, a flag-byte count, the flags, then a
// block of length byte plus data for each set flag. The CRC is 5 synchsafe bytes, so 0F 7F 7F 7F
// 7F gives 0xFFFFFFFF and 00 00 00 01 00 gives 128. ExtHeaderSize here is the whole header, size
// bytes included. In the mixed case, 15 = 4 + 1 + 1 + 1 + 6 + 2.
const ExtV24Case kExtV24Cases[] = {
    {"CRC 0F 7F 7F 7F 7F", synchsafe(12) + Bytes{1, 0x20, 5, 0x0F, 0x7F, 0x7F, 0x7F, 0x7F}, 0,
     0xFFFFFFFFu, 0, 0x20},
    {"CRC 00 00 00 01 00", synchsafe(12) + Bytes{1, 0x20, 5, 0, 0, 0, 1, 0}, 0, 128, 0, 0x20},
    {"restrictions", synchsafe(8) + Bytes{1, 0x10, 1, 0xA5}, 0, 0, 0xA5, 0x10},
    {"update, CRC and restrictions", synchsafe(15) + Bytes{1, 0x70, 0, 5, 0, 0, 0, 0, 7, 1, 0x03},
     0, 7, 0x03, 0x70},
    {"undefined flag 0x80 block skipped", synchsafe(10) + Bytes{1, 0x90, 1, 0xEE, 1, 0x42}, 0x0040,
     0, 0x42, 0x10},
    {"two flag bytes", synchsafe(7) + Bytes{2, 0x00, 0x00}, 0x0040, 0, 0, 0},
    {"low flag bits", synchsafe(6) + Bytes{1, 0x01}, 0x0040, 0, 0, 0},
};

TEST(FrameScanner, V24ExtendedHeader) {
  for (const ExtV24Case& c : kExtV24Cases) {
    SCOPED_TRACE(c.name);
    Loaded l(
        TagBuilder().version(4).flags(0x40).raw(c.ext).textFrame("TIT2", "a").padding(4).build());
    EXPECT_EQ(l.word, c.word);
    EXPECT_EQ(l.tag.ExtHeaderSize, c.ext.size());
    EXPECT_EQ(l.tag.TagCrc, c.crc);
    EXPECT_EQ(l.tag.Restrictions, c.restrictions);
    EXPECT_EQ(l.tag.ExtHeaderFlags, c.extFlags);
    EXPECT_EQ(l.tag.Frames.Count(), 1u);
    EXPECT_EQ(l.tag.PaddingSize, 4u);
  }
}

TEST(FrameScanner, DamagedV24ExtendedHeaderKeepsPreviousFrames) {
  const TempTree tree;
  // Each header is broken in a different way and must return 0xFE00.
  const Bytes damaged[] = {
      synchsafe(5) + Bytes{1, 0},                        // size below 6
      synchsafe(6) + Bytes{0, 0},                        // no flag byte
      synchsafe(12) + Bytes{1, 0x20, 4, 0, 0, 0, 1, 0},  // CRC block shorter than 5
      synchsafe(7) + Bytes{1, 0x20, 5},                  // CRC data past the header
  };
  for (const Bytes& ext : damaged) {
    Tid3v2tag tag;
    const std::string first =
        tree.file("first", TagBuilder().textFrame("TPE1", "x").textFrame("TALB", "y").build());
    ASSERT_EQ(tag.LoadFromFile(first, 0), 0);
    const std::string file = tree.file(
        "file",
        TagBuilder().version(4).flags(0x40).raw(ext).textFrame("TIT2", "a").padding(20).build());
    EXPECT_EQ(tag.LoadFromFile(file, 0), 0xFE00);
    // The failed load leaves the two entries from the earlier load in place.
    EXPECT_EQ(tag.Frames.Count(), 2u);
    EXPECT_EQ(tag.Frames.GetFrameID(1), "TPE1");
  }
}

TEST(FrameScanner, LargeUnsynchronisedV23FrameArrivesWhole) {
  Bytes data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The FF E0, FF 00 and FF FF pairs force unsynchronisation to insert bytes all through the
    // 200000-byte frame. The frame must still come back byte for byte, and the TALB frame after it
    // must be found.
    static const std::uint8_t pattern[] = {0xFF, 0xE0, 0xFF, 0x00, 0x41, 0xFF, 0xFF, 0x12};
    data[i] = pattern[(i * 5 + i / 1000) % 8];
  }
  const Bytes file = TagBuilder()
                         .flags(0x80)
                         .textFrame("TIT2", "title")
                         .frame("APIC", data)
                         .textFrame("TALB", "album")
                         .unsyncBody()
                         .padding(100)
                         .build();
  Loaded l(file);
  ASSERT_EQ(l.word, 0);
  ASSERT_EQ(l.tag.Frames.Count(), 3u);
  EXPECT_TRUE(l.tag.Frames.Item(2).Data.bytes() == data);
  std::string album;
  EXPECT_EQ(l.tag.GetTextFrame("TALB", album), 0);
  EXPECT_EQ(album, "album");
  EXPECT_EQ(l.tag.PaddingSize, 100u);
}

TEST(FrameScanner, LargeV24BodyReadAsStored) {
  Bytes data(100000, 0xFF);
  for (std::size_t i = 1; i < data.size(); i += 2) data[i] = 0x00;
  // The header's unsynchronisation flag is set, but the body is left as built. The FF 00 pairs
  // come back untouched.
  Loaded l(TagBuilder().version(4).flags(0x80).frame("APIC", data).frame("TIT2", {0, 'a'}).build());
  ASSERT_EQ(l.word, 0);
  EXPECT_TRUE(l.tag.Frames.Item(1).Data.bytes() == data);
  EXPECT_EQ(l.tag.Frames.Count(), 2u);
}

}  // namespace
}  // namespace id3v2
