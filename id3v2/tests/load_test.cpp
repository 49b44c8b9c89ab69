#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "id3v2/source_file.h"
#include "id3v2/tag.h"
#include "test_support/same_load.h"
#include "id3v2/tests/temp_file.h"
#include "test_support/opened_file.h"
#include "test_support/peak_memory.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace id3v2 {
namespace {

using test_support::Bytes;
using test_support::operator+;
using test_support::HandedOverFile;
using test::TempFile;
using test_support::TagBuilder;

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
constexpr std::size_t kHeaderCaseCount = std::size(kHeaderCases);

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

// A file in folders deeper than PATH_MAX, named by its full path as the folder walk lists it.
TEST(LoadFromFile, PathLongerThanPathMax) {
  test_support::TempTree tree;  // removed through descriptors, however deep
  const std::string top = tree.path("d");
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  const std::string name(250, 'n');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = top;
  for (int i = 0; fd >= 0 && i < PATH_MAX / 250 + 1; ++i) {
    const int next = ::mkdirat(fd, name.c_str(), 0700) == 0
                         ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  ASSERT_GE(fd, 0);
  const Bytes tagBytes = TagBuilder().textFrame("TIT2", "Deep").padding(10).build();
  const int file = ::openat(fd, "deep.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool written =
      file >= 0 && ::write(file, tagBytes.data(), tagBytes.size()) == ssize_t(tagBytes.size());
  if (file >= 0) ::close(file);
  ::close(fd);
  path += "/deep.mp3";
  ASSERT_TRUE(written);
  ASSERT_GT(path.size(), std::size_t(PATH_MAX));
  Tid3v2tag tag;
  std::string title;
  EXPECT_EQ(tag.LoadFromFile(path, 0), 0);
  EXPECT_EQ(tag.GetTextFrame("TIT2", title), kTextOk);
  EXPECT_EQ(title, "Deep");
  EXPECT_TRUE(tag.FileStatus.has_value());
  EXPECT_EQ(tag.LoadFromFile(path + "x", 0), 0x0100);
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
                    .raw(test_support::synchsafe(5000))
                    .raw({1, 0})
                    .padding(20)
                    .build());
  EXPECT_EQ(Tid3v2tag().LoadFromFile(file.path(), 0), 0x0300);
}

using test_support::PeakGrowth;

constexpr long long kPeakAllowed = 64ll << 20;

// Frames that take no memory of their own beyond their index entries, two million of them.
TEST(LoadFromFile, FramesIndexedPerTagAreCapped) {
  const Bytes empty = test_support::text("PRIV") + Bytes(6, 0);
  const std::size_t kFrames = 2000000;
  Bytes body;
  body.reserve(kFrames * empty.size());
  for (std::size_t i = 0; i < kFrames; ++i) body.insert(body.end(), empty.begin(), empty.end());
  TempFile file(TagBuilder().version(4).raw(body).textFrame("TIT2", "late").build());
  Tid3v2tag tag;
  long long growth = PeakGrowth([&] {
    Tid3v2tag inChild;
    inChild.LoadFromFile(file.path(), 0);
  });
  if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
  EXPECT_LE(growth, kPeakAllowed);
  EXPECT_EQ(tag.LoadFromFile(file.path(), 0), WarnTagCut);
  EXPECT_EQ(tag.Frames.Count(), kMaxFrames);
  std::string text;
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), kTextNoFrame);
}

// Six text frames of a few hundred bytes each, every one inflating to 40 MB: none is inflated
// beyond the text frame limit, each fetch says the frame is damaged, the result word that it was
// cut; frames of sound size beside them read as ever.
TEST(LoadFromFile, TextFramesInflateWithinALimit) {
  const Bytes bomb = test_support::zlibCompress(Bytes{0} + Bytes(40u << 20, 'A'));
  const Bytes fine = Bytes{0} + test_support::text("Fine");
  TagBuilder builder;
  builder.version(4);
  for (const char* id : {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"}) {
    builder.frame(id, bomb, 0, 0x09, test_support::synchsafe(40u << 20 | 1));
  }
  builder.frame("TIT1", test_support::zlibCompress(fine), 0, 0x09, test_support::synchsafe(5));
  TempFile file(builder.build());
  long long growth = PeakGrowth([&] {
    Tid3v2tag inChild;
    inChild.LoadFromFile(file.path(), 0);
    std::string text;
    for (const char* id : {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"}) {
      inChild.GetTextFrame(id, text);
    }
  });
  if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
  EXPECT_LE(growth, kPeakAllowed);
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file.path(), 0), 0);
  std::string text = "stale";
  EXPECT_EQ(tag.GetTextFrame("TPE1", text), kTextMalformed);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(tag.LastResult, WarnTagCut);
  EXPECT_EQ(tag.Frames.Item(2).Data.size(), bomb.size());  // left as it was stored
  EXPECT_EQ(tag.GetTextFrame("TIT1", text), kTextOk);
  EXPECT_EQ(text, "Fine");
}

// A tag file written piece by piece, with holes of zeros left unwritten: tags of hundreds of MB
// cost the test neither memory nor disk.
class SparseTag {
 public:
  SparseTag& bytes(const Bytes& b) {
    m_pieces.push_back({m_size, b});
    m_size += b.size();
    return *this;
  }
  SparseTag& hole(std::uint64_t n) {
    m_size += n;
    return *this;
  }
  // A 2.4 frame header for a frame of n bytes.
  SparseTag& frameHeader(const std::string& id, std::uint32_t n) {
    return bytes(test_support::text(id) + test_support::synchsafe(n) + Bytes{0, 0});
  }
  // Writes the 2.4 tag header (flags as given) and the pieces after it.
  bool write(const std::string& path, std::uint8_t flags = 0) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    auto put = [&](const Bytes& b, std::uint64_t at) {
      ok = ok && ::pwrite(fd, b.data(), b.size(), off_t(at)) == ssize_t(b.size());
    };
    put(Bytes{'I', 'D', '3', 4, 0, flags} + test_support::synchsafe(std::uint32_t(m_size)), 0);
    for (const auto& [at, b] : m_pieces) put(b, 10 + at);
    ok = ok && ::ftruncate(fd, off_t(10 + m_size)) == 0;
    ::close(fd);
    return ok;
  }

 private:
  std::vector<std::pair<std::uint64_t, Bytes>> m_pieces;
  std::uint64_t m_size = 0;
};

// Frame data is held up to a limit per tag; a frame beyond it is indexed without its data, and
// the frames after it are read as ever. A text frame larger than any text is damage, stored
// plain or not. An extended header of any declared size costs no memory beyond its fields.
TEST(LoadFromFile, FrameDataHeldPerTagIsCapped) {
  const std::uint32_t kTen = 10u << 20, kHundred = 100u << 20;
  TempFile file(Bytes{});
  ASSERT_TRUE(SparseTag()
                  .frameHeader("APIC", kTen)
                  .hole(kTen)
                  .frameHeader("GEOB", kHundred)
                  .hole(kHundred)
                  .frameHeader("TIT2", 5)
                  .bytes(Bytes{0} + test_support::text("Kept"))
                  .frameHeader("TPE1", 2u << 20)
                  .bytes(Bytes{0} + Bytes((2u << 20) - 1, 'B'))
                  .hole(10)
                  .write(file.path()));
  long long growth = PeakGrowth([&] { Tid3v2tag().LoadFromFile(file.path(), 0); });
  if (growth < 0) GTEST_SKIP() << "peak memory cannot be measured here";
  EXPECT_LE(growth, kPeakAllowed);
  Tid3v2tag tag;
  ASSERT_EQ(tag.LoadFromFile(file.path(), 0), WarnTagCut);
  ASSERT_EQ(tag.Frames.Count(), 4u);
  EXPECT_EQ(tag.Frames.GetDataSize(1), kTen);
  EXPECT_EQ(tag.Frames.GetDataSize(2), 0u);
  EXPECT_EQ(tag.Frames.GetFrameOffset(3), 10u + 10 + kTen + 10 + kHundred);
  std::string text;
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), kTextOk);
  EXPECT_EQ(text, "Kept");
  EXPECT_EQ(tag.GetTextFrame("TPE1", text), kTextMalformed);
  EXPECT_TRUE(text.empty());

  // A 2.4 extended header declaring 200 MiB: its fields are read, the rest is passed over.
  const std::uint32_t kExt = 200u << 20;
  TempFile extended(Bytes{});
  ASSERT_TRUE(SparseTag()
                  .bytes(test_support::synchsafe(kExt) + Bytes{1, 0x10, 1, 0x42})
                  .hole(kExt - 8)
                  .frameHeader("TIT2", 2)
                  .bytes(Bytes{0, 'x'})
                  .write(extended.path(), 0x40));
  growth = PeakGrowth([&] { Tid3v2tag().LoadFromFile(extended.path(), 0); });
  EXPECT_LE(growth, kPeakAllowed);
  ASSERT_EQ(tag.LoadFromFile(extended.path(), 0), 0);
  EXPECT_EQ(tag.ExtHeaderSize, kExt);
  EXPECT_EQ(tag.Restrictions, 0x42);
  EXPECT_EQ(tag.GetTextFrame("TIT2", text), kTextOk);
  EXPECT_EQ(text, "x");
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
  // The descriptor of a file handed over and read goes back to the caller; one not taken back is
  // closed by the next load, whether that reads a file handed over or not.
  tag.HandOver(std::move(*HandedOverFile(a.path())));
  tag.LoadFromFile(a.path(), 0);
  common::UniqueFd back = tag.HandBack();
  EXPECT_TRUE(back.valid());
  EXPECT_FALSE(tag.HandBack().valid());
  back.close();
  tag.HandOver(std::move(*HandedOverFile(a.path())));
  tag.LoadFromFile(a.path(), 0);
  tag.HandOver(std::move(*HandedOverFile(a.path())));
  tag.LoadFromFile(b.path(), 0);
  EXPECT_FALSE(tag.HandBack().valid());
  EXPECT_EQ(openFiles(), before);
}

// A file handed over with its first bytes loads exactly as the file opened by name: every outcome of
// the header table, a tag of several ring fills, tag-level unsynchronisation and a load at an
// offset. A file handed over under another name is closed unread, and the load opens its own.
TEST(LoadFromFile, HandedOverFileLoadsAsOpenedByName) {
  struct Case {
    std::string name;
    Bytes file;
    std::uint32_t offset = 0;
    bool sharesPicture = false;  // frame 2's data refers to the bytes handed over, not a copy
  };
  std::vector<Case> cases;
  for (const HeaderCase& c : kHeaderCases) cases.push_back({c.name, c.file});
  Bytes picture(150000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  cases.push_back({"picture across ring fills",
                   TagBuilder().textFrame("TIT2", "x").frame("APIC", picture).padding(300).build(),
                   0, true});
  cases.push_back({"2.3 unsynchronised", TagBuilder()
                                             .flags(0x80)
                                             .frame("TIT2", {0, 0xFF, 0, 0xE0, 'a'})
                                             .frame("APIC", picture)
                                             .unsyncBody()
                                             .build()});
  cases.push_back({"at an offset", Bytes(50, 0) + kClean, 50});
  // Frames transformed when their text is fetched: the bytes they share with the others are
  // copied first.
  const Bytes unsyncTitle = Bytes{0} + test_support::text("Title \xFF\xE0 here");
  cases.push_back(
      {"2.4 frame transforms",
       TagBuilder()
           .version(4, 0)
           .frame("TIT2", test_support::unsynchronise(unsyncTitle), 0, kFlagUnsync)
           .frame("TPE1", test_support::zlibCompress(Bytes{0} + test_support::text("Artist")), 0,
                  kFlagCompression | kFlagDataLength, test_support::synchsafe(7))
           .frame("APIC", picture)
           .textFrame("TALB", "Album")
           .build()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    Tid3v2tag byName, handed;
    const std::uint16_t word = byName.LoadFromFile(file.path(), c.offset);
    std::optional<OpenedFile> opened = HandedOverFile(file.path());
    ASSERT_TRUE(opened);
    handed.HandOver(std::move(*opened));
    EXPECT_EQ(handed.LoadFromFile(file.path(), c.offset), word);
    EXPECT_EQ(handed.TagSize, byName.TagSize);
    EXPECT_EQ(handed.PaddingSize, byName.PaddingSize);
    ASSERT_TRUE(handed.FileStatus && byName.FileStatus);
    EXPECT_EQ(handed.FileStatus->stx_size, byName.FileStatus->stx_size);
    EXPECT_EQ(handed.FileStatus->stx_mtime.tv_sec, byName.FileStatus->stx_mtime.tv_sec);
    EXPECT_EQ(handed.Progress, byName.Progress);
    if (c.sharesPicture) {
      EXPECT_TRUE(handed.Frames.Item(2).Data.shared());
    }
    auto sameFrames = [&] {
      ASSERT_EQ(handed.Frames.Count(), byName.Frames.Count());
      for (std::uint32_t i = 1; i <= byName.Frames.Count(); ++i) {
        const FrameEntry& h = handed.Frames.Item(i);
        const FrameEntry& n = byName.Frames.Item(i);
        EXPECT_EQ(h.FrameID, n.FrameID);
        EXPECT_EQ(h.FrameOffset, n.FrameOffset);
        EXPECT_EQ(h.HeaderLength, n.HeaderLength);
        EXPECT_EQ(h.FormatFlags, n.FormatFlags);
        EXPECT_EQ(h.DataLength, n.DataLength);
        EXPECT_TRUE(h.Data.bytes() == n.Data.bytes()) << h.FrameID;
      }
    };
    sameFrames();
    for (const char* id : {"TIT2", "TPE1", "TALB"}) {
      std::string a, b;
      EXPECT_EQ(handed.GetTextFrameUnicode(id, a), byName.GetTextFrameUnicode(id, b));
      EXPECT_EQ(a, b);
    }
    sameFrames();
  }

  TempFile a(kClean);
  TempFile b(TagBuilder().textFrame("TIT2", "b").padding(5).build());
  Tid3v2tag tag;
  tag.HandOver(std::move(*HandedOverFile(a.path())));
  EXPECT_EQ(tag.LoadFromFile(b.path(), 0), 0);
  std::string title;
  tag.GetTextFrame("TIT2", title);
  EXPECT_EQ(title, "b");
}

// A frame filter passes over the data of the frames it does not keep and changes nothing else a
// load sets, whether the file is opened by name or handed over with the bytes the same filter
// needs. Handed over, the data passed over is not read at all (a cover is most of a tag); a reader
// without the filter reads it from the file after all. Covers anywhere in the tag, more pieces
// than are handed over, tags larger than what is handed over, extra frame header fields, damage after a cover, and the
// tags the walk leaves to the reader (unsynchronised, extended header, cut, at an offset).
TEST(LoadFromFile, FrameFilterPassesOverDataAndNothingElse) {
  auto pattern = [](std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
  };
  const Bytes picture = pattern(150000, 1);
  struct Case {
    std::string name;
    Bytes file;
    std::uint32_t offset = 0;
  };
  std::vector<Case> cases;
  for (const HeaderCase& c : kHeaderCases) cases.push_back({c.name, c.file});
  cases.push_back({"picture between texts", TagBuilder()
                                                .textFrame("TIT2", "Title")
                                                .frame("APIC", picture)
                                                .textFrame("TPE1", "Artist")
                                                .padding(300)
                                                .build()});
  cases.push_back({"picture first", TagBuilder()
                                        .frame("APIC", picture)
                                        .textFrame("TIT2", "Title")
                                        .textFrame("TALB", "Album")
                                        .padding(5000)
                                        .build()});
  cases.push_back(
      {"pictures, a small one and a private frame", TagBuilder()
                                                        .textFrame("TIT2", "Title")
                                                        .frame("APIC", picture)
                                                        .frame("APIC", pattern(300, 2))
                                                        .frame("PRIV", pattern(60000, 3))
                                                        .textFrame("TPE1", "Artist")
                                                        .build()});
  TagBuilder many;
  for (int i = 0; i < 14; ++i) {
    many.frame("APIC", pattern(20000, i)).textFrame("TRCK", std::to_string(i));
  }
  cases.push_back({"more pictures than pieces handed over", many.padding(10).build()});
  cases.push_back({"tag larger than is handed over", TagBuilder()
                                                        .textFrame("TIT2", "Title")
                                                        .frame("APIC", pattern(400000, 4))
                                                        .textFrame("TPE1", "Artist")
                                                        .padding(100)
                                                        .build()});
  cases.push_back({"kept data larger than is handed over",
                   TagBuilder().frame("TXXX", pattern(300000, 5)).textFrame("TIT2", "T").build()});
  cases.push_back({"2.4 extra fields of frames passed over",
                   TagBuilder()
                       .version(4, 0)
                       .frame("APIC", picture, 0, kFlagGrouping | kFlagDataLength,
                              Bytes{7} + test_support::synchsafe(150000))
                       .frame("GEOB", test_support::zlibCompress(pattern(90000, 6)), 0,
                              kFlagCompression | kFlagDataLength, test_support::synchsafe(90000))
                       .textFrame("TIT2", "Title")
                       .build()});
  cases.push_back({"2.3 compressed picture", TagBuilder()
                                                 .frame("APIC", test_support::zlibCompress(picture),
                                                        0, 0x80, test_support::bigEndian(150000))
                                                 .textFrame("TIT2", "Title")
                                                 .build()});
  cases.push_back({"2.3 unsynchronised", TagBuilder()
                                             .flags(0x80)
                                             .frame("APIC", Bytes{0xFF, 0, 0xE0} + picture)
                                             .textFrame("TIT2", "Title")
                                             .unsyncBody()
                                             .build()});
  cases.push_back({"2.4 extended header", TagBuilder()
                                              .version(4, 0)
                                              .flags(0x40)
                                              .raw(test_support::synchsafe(6) + Bytes{1, 0})
                                              .frame("APIC", picture)
                                              .textFrame("TIT2", "Title")
                                              .build()});
  cases.push_back(
      {"picture past the tag's end",
       TagBuilder().textFrame("TIT2", "Title").frame("APIC", picture, 0, 0, {}, 200000).build()});
  cases.push_back(
      {"refused id after a picture",
       TagBuilder().frame("APIC", picture).raw(test_support::text("ti!2") + Bytes(20, 1)).build()});
  cases.push_back(
      {"MP3e padding after a picture",
       TagBuilder().frame("APIC", picture).raw(test_support::text("MP3e")).padding(40).build()});
  cases.push_back({"picture cut by the file's end",
                   TagBuilder().frame("APIC", picture).declaredSize(160000).build()});
  cases.push_back(
      {"at an offset",
       Bytes(50, 0) + TagBuilder().textFrame("TIT2", "Title").frame("APIC", picture).build(), 50});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    test_support::ExpectSameLoads(file.path(), c.offset);
  }

  // The cases reach both ways the reader takes bytes handed over: pieces after a cover, and a whole
  // tag's start where the walk would need more pieces than are kept.
  TempFile covered(cases[kHeaderCaseCount].file);
  std::optional<OpenedFile> opened = HandedOverFile(covered.path(), test_support::KeepTextFrames);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tagEnd, cases[kHeaderCaseCount].file.size());
  EXPECT_GT(opened->pieceCount, 0u);
  TempFile crowded(cases[kHeaderCaseCount + 3].file);
  opened = HandedOverFile(crowded.path(), test_support::KeepTextFrames);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->tagEnd, 0u);
  EXPECT_EQ(opened->length, test_support::kHandedTagBytes);
}

}  // namespace
}  // namespace id3v2
