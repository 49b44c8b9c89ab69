#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "id3v2/tag.h"
#include "id3v2/tests/tag_builder.h"
#include "id3v2/tests/temp_file.h"

namespace id3v2 {
namespace {

using test::Bytes;
using test::operator+;
using test::TagBuilder;
using test::TempFile;

struct HeaderCase {
  const char* name;
  Bytes file;
  std::uint16_t word;
};

Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

const Bytes kClean = TagBuilder().textFrame("TIT2", "x").padding(20).build();

const HeaderCase kHeaderCases[] = {
    {"empty file", Bytes{}, 0x0800},
    {"9-byte file", Bytes(9, 0), 0x1000},
    {"not ID3", withByte(kClean, 0, 'X'), 0x1000},
    {"version 2", TagBuilder().version(2).build(), 0x1100},
    {"version 5", TagBuilder().version(5).build(), 0x1100},
    {"version 0xFF", TagBuilder().version(0xFF).build(), 0x1000},
    {"revision 0xFF", TagBuilder().version(3, 0xFF).build(), 0x1000},
    {"size byte 0x80", withByte(kClean, 8, 0x80), 0x1000},
    {"size past end of file", TagBuilder().declaredSize(1000).build(), 0x2000},
    {"same, 2.3 flag bit 0x01", TagBuilder().declaredSize(1000).flags(0x01).build(), 0x2080},
    {"clean 2.3", kClean, 0x0000},
    {"clean 2.4", TagBuilder().version(4).textFrame("TIT2", "x").padding(5).build(), 0x0000},
    {"2.3 revision 1", TagBuilder().version(3, 1).textFrame("TIT2", "x").padding(5).build(),
     0x0010},
    {"2.3 flag 0x10 is unknown", TagBuilder().flags(0x10).padding(4).build(), 0x0080},
    {"2.4 flag 0x10 is the footer", TagBuilder().version(4).flags(0x10).padding(4).build(), 0},
    {"2.4 flag 0x08", TagBuilder().version(4).flags(0x08).padding(4).build(), 0x0080},
    {"experimental flag", TagBuilder().flags(0x20).padding(4).build(), 0},
    {"empty body", TagBuilder().build(), 0},
    // Remaining stays above 0 up to the last frame header, whose data is then missing.
    {"frame data cut by tag end", TagBuilder().frame("TIT2", Bytes{0, 'a'}, 0, 0, {}, 9).build(),
     0xFE00},
};

TEST(LoadFromFile, HeaderOutcomes) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    EXPECT_EQ(Tid3v2tag().LoadFromFile(file.path(), 0), c.word);
  }
}

TEST(LoadFromFile, FileOutcomes) {
  Tid3v2tag tag;
  EXPECT_EQ(tag.LoadFromFile("/nonexistent/file.mp3", 0), 0x0100);
  EXPECT_EQ(tag.LoadFromFile("/tmp", 0), 0x0100);  // a directory is no file
  TempFile file(kClean);
  EXPECT_EQ(tag.LoadFromFile(file.path(), static_cast<std::uint32_t>(kClean.size())), 0x0800);
  EXPECT_EQ(tag.LoadFromFile(file.path(), 0xFFFFFFFFu), 0x0800);
  // The tag sought at an offset, after audio bytes.
  TempFile later(Bytes(100, 0xAA) + kClean);
  EXPECT_EQ(tag.LoadFromFile(later.path(), 100), 0);
  EXPECT_EQ(tag.TagOffset, 100u);
  EXPECT_EQ(tag.Frames.Item(1).FrameOffset, 10u);
  EXPECT_EQ(tag.LoadFromFile(later.path(), 99), 0x1000);
}

// Sizes and offsets are 64-bit: a tag at the start of a file of 4 GiB and more, or one sought
// 4 GiB into a file, is read as in any other file. The files are sparse.
TEST(LoadFromFile, FilesOfFourGibibytesAndMore) {
  const std::uint64_t k4G = std::uint64_t(1) << 32;
  const Bytes tagBytes = TagBuilder().textFrame("TIT2", "Big").padding(200).build();
  TempFile big(tagBytes);
  if (::truncate(big.path().c_str(), off_t(k4G + 100)) != 0) {
    GTEST_SKIP() << "the temporary folder takes no file of 4 GiB";
  }
  Tid3v2tag tag;
  std::string title;
  EXPECT_EQ(tag.LoadFromFile(big.path(), 0), 0);
  EXPECT_EQ(tag.GetTextFrame("TIT2", title), kTextOk);
  EXPECT_EQ(title, "Big");

  TempFile far(Bytes{});
  const int fd = ::open(far.path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const bool written =
      ::pwrite(fd, tagBytes.data(), tagBytes.size(), off_t(k4G)) == ssize_t(tagBytes.size()) &&
      ::ftruncate(fd, off_t(k4G + tagBytes.size() + 100)) == 0;
  ::close(fd);
  ASSERT_TRUE(written);
  EXPECT_EQ(tag.LoadFromFile(far.path(), k4G), 0);
  EXPECT_EQ(tag.TagOffset, k4G);
  EXPECT_EQ(tag.GetTextFrame("TIT2", title), kTextOk);
  EXPECT_EQ(title, "Big");
  EXPECT_EQ(tag.LoadFromFile(far.path(), 0), 0x1000);  // a hole of zeros at the start
  EXPECT_EQ(tag.LoadFromFile(far.path(), k4G + tagBytes.size() + 100), 0x0800);
}

// Special files read as empty ones and never block the read.
TEST(LoadFromFile, SpecialFilesAreNotWaitedFor) {
  TempFile holder(Bytes{});
  const std::string fifo = holder.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Tid3v2tag tag;
  EXPECT_EQ(tag.LoadFromFile(fifo, 0), 0x0800);
  ::unlink(fifo.c_str());
  EXPECT_EQ(tag.LoadFromFile("/dev/zero", 0), 0x0800);
}

TEST(LoadFromFile, UnreadableFileIsFileOpenError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempFile file(kClean);
  ::chmod(file.path().c_str(), 0);
  Tid3v2tag tag;
  EXPECT_EQ(tag.LoadFromFile(file.path(), 0), 0x0100);
  EXPECT_TRUE(tag.FileReadOnly);
}

TEST(LoadFromFile, FileReadOnlyFromPermissionsAndDotName) {
  TempFile plain(kClean);
  TempFile dotted(kClean, ".hidden");
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(plain.path(), 0), 0);
  EXPECT_FALSE(tag.FileReadOnly);
  EXPECT_EQ(tag.FileName, plain.path());
  ASSERT_EQ(tag.LoadFromFile(dotted.path(), 0), 0);
  EXPECT_TRUE(tag.FileReadOnly);
}

TEST(LoadFromFile, RevisionRefusedWhenNotAccepted) {
  TempFile file(TagBuilder().version(4, 2).padding(4).build());
  Tid3v2tag tag;
  tag.AcceptRevision = false;
  EXPECT_EQ(tag.LoadFromFile(file.path(), 0), 0x1200);
  EXPECT_EQ(tag.MajorVersion, 4);
  EXPECT_EQ(tag.Revision, 2);
}

TEST(LoadFromFile, StateFieldsAfterCleanReadAndAfterNoTag) {
  Tid3v2tag tag;
  TempFile warned(TagBuilder().version(3, 1).textFrame("TIT2", "x").padding(4).build());
  ASSERT_EQ(tag.LoadFromFile(warned.path(), 0), 0x0010);
  EXPECT_EQ(tag.LastResult, 0x0010);
  EXPECT_TRUE(tag.LoadDone);
  EXPECT_EQ(tag.Progress, 100);
  EXPECT_EQ(tag.StatusText, "Load Complete");
  EXPECT_FALSE(tag.Modified);

  TempFile noTag(Bytes(9, 0));
  EXPECT_EQ(tag.LoadFromFile(noTag.path(), 0), 0x1000);
  EXPECT_FALSE(tag.LoadDone);
  EXPECT_EQ(tag.StatusText, "Loading tag");
  EXPECT_EQ(tag.Progress, 0);
  EXPECT_EQ(tag.LastResult, 0x0010);
  EXPECT_EQ(tag.Frames.Count(), 1u);  // the previous tag's frames stay
  EXPECT_EQ(tag.FileName, noTag.path());
}

TEST(LoadFromFile, FooterFlagPerVersion) {
  Tid3v2tag tag;
  TempFile v24(TagBuilder().version(4).flags(0x10).padding(4).build());
  ASSERT_EQ(tag.LoadFromFile(v24.path(), 0), 0);
  EXPECT_EQ(tag.HeaderFlags, 0x10);
  TempFile v23(TagBuilder().flags(0x10).padding(4).build());
  ASSERT_EQ(tag.LoadFromFile(v23.path(), 0), 0x0080);
  EXPECT_EQ(tag.HeaderFlags, 0x10);  // left as it was by 2.3
  TempFile v23clear(TagBuilder().flags(0x00).padding(4).build());
  ASSERT_EQ(tag.LoadFromFile(v23clear.path(), 0), 0);
  EXPECT_EQ(tag.HeaderFlags, 0x10);
}

TEST(LoadFromFile, TruncatedTagKeepsPreviousFrames) {
  Tid3v2tag tag;
  TempFile good(kClean);
  ASSERT_EQ(tag.LoadFromFile(good.path(), 0), 0);
  TempFile cut(TagBuilder().declaredSize(500).flags(0x81).textFrame("TALB", "y").build());
  EXPECT_EQ(tag.LoadFromFile(cut.path(), 0), 0x2080);
  EXPECT_EQ(tag.TagSize, 500u);
  EXPECT_TRUE(tag.LoadDone);
  EXPECT_EQ(tag.LastResult, 0x2080);
  ASSERT_EQ(tag.Frames.Count(), 1u);
  EXPECT_EQ(tag.Frames.GetFrameID(1), "TIT2");
}

// A 2.3 tag whose unsynchronisation drops bytes makes Remaining overstate what is left: here the
// extended header's 10 bytes are asked for while only 8 remain after removal. That is a short read,
// and the word is 0x0300 alone although warnings had been gathered.
TEST(LoadFromFile, ShortReadDuringScanIsReadErrorAlone) {
  const Bytes body = {0xFF, 0x00, 0xE0, 0xFF, 0x00, 0xE0, 0xFF, 0x00, 0xE0, 0xFF, 0x00, 0xE0};
  TempFile file(TagBuilder().version(3, 1).flags(0xC1).raw(body).build());
  Tid3v2tag tag;
  EXPECT_EQ(tag.LoadFromFile(file.path(), 0), 0x0300);
  EXPECT_FALSE(tag.LoadDone);
  EXPECT_EQ(tag.StatusText, "Loading tag");
}

// A 2.4 extended header that claims more bytes than the tag holds is a short read too.
TEST(LoadFromFile, OversizedV24ExtendedHeaderIsReadError) {
  TempFile file(TagBuilder()
                    .version(4)
                    .flags(0x40)
                    .raw(test::synchsafe(5000))
                    .raw({1, 0})
                    .padding(20)
                    .build());
  EXPECT_EQ(Tid3v2tag().LoadFromFile(file.path(), 0), 0x0300);
}

TEST(LoadFromFile, LeavesNoFileOpen) {
  auto openFiles = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
    return n;
  };
  const int before = openFiles();
  Tid3v2tag tag;
  TempFile a(kClean);
  TempFile b(TagBuilder().declaredSize(1000).build());
  TempFile c(Bytes(9, 0));
  TempFile d(TagBuilder().version(3, 1).flags(0x81).frame("TIT2", {0, 0xFF, 0, 0xE0}).build());
  for (const TempFile* f : {&a, &b, &c, &d}) tag.LoadFromFile(f->path(), 0);
  tag.LoadFromFile(a.path(), 100000);
  EXPECT_EQ(openFiles(), before);
}

}  // namespace
}  // namespace id3v2
