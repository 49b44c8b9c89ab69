// The players' libraries under faults: a locked library's private copy when the program is ended
// by a signal or the temporary folder is full, and libraries whose size or shape would take memory
// far beyond the songs they hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/signals.h"
#include "medialib/players/player_library.h"
#include "medialib/tests/player_fixtures.h"
#include "test_support/forked_child.h"
#include "test_support/peak_memory.h"

namespace medialib {
namespace {

namespace fs = std::filesystem;
using test::Song;

std::vector<Song> songs(int count) {
  std::vector<Song> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({"file:///home/ann/Music/" + std::string(40, 'x') + std::to_string(i) + ".mp3",
                    0.6, "Genre " + std::to_string(i % 20)});
  }
  return list;
}

class PlayerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp);
    home.set("TMPDIR", temp);
  }
  std::vector<std::string> tempNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(temp)) {
      names.push_back(fs::relative(e.path(), temp).string());
    }
    return names;
  }

  test::TempHome home;
  const std::string temp = home.path("tmp");
  const std::string strawberry = home.data("strawberry/strawberry/strawberry.db");
};

// A signal that ends the program while a locked library is being copied or read from its copy
// leaves no private copy behind: SIGTERM at once, Ctrl+C the second time. The child reads the
// library over and over on a second thread (the players are read in the background); the signal
// comes within 2 ms of the copy's folder appearing. Each run must leave the temporary folder
// empty.
TEST_F(PlayerFaults, SignalWhileALockedLibraryIsCopiedLeavesNoCopy) {
  test::makeStrawberry(strawberry, songs(3000));
  const test::HeldElsewhere writing(strawberry, "BEGIN EXCLUSIVE; UPDATE songs SET rating = 0.2;");
  std::mt19937 random(20240611);
  for (int run = 0; run < 30; ++run) {
    const int signal = run % 2 == 0 ? SIGTERM : SIGINT;
    SCOPED_TRACE("run " + std::to_string(run) + (signal == SIGINT ? ", Ctrl+C" : ", SIGTERM"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    test_support::ForkedChild child([&] {
      ::close(ready[0]);
      common::RemovePendingFilesOnEndingSignals(false);
      const common::InterruptKey key;
      std::thread reader([&] {
        for (bool told = false;; told = true) {
          try {
            const PlayerLibrary library = ReadPlayerDatabase(PlayerFormat::Strawberry, strawberry);
            if (library.songs != 3000) ::_exit(3);
          } catch (const EPlayerLibrary&) {
            // The clean-up removed the copy under the read: the signal is ending the program,
            // and the program's own loader would report the library as skipped.
            for (;;) ::pause();
          }
          if (!told) (void)::write(ready[1], "r", 1);
        }
      });
      for (;;) ::pause();
      return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The moment: the private copy is there (the child waits some 100 ms for the lock first).
    for (int polls = 0; polls < 20000 && fs::is_empty(temp); ++polls) ::usleep(50);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 2000)(random));
    // Two presses of Ctrl+C that come too close together are one signal: it is sent again
    // until the child is gone.
    std::optional<test_support::ChildEnd> end;
    for (int sent = 0; !end && sent < 500; ++sent) {
      ::kill(child.pid(), signal);
      ::usleep(std::uniform_int_distribution<useconds_t>(1000, 5000)(random));
      end = child.poll();
    }
    if (!end) ::kill(child.pid(), SIGKILL);
    if (!end) end = child.wait();
    EXPECT_TRUE(end->endedBy(signal)) << *end;
    EXPECT_EQ(tempNames(), std::vector<std::string>{});
  }
}

// A temporary folder too small for the copy: the library is skipped with the system's reason,
// and the part of the copy that was made is removed. The folder is a small tmpfs mounted in a
// mount namespace of the child's own.
TEST_F(PlayerFaults, FullTemporaryFolderIsReportedInTheSystemsWords) {
  test::makeStrawberry(strawberry, songs(3000));
  ASSERT_GT(fs::file_size(strawberry), 200u * 1024);
  const test::HeldElsewhere writing(strawberry, "BEGIN EXCLUSIVE; UPDATE songs SET rating = 0.2;");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  test_support::ForkedChild child([&] {
    ::close(fds[0]);
    std::string said = "no tmpfs";
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=64k") == 0) {
      try {
        ReadPlayerDatabase(PlayerFormat::Strawberry, strawberry);
        said = "read";
      } catch (const EPlayerLibrary& e) {
        said = e.what();
      }
      if (!fs::is_empty(temp)) said += " (left in the temporary folder)";
    }
    (void)::write(fds[1], said.data(), said.size());
    return 0;
  });
  ::close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(fds[0]);
  child.wait();
  if (said == "no tmpfs") GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(said, "cannot be copied (No space left on device)");
}

// A library file of 10 GB (sparse: almost all of it never written) that holds 2,000 songs takes
// memory for 2,000 songs, not for what its size suggests. Its address space is limited to 2 GiB
// more: SQLite may map up to 1 GiB of the file, of which only the pages read take memory.
TEST_F(PlayerFaults, SparseDatabaseTakesMemoryForItsSongsOnly) {
  test::makeStrawberry(strawberry, songs(2000));
  fs::resize_file(strawberry, std::uintmax_t(10) << 30);
  std::size_t read = 0;
  const long long growth = test_support::PeakGrowth(
      [&] {
        read = ReadPlayerDatabase(PlayerFormat::Strawberry, strawberry).songs;
        if (read != 2000) throw std::bad_alloc();
      },
      2ll << 30);
  if (growth < 0) GTEST_SKIP() << "memory cannot be measured here";
  EXPECT_LT(growth, 64ll << 20);
}

// A rhythmdb.xml of elements nested deeper and deeper (some 30 MB of them) is refused as damaged,
// in little memory: the parser would otherwise keep every open element.
TEST_F(PlayerFaults, DeeplyNestedRhythmdbIsRefusedInLittleMemory) {
  const std::string file = home.data("rhythmbox/rhythmdb.xml");
  fs::create_directories(fs::path(file).parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n"
        << test::rhythmdbEntry(songs(1)[0]) << "  <entry type=\"song\">";
    std::string block;
    for (int i = 0; i < 1000; ++i) block += "<a>";
    for (int i = 0; i < 10000; ++i) out << block;
  }
  std::string error;
  const long long growth = test_support::PeakGrowth([&] {
    try {
      ReadRhythmdb(file);
    } catch (const EPlayerLibrary& e) {
      if (std::string(e.what()).find("nested") == std::string::npos) throw std::bad_alloc();
      return;
    }
    throw std::bad_alloc();  // read as if whole
  });
  if (growth < 0) GTEST_SKIP() << "memory cannot be measured here";
  EXPECT_LT(growth, 64ll << 20);
  try {
    ReadRhythmdb(file);
    ADD_FAILURE() << "read";
  } catch (const EPlayerLibrary& e) {
    EXPECT_STREQ(e.what(), "damaged at line 14 (elements nested more than 64 deep)");
  }
}

}  // namespace
}  // namespace medialib
