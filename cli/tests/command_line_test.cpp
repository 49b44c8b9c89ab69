// sonilist-cli as a person meets it at the prompt: wrong command lines, a question about the
// sources, and a root without MP3 files. Each run has a home folder of its own.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/run_cli.h"
#include "test_support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Runs sonilist-cli in folder, its home folder there.
test_support::CliRun runCli(const fs::path& folder, const std::vector<std::string>& args) {
  test_support::CliOptions options;
  options.folder = folder;
  return test_support::RunCli(args, options);
}

// Everything under a folder, as paths relative to it.
std::vector<std::string> entriesUnder(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    found.push_back(fs::relative(e.path(), folder).string());
  return found;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A wrong command line is told in one line, followed by where to read more: exit status 2.
TEST(CommandLine, WrongArgumentsGiveOneLineAndAPointerToHelp) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{}, "missing ROOT and OUTPUT"},
      {{"music"}, "missing OUTPUT after 'music'"},
      {{"music", "out.xls", "more"}, "extra operand 'more'"},
      {{"--bogus", "music", "out.xls"}, "unrecognized option '--bogus'"},
      {{"music", "-x"}, "unrecognized option '-x'"},
      {{"--copy-marked", "c.xls"}, "--copy-marked expects CATALOGUE and FOLDER"},
      {{"--copy-marked", "c.xls", "f", "g"}, "extra operand 'g'"},
      {{"--sources", "music"}, "extra operand 'music'"},
      {{"--sources", "--copy-marked", "c.xls", "f"},
       "--sources and --copy-marked cannot be combined"},
  };
  test_support::TempTree dir;
  fs::create_directory(dir.path() / "home");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    const test_support::CliRun o = runCli(dir.path(), c.args);
    EXPECT_TRUE(o.exitedWith(2)) << o.end;
    EXPECT_EQ(o.err, "sonilist-cli: " + std::string(c.error) +
                         "\nTry 'sonilist-cli --help' for more information.\n");
  }
  // Help is asked for, not a mistake: on standard output, exit status 0, whatever follows it.
  const test_support::CliRun help = runCli(dir.path(), {"--help", "--bogus"});
  EXPECT_TRUE(help.exitedWith(0)) << help.end;
  EXPECT_EQ(
      help.out.rfind("Usage: sonilist-cli [--no-players] [--replace] [-q] [--] ROOT OUTPUT\n", 0),
      0u);
  // "--" lets a root begin with "-".
  fs::create_directory(dir.path() / "-music");
  EXPECT_TRUE(runCli(dir.path(), {"--", "-music", "out.xls"}).exitedWith(0));
}

// A question changes nothing: --sources in a fresh home creates no library and no folder.
TEST(CommandLine, SourcesCreateNothing) {
  test_support::TempTree dir;
  fs::create_directory(dir.path() / "home");
  const test_support::CliRun o = runCli(dir.path(), {"--sources"});
  EXPECT_TRUE(o.exitedWith(0)) << o.end << ": " << o.err;
  EXPECT_NE(o.out.find("  Sonilist library: not found\n    " + (dir.path() / "home").string() +
                       "/.local/share/sonilist/medialibrary.sqlite\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(entriesUnder(dir.path() / "home"), std::vector<std::string>{});
}

// A root without MP3 files says so, instead of a bar of nothing; one folder is "1 folder".
TEST(CommandLine, RootWithoutMp3FilesIsTold) {
  test_support::TempTree dir;
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "empty");
  const test_support::CliRun o = runCli(dir.path(), {"empty", "out.xls"});
  EXPECT_TRUE(o.exitedWith(0)) << o.end << ": " << o.err;
  EXPECT_NE(o.err.find("Scanning: 1 folder, " + fs::canonical(dir.path()).string() + "/empty/\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("No MP3 files under empty\nDone. Saved as out.xls\n"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("0/0 files"), std::string::npos) << o.err;
}

// An OUTPUT that cannot be read as a catalogue may hold marks that could not be kept: the run
// stops before the walk, names the file and the reason and leaves it as it is (exit status 1),
// unless --replace is given.
TEST(CommandLine, OutputThatIsNoCatalogueIsKeptUnlessReplaceIsGiven) {
  test_support::TempTree dir;
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "music");
  const std::string letter = "Dear Ann, this is no workbook.\n";
  const std::string out = dir.file("Collection.xls", letter);

  const test_support::CliRun kept = runCli(dir.path(), {"music", "Collection.xls"});
  EXPECT_TRUE(kept.exitedWith(1)) << kept.err;
  EXPECT_EQ(kept.err,
            "sonilist-cli: error: The catalogue Collection.xls is not a workbook Sonilist can read "
            "(.xls, .xlsx, .ods or .csv).\n  Its marks cannot be kept; give --replace to replace "
            "it all the same.\nNothing saved: Collection.xls was kept\n");
  EXPECT_EQ(contentOf(out), letter);

  const test_support::CliRun replaced =
      runCli(dir.path(), {"--replace", "music", "Collection.xls"});
  EXPECT_TRUE(replaced.exitedWith(0)) << replaced.err;
  EXPECT_EQ(replaced.err.rfind("sonilist-cli: warning: The catalogue Collection.xls is not a "
                                  "workbook Sonilist can read (.xls, .xlsx, .ods or .csv).\n  "
                                  "replaced (--replace); its marks are lost\n",
                                  0),
            0u)
      << replaced.err;
  EXPECT_EQ(contentOf(out).substr(0, 4), "\xD0\xCF\x11\xE0");  // a workbook now
}

}  // namespace

namespace {

// What sonilist-cli writes to a terminal `columns` wide (a pseudo-terminal as its standard error
// and output), with args.
std::string onTerminal(int columns, const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(master);
    ::close(slave);
    std::vector<char*> argv{const_cast<char*>(SONILIST_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SONILIST_CLI, argv.data());
    ::_exit(127);
  }
  ::close(slave);
  std::string seen;
  char buffer[4096];
  // Read until the child's end closes the terminal (EIO on Linux).
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  return seen;
}

}  // namespace

// On a terminal the progress line is one column short of its width, whatever the paths; with
// --quiet there is none, and the closing line stays.
TEST(CommandLine, ProgressLineFollowsTheTerminalsWidth) {
  test_support::TempTree tree;
  const std::string deep = std::string(120, 'd') + "/";
  for (int i = 0; i < 3; ++i) tree.file(deep + "song " + std::to_string(i) + ".mp3", "");
  const std::string output = tree.path("out.csv");
  for (const int columns : {40, 80}) {
    SCOPED_TRACE(columns);
    const std::string seen = onTerminal(columns, {tree.root(), output});
    ASSERT_NE(seen.find("Saved as"), std::string::npos) << seen;
    ASSERT_NE(seen.find("\r["), std::string::npos) << seen;
    // Each line drawn in place: after "\r", up to the "erase to the end of line" that ends it.
    for (std::size_t at = seen.find('\r'); at != std::string::npos; at = seen.find('\r', at + 1)) {
      const std::size_t end = seen.find("\x1b[K", at);
      if (end == std::string::npos) continue;  // the terminal's own "\r\n"
      EXPECT_LE(int(end - at - 1), columns - 1) << seen.substr(at + 1, end - at - 1);
    }
  }
  const std::string quiet = onTerminal(80, {"--quiet", tree.root(), output});
  EXPECT_EQ(quiet.find('['), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("Saved as"), std::string::npos) << quiet;
}
