#include "common/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/forked_child.h"
#include "test_support/temp_tree.h"

namespace common {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;

TEST(TemporaryFile, RemovedUnlessItGetsItsName) {
  TempTree dir;
  std::string made;
  const mode_t oldMask = ::umask(022);
  {
    TemporaryFile file(dir.path(), ".pre-", ".part", 6, 0664);
    ASSERT_TRUE(file.valid());
    made = file.name();
    EXPECT_EQ(made.size(), 5u + 6 + 5);
    EXPECT_TRUE(made.starts_with(".pre-") && made.ends_with(".part")) << made;
    EXPECT_EQ(file.path(), (dir.path() / made).string());
    EXPECT_EQ(::write(file.fd(), "abc", 3), 3);
    struct stat st {};
    ASSERT_EQ(::fstat(file.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(dir.tree(), std::vector<std::string>{made});
  }
  ::umask(oldMask);
  EXPECT_TRUE(dir.tree().empty());

  {
    TemporaryFile file(dir.path(), "x-");
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.renameOver((dir.path() / "final").string()), 0);
  }
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"final"});

  TemporaryFile nowhere(dir.path() / "missing", "x-");
  EXPECT_FALSE(nowhere.valid());
  EXPECT_EQ(nowhere.error(), ENOENT);
  TemporaryFile again(dir.path(), "x-");
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(again.renameOver((dir.path() / "missing" / "final").string()), ENOENT);
  EXPECT_TRUE(fs::exists(again.path())) << "still ours after a failed rename";
}

TEST(TemporaryFolder, RemovedWithWhatItHoldsUnlessKept) {
  TempTree dir;
  {
    TemporaryFolder folder(dir.path(), "sonilist-player-");
    ASSERT_TRUE(folder.valid());
    EXPECT_EQ(fs::status(folder.path()).permissions(), fs::perms::owner_all);
    std::ofstream(folder.path() / "library.db") << "x";
    std::ofstream(folder.path() / "library.db-journal") << "x";
    EXPECT_EQ(dir.tree().size(), 3u);
  }
  EXPECT_TRUE(dir.tree().empty());
  fs::path kept;
  {
    TemporaryFolder folder(dir.path(), "sonilist-");
    kept = folder.path();
    folder.keep();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  TemporaryFolder nowhere(dir.path() / "missing", "x-");
  EXPECT_FALSE(nowhere.valid());
  EXPECT_EQ(nowhere.error(), ENOENT);
}

// A signal that ends the program removes the temporary files and folders that exist at that
// moment, whichever thread made them and whichever thread the signal reaches: SIGTERM, SIGHUP
// and SIGQUIT at once, Ctrl+C the second time. The child makes them in a second thread, reports
// through a pipe, and then waits for the signal its parent sends.
TEST(TemporaryFile, EndingSignalRemovesEveryPendingOne) {
  struct Case {
    const char* name;
    int signal;
    int times;
  };
  const Case kCases[] = {{"SIGTERM", SIGTERM, 1},
                         {"SIGHUP", SIGHUP, 1},
                         {"SIGQUIT", SIGQUIT, 1},
                         {"Ctrl+C twice", SIGINT, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempTree dir;
    fs::create_directory(dir.path() / "out");
    int ready[2], seen[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(seen), 0);
    test_support::ForkedChild child([&] {
      ::close(ready[0]);
      ::close(seen[0]);
      const rlimit noCore{0, 0};  // SIGQUIT would write one
      ::setrlimit(RLIMIT_CORE, &noCore);
      RemovePendingFilesOnEndingSignals(false);
      InterruptKey key;
      std::thread maker([&] {
        TemporaryFolder folder(dir.path(), "sonilist-player-");
        std::ofstream(folder.path() / "library.db") << "copy";
        std::ofstream(folder.path() / "library.db-journal") << "journal";
        TemporaryFile file(dir.path() / "out", ".sonilist-");
        (void)::write(ready[1], "r", 1);
        for (;;) ::pause();
      });
      // Tells when the first Ctrl+C has been taken, so that the second comes after it and is not
      // merged with it into one pending signal.
      while (!key.pressed()) ::usleep(1000);
      (void)::write(seen[1], "s", 1);
      for (;;) ::pause();
      return 0;
    });
    ::close(ready[1]);
    ::close(seen[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(dir.tree().size(), 5u);
    for (int i = 0; i < c.times; ++i) {
      ::kill(child.pid(), c.signal);
      if (i + 1 < c.times) {
        ASSERT_EQ(::read(seen[0], &byte, 1), 1);
      }
    }
    ::close(seen[0]);
    const test_support::ChildEnd end = child.wait();
    EXPECT_TRUE(end.endedBy(c.signal)) << end;
    EXPECT_EQ(dir.tree(), std::vector<std::string>{"out"});
  }
}

}  // namespace
}  // namespace common
