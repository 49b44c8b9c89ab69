/*
 * Checks the in-memory parts of the reader without loading any file: the defaults and header-flag
 * setters of Tid3v2tag, the 1-based entries of TFrameIndex with their id checks, range errors and
 * two sets of flags, and the sharing rules of MemoryStream. Each test builds its object directly
 * and inspects fields or return values. expectRangeError wraps calls that must throw ERangeError
 * with its fixed message, so an index or selector check that returns quietly shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "id3v2/tag.h"

namespace id3v2 {
namespace {

// The test fails if f returns normally. Any exception of another type escapes to gtest, which also
// fails the test.
void expectRangeError(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no ERangeError";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Array range out of bounds.");
  }
}

TEST(Tid3v2tag, ConstructionDefaults) {
  Tid3v2tag tag;
  EXPECT_EQ(tag.MajorVersion, 3);
  EXPECT_EQ(tag.Revision, 0);
  EXPECT_EQ(tag.TagSize, 0u);
  EXPECT_EQ(tag.HeaderFlags, 0);
  EXPECT_EQ(tag.ExtHeaderFlags, 0);
  EXPECT_EQ(tag.LastResult, 0);
  EXPECT_FALSE(tag.Modified);
  EXPECT_TRUE(tag.FileName.empty());
  EXPECT_TRUE(tag.LoadDone);
  EXPECT_TRUE(tag.AcceptRevision);
  EXPECT_EQ(tag.Progress, 0);
  EXPECT_TRUE(tag.StatusText.empty());
  EXPECT_EQ(tag.Frames.Count(), 0u);
}

// Member pointers let one loop pair each setter with the byte it writes: HeaderFlags for the four
// header bits and ExtHeaderFlags for the three extended-header bits.
TEST(Tid3v2tag, FlagPropertiesSetTheirBitAndModified) {
  struct Case {
    const char* name;
    void (Tid3v2tag::*set)(bool);
    std::uint8_t Tid3v2tag::*byte;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {"Unsynchronised", &Tid3v2tag::SetUnsynchronised, &Tid3v2tag::HeaderFlags, 0x80},
      {"ExtendedHeader", &Tid3v2tag::SetExtendedHeader, &Tid3v2tag::HeaderFlags, 0x40},
      {"Experimental", &Tid3v2tag::SetExperimental, &Tid3v2tag::HeaderFlags, 0x20},
      {"FooterPresent", &Tid3v2tag::SetFooterPresent, &Tid3v2tag::HeaderFlags, 0x10},
      {"TagIsUpdate", &Tid3v2tag::SetTagIsUpdate, &Tid3v2tag::ExtHeaderFlags, 0x40},
      {"CrcPresent", &Tid3v2tag::SetCrcPresent, &Tid3v2tag::ExtHeaderFlags, 0x20},
      {"RestrictionsPresent", &Tid3v2tag::SetRestrictionsPresent, &Tid3v2tag::ExtHeaderFlags, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tid3v2tag tag;
    // The 0x0F preset shows that a setter only touches its own bit. For ExtendedHeader, true gives
    // 0x0F | 0x40 = 0x4F and false restores 0x0F.
    tag.*c.byte = 0x0F;
    (tag.*c.set)(true);
    EXPECT_EQ(tag.*c.byte, 0x0F | c.bit);
    EXPECT_TRUE(tag.Modified);
    tag.Modified = false;
    (tag.*c.set)(true);  // same value: still marks the tag modified
    EXPECT_TRUE(tag.Modified);
    (tag.*c.set)(false);
    EXPECT_EQ(tag.*c.byte, 0x0F);
  }
  Tid3v2tag tag;
  // The getters read the bits directly: 0xC0 holds 0x80 and 0x40, and 0x70 is 0x40 | 0x20 | 0x10.
  tag.HeaderFlags = 0xC0;
  tag.ExtHeaderFlags = 0x70;
  EXPECT_TRUE(tag.Unsynchronised());
  EXPECT_TRUE(tag.ExtendedHeader());
  EXPECT_TRUE(tag.TagIsUpdate() && tag.CrcPresent() && tag.RestrictionsPresent());
}

// AddFrame returns the new entry's 1-based number. A fresh entry is marked Changed and has zero
// offsets, flags and lengths.
TEST(TFrameIndex, AddFrameUpperCasesAndNumbersFromOne) {
  TFrameIndex index;
  EXPECT_EQ(index.AddFrame("tit2"), 1u);
  EXPECT_EQ(index.GetFrameID(1), "TIT2");
  EXPECT_EQ(index.AddFrame("TPE1"), 2u);
  EXPECT_EQ(index.Count(), 2u);
  const FrameEntry& e = index.Item(2);
  EXPECT_TRUE(e.Changed);
  EXPECT_EQ(e.FrameOffset, 0u);
  EXPECT_EQ(e.HeaderLength, 0u);
  EXPECT_EQ(e.StatusFlags | e.FormatFlags | e.StoredStatusFlags | e.StoredFormatFlags, 0);
  EXPECT_EQ(e.DataLength, 0u);
  EXPECT_TRUE(e.Data.empty());
}

TEST(TFrameIndex, AddFrameRefusesBadIds) {
  // An id is refused if it is too short or too long, holds a space, '-', a byte above 0x7F or a
  // NUL, or is empty. A refused id returns 0 and adds no entry.
  const std::string bad[] = {"TIT", "TIT22", "TI 2", "TI-2", "TIT\xE4", std::string("TIT\0", 4),
                             ""};
  TFrameIndex index;
  for (const std::string& id : bad) {
    SCOPED_TRACE(id);
    EXPECT_EQ(index.AddFrame(id), 0u);
  }
  EXPECT_EQ(index.Count(), 0u);
}

// Valid entry numbers run from 1 to Count(). FlagByte values 0 and 3 fall outside the selectors,
// for both the held and the stored flags.
TEST(TFrameIndex, BadIndexOrSelectorRaisesRangeError) {
  TFrameIndex index;
  expectRangeError([&] { index.GetFrameID(1); });
  index.AddFrame("TIT2");
  expectRangeError([&] { index.GetFrameID(0); });
  expectRangeError([&] { index.GetFrameID(2); });
  expectRangeError([&] { index.GetFlags(1, FlagByte{0}); });
  expectRangeError([&] { index.GetFlags(1, FlagByte{3}); });
  expectRangeError([&] { index.SetFlags(1, FlagByte{3}, 0xFF); });
  expectRangeError([&] { index.SetStoredFlags(1, FlagByte{0}, 0xFF); });
  expectRangeError([&] { index.RemoveFrameUnsync(2); });
  expectRangeError([&] { index.DecompressFrame(0); });
  // The refused SetStoredFlags call left the entry's stored status byte at 0.
  EXPECT_EQ(index.Item(1).StoredStatusFlags, 0);
  index.Clear();
  // Clearing an index that is already empty is harmless.
  index.Clear();
  EXPECT_EQ(index.Count(), 0u);
  expectRangeError([&] { index.GetFrameID(1); });
}

TEST(TFrameIndex, SettersAndFlagQueries) {
  TFrameIndex index;
  index.AddFrame("TIT2");
  index.SetGroupId(1, 0);  // equal value: nothing changes
  EXPECT_EQ(index.Item(1).GroupId, 0);
  index.SetGroupId(1, 7);
  EXPECT_EQ(index.Item(1).GroupId, 7);
  index.SetEncryptionMethod(1, 0x80);
  EXPECT_EQ(index.Item(1).EncryptionMethod, 0x80);
  // Stored flags drive FrameCompressed and the other Frame* queries. 0x0D sets compression,
  // encryption and data length, but not grouping or unsynchronisation.
  index.SetStoredFlags(1, FlagByte::Format, 0x0D);
  EXPECT_TRUE(index.Item(1).Changed);
  EXPECT_TRUE(index.FrameCompressed(1));
  EXPECT_TRUE(index.FrameEncrypted(1));
  EXPECT_TRUE(index.FrameHasDataLength(1));
  EXPECT_FALSE(index.FrameGrouped(1));
  EXPECT_FALSE(index.FrameUnsynchronised(1));
  // DataCompressed reads the held flags set by SetFlags, so it stays false until those are set.
  EXPECT_FALSE(index.DataCompressed(1));  // held flags are separate
  index.SetFlags(1, FlagByte::Format, 0x08);
  EXPECT_TRUE(index.DataCompressed(1));
  EXPECT_EQ(index.GetFlags(1, FlagByte::Format), 0x08);
  index.SetFlags(1, FlagByte::Status, 0x40);
  EXPECT_EQ(index.GetFlags(1, FlagByte::Status), 0x40);
  index.SetFrameOffset(1, 123);
  EXPECT_EQ(index.GetFrameOffset(1), 123u);
}

// A stream that refers to bytes of another buffer reads them in place; every change to it (an
// overwrite, an append, a larger size, writing through data(), reserving) first copies them into
// the stream's own memory, so the buffer is never written. Made smaller, it still refers to them.
TEST(MemoryStream, SharedBytesAreCopiedBeforeAnyChange) {
  const std::vector<std::uint8_t> original = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    std::function<void(MemoryStream&)> change;
    std::vector<std::uint8_t> after;
  };
  const Case cases[] = {
      {"overwrite", [](MemoryStream& m) { m.seek(1), m.write("\x09", 1); }, {2, 9, 4, 5}},
      {"append", [](MemoryStream& m) { m.write("\x09", 1); }, {2, 3, 4, 5, 9}},
      {"larger", [](MemoryStream& m) { m.setSize(6); }, {2, 3, 4, 5, 0, 0}},
      {"through data()", [](MemoryStream& m) { m.data()[0] = 9; }, {9, 3, 4, 5}},
      {"reserve", [](MemoryStream& m) { m.reserve(2), m.data()[3] = 9; }, {2, 3, 4, 9}},
      {"emptied and written", [](MemoryStream& m) { m.reset(), m.write("\x09", 1); }, {9}},
      {"moved", [](MemoryStream& m) { m = MemoryStream(std::move(m)), m.data()[0] = 9; },
       {9, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<std::uint8_t[]>(original.size());
    std::copy(original.begin(), original.end(), buffer.get());
    MemoryStream m;
    // The aliasing pointer starts at byte 1 with length 4, so the stream sees {2, 3, 4, 5}. Its
    // position starts at the end, 4.
    m.share(std::shared_ptr<const std::uint8_t>(buffer, buffer.get() + 1), 4);
    EXPECT_TRUE(m.shared());
    EXPECT_EQ(std::as_const(m).data(), buffer.get() + 1);  // in place
    EXPECT_EQ(m.position(), 4u);
    EXPECT_EQ(m[0], 2);
    // A copy taken before the change must keep its own view, {2, 3, 4, 5}, whatever happens to m.
    const MemoryStream copy = m;
    c.change(m);
    EXPECT_FALSE(m.shared());
    EXPECT_EQ(m.bytes(), c.after);
    EXPECT_EQ(copy.bytes(), std::vector<std::uint8_t>(original.begin() + 1, original.end() - 1));
    // The shared buffer still holds its original six bytes after every change.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer.get()));
  }
  auto buffer = std::make_shared<std::uint8_t[]>(4);
  MemoryStream m;
  m.share(std::shared_ptr<const std::uint8_t>(buffer, buffer.get()), 4);
  // Shrinking keeps the sharing. The position is pulled back from 4 to the new size, 2.
  m.setSize(2);
  EXPECT_TRUE(m.shared());
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.position(), 2u);
}

}  // namespace
}  // namespace id3v2
