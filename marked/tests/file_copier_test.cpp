// The copier on real folders: names that clash, content already there, files that cannot be
// copied, the abort key, a folder that cannot be written and a disk that fills up.

#include "marked/file_copier.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "common/signals.h"
#include "test_support/temp_tree.h"

namespace marked {
namespace {

using test_support::TempTree;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ProgressLog : CopyProgress {
  void copying(std::size_t index, std::size_t total, std::string_view name) override {
    lines.push_back(std::to_string(index) + "/" + std::to_string(total) + ": " + std::string(name));
    if (onCopying) onCopying(index);
  }
  std::vector<std::string> lines;
  std::function<void(std::size_t)> onCopying;
};

struct Probe : common::EscapeProbe {
  bool pressed() override {
    ++asked;
    return asked >= pressAt && pressAt > 0;
  }
  int asked = 0;
  int pressAt = 0;  // the ask that answers yes (0: never)
};

std::vector<MarkedFile> marked(const std::vector<std::string>& paths) {
  std::vector<MarkedFile> files;
  std::uint32_t row = 2;
  for (const std::string& p : paths) files.push_back({row++, p});
  return files;
}

// A copy keeps its bytes and the modification time of its source.
void expectSameFile(const std::string& copy, const std::string& source) {
  EXPECT_EQ(readAll(copy), readAll(source)) << copy;
  struct stat a, b;
  ASSERT_EQ(::stat(copy.c_str(), &a), 0);
  ASSERT_EQ(::stat(source.c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << copy;
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << copy;
}

void setMtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(NumberedName, NumberGoesBeforeTheExtension) {
  const struct {
    const char* name;
    unsigned n;
    const char* numbered;
  } cases[] = {
      {"song.mp3", 2, "song (2).mp3"},
      {"a.b.mp3", 3, "a.b (3).mp3"},
      {"noext", 2, "noext (2)"},
      {".hidden", 2, ".hidden (2)"},
      {".hidden.mp3", 10, ".hidden (10).mp3"},
      {"trailing.", 2, "trailing (2)."},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberedName(c.name, c.n), c.numbered) << c.name;
}

TEST(SourcePathOf, LatinOneCharactersBackToBytes) {
  TempTree t;
  const std::string raw = t.file("caf\xE9.mp3", "raw");       // not valid UTF-8
  const std::string utf8 = t.file("ol\xC3\xA9.mp3", "utf8");  // valid UTF-8
  const std::string both = t.file("\xE6\x97\xA5-\xE9.mp3", "mixed");
  EXPECT_EQ(SourcePathOf(t.root() + "caf\xC3\xA9.mp3"), raw);
  EXPECT_EQ(SourcePathOf(t.root() + "ol\xC3\xA9.mp3"), utf8);
  // Characters above U+00FF stay as they are.
  EXPECT_EQ(SourcePathOf(t.root() + "\xE6\x97\xA5-\xC3\xA9.mp3"), both);
  // Nothing there either way: the byte form, for the "not found" message to be about.
  EXPECT_EQ(SourcePathOf("/nowhere/\xC3\xBF\xC2\x80"), "/nowhere/\xFF\x80");
  EXPECT_EQ(SourcePathOf("/nowhere/plain.mp3"), "/nowhere/plain.mp3");
}

TEST(CopyMarkedFiles, ClashesSameContentAndFilesLeftOut) {
  TempTree t;
  const std::string a = t.file("music/one/a.mp3", "first a");
  const std::string a2 = t.file("music/two/a.mp3", "second a");
  const std::string a3 = t.file("music/three/a.mp3", "third a");
  const std::string c = t.file("music/c.mp3", "same as there");
  const std::string d = t.file("music/d.mp3", "d content");
  const std::string raw = t.file("music/caf\xE9.mp3", "latin");
  const std::string folder = t.folder("music/sub");
  ASSERT_EQ(::mkfifo(t.path("music/pipe.mp3").c_str(), 0644), 0);
  for (const std::string& p : {a, a2, a3, c, d, raw}) setMtime(p, 1000000000);

  const std::string dest = t.folder("dest") + "/";
  t.file("dest/c.mp3", "same as there");
  t.file("dest/d.mp3", "something else");
  t.file("dest/d (2).mp3", "d content");
  t.file("dest/a (2).mp3", "occupied");

  ProgressLog progress;
  Probe probe;
  const std::vector<std::string> paths = {a,
                                          a2,
                                          c,
                                          d,
                                          t.path("music/missing.mp3"),
                                          folder,
                                          t.path("music/pipe.mp3"),
                                          "",
                                          t.path("music/caf\xC3\xA9.mp3"),
                                          a3,
                                          a};
  const CopyReport r = CopyMarkedFiles(marked(paths), dest, progress, probe);

  ASSERT_EQ(r.results.size(), paths.size());
  const struct {
    CopyOutcome outcome;
    const char* storedAs;
  } expected[] = {
      {CopyOutcome::Copied, "a.mp3"},       {CopyOutcome::Copied, "a (3).mp3"},
      {CopyOutcome::AlreadyThere, "c.mp3"}, {CopyOutcome::AlreadyThere, "d (2).mp3"},
      {CopyOutcome::NotFound, ""},          {CopyOutcome::NotRegular, ""},
      {CopyOutcome::NotRegular, ""},        {CopyOutcome::NotFound, ""},
      {CopyOutcome::Copied, "caf\xE9.mp3"}, {CopyOutcome::Copied, "a (4).mp3"},
      {CopyOutcome::AlreadyThere, "a.mp3"},
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.results[i].outcome, expected[i].outcome);
    EXPECT_EQ(r.results[i].storedAs, expected[i].storedAs);
  }
  expectSameFile(dest + "a.mp3", a);
  expectSameFile(dest + "a (3).mp3", a2);
  expectSameFile(dest + "a (4).mp3", a3);
  expectSameFile(dest + "caf\xE9.mp3", raw);
  EXPECT_EQ(readAll(dest + "d.mp3"), "something else");
  EXPECT_EQ(readAll(dest + "a (2).mp3"), "occupied");
  EXPECT_EQ(namesIn(dest),
            (std::vector<std::string>{"a (2).mp3", "a (3).mp3", "a (4).mp3", "a.mp3", "c.mp3",
                                      "caf\xE9.mp3", "d (2).mp3", "d.mp3"}));
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(progress.lines.front(), "1/11: a.mp3");
  EXPECT_EQ(progress.lines[8], "9/11: caf\xC3\xA9.mp3");

  EXPECT_EQ(SummaryLine(r, "/dest"),
            "4 files copied to /dest; 3 already there; 2 not found; 2 not regular files");
  EXPECT_EQ(LeftOutLines(r),
            (std::vector<std::string>{
                "not found: " + t.path("music/missing.mp3"), "not a regular file: " + folder,
                "not a regular file: " + t.path("music/pipe.mp3"), "no path in row 9"}));

  // The same copy again: everything is already there, nothing new.
  const CopyReport again = CopyMarkedFiles(marked({a, a2, a3}), dest, progress, probe);
  EXPECT_EQ(again.count(CopyOutcome::AlreadyThere), 3u);
  EXPECT_TRUE(again.complete());
  EXPECT_EQ(SummaryLine(again, "/dest"), "0 files copied to /dest; 3 already there");
  EXPECT_EQ(namesIn(dest).size(), 8u);
}

TEST(CopyMarkedFiles, AbortBetweenFilesAndWithinOne) {
  TempTree t;
  const std::string dest = t.folder("dest");
  std::vector<std::string> paths;
  for (int i = 1; i <= 4; ++i)
    paths.push_back(t.file("m/" + std::to_string(i) + ".mp3", std::string(1000, char('0' + i))));

  // Before the third file.
  ProgressLog progress;
  Probe probe;
  probe.pressAt = 3;
  const CopyReport r = CopyMarkedFiles(marked(paths), dest, progress, probe);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.count(CopyOutcome::Copied), 2u);
  EXPECT_EQ(r.count(CopyOutcome::NotCopied), 2u);
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"1.mp3", "2.mp3"}));
  EXPECT_EQ(progress.lines.size(), 3u);
  EXPECT_EQ(SummaryLine(r, "/d"), "Aborted! 2 files copied to /d; 2 not copied");

  // In the middle of a file larger than one piece: its partial copy is removed.
  const std::string big = t.path("m/big.mp3");
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 20; ++i) out << block;
  }
  const std::string dest2 = t.folder("dest2");
  Probe mid;
  mid.pressAt = 2;  // the first ask is before the file, the second after its first piece
  const CopyReport r2 = CopyMarkedFiles(marked({big, paths[0]}), dest2, progress, mid);
  EXPECT_TRUE(r2.aborted);
  EXPECT_EQ(r2.count(CopyOutcome::NotCopied), 2u);
  EXPECT_TRUE(namesIn(dest2).empty());
}

// A stranger's catalogue may name any file: only what Sonilist catalogues, outside the system's
// own trees, is copied, judged by the file the path leads to (a link named "track01.mp3" that
// leads to a key is not copied); every other row is listed and left alone.
TEST(CopyMarkedFiles, OnlyCataloguedFilesOutsideTheSystemTrees) {
  TempTree t;
  const std::string song = t.file("m/Song.MP3", "song");
  const std::string flac = t.file("m/Other.flac", "flac");
  const std::string notes = t.file("m/notes.txt", "notes");
  const std::string key = t.file("home/.ssh/id_rsa", "secret");
  ::symlink("/proc/self/environ", t.path("m/environ.mp3").c_str());
  ::symlink("/proc/self", t.path("m/self").c_str());
  ::symlink(key.c_str(), t.path("m/track01.mp3").c_str());
  ::symlink("../home/.ssh/id_rsa", t.path("m/relative.mp3").c_str());
  ::symlink("track01.mp3", t.path("m/link to link.mp3").c_str());
  ::symlink(song.c_str(), t.path("m/song link.txt").c_str());
  ::symlink("/dev/null", t.path("m/null.mp3").c_str());
  ::symlink(t.path("home/.ssh").c_str(), t.path("m/keys.mp3").c_str());
  const std::string dest = t.folder("dest");
  const struct {
    std::string path;
    CopyOutcome outcome;
  } cases[] = {
      {song, CopyOutcome::Copied},
      {flac, CopyOutcome::Copied},
      {notes, CopyOutcome::NotCatalogued},
      {key, CopyOutcome::NotCatalogued},
      {"/proc/self/environ", CopyOutcome::NotCatalogued},
      {"/proc/self/status", CopyOutcome::NotCatalogued},
      {t.path("m/environ.mp3"), CopyOutcome::NotCatalogued},       // a link into /proc
      {t.path("m/self/root") + song, CopyOutcome::NotCatalogued},  // a real file, through /proc
      {t.path("m/self/cwd"), CopyOutcome::NotRegular},
      {t.path("m/track01.mp3"), CopyOutcome::NotCatalogued},       // a link to a key
      {t.path("m/relative.mp3"), CopyOutcome::NotCatalogued},      // the same, relative
      {t.path("m/link to link.mp3"), CopyOutcome::NotCatalogued},  // through two links
      {t.path("m/song link.txt"), CopyOutcome::Copied},            // a link to the song
      {t.path("m/null.mp3"), CopyOutcome::NotRegular},
      {t.path("m/keys.mp3"), CopyOutcome::NotRegular},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  ProgressLog progress;
  Probe probe;
  const CopyReport r = CopyMarkedFiles(marked(paths), dest, progress, probe);
  ASSERT_EQ(r.results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(r.results[i].outcome, cases[i].outcome) << cases[i].path;
  // A link keeps its own name: the one the row shows.
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"Other.flac", "Song.MP3", "song link.txt"}));
  EXPECT_EQ(SummaryLine(r, "/d"),
            "3 files copied to /d; 3 not regular files; 9 not audio files Sonilist catalogues");
  EXPECT_EQ(LeftOutLines(r)[0], "not an audio file Sonilist catalogues: " + notes);
}

// Names in UTF-8 and in ISO-8859-1 that the catalogue shows alike: a text marked on as many rows
// as files it names copies each, and a third file of the same shown name elsewhere gets a number.
// Marked on one row only, which twin was meant cannot be told: neither is copied, and it is said.
TEST(CopyMarkedFiles, TextNamingTwoFilesCopiesBothOnlyWhenBothRowsAreMarked) {
  TempTree t;
  const std::string utf8 = t.file("m/Caf\xC3\xA9.mp3", "utf-8 name");
  const std::string latin = t.file("m/Caf\xE9.mp3", "latin-1 name");
  const std::string other = t.file("n/Caf\xC3\xA9.mp3", "another folder");
  const std::string only = t.file("o/Na\xEFve.mp3", "only latin-1");
  const std::string dest = t.folder("dest");
  {
    std::vector<MarkedFile> one = marked({utf8});
    ProgressLog progress;
    Probe probe;
    const CopyReport r = CopyMarkedFiles(one, dest, progress, probe);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].outcome, CopyOutcome::Ambiguous);
    EXPECT_TRUE(namesIn(dest).empty());
    EXPECT_EQ(SummaryLine(r, "/d"), "0 files copied to /d; 1 naming two files shown alike");
    EXPECT_EQ(LeftOutLines(r),
              std::vector<std::string>{"two files show this name alike, one row marked (rename "
                                       "one, then mark it again): " +
                                       utf8});
  }
  std::vector<MarkedFile> rows = marked({utf8, other, t.path("o/Na\xC3\xAFve.mp3")});
  rows[0].rows = 2;  // the text was marked on both twins' rows
  ProgressLog progress;
  Probe probe;
  const CopyReport r = CopyMarkedFiles(rows, dest, progress, probe);
  ASSERT_EQ(r.results.size(), 4u);
  const struct {
    std::string source;
    const char* storedAs;
  } expected[] = {{utf8, "Caf\xC3\xA9.mp3"},
                  {latin, "Caf\xE9.mp3"},
                  {other, "Caf\xC3\xA9 (2).mp3"},
                  {only, "Na\xEFve.mp3"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.results[i].outcome, CopyOutcome::Copied);
    EXPECT_EQ(r.results[i].source, expected[i].source);
    EXPECT_EQ(r.results[i].storedAs, expected[i].storedAs);
    expectSameFile(dest + "/" + expected[i].storedAs, expected[i].source);
  }
  EXPECT_EQ(r.results[1].file.row, 2u);  // both files come from the first row
  EXPECT_EQ(progress.lines[1], "2/4: Caf\xC3\xA9.mp3");
  EXPECT_TRUE(r.complete());
}

// A signal that ends the program in the middle of a file removes its partial copy (a hidden
// temporary file in the folder) before the program ends: SIGTERM at once, Ctrl+C the second time.
// The signal comes from the abort check after the file's first piece, in a child process.
TEST(CopyMarkedFiles, EndingSignalInTheMiddleOfAFileLeavesNoPartialFile) {
  TempTree t;
  const std::string big = t.path("m/big.mp3");
  std::filesystem::create_directories(t.path("m"));
  {
    std::ofstream out(big, std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 20; ++i) out << block;
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGINT ? "Ctrl+C twice" : "SIGTERM");
    const std::string dest = t.folder(signal == SIGINT ? "dest-int" : "dest-term");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      common::RemovePendingFilesOnEndingSignals(false);
      const common::InterruptKey key;
      struct InTheMiddle : common::EscapeProbe {
        explicit InTheMiddle(int s) : signal(s) {}
        bool pressed() override {
          if (++asked == 2) {
            ::raise(signal);
            if (signal == SIGINT) ::raise(signal);
          }
          return false;
        }
        int signal;
        int asked = 0;
      } probe(signal);
      ProgressLog progress;
      CopyMarkedFiles(marked({big}), dest, progress, probe);
      ::_exit(0);  // the signal did not end the copy
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(namesIn(dest), std::vector<std::string>{});
  }
}

// Runs fn as an ordinary user when the tests run as root (root may write anywhere), in a child
// process; returns what fn returned. Runs it in place otherwise.
std::string asOrdinaryUser(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                              ::setresuid(65534, 65534, 65534) == 0
                          ? fn()
                          : "could not become an ordinary user";
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

std::string describe(const CopyReport& r) {
  std::string text = SummaryLine(r, "D");
  for (const std::string& line : LeftOutLines(r)) text += "\n" + line;
  return text;
}

TEST(CopyMarkedFiles, ReadOnlyFolderAndUnreadableFile) {
  TempTree t;
  ::chmod(t.root().c_str(), 0755);
  const std::string a = t.file("m/a.mp3", "a");
  const std::string secret = t.file("m/secret.mp3", "s");
  ::chmod(t.path("m").c_str(), 0755);
  ::chmod(a.c_str(), 0644);
  ::chmod(secret.c_str(), 0);
  const std::string open = t.folder("open");
  ::chmod(open.c_str(), 0777);
  const std::string closed = t.folder("closed");
  ::chmod(closed.c_str(), 0555);

  const std::string report = asOrdinaryUser([&] {
    ProgressLog progress;
    Probe probe;
    return describe(CopyMarkedFiles(marked({secret, a}), open, progress, probe)) + "\n--\n" +
           describe(CopyMarkedFiles(marked({a, secret}), closed, progress, probe));
  });
  EXPECT_EQ(report,
            "1 file copied to D; 1 unreadable\n"
            "unreadable (Permission denied): " +
                secret +
                "\n--\n"
                "0 files copied to D; 2 not copied (the folder cannot be written to: Permission "
                "denied)\n"
                "not copied: " +
                a + "\nnot copied: " + secret);
  EXPECT_TRUE(namesIn(closed).empty());
}

// A destination that fills up: a small memory file system where the tests may mount one (root in
// a mount namespace of its own), otherwise a file size limit that fails writes the same way.
TEST(CopyMarkedFiles, FullDestinationLeavesNoPartialFile) {
  TempTree t;
  const std::string dest = t.folder("dest");
  const std::string big1 = t.file("m/big1.mp3", std::string(600 * 1024, '1'));
  const std::string big2 = t.file("m/big2.mp3", std::string(600 * 1024, '2'));
  const std::string small = t.file("m/small.mp3", std::string(1000, 's'));
  const std::string big3 = t.file("m/big3.mp3", std::string(800 * 1024, '3'));

  bool mounted = false;
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1m") == 0)
    mounted = true;
  struct rlimit saved {};
  if (!mounted) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 700 * 1024;
    ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ProgressLog progress;
  Probe probe;
  const CopyReport r =
      CopyMarkedFiles(marked({big1, mounted ? big2 : big3, small}), dest, progress, probe);
  if (!mounted) ::setrlimit(RLIMIT_FSIZE, &saved);
  RecordProperty("destination", mounted ? "tmpfs of 1 MiB" : "file size limit");

  EXPECT_EQ(r.results[0].outcome, CopyOutcome::Copied);
  EXPECT_EQ(r.results[1].outcome, CopyOutcome::Failed);
  EXPECT_EQ(r.results[1].reason, mounted ? "No space left on device" : "File too large");
  EXPECT_EQ(r.results[2].outcome, CopyOutcome::Copied);
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"big1.mp3", "small.mp3"}));
  expectSameFile(dest + "/big1.mp3", big1);
  expectSameFile(dest + "/small.mp3", small);
  if (mounted) ::umount(dest.c_str());
}

}  // namespace
}  // namespace marked
