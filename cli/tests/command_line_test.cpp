// sonilist-cli as a person meets it at the prompt: wrong command lines, a question about the
// sources, and a root without MP3 files. Each run has a home folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/programs.h"
#include "test_support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using test_support::quoted;

struct Outcome {
  int status;
  std::string output;  // standard error, or standard output where asked for
};

// Runs sonilist-cli in folder with HOME there and nothing else of the person's environment that
// points at their files.
Outcome runCli(const fs::path& folder, const std::vector<std::string>& args,
               const char* streams = "2>&1 >/dev/null") {
  std::string command = "cd ";
  command += quoted(folder);
  command += " && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u SONILIST_MEDIA_LIBRARY HOME=";
  command += quoted(folder / "home");
  command += ' ';
  command += quoted(SONILIST_CLI);
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(fs::path(a));
  }
  command += ' ';
  command += streams;
  const test_support::CommandResult r = test_support::run(command);
  return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.output};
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
    const Outcome o = runCli(dir.path(), c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.output, "sonilist-cli: " + std::string(c.error) +
                            "\nTry 'sonilist-cli --help' for more information.\n");
  }
  // Help is asked for, not a mistake: on standard output, exit status 0, whatever follows it.
  const Outcome help = runCli(dir.path(), {"--help", "--bogus"}, "2>&1");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(
      help.output.rfind("Usage: sonilist-cli [--no-players] [--replace] [--] ROOT OUTPUT\n", 0),
      0u);
  // "--" lets a root begin with "-".
  fs::create_directory(dir.path() / "-music");
  EXPECT_EQ(runCli(dir.path(), {"--", "-music", "out.xls"}).status, 0);
}

// A question changes nothing: --sources in a fresh home creates no library and no folder.
TEST(CommandLine, SourcesCreateNothing) {
  test_support::TempTree dir;
  fs::create_directory(dir.path() / "home");
  const Outcome o = runCli(dir.path(), {"--sources"}, "2>&1");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("  Sonilist library: not found\n    " + (dir.path() / "home").string() +
                          "/.local/share/sonilist/medialibrary.sqlite\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(entriesUnder(dir.path() / "home"), std::vector<std::string>{});
}

// A root without MP3 files says so, instead of a bar of nothing; one folder is "1 folder".
TEST(CommandLine, RootWithoutMp3FilesIsTold) {
  test_support::TempTree dir;
  fs::create_directories(dir.path() / "home");
  fs::create_directories(dir.path() / "empty");
  const Outcome o = runCli(dir.path(), {"empty", "out.xls"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(
      o.output.find("Scanning: 1 folder, " + fs::canonical(dir.path()).string() + "/empty/\n"),
      std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("No MP3 files under empty\nDone. Saved as out.xls\n"), std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("0/0 files"), std::string::npos) << o.output;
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

  const Outcome kept = runCli(dir.path(), {"music", "Collection.xls"});
  EXPECT_EQ(kept.status, 1) << kept.output;
  EXPECT_EQ(kept.output,
            "sonilist-cli: error: The catalogue Collection.xls is not a workbook Sonilist can read "
            "(.xls, .xlsx, .ods or .csv).\n  Its marks cannot be kept; give --replace to replace "
            "it all the same.\nNothing saved: Collection.xls was kept\n");
  EXPECT_EQ(contentOf(out), letter);

  const Outcome replaced = runCli(dir.path(), {"--replace", "music", "Collection.xls"});
  EXPECT_EQ(replaced.status, 0) << replaced.output;
  EXPECT_EQ(replaced.output.rfind("sonilist-cli: warning: The catalogue Collection.xls is not a "
                                  "workbook Sonilist can read (.xls, .xlsx, .ods or .csv).\n  "
                                  "replaced (--replace); its marks are lost\n",
                                  0),
            0u)
      << replaced.output;
  EXPECT_EQ(contentOf(out).substr(0, 4), "\xD0\xCF\x11\xE0");  // a workbook now
}

}  // namespace
