#include "run/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/tests/mp3_fixture.h"

namespace run {
namespace {

using namespace std::chrono_literals;
using testing::Mp3WithTag;
using testing::TempTree;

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

// What the threads were given, in the order they took it.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> warmed;
  Warmth answer = Warmth::Read;
  ReadAhead::Warm warm() {
    return [this](const std::string& path) {
      std::lock_guard<std::mutex> hold(lock);
      warmed.push_back(path);
      return answer;
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return warmed.size();
  }
};

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(2ms);
  return done();
}

// Nothing before the run starts; then never more than depth files beyond the run, each once and
// never one the run has passed.
TEST(ReadAhead, StaysWithinDepthAheadOfTheRun) {
  const std::vector<std::string> files = names(100);
  Recorder r;
  ReadAhead ahead(files, 3, 10, r.warm());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.count(), 0u);
  ahead.advance(0);
  ASSERT_TRUE(waitFor([&] { return r.count() == 10; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.count(), 10u);
  ahead.advance(50);  // the run overtook them
  ASSERT_TRUE(waitFor([&] { return r.count() == 20; }));
  ahead.advance(99);
  ASSERT_TRUE(waitFor([&] { return r.count() == 20; }));
  ahead.stop();
  std::set<std::string> seen(r.warmed.begin(), r.warmed.end());
  EXPECT_EQ(seen.size(), r.warmed.size());
  std::set<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.insert(name(i));
  for (int i = 51; i <= 60; ++i) expected.insert(name(i));
  EXPECT_EQ(seen, expected);
}

// A warm cache: after a row of files found cached, only one file in kProbeStride is looked at;
// the first file found missing brings back every file.
TEST(ReadAhead, ProbesOnlyWhileFilesAreCached) {
  static_assert(ReadAhead::kProbeAfter == 16 && ReadAhead::kProbeStride == 16);
  const std::vector<std::string> files = names(400);
  Recorder r;
  r.answer = Warmth::Cached;
  ReadAhead ahead(files, 1, files.size(), r.warm());
  ahead.advance(0);
  ASSERT_TRUE(waitFor([&] { return r.count() == 40; }));
  std::this_thread::sleep_for(20ms);
  ahead.stop();
  ASSERT_EQ(r.count(), 40u);  // f1 to f16, then f17, f33, ... f385
  EXPECT_EQ(r.warmed[15], "f16");
  EXPECT_EQ(r.warmed[16], "f17");
  EXPECT_EQ(r.warmed[17], "f33");
  EXPECT_EQ(r.warmed[39], "f385");

  Recorder again;
  again.answer = Warmth::Cached;
  ReadAhead second(files, 1, files.size(), [&](const std::string& path) {
    const Warmth w = again.warm()(path);
    return path == "f33" ? Warmth::Read : w;  // missing from the cache
  });
  second.advance(0);
  ASSERT_TRUE(waitFor([&] { return again.count() > 20; }));
  second.stop();
  EXPECT_EQ(again.warmed[17], "f33");
  EXPECT_EQ(again.warmed[18], "f49");
  EXPECT_EQ(again.warmed[19], "f50");
  EXPECT_EQ(again.warmed[20], "f51");
}

// Stopping while every thread is inside a slow file: stop() waits for those calls only, no file
// is begun after it, and no thread is left.
TEST(ReadAhead, StopEndsEveryThreadAfterTheFileItIsOn) {
  const std::size_t before = threadCount();
  const std::vector<std::string> files = names(1000);
  std::atomic<int> inside{0}, begun{0};
  std::atomic<bool> release{false};
  {
    ReadAhead ahead(files, 4, 100, [&](const std::string&) {
      ++begun;
      ++inside;
      while (!release) std::this_thread::sleep_for(1ms);
      --inside;
      return Warmth::Read;
    });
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
    ReadAhead ahead(files, 4, 100, r.warm());
    ahead.advance(0);
  }
  EXPECT_EQ(threadCount(), before);
}

// The real warming on real files: whatever is in the page cache afterwards, the file's tag is,
// and missing or unreadable files are only reported.
TEST(ReadAhead, WarmFileStartBringsTheTagIntoThePageCache) {
  TempTree tree;
  const std::string path =
      tree.write("big.mp3", Mp3WithTag({{"TIT2", "Title"}, {"TXXX", std::string(300000, 'p')}}));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::size_t size = std::filesystem::file_size(path);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  // Whether the page of the tag's byte 300,000 is in the page cache (mincore reads nothing).
  const long page = ::sysconf(_SC_PAGESIZE);
  auto resident = [&] {
    std::vector<unsigned char> pages((size + page - 1) / page);
    ::mincore(map, size, pages.data());
    return (pages[300000 / page] & 1) != 0;
  };
  // Clean pages leave the page cache on request (not on every file system).
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const bool dropped = !resident();
  const Warmth first = WarmFileStart(path);
  if (dropped) {
    EXPECT_EQ(first, Warmth::Read);
  }
  EXPECT_TRUE(waitFor(resident));
  EXPECT_EQ(WarmFileStart(path), Warmth::Cached);
  ::munmap(map, size);
  ::close(fd);
  EXPECT_EQ(WarmFileStart(tree.root() + "/missing.mp3"), Warmth::Failed);
  EXPECT_EQ(WarmFileStart(tree.root()), Warmth::Failed);  // a folder reads as nothing
}

}  // namespace
}  // namespace run
