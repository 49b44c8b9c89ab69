#include "run/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "id3v2/tag.h"
#include "test_support/corpus_dir.h"
#include "test_support/same_load.h"
#include "test_support/scoped_env.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace run {
namespace {

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::Mp3WithTag;
using test_support::TagBuilder;
using test_support::TempTree;

// "f" and the number (appended: GCC 12 warns falsely about "f" + std::to_string(i)).
std::string name(std::size_t i) {
  std::string n = "f";
  n += std::to_string(i);
  return n;
}

std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < n; ++i) files.push_back(name(i));
  return files;
}

// The threads of this process.
std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// What the threads were asked to open, in the order they took it; each file "opened" is a file
// without a descriptor that only knows its name.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> opened;
  ReadAhead::Open open() {
    return [this](const std::string& path) {
      std::lock_guard<std::mutex> hold(lock);
      opened.push_back(path);
      FileAhead file;
      file.file.path = path;
      return std::optional<FileAhead>(std::move(file));
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return opened.size();
  }
};

// Waits until done() holds, however busy the machine; the deadline only keeps a broken
// read-ahead from hanging the test.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

// Nothing before the run starts; then never more than depth files beyond the run, each once and
// never one the run has passed; the run takes what was opened for it, and nothing for a file no
// thread has begun.
TEST(ReadAhead, OpensWithinDepthAheadOfTheRunAndHandsOver) {
  const std::vector<std::string> files = names(100);
  Recorder r;
  ReadAhead ahead(files, 3, 10, r.open());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.count(), 0u);
  ahead.advance(0);
  ASSERT_TRUE(waitFor([&] { return r.count() == 10; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.count(), 10u);
  EXPECT_FALSE(ahead.take(0));  // the run's own first file: no thread began it
  ahead.advance(1);
  std::optional<id3v2::OpenedFile> first = ahead.take(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "f1");
  ahead.advance(50);  // the run overtook them
  EXPECT_FALSE(ahead.take(50));
  ASSERT_TRUE(waitFor([&] { return r.count() == 20; }));
  ahead.advance(51);
  std::optional<id3v2::OpenedFile> next = ahead.take(51);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path, "f51");
  ahead.advance(99);
  ahead.stop();
  std::set<std::string> seen(r.opened.begin(), r.opened.end());
  EXPECT_EQ(seen.size(), r.opened.size());
  std::set<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.insert(name(i));
  for (int i = 51; i <= 61; ++i) expected.insert(name(i));
  EXPECT_TRUE(std::includes(expected.begin(), expected.end(), seen.begin(), seen.end()));
  EXPECT_GE(seen.size(), 20u);
}

// A list the walk is still adding to: the threads stop at its end, take up what grow() adds, and
// end once it is complete and done.
TEST(ReadAhead, FollowsAListThatGrowsUntilItIsComplete) {
  std::vector<std::string> files = names(3);
  Recorder r;
  ReadAhead ahead(files, 2, 10, r.open(), 2, false);
  ahead.advance(0);
  ASSERT_TRUE(waitFor([&] { return r.count() == 2; }));  // f1, f2: the end of the list so far
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.count(), 2u);
  // Enough to move the vector's texts while the threads read it (the sanitizers would tell).
  ahead.grow([&] { for (std::size_t i = 3; i < 200; ++i) files.push_back(name(i)); }, false);
  ASSERT_TRUE(waitFor([&] { return r.count() == 10; }));
  for (std::size_t i = 1; i < 200; ++i) {
    ASSERT_TRUE(waitFor([&] { return r.count() >= i; })) << i;  // begun before the run comes
    ahead.advance(i);
    std::optional<id3v2::OpenedFile> file = ahead.take(i);
    ASSERT_TRUE(file) << i;
    EXPECT_EQ(file->path, name(i));
  }
  ahead.grow([&] { files.push_back(name(200)); }, true);
  ASSERT_TRUE(waitFor([&] { return r.count() == 200; }));
  ahead.advance(200);
  ASSERT_TRUE(ahead.take(200));
  ahead.stop();
  EXPECT_EQ(r.count(), 200u);
}

// The run comes to a file a thread is still opening (a slow disk): it waits for that file rather
// than opening it a second time.
TEST(ReadAhead, TakeWaitsForTheFileBeingOpened) {
  const std::vector<std::string> files = names(10);
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  ReadAhead ahead(files, 1, 4, [&](const std::string& path) {
    ++calls;
    while (path == "f1" && !release) std::this_thread::sleep_for(1ms);
    FileAhead file;
    file.file.path = path;
    return std::optional<FileAhead>(std::move(file));
  });
  ahead.advance(0);
  ASSERT_TRUE(waitFor([&] { return calls == 1; }));
  // f1 is being opened and stays so until released: a take() that did not wait would give
  // nothing (and the run would open it again). The release comes a while after take() is called,
  // so that it is most often inside it; the outcome holds whenever it comes.
  std::atomic<bool> taking{false};
  std::thread releaser([&] {
    waitFor([&] { return taking.load(); });
    std::this_thread::sleep_for(30ms);
    release = true;
  });
  ahead.advance(1);
  taking = true;
  std::optional<id3v2::OpenedFile> file = ahead.take(1);
  releaser.join();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, "f1");
}

// Stopping while every thread is inside a slow file: stop() waits for those calls only, no file
// is begun after it, and no thread is left.
TEST(ReadAhead, StopEndsEveryThreadAfterTheFileItIsOn) {
  const std::size_t before = threadCount();
  const std::vector<std::string> files = names(1000);
  std::atomic<int> inside{0}, begun{0};
  std::atomic<bool> release{false};
  {
    ReadAhead ahead(
        files, 4, 100,
        [&](const std::string&) {
          ++begun;
          ++inside;
          while (!release) std::this_thread::sleep_for(1ms);
          --inside;
          return std::optional<FileAhead>();
        },
        4);
    EXPECT_EQ(threadCount(), before + 4);
    ahead.advance(0);
    ASSERT_TRUE(waitFor([&] { return inside == 4; }));
    std::thread releaser([&] {
      std::this_thread::sleep_for(30ms);
      release = true;
    });
    ahead.stop();
    releaser.join();
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(begun, 4);
    EXPECT_EQ(threadCount(), before);
    ahead.advance(10);  // after stop: nothing more happens
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(begun, 4);
  }
  // The destructor alone ends them too.
  {
    Recorder r;
    ReadAhead ahead(files, 4, 100, r.open());
    ahead.advance(0);
  }
  EXPECT_EQ(threadCount(), before);
}

// The run waits for files that come from the device (a cold cache): twice as many threads work
// each time, up to the most; it waits as long for files from memory (the CPU is the bottleneck):
// no more threads begin. A long stretch of files ready in time gives threads back one by one.
TEST(ReadAhead, ThreadsGrowWhileTheRunWaitsForTheDeviceAndShrinkWhenItNoLongerDoes) {
  const std::vector<std::string> files = names(3000);
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device);
    std::atomic<bool> slow{true};
    auto open = [&] {
      if (slow) std::this_thread::sleep_for(2ms);
    };
    ReadAhead ahead(files, 8, 64, [&](const std::string& path) {
      open();
      FileAhead file;
      file.file.path = path;
      file.fromDevice = slow && device;
      return std::optional<FileAhead>(std::move(file));
    });
    EXPECT_EQ(ahead.workingThreads(), ReadAhead::kFirstThreads);
    // The run opens a file itself when no thread has begun it.
    std::size_t i = 0;
    auto runTo = [&](std::size_t end) {
      for (; i < end; ++i) {
        ahead.advance(i);
        if (!ahead.take(i)) open();
      }
    };
    runTo(40);
    EXPECT_EQ(ahead.workingThreads(), device ? 8u : ReadAhead::kFirstThreads);
    EXPECT_EQ(ahead.startedThreads(), ahead.workingThreads());
    slow = false;
    runTo(files.size());
    EXPECT_EQ(ahead.workingThreads(), ReadAhead::kFirstThreads);
  }
}

// The real opening on real files: the status, the first bytes and the tag, the rest of a tag
// larger than what is read asked into the page cache, whether the device was waited for; nothing
// for what is no readable regular file.
TEST(ReadAhead, OpenAndAdviseBeginsTheFileAndWarmsItsTag) {
  TempTree tree;
  const std::string content = Mp3WithTag({{"TIT2", "Title"}, {"TXXX", std::string(300000, 'p')}});
  const std::string path = tree.file("big.mp3", content);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::size_t size = content.size();
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  // Whether the page of the tag's byte 300,000 is in the page cache (mincore reads nothing).
  const long page = ::sysconf(_SC_PAGESIZE);
  auto resident = [&](std::size_t at) {
    std::vector<unsigned char> pages((size + page - 1) / page);
    ::mincore(map, size, pages.data());
    return (pages[at / page] & 1) != 0;
  };
  // Clean pages leave the page cache on request (not on every file system).
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const bool cold = !resident(0);
  std::optional<FileAhead> file = OpenAndAdvise(path);
  ASSERT_TRUE(file);
  // Whether the first bytes had to come from the device: they did where they had left the cache,
  // and they do not once they are back in it.
  if (cold) {
    EXPECT_TRUE(file->fromDevice);
  }
  EXPECT_FALSE(OpenAndAdvise(path)->fromDevice);
  EXPECT_EQ(file->file.path, path);
  EXPECT_EQ(file->file.status.stx_size, size);
  // The tag up to its first 256 KiB; the page of byte 300,000 comes into the page cache.
  ASSERT_EQ(file->file.length, kOpenedTagBytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->file.start.get()), file->file.length),
            content.substr(0, file->file.length));
  EXPECT_EQ(::lseek(file->file.fd.get(), 0, SEEK_CUR), off_t(file->file.length));
  EXPECT_TRUE(waitFor([&] { return resident(300000); }));
  ::munmap(map, size);
  ::close(fd);

  const std::string small = tree.file("small.mp3", "ID3");
  file = OpenAndAdvise(small);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->file.length, 3u);
  // A file of another folder, then one of the first again: each opened where its name says.
  const std::string other = tree.file("sub/small.mp3", "ID3 in sub");
  for (const auto& [path, content] : {std::pair{other, "ID3 in sub"}, std::pair{small, "ID3"}}) {
    file = OpenAndAdvise(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->file.start.get()), file->file.length), content);
  }
  EXPECT_FALSE(OpenAndAdvise(tree.root() + "/missing.mp3"));
  EXPECT_FALSE(OpenAndAdvise(tree.root()));  // a folder
  const std::string fifo = tree.root() + "/pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(OpenAndAdvise(fifo));  // opened without waiting, and left alone
}

// The tag reader's way of handing a file over, as the read-ahead opens it.
std::optional<id3v2::OpenedFile> readAhead(const std::string& path, id3v2::FrameFilter keep) {
  std::optional<FileAhead> ahead = OpenAhead(path, AT_FDCWD, 0, keep);
  if (!ahead) return std::nullopt;
  return std::move(ahead->file);
}

Bytes pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

// What is read ahead with a frame filter: of a tag with a cover, the frames around it and no more
// (a piece begins at the frame after it); of one that needs more pieces than are kept, the tag's
// start as without a filter, up to kOpenedTagBytes. Either way the reader then loads the file as
// if it had opened it by name.
TEST(OpenAhead, ReadsWhatTheFilterNeedsAndTheReaderAgrees) {
  TempTree tree;
  const std::string covered = tree.file("covered.mp3", test_support::asString(TagBuilder()
                                                           .textFrame("TIT2", "Title")
                                                           .frame("APIC", pattern(150000, 1))
                                                           .textFrame("TPE1", "Artist")
                                                           .padding(300)
                                                           .build()));
  TagBuilder many;
  for (int i = 0; i < 14; ++i) {
    many.frame("APIC", pattern(20000, i)).textFrame("TRCK", std::to_string(i));
  }
  const std::string crowded = tree.file("crowded.mp3", test_support::asString(many.padding(10).build()));

  std::optional<FileAhead> opened = OpenAhead(covered, AT_FDCWD, 0, test_support::KeepTextFrames);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->file.tagEnd, std::filesystem::file_size(covered));
  std::size_t read = opened->file.length;
  for (std::size_t k = 0; k < opened->file.pieceCount; ++k) read += opened->file.pieces[k].length;
  EXPECT_LE(read, 2 * id3v2::kFirstReadBytes);
  opened = OpenAhead(crowded, AT_FDCWD, 0, test_support::KeepTextFrames);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->file.tagEnd, 0u);
  EXPECT_EQ(opened->file.length, kOpenedTagBytes);

  for (const std::string& path : {covered, crowded}) {
    SCOPED_TRACE(path);
    test_support::ExpectSameLoads(path, 0, test_support::KeepTextFrames, readAhead);
  }
}

// Every real-world file loads the same read ahead as opened by name (real covers, real damage).
TEST(OpenAhead, RealWorldFilesLoadAsOpenedByName) {
  const std::string corpus = test_support::CorpusDir("id3");
  if (corpus.empty()) GTEST_SKIP() << test_support::MissingCorpus("id3");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".mp3") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    test_support::ExpectSameLoads(entry.path().string(), 0, test_support::KeepTextFrames,
                                  readAhead);
  }
  EXPECT_GT(files, 100);
}

// Where the file system cannot tell whether a read waited (RWF_NOWAIT not supported: FUSE, and
// tmpfs on this kernel), the time the read takes tells: files served from memory do not count as
// coming from a device, so that the read-ahead does not go to its most threads on a warm share.
TEST(ReadAhead, FileSystemThatCannotTellIsJudgedByTheTimeAReadTakes) {
  std::optional<TempTree> tree;
  try {
    const test_support::ScopedEnv temp("TMPDIR", "/dev/shm");
    tree.emplace();
  } catch (const std::exception&) {
  }
  if (!tree) GTEST_SKIP() << "no /dev/shm here";
  const std::string probe = tree->file("probe", std::string(4096, 'x'));
  {
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    iovec piece{&byte, 1};
    const bool tells = ::preadv2(fd, &piece, 1, 0, RWF_NOWAIT) >= 0;
    ::close(fd);
    if (tells) GTEST_SKIP() << "/dev/shm tells whether a read would wait";
  }
  int fromDevice = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string path =
        tree->file(std::to_string(i) + ".mp3", Mp3WithTag({{"TIT2", std::to_string(i)}}));
    const std::optional<FileAhead> ahead = OpenAndAdvise(path);
    ASSERT_TRUE(ahead);
    fromDevice += ahead->fromDevice;
  }
  // A busy machine may hold up a read now and then.
  EXPECT_LE(fromDevice, 4);
}

}  // namespace
}  // namespace run
