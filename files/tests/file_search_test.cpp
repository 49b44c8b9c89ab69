#include "files/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support/forked_child.h"
#include "test_support/peak_memory.h"
#include "test_support/temp_tree.h"
#include "test_support/unprivileged.h"

namespace files {
namespace {

using test_support::TempTree;
using test_support::Unprivileged;
using Strings = std::vector<std::string>;

// Answers "not pressed" releaseCount times, then "pressed" for good (never, for -1).
struct ScriptedEscape : common::EscapeProbe {
  explicit ScriptedEscape(long releaseCount = -1) : m_release(releaseCount) {}
  bool pressed() override {
    ++calls;
    return m_release >= 0 && calls > m_release;
  }
  long calls = 0;

 private:
  long m_release;
};

struct Walk {
  Strings found, folders, unreadable;  // unreadable: the paths only
  std::vector<UnreadEntry> unread;
};

Walk scan(const std::string& mask, common::EscapeProbe& escape) {
  Walk w;
  ScanFolder(
      mask, w.found, [&](const std::string& f) { w.folders.push_back(f); }, escape, &w.unread);
  for (const UnreadEntry& u : w.unread) w.unreadable.push_back(u.path);
  return w;
}

// root/
//   .hidden.mp3  A.mp3  b.MP3  c.txt  _x.mp3  pipe.mp3 (FIFO)
//   .cache/d.mp3          dot folder: never entered
//   Live.mp3/e.mp3        a folder whose name matches: entered, not listed
//   rock/f.mp3
//   Jazz/g.mp3
//   Only/Sub/h.mp3        a folder holding only a folder
class SearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {".hidden.mp3", "A.mp3", "b.MP3", "c.txt", "_x.mp3", ".cache/d.mp3",
                          "Live.mp3/e.mp3", "rock/f.mp3", "Jazz/g.mp3", "Only/Sub/h.mp3"}) {
      t.file(f);
    }
    ASSERT_EQ(mkfifo(t.path("pipe.mp3").c_str(), 0600), 0);
  }
  TempTree t;
};

TEST_F(SearchTree, DepthFirstPreOrderInCaseInsensitiveNameOrder) {
  ScriptedEscape never;
  const std::string r = t.root();
  const Walk w = scan(r + "*.mp3", never);
  EXPECT_EQ(w.folders,
            (Strings{r, r + "Jazz/", r + "Live.mp3/", r + "Only/", r + "Only/Sub/", r + "rock/"}));
  EXPECT_EQ(w.found,
            (Strings{r + ".hidden.mp3", r + "A.mp3", r + "b.MP3", r + "_x.mp3", r + "Jazz/g.mp3",
                     r + "Live.mp3/e.mp3", r + "Only/Sub/h.mp3", r + "rock/f.mp3"}));
}

TEST_F(SearchTree, PatternsMatchWholeNameIgnoringCase) {
  ScriptedEscape never;
  const std::string r = t.root();
  EXPECT_EQ(scan(r + "?.MP3", never).found,
            (Strings{r + "A.mp3", r + "b.MP3", r + "Jazz/g.mp3", r + "Live.mp3/e.mp3",
                     r + "Only/Sub/h.mp3", r + "rock/f.mp3"}));
  EXPECT_EQ(scan(r + "*.txt", never).found, (Strings{r + "c.txt"}));
  EXPECT_EQ(scan(r + "c", never).found, Strings{});
}

TEST_F(SearchTree, FoundKeepsWhatItHeld) {
  ScriptedEscape never;
  Strings found{"earlier"};
  ScanFolder(t.path("rock/*.mp3"), found, nullptr, never);
  EXPECT_EQ(found, (Strings{"earlier", t.path("rock/f.mp3")}));
}

// The abort key is asked before every entry of both passes: every file the file pass returns and
// every entry that is not hidden in the folder pass, the folder's subtree walked in between.
// Aborting at each question in turn leaves exactly the files appended before that question.
TEST_F(SearchTree, AbortAtEveryQuestionKeepsWhatWasFound) {
  ScriptedEscape never;
  const Walk full = scan(t.root() + "*.mp3", never);
  // Files appended before each question. Root: 4 files (.hidden A b _x), then A b c Jazz;
  // Jazz: g, g; Live.mp3; Live.mp3: e, e; Only; Only: Sub; Sub: h, h; rock; rock: f, f; _x.
  const std::vector<std::size_t> filesBefore = {0, 1, 2, 3, 4, 4, 4, 4, 4, 5, 5,
                                                5, 6, 6, 6, 6, 7, 7, 7, 8, 8};
  ASSERT_EQ(never.calls, static_cast<long>(filesBefore.size()));
  for (std::size_t k = 0; k < filesBefore.size(); ++k) {
    SCOPED_TRACE(k);
    ScriptedEscape abortAt(static_cast<long>(k));
    Strings found;
    EXPECT_THROW(ScanFolder(t.root() + "*.mp3", found, nullptr, abortAt), common::EAbort);
    EXPECT_EQ(abortAt.calls, static_cast<long>(k) + 1);
    EXPECT_EQ(found, Strings(full.found.begin(), full.found.begin() + filesBefore[k]));
  }
}

TEST(ScanFolder, AbortHeldAtStartRaisesAtFirstEntry) {
  TempTree t;
  t.file("Only/Sub/a.mp3");
  ScriptedEscape held(0);
  const std::string r = t.root();
  Walk w;
  Strings found{"kept"};
  EXPECT_THROW(ScanFolder(
                   r + "*.mp3", found, [&](const std::string& f) { w.folders.push_back(f); }, held),
               common::EAbort);
  EXPECT_EQ(found, Strings{"kept"});
  EXPECT_EQ(w.folders, Strings{r});
  EXPECT_EQ(held.calls, 1);
}

TEST(ScanFolder, MissingRootReportsItselfOnly) {
  TempTree t;
  ScriptedEscape held(0);
  const Walk w = scan(t.path("nothing/here/*.mp3"), held);
  EXPECT_EQ(w.folders, Strings{t.path("nothing/here/")});
  EXPECT_TRUE(w.found.empty());
  EXPECT_EQ(held.calls, 0);
}

// A folder we may not open is reported without entries and counted; so is a link whose kind
// cannot be told because it leads into such a folder. A dangling link is nothing missed.
TEST(ScanFolder, UnreadableFoldersAndEntriesAreCounted) {
  TempTree t;
  t.file("locked/a.mp3");
  t.file("open/b.mp3");
  t.symlink(t.path("locked/a.mp3"), "blind.mp3");
  t.symlink(t.path("gone"), "dangling.mp3");
  ASSERT_EQ(chmod(t.path("locked").c_str(), 0), 0);
  Unprivileged unprivileged;
  if (!unprivileged.ok()) GTEST_SKIP() << "could not give up root's right to read every folder";
  ScriptedEscape never;
  const Walk w = scan(t.root() + "*.mp3", never);
  EXPECT_EQ(w.folders, (Strings{t.root(), t.path("locked/"), t.path("open/")}));
  EXPECT_EQ(w.found, Strings{t.path("open/b.mp3")});
  EXPECT_EQ(w.unreadable, (Strings{t.path("blind.mp3"), t.path("locked/")}));
  EXPECT_EQ(w.unread[1].reason, "Permission denied");
}

// Each real folder is entered once: a link back to a folder already entered, on the path or
// beside it, is passed over, and a file reached through two paths is listed once.
TEST(ScanFolder, EachFolderIsEnteredOnce) {
  TempTree t;
  t.file("a/x.mp3");
  t.file("b/y.mp3");
  t.symlink(t.root(), "a/up");
  t.symlink("../b", "a/side");
  t.symlink("..", "b/parent");
  ScriptedEscape never;
  const std::string r = t.root();
  const Walk w = scan(r + "*.mp3", never);
  EXPECT_EQ(w.folders, (Strings{r, r + "a/", r + "a/side/"}));
  EXPECT_EQ(w.found, (Strings{r + "a/x.mp3", r + "a/side/y.mp3"}));
  EXPECT_TRUE(w.unreadable.empty());
}

// 25 folders, each with two links to the next: 2^25 paths through the maze, 25 folders in it.
// The abort key ends a walk that multiplies the paths long before it could finish.
TEST(ScanFolder, SymlinkMazeIsWalkedOncePerFolder) {
  TempTree t;
  const int kFolders = 25;
  auto name = [](int i) {
    char n[8];
    std::snprintf(n, sizeof n, "n%02d", i);
    return std::string(n);
  };
  for (int i = 0; i < kFolders; ++i) {
    t.file(name(i) + "/f.mp3");
    if (i + 1 < kFolders) {
      t.symlink("../" + name(i + 1), name(i) + "/a");
      t.symlink("../" + name(i + 1), name(i) + "/b");
    }
  }
  ScriptedEscape patient(100000);
  const std::string r = t.root();
  Walk w;
  ASSERT_NO_THROW(w = scan(r + "*.mp3", patient));
  Strings folders{r}, found;
  std::string dir = r + name(0) + "/";
  for (int i = 0; i < kFolders; ++i, dir += "a/") {
    folders.push_back(dir);
    found.push_back(dir + "f.mp3");
  }
  EXPECT_EQ(w.folders, folders);
  EXPECT_EQ(w.found, found);
}

// /proc links back into the whole system (/proc/N/cwd, /proc/N/root) and never ends; no pseudo
// file system is entered, and none of it counts as unreadable.
TEST(ScanFolder, PseudoFileSystemsAreNotEntered) {
  struct statfs fs;
  if (statfs("/proc", &fs) != 0 || fs.f_type != 0x9fa0) GTEST_SKIP() << "no /proc here";
  TempTree t;
  t.file("a.mp3");
  t.symlink("/proc", "proc");
  t.symlink("/sys", "sys");
  ScriptedEscape patient(100000);
  Walk w;
  ASSERT_NO_THROW(w = scan(t.root() + "*.mp3", patient));
  EXPECT_EQ(w.folders, Strings{t.root()});
  EXPECT_EQ(w.found, Strings{t.path("a.mp3")});
  EXPECT_TRUE(w.unreadable.empty());
  // Named as the root, /proc is reported and not walked.
  w = scan("/proc/*.mp3", patient);
  EXPECT_EQ(w.folders, Strings{"/proc/"});
  EXPECT_TRUE(w.found.empty());
}

TEST(ScanFolder, LinkedFilesAreListedDanglingLinksAreNot) {
  TempTree t;
  t.file("real.bin");
  t.symlink(t.path("real.bin"), "link.mp3");
  t.symlink(t.path("gone"), "dangling.mp3");
  ScriptedEscape never;
  EXPECT_EQ(scan(t.root() + "*.mp3", never).found, Strings{t.path("link.mp3")});
}

// Subfolders are listed ahead of the walk, but only a few at a time: a wide folder is walked
// whole with few descriptors to spare, in the same order as ever.
TEST(ScanFolder, WideFolderNeedsFewDescriptors) {
  TempTree t;
  Strings expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(1000 + i);
    t.file(name + "/a.mp3");
    t.file(name + "/b.mp3");
    expected.push_back(t.path(name + "/a.mp3"));
    expected.push_back(t.path(name + "/b.mp3"));
  }
  const test_support::ChildEnd end = test_support::RunInChild([&] {
    // What the walk may hold beside stdin/out/err and the test's own descriptors.
    const rlimit limit{40, 40};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    ScriptedEscape never;
    const Walk w = scan(t.root() + "*.mp3", never);
    return w.found == expected && w.unreadable.empty() ? 0 : 1;
  });
  EXPECT_TRUE(end.exitedWith(0)) << end;
}

TEST(ScanFolder, DeepChainNeedsNoRecursion) {
  TempTree t;
  std::string rel;
  for (int i = 0; i < 400; ++i) rel += "d/";
  t.file(rel + "deep.mp3");
  ScriptedEscape never;
  const Walk w = scan(t.root() + "*.mp3", never);
  EXPECT_EQ(w.folders.size(), 401u);
  EXPECT_EQ(w.found, Strings{t.path(rel + "deep.mp3")});
}

// Folders are opened relative to the one above: a tree deeper than PATH_MAX is walked to its
// bottom, and its file is listed by its full path all the same.
TEST(ScanFolder, DepthBeyondPathMaxIsWalked) {
  TempTree t;
  const std::string name(200, 'n');
  int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string rel;
  const int kLevels = PATH_MAX / 200 + 2;
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    rel += name + "/";
  }
  const int file = openat(fd, "deep.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  close(fd);
  ASSERT_GE(file, 0);
  close(file);
  ScriptedEscape never;
  const Walk w = scan(t.root() + "*.mp3", never);
  ASSERT_GT(t.path(rel).size(), std::size_t(PATH_MAX));
  EXPECT_EQ(w.folders.size(), std::size_t(kLevels) + 1);
  EXPECT_EQ(w.found, Strings{t.path(rel + "deep.mp3")});
  EXPECT_TRUE(w.unreadable.empty());
}

// A chain of `levels` folders named `name` in a new folder, with `file` at its bottom; removed
// again from the bottom up through "..", one descriptor at a time (a descriptor per level would be
// more than a process may hold). The new folder is made in memory (/dev/shm) where there is one:
// removing 10,000 folders from a disk takes that many journal updates.
class FolderChain {
 public:
  FolderChain(std::string name, int levels, std::string file)
      : m_name(std::move(name)), m_file(std::move(file)) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "sonilist-chain-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_root = pattern + "/";
    int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      const int next = mkdirat(fd, m_name.c_str(), 0700) == 0
                           ? openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      close(fd);
      fd = next;
    }
    const int out = fd >= 0 ? openat(fd, m_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
    made = out >= 0;
    if (out >= 0) close(out);
    if (fd >= 0) close(fd);
  }
  ~FolderChain() {
    struct stat top {};
    if (m_root.empty() || stat(m_root.c_str(), &top) != 0) return;
    int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int next;
         fd >= 0 && (next = openat(fd, m_name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;) {
      close(fd);
      fd = next;
    }
    if (fd >= 0) unlinkat(fd, m_file.c_str(), 0);
    for (struct stat st{}; fd >= 0 && fstat(fd, &st) == 0 && st.st_ino != top.st_ino;) {
      const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = up;
      if (fd < 0 || unlinkat(fd, m_name.c_str(), AT_REMOVEDIR) != 0) break;
    }
    if (fd >= 0) close(fd);
    rmdir(m_root.c_str());
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  const std::string& root() const { return m_root; }
  bool made = false;

 private:
  std::string m_root, m_name, m_file;
};

// The walk keeps one name per folder on its way down, not each folder's whole path: memory grows
// with a chain's depth, not with its square (10,000 folders of 9 bytes held 450 MB of paths).
TEST(ScanFolder, MemoryGrowsWithTheDepthNotItsSquare) {
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory waits in AddressSanitizer's quarantine (each folder's path is made and freed).
  GTEST_SKIP() << "memory is not measured under AddressSanitizer";
#endif
  constexpr int kLevels = 10000;
  const FolderChain chain("eightchr", kLevels, "deep.mp3");
  ASSERT_TRUE(chain.made);
  std::size_t found = 0, folders = 0, longest = 0;
  const long long growth = test_support::PeakGrowth([&] {
    ScriptedEscape never;
    std::vector<std::string> files;
    ScanFolder(
        chain.root() + "*.mp3", files,
        [&](const std::string& f) {
          ++folders;
          longest = std::max(longest, f.size());
        },
        never);
    found = files.size();
    // Seen from the parent through the pipe only: the counts are checked in the child.
    if (found != 1 || folders != kLevels + 1 || longest != chain.root().size() + kLevels * 9) {
      throw std::bad_alloc();
    }
  });
  if (growth < 0) GTEST_SKIP() << "memory cannot be measured here";
  ASSERT_NE(growth, test_support::kOutOfMemory) << "the walk failed or ran out of memory";
  // A few hundred bytes per level, and the one path of 90,000 bytes; far below the square.
  EXPECT_LT(growth, 40ll << 20);
}

// A walk deeper than the folders it keeps open finds its way back up: through ".." where that
// leads to the folder above, by name from the root where a link was followed on the way down.
// A folder moved away meanwhile cannot be found again: what was left of it counts as not read.
TEST(ScanFolder, DeepWalkFindsItsWayBack) {
  TempTree t;
  std::string chain;
  for (int i = 0; i < 100; ++i) chain += "c/";
  const std::string branch = chain.substr(0, 20) + "more/";
  for (const std::string top : {"a/", "z/"}) {
    t.file(top + "deep/" + chain + "x.mp3");
    t.file(top + "deep/" + branch + "y.mp3");
    t.file(top + "m/w.mp3");
  }
  t.file("b/" + chain + "v.mp3");
  t.symlink("../b", "a/l");  // "l" comes between "deep" and "m"
  ScriptedEscape never;
  const std::string r = t.root();
  const Strings z{r + "z/deep/" + chain + "x.mp3", r + "z/deep/" + branch + "y.mp3",
                  r + "z/m/w.mp3"};
  const Walk w = scan(r + "*.mp3", never);
  EXPECT_EQ(w.found, (Strings{r + "a/deep/" + chain + "x.mp3", r + "a/deep/" + branch + "y.mp3",
                              r + "a/l/" + chain + "v.mp3", r + "a/m/w.mp3", z[0], z[1], z[2]}));
  EXPECT_TRUE(w.unreadable.empty());

  // The same walk, with a/ moved away while the linked chain below it is being walked.
  Walk moved;
  ScanFolder(
      r + "*.mp3", moved.found,
      [&](const std::string& f) {
        if (f == r + "a/l/" + chain) std::rename((r + "a").c_str(), (r + "gone").c_str());
      },
      never, &moved.unread);
  for (const UnreadEntry& u : moved.unread) moved.unreadable.push_back(u.path);
  EXPECT_EQ(moved.found, (Strings{r + "a/deep/" + chain + "x.mp3", r + "a/deep/" + branch + "y.mp3",
                                  r + "a/l/" + chain + "v.mp3", z[0], z[1], z[2]}));
  EXPECT_EQ(moved.unreadable, Strings{r + "a/"});
}

// A mask without a folder part walks the current folder and lists names relative to it.
TEST(ScanFolder, MaskWithoutFolderWalksTheCurrentFolder) {
  TempTree t;
  t.file("a.mp3");
  t.file("sub/b.mp3");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(t.root());
  ScriptedEscape never;
  const Walk w = scan("*.mp3", never);
  std::filesystem::current_path(old);
  EXPECT_EQ(w.folders, (Strings{"", "sub/"}));
  EXPECT_EQ(w.found, (Strings{"a.mp3", "sub/b.mp3"}));
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// However the walk ends, every folder it opened is closed again.
TEST(ScanFolder, ErrorsPassThroughAndReleaseEveryFolder) {
  TempTree t;
  t.file("a/b/c/d.mp3");
  t.file("a/b/e.mp3");
  const std::size_t before = openDescriptors();
  Strings found;
  int folders = 0;
  ScriptedEscape never;
  EXPECT_THROW(ScanFolder(
                   t.root() + "*.mp3", found,
                   [&](const std::string&) {
                     if (++folders == 3) throw std::runtime_error("boom");
                   },
                   never),
               std::runtime_error);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(openDescriptors(), before);
  for (long k = 0; k < 6; ++k) {
    ScriptedEscape abortAt(k);
    EXPECT_THROW(ScanFolder(t.root() + "*.mp3", found, nullptr, abortAt), common::EAbort);
    EXPECT_EQ(openDescriptors(), before);
  }
}

// Listings that take a while and finish out of order (as on a network share): the helpers list
// several folders at once, and the walk still gives the same folders, files and unread entries
// in the same order as a walk whose listings come at once. Also with the abort key at any point,
// and with few descriptors to spare.
class SlowListings : public ::testing::Test {
 protected:
  // root/ A00..A11, each holding B0..b5 (two files and an empty chain deeper/still each), a
  // hidden folder, a link back to the root and one to the next A folder; and an empty folder.
  void SetUp() override {
    for (int a = 0; a < 12; ++a) {
      const std::string top = "A" + std::string(a < 10 ? "0" : "") + std::to_string(a) + "/";
      for (int b = 0; b < 6; ++b) {
        const std::string sub = top + (b % 2 ? "b" : "B") + std::to_string(b) + "/";
        t.file(sub + "x.mp3");
        t.file(sub + "Y.MP3");
        t.folder(sub + "deeper/still");
      }
      t.file(top + ".h/hidden.mp3");
      t.symlink(t.root(), top + "root");
      if (a + 1 < 12) {
        t.symlink("../A" + std::string(a + 1 < 10 ? "0" : "") + std::to_string(a + 1),
                  top + "next");
      }
    }
    t.folder("empty");
  }

  // Each listing waits 0 to 3 ms, chosen by its folder's name, so later folders often finish
  // first; the most listings seen at once is kept.
  ListingHook slow() {
    return [this](const std::string& dir) {
      const int now = ++inFlight;
      int seen = mostInFlight.load();
      while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
      }
      const std::size_t h = std::hash<std::string>()(dir);
      std::this_thread::sleep_for(std::chrono::microseconds(h % 3000));
      --inFlight;
    };
  }

  Walk scanWith(const ListingHook& hook, common::EscapeProbe& escape) {
    Walk w;
    ScanFolder(
        t.root() + "*.mp3", w.found, [&](const std::string& f) { w.folders.push_back(f); }, escape,
        &w.unread, hook);
    for (const UnreadEntry& u : w.unread) w.unreadable.push_back(u.path + ": " + u.reason);
    return w;
  }

  TempTree t;
  std::atomic<int> inFlight{0}, mostInFlight{0};
};

TEST_F(SlowListings, SameRowsInTheSameOrder) {
  ScriptedEscape never;
  const Walk fast = scan(t.root() + "*.mp3", never);
  ASSERT_EQ(fast.found.size(), 12u * 6 * 2);
  const Walk slowWalk = scanWith(slow(), never);
  EXPECT_EQ(slowWalk.folders, fast.folders);
  EXPECT_EQ(slowWalk.found, fast.found);
  EXPECT_EQ(slowWalk.unreadable, Strings{});
  EXPECT_GT(mostInFlight.load(), 1);  // the listings did overlap
}

TEST_F(SlowListings, AbortAtAnyPointKeepsAPrefix) {
  ScriptedEscape never;
  const Walk fast = scan(t.root() + "*.mp3", never);
  for (long k : {0L, 1L, 7L, 40L, 90L, 200L, 333L}) {
    SCOPED_TRACE(k);
    ScriptedEscape abortAt(k);
    Strings found;
    EXPECT_THROW(ScanFolder(t.root() + "*.mp3", found, nullptr, abortAt, nullptr, slow()),
                 common::EAbort);
    ASSERT_LE(found.size(), fast.found.size());
    EXPECT_EQ(found, Strings(fast.found.begin(), fast.found.begin() + found.size()));
  }
}

// With 20 descriptors in all, the helpers take what is left after the program's own share, or
// nothing: every folder is still listed and none counts as unreadable.
TEST_F(SlowListings, FewDescriptorsListEverything) {
  ScriptedEscape never;
  const Walk fast = scan(t.root() + "*.mp3", never);
  for (const rlim_t most : {12, 20, 40, 64}) {
    SCOPED_TRACE(most);
    const test_support::ChildEnd end = test_support::RunInChild([&] {
      const rlimit limit{most, most};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      const Walk w = scanWith(slow(), never);
      return w.found == fast.found && w.folders == fast.folders && w.unreadable.empty() ? 0 : 1;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end;
  }
}

}  // namespace
}  // namespace files
