#pragma once
// A file loads the same four ways: opened by name, or handed over with its first bytes in memory,
// each with and without a frame filter (Tid3v2tag::FrameDataWanted; the file handed over with the
// bytes the same filter needs, so that the data it passes over is not in memory). Everything a
// load sets is the same; only the data of frames the filter passes over is empty. A load without a
// filter of a file handed over for one reads that data after all. The reader's tests hand files
// over built in memory (opened_file.h); the run's read-ahead hands them over as it reads them.
// Include only where id3v2 is linked.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "id3v2/tag.h"
#include "test_support/opened_file.h"

namespace test_support {

// The filter the tests use: text frames kept, everything else (pictures above all) passed over.
inline bool KeepTextFrames(std::string_view id) { return id.starts_with('T'); }

// How a test hands a file over: opened for the reader, with the bytes `keep` needs in memory.
using HandOverWay =
    std::function<std::optional<id3v2::OpenedFile>(const std::string& path, id3v2::FrameFilter)>;

inline void ExpectSameLoads(const std::string& path, std::uint64_t offset = 0,
                            id3v2::FrameFilter keep = KeepTextFrames,
                            const HandOverWay& handOver = HandedOverFile) {
  using namespace id3v2;
  struct Way {
    const char* name;
    bool handedOver;
    bool filtered;
  };
  const Way ways[] = {{"handed over, filtered", true, true},
                      {"handed over, no filter", true, false},
                      {"by name, filtered", false, true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Fresh for each way: fetching a text restores its frame in place.
    Tid3v2tag byName;
    const std::uint16_t word = byName.LoadFromFile(path, offset);
    Tid3v2tag tag;
    if (way.filtered) tag.FrameDataWanted = keep;
    if (way.handedOver) {
      std::optional<OpenedFile> opened = handOver(path, keep);
      if (!opened) {
        // Only a file that is no readable regular file is not handed over.
        EXPECT_EQ(word >> 8, std::uint16_t(Outcome::ErrFileOpen));
        continue;
      }
      tag.HandOver(std::move(*opened));
    }
    EXPECT_EQ(tag.LoadFromFile(path, offset), word);
    EXPECT_EQ(tag.LastResult, byName.LastResult);
    EXPECT_EQ(tag.TagSize, byName.TagSize);
    EXPECT_EQ(tag.PaddingSize, byName.PaddingSize);
    EXPECT_EQ(tag.HeaderFlags, byName.HeaderFlags);
    EXPECT_EQ(tag.ExtHeaderSize, byName.ExtHeaderSize);
    EXPECT_EQ(tag.Progress, byName.Progress);
    ASSERT_EQ(tag.Frames.Count(), byName.Frames.Count());
    for (std::uint32_t i = 1; i <= byName.Frames.Count(); ++i) {
      const FrameEntry& a = tag.Frames.Item(i);
      const FrameEntry& b = byName.Frames.Item(i);
      SCOPED_TRACE(b.FrameID + " at " + std::to_string(b.FrameOffset));
      EXPECT_EQ(a.FrameID, b.FrameID);
      EXPECT_EQ(a.FrameOffset, b.FrameOffset);
      EXPECT_EQ(a.HeaderLength, b.HeaderLength);
      EXPECT_EQ(a.StoredFormatFlags, b.StoredFormatFlags);
      EXPECT_EQ(a.StoredStatusFlags, b.StoredStatusFlags);
      EXPECT_EQ(a.DataLength, b.DataLength);
      EXPECT_EQ(a.GroupId, b.GroupId);
      EXPECT_EQ(a.EncryptionMethod, b.EncryptionMethod);
      if (!way.filtered || keep(a.FrameID)) {
        EXPECT_TRUE(a.Data.bytes() == b.Data.bytes());
      } else {
        EXPECT_TRUE(a.Data.empty());
      }
    }
    for (const char* id : {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"}) {
      std::string got, expected;
      EXPECT_EQ(tag.GetTextFrameUnicode(id, got), byName.GetTextFrameUnicode(id, expected)) << id;
      EXPECT_EQ(got, expected) << id;
    }
  }
}

}  // namespace test_support
