/*
 * Checks the per-frame transforms of the frame index and the zlib helpers beneath them. Each test
 * builds a one-entry index with OneFrame, runs RemoveFrameUnsync or DecompressFrame on entry 1,
 * then checks the bytes, the held format flags and the stored ones. A transform that succeeds
 * clears its bit in the held flags but never in the stored flags. A refused or failed transform
 * leaves the entry exactly as built. InflateBuffer and CheckInflate are also tested directly for
 * output limits, buffer growth and zlib error text.
 */
#include "id3v2/frame_transform.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "id3v2/tag.h"
#include "id3v2/tests/tag_builder.h"

namespace id3v2 {
namespace {

using test::Bytes;
using test::operator+;

// An index with one entry holding data and held/stored format flags.
struct OneFrame {
  // Held and stored flags start equal, so each test can see which of the two a transform changes;
  // entries are numbered from 1.
  OneFrame(const Bytes& data, std::uint8_t format, std::uint32_t dataLength = 0) {
    index.AddFrame("TIT2");
    index.SetFlags(1, FlagByte::Format, format);
    index.SetStoredFlags(1, FlagByte::Format, format);
    index.SetDataLength(1, dataLength);
    index.GetData(1).write(data.data(), data.size());
  }
  Bytes data() const { return index.Item(1).Data.bytes(); }
  TFrameIndex index;
};

// The expected outputs drop a 0x00 after 0xFF only when the next byte is 0x00 or 0xE0 and above; a
// pair before 0x41 or at the end stays.
TEST(RemoveFrameUnsync, Rule) {
  struct Case {
    Bytes stored;
    Bytes restored;
  };
  const Case cases[] = {
      {{0x41, 0xFF, 0x00, 0xE0, 0x42}, {0x41, 0xFF, 0xE0, 0x42}},
      {{0xFF, 0x00, 0x00}, {0xFF, 0x00}},
      {{0xFF, 0x00, 0x41}, {0xFF, 0x00, 0x41}},
      {{0xFF, 0x00, 0xFF, 0x00, 0xE0}, {0xFF, 0xFF, 0xE0}},
      {{0xFF, 0x00, 0xE0, 0x41, 0xFF, 0x00}, {0xFF, 0xE0, 0x41, 0xFF, 0x00}},
      {{0xFF, 0x00}, {0xFF, 0x00}},
      {{0x00}, {0x00}},
      {{}, {}},
  };
  // A second removal must report NotUnsynchronised, because the first cleared held bit 0x02 while
  // the stored 0x02 stays.
  for (const Case& c : cases) {
    OneFrame f(c.stored, 0x02);
    EXPECT_EQ(f.index.RemoveFrameUnsync(1), UnsyncResult::Done);
    EXPECT_EQ(f.data(), c.restored);
    EXPECT_EQ(f.index.Item(1).FormatFlags, 0x00);
    EXPECT_EQ(f.index.Item(1).StoredFormatFlags, 0x02);
    EXPECT_EQ(f.index.RemoveFrameUnsync(1), UnsyncResult::NotUnsynchronised);
    EXPECT_EQ(f.data(), c.restored);
  }
  // With the held flag clear, even bytes that look unsynchronised are left untouched.
  OneFrame clear({0xFF, 0x00, 0xE0}, 0x00);
  EXPECT_EQ(clear.index.RemoveFrameUnsync(1), UnsyncResult::NotUnsynchronised);
  EXPECT_EQ(clear.data(), (Bytes{0xFF, 0x00, 0xE0}));
}

TEST(DecompressFrame, RefusalsByHeldFlags) {
  const Bytes z = test::zlibCompress(test::text("abc"));
  struct Case {
    std::uint8_t flags;
    InflateResult code;
  };
  // 0x0A and 0x0C carry 0x08 together with another bit, and that other bit refuses first; 0x00 and
  // 0x01 lack 0x08 entirely.
  for (Case c : {Case{0x0A, InflateResult::Unsynchronised}, Case{0x0C, InflateResult::Encrypted},
                 Case{0x00, InflateResult::NotCompressed}, Case{0x01, InflateResult::NotCompressed}}) {
    SCOPED_TRACE(int(c.flags));
    OneFrame f(z, c.flags, 3);
    EXPECT_EQ(f.index.DecompressFrame(1), c.code);
    // Every refusal leaves the compressed bytes in place.
    EXPECT_EQ(f.data(), z);
  }
}

TEST(DecompressFrame, InflatesInPlace) {
  const Bytes plain = test::text(std::string(5000, 'x') + "end");
  // 5003 repeated bytes force the inflated output well past the compressed size. Held flags 0x09
  // become 0x01 once 0x08 is cleared.
  OneFrame f(test::zlibCompress(plain), 0x09, static_cast<std::uint32_t>(plain.size()));
  EXPECT_EQ(f.index.DecompressFrame(1), InflateResult::Done);
  EXPECT_EQ(f.data(), plain);
  // The data length has been consumed by inflation, so it is reset to 0.
  EXPECT_EQ(f.index.Item(1).DataLength, 0u);
  EXPECT_EQ(f.index.Item(1).FormatFlags, 0x01);
  EXPECT_EQ(f.index.Item(1).StoredFormatFlags, 0x09);
  EXPECT_EQ(f.index.DecompressFrame(1), InflateResult::NotCompressed);

  // With data length 0 the inflated size cannot match the declared one, so the result is
  // SizeDiffers. The data is still replaced by the inflated bytes.
  OneFrame noLength(test::zlibCompress(plain), 0x08, 0);
  EXPECT_EQ(noLength.index.DecompressFrame(1), InflateResult::SizeDiffers);
  EXPECT_EQ(noLength.data(), plain);
}

TEST(DecompressFrame, FailureLeavesEntryAlone) {
  Bytes z = test::zlibCompress(test::text(std::string(300, 'q')));
  Bytes damaged = z;
  damaged[damaged.size() / 2] ^= 0x55;
  damaged.back() ^= 0x01;  // the Adler-32 check catches what the middle might not
  const Bytes truncated(z.begin(), z.end() - 3);
  // zlib header asking for a preset dictionary (FDICT, checksum-adjusted), then dictionary id.
  const Bytes needsDict = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  // Covers damaged, truncated and empty input, a stream that needs a preset dictionary, and a lone
  // header byte. Each must fail with flags and data length unchanged.
  for (const Bytes& data : {damaged, truncated, Bytes{}, needsDict, Bytes{0x78}}) {
    OneFrame f(data, 0x09, 300);
    EXPECT_EQ(f.index.DecompressFrame(1), InflateResult::Failed);
    EXPECT_EQ(f.data(), data);
    EXPECT_EQ(f.index.Item(1).FormatFlags, 0x09);
    EXPECT_EQ(f.index.Item(1).DataLength, 300u);
  }
}

// A limit on the inflated size: output of exactly the limit is taken, one byte more is refused
// before more is held, and the entry keeps its compressed bytes.
TEST(DecompressFrame, RefusesOutputBeyondItsLimit) {
  const Bytes plain(5000, 'x');
  const Bytes z = test::zlibCompress(plain);
  // A limit of exactly 5000 accepts the 5000-byte output; 4999 throws EInflateLimit, even when the
  // third argument is larger than the limit.
  EXPECT_EQ(InflateBuffer(z.data(), z.size(), 0, 5000), plain);
  EXPECT_THROW(InflateBuffer(z.data(), z.size(), 0, 4999), EInflateLimit);
  EXPECT_THROW(InflateBuffer(z.data(), z.size(), 9000, 4999), EInflateLimit);
  OneFrame f(z, 0x09, 5000);
  // The per-call limit maps to OverLimit and keeps the compressed bytes; retrying with 5000 then
  // succeeds.
  EXPECT_EQ(f.index.DecompressFrame(1, 4999), InflateResult::OverLimit);
  EXPECT_EQ(f.data(), z);
  EXPECT_EQ(f.index.Item(1).FormatFlags, 0x09);
  EXPECT_EQ(f.index.DecompressFrame(1, 5000), InflateResult::Done);
  EXPECT_EQ(f.data(), plain);
}

TEST(InflateBuffer, GrowsToExactlyTheInflatedSize) {
  Bytes plain(1000);
  // A repeating 0..6 pattern, so the compressed form is small and the output must grow well beyond
  // it.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 7);
  const Bytes z = test::zlibCompress(plain);
  ASSERT_LT(z.size(), 256u);
  const std::vector<std::uint8_t> out = InflateBuffer(z.data(), z.size(), 0);
  EXPECT_EQ(out, plain);
  // The output must be identical whether the third argument is 0, the exact size, or far too
  // small.
  EXPECT_EQ(InflateBuffer(z.data(), z.size(), 1000), plain);
  EXPECT_EQ(InflateBuffer(z.data(), z.size(), 5), plain);
  // A highly compressible megabyte: many growth steps.
  const Bytes big(1 << 20, 0x20);
  const Bytes bz = test::zlibCompress(big);
  // EXPECT_TRUE on == avoids gtest printing two megabytes if the comparison fails.
  EXPECT_TRUE(InflateBuffer(bz.data(), bz.size(), 0) == big);
}

TEST(InflateBuffer, RaisesDecompressionErrorWithZlibText) {
  const Bytes junk = {0x12, 0x34, 0x56};
  try {
    InflateBuffer(junk.data(), junk.size(), 0);
    ADD_FAILURE() << "no exception";
  } catch (const EZDecompressionError& e) {
    // The exception text is zlib's own message for a data error.
    EXPECT_STREQ(e.what(), "data error");
  }
}

TEST(CheckInflate, PassesNonNegativeRaisesNegative) {
  // Zero and positive zlib codes pass through unchanged.
  EXPECT_EQ(CheckInflate(0), 0);
  EXPECT_EQ(CheckInflate(1), 1);
  EXPECT_EQ(CheckInflate(2), 2);
  const std::pair<int, const char*> messages[] = {
      {-1, "file error"},          {-2, "stream error"}, {-3, "data error"},
      {-4, "insufficient memory"}, {-5, "buffer error"}, {-6, "incompatible version"},
  };
  for (const auto& [code, message] : messages) {
    try {
      CheckInflate(code);
      ADD_FAILURE() << code;
    } catch (const EZLibError& e) {
      // Each negative code raises an EZDecompressionError, caught here through its base
      // EZLibError.
      EXPECT_NE(dynamic_cast<const EZDecompressionError*>(&e), nullptr);
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace id3v2
