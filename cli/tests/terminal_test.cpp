// sonilist-cli's messages, exit status and signals over a small collection: errors and warnings,
// the .xls sheet's limit told before the work, files not read completely, signals during the
// save, names shown escaped, and the copy of marked files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "medialib/media_library.h"
#include "test_support/catalogue_fixtures.h"
#include "test_support/programs.h"
#include "test_support/run_cli.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using test_support::CliOptions;
using test_support::CliRun;
using test_support::Mp3WithoutTag;
using test_support::Mp3WithTag;
using test_support::RunCli;
using test_support::TempTree;
using test_support::writeMarkedXlsx;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder with a Sonilist library of its own and the sample collection: tagged and user rated,
// untagged, tagged with a blank title.
struct Collection {
  Collection() {
    fs::create_directories(dir.path() / "home");
    a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Blue in Green"},
                                        {"TPE1", "Miles Davis"},
                                        {"TALB", "Kind of Blue"},
                                        {"TYER", "1959"},
                                        {"TCON", "(8)"},
                                        {"TRCK", "3/5"}}));
    b = music.file("sub/b.mp3", Mp3WithoutTag());
    c = music.file("sub/deeper/c.mp3",
                   Mp3WithTag({{"TIT2", " "}, {"TPE1", "Caf\xE9"}, {"TCON", "Rock"}}));
  }
  // Rates a file in the library (made with its schema when missing).
  void rate(const std::string& path, const char* user, const char* effective) {
    medialib::ConnectMediaPlayer(library);
    sqlite3* raw = nullptr;
    sqlite3_open(library.c_str(), &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    char* sql = sqlite3_mprintf(
        "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES (%Q, %Q, %Q)",
        path.c_str(), user, effective);
    const int done = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    sqlite3_free(sql);
    ASSERT_EQ(done, SQLITE_OK);
  }
  // The run's options: this folder, its library, the platform's texts in English.
  CliOptions options() const {
    CliOptions o;
    o.folder = dir.path();
    o.library = library;
    o.env = {{"LC_ALL", "C.UTF-8"}};
    return o;
  }
  CliRun run(const std::vector<std::string>& args) const { return RunCli(args, options()); }
  std::string path(const std::string& rel) const { return dir.path(rel); }

  TempTree dir;
  TempTree music;
  std::string library = dir.path("library.sqlite");
  std::string a, b, c;
};

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Terminal, MessagesAndExitStatus) {
  Collection s;
  const std::string junk = s.path("junk.sqlite");
  std::ofstream(junk) << "this is no database, just text long enough to be read as a header....";
  const struct {
    std::vector<std::string> args;
    std::string library;  // empty: the collection's own
    int status;
    std::string errHas;
  } cases[] = {
      {{"--help"}, "", 0, ""},
      {{}, "", 2, "missing ROOT and OUTPUT"},
      {{s.music.path("nowhere"), s.path("x.xls")},
       "",
       1,
       "sonilist-cli: error: Directory not found!"},
      {{s.music.base(), s.path("no/such/x.xls")},
       "",
       1,
       "sonilist-cli: error: Could not save the Excel-Sheet!"},
      // A file that is no library of Sonilist's is left out with a warning; the run goes on.
      {{s.music.base(), s.path("y.xls")},
       junk,
       0,
       "sonilist-cli: warning: Sonilist library left out: Media library " + junk + ": "},
  };
  for (const auto& c : cases) {
    CliOptions options = s.options();
    if (!c.library.empty()) options.library = c.library;
    const CliRun r = RunCli(c.args, options);
    SCOPED_TRACE(c.errHas);
    EXPECT_TRUE(r.exitedWith(c.status)) << r.end << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.errHas)) << r.err;
    if (c.args.size() == 1) {
      EXPECT_EQ(r.out.rfind("Usage: sonilist-cli [--no-players] [--formats LIST] [--columns "
                            "CHOICE] [--replace] [-q]\n",
                            0),
                0u);
    }
  }
}

// The .xls sheet's limit: 65,536 files are refused before any tag is read (empty files, which
// need no tag, make the tree cheaply), 65,535 are catalogued; an .xlsx output takes them all.
TEST(Terminal, TellsTheSheetsLimitBeforeTheWork) {
  Collection s;
  const fs::path root = s.dir.path() / "many";
  for (int folder = 0; folder < 16; ++folder) fs::create_directories(root / std::to_string(folder));
  for (int i = 0; i < 65536; ++i) {
    const fs::path file = root / std::to_string(i % 16) / (std::to_string(i) + ".mp3");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string xls = s.path("many.xls");
  CliRun r = s.run({root.string(), xls});
  EXPECT_TRUE(r.exitedWith(1)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err,
                  "sonilist-cli: error: Found 65,536 audio files, but an Excel 97-2003 workbook "
                  "(.xls) has rows for at most 65,535: choose an .xlsx or .ods output (up to "
                  "1,048,575 files) or a .csv one."))
      << r.err;
  EXPECT_FALSE(has(r.err, "files/s")) << r.err;  // no file was read
  EXPECT_FALSE(fs::exists(xls));

  const std::string xlsx = s.path("many.xlsx");
  r = s.run({root.string(), xlsx});
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err, "65536/65536 files")) << r.err;
  EXPECT_TRUE(fs::exists(xlsx));

  ASSERT_TRUE(fs::remove(root / "0" / "0.mp3"));
  r = s.run({root.string(), xls});
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err, "65535/65535 files")) << r.err;
  EXPECT_TRUE(fs::exists(xls));
}

// A file that could not be read completely is counted on the closing line and listed under it;
// the workbook is saved all the same.
TEST(Terminal, ListsFilesNotReadCompletely) {
  Collection s;
  s.rate(s.b, "many", "0");
  const std::string out = s.path("partly.xls");
  CliOptions options = s.options();
  options.env = {
      {"LC_ALL", "de_DE.UTF-8"}};  // the closing text and the platform's reason, in German here
  const CliRun r = RunCli({s.music.base(), out}, options);
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err,
                  "Fertig. 1 Datei konnte nicht vollst\xC3\xA4ndig gelesen werden. "
                  "Gespeichert als " +
                      out + "\n  " + s.b + ": 'many' ist kein g\xC3\xBCltiger Integerwert\n"))
      << r.err;
  EXPECT_TRUE(fs::exists(out));
}

// Signals during the save, sent by strace while the temporary file is flushed to disk (before
// it takes the output's place): Ctrl+C aborts with status 130; SIGTERM, SIGHUP and Ctrl+C
// pressed a second time end the program. In every case the output keeps what it held and no
// temporary file stays beside it.
TEST(Terminal, SignalsDuringTheSave) {
  if (test_support::run("strace -o /dev/null true 2>/dev/null").status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  Collection s;
  s.rate(s.a, "75", "75");  // the library exists: the run writes nothing else
  const struct {
    const char* name;
    std::string inject;
    bool killed;
    int statusOrSignal;
  } cases[] = {
      {"Ctrl+C", "fsync:signal=SIGINT:when=1", false, 130},
      {"SIGTERM", "fsync:signal=SIGTERM:when=1", true, SIGTERM},
      {"SIGHUP", "fsync:signal=SIGHUP:when=1", true, SIGHUP},
      // The temporary file takes the existing file's owner and then its mode: two presses with
      // nothing in between.
      {"Ctrl+C twice", "fchown,fchmod:signal=SIGINT", true, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree folder;
    const std::string out = folder.file("out.xls", "old");
    CliOptions options = s.options();
    // strace leaves with the status of the program it runs, or ends itself by its signal.
    options.wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + c.inject};
    // "old" is no catalogue: --replace lets the run go on to its save, where the signal comes.
    const CliRun r = RunCli({"--replace", s.music.base(), out}, options);
    if (c.killed) {
      EXPECT_TRUE(r.end.endedBy(c.statusOrSignal)) << r.end << ": " << r.err;
    } else {
      EXPECT_TRUE(r.exitedWith(c.statusOrSignal)) << r.end << ": " << r.err;
      EXPECT_TRUE(has(r.err, "Aborted!")) << r.err;
    }
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"out.xls"});
    EXPECT_EQ(readAll(out), "old");
  }
}

// A folder is reported by its path, whatever its name: one called "Reading ..." (the start of
// the run's own texts) is a folder like any other. A relative root is reported as the absolute
// path the catalogue shows.
TEST(Terminal, CountsFoldersOfAnyName) {
  Collection s;
  s.dir.folder("Reading Room/sub");
  const CliRun r = s.run({"Reading Room", "reading.xls"});
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(
      r.err, "Scanning: 1 folder, " + fs::canonical(s.dir.path()).string() + "/Reading Room/\n"))
      << r.err;
}

// Control characters in names never reach the terminal as they are: a folder whose name would
// retitle the terminal window and clear the screen is shown with those characters escaped, in
// the progress line and in the messages alike.
TEST(Terminal, ShowsControlCharactersEscaped) {
  Collection s;
  const std::string root = "esc\x1b]0;owned\x07";
  s.dir.folder(root + "/sub\x1b[2J");
  const CliRun r = s.run({root, "esc.xls"});
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_FALSE(has(r.err, "\x1b") || has(r.err, "\x07"));
  EXPECT_TRUE(has(r.err, "Scanning: 1 folder, ") && has(r.err, "/esc\\x1b]0;owned\\x07/\n"))
      << r.err;
  // The same name in a message: an output path that is a folder cannot be saved.
  const CliRun refused = s.run({root, root});
  EXPECT_TRUE(refused.exitedWith(1)) << refused.end;
  EXPECT_FALSE(has(refused.err, "\x1b") || has(refused.err, "\x07"));
}

TEST(Terminal, CopiesMarkedFiles) {
  Collection s;
  const std::string catalogue = s.path("marked.xlsx");
  const std::string dest = s.path("cli/copies");
  writeMarkedXlsx(catalogue, {{"x", s.a}, {"x", s.b}});
  CliRun r = s.run({"--copy-marked", catalogue, dest});
  EXPECT_TRUE(r.exitedWith(0)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err, "Created the folder " + dest)) << r.err;
  // The bar ends full once every file has been tried.
  const std::string ending =
      "[" + std::string(30, '#') + "] 2/2 files\n2 files copied to " + dest + "\n";
  EXPECT_TRUE(r.err.size() >= ending.size() &&
              r.err.compare(r.err.size() - ending.size(), ending.size(), ending) == 0)
      << r.err;
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"a.mp3", "b.mp3"}));

  // A clash and a missing file: exit status 1 with the list.
  const std::string gone = s.music.path("gone.mp3");
  fs::remove(dest + "/b.mp3");
  std::ofstream(dest + "/b.mp3") << "another file";
  writeMarkedXlsx(catalogue, {{"x", s.a}, {"x", s.b}, {"x", gone}});
  r = s.run({"--copy-marked", catalogue, dest});
  EXPECT_TRUE(r.exitedWith(1)) << r.end << ": " << r.err;
  EXPECT_TRUE(has(r.err, "1 file copied to " + dest +
                             "; 1 already there; 1 not found\n"
                             "  not found: " +
                             gone + "\n"))
      << r.err;
  EXPECT_EQ(namesIn(dest), (std::vector<std::string>{"a.mp3", "b (2).mp3", "b.mp3"}));

  // Wrong arguments and an unreadable catalogue.
  EXPECT_TRUE(s.run({"--copy-marked", catalogue}).exitedWith(2));
  r = s.run({"--copy-marked", dest, dest});
  EXPECT_TRUE(r.exitedWith(1)) << r.end;
  EXPECT_TRUE(has(r.err, "is a folder")) << r.err;
}

}  // namespace
