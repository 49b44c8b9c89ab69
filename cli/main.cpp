// sonilist-cli: the indexing run from a terminal. The same run as the window's, with a progress bar
// on standard error in place of the status line, Ctrl+C as the abort key, dialog messages printed
// as errors, and the workbook saved but not opened. With --copy-marked, the window's other button:
// the files marked in a saved catalogue copied to a folder (copy_marked.cpp).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/copy_marked.h"
#include "cli/terminal_text.h"
#include "common/signals.h"
#include "files/file_facts.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "medialib/rating_sources.h"
#include "run/heap_reserve.h"
#include "run/indexing_run.h"
#include "sheet/spreadsheet.h"

namespace {

using cli::TerminalMessage;
using cli::TerminalText;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAborted = 130;  // 128 + SIGINT, as a shell reports a process ended by Ctrl+C

const char* const kUsage =
    "Usage: sonilist-cli [--no-players] [--] ROOT OUTPUT\n"
    "       sonilist-cli --copy-marked CATALOGUE FOLDER\n"
    "       sonilist-cli --sources\n"
    "\n"
    "Builds a catalogue of every *.mp3 file under the folder ROOT and saves it as OUTPUT: one row\n"
    "per file with title, artist, rating, album, year, genre, track, creation date and full path,\n"
    "made from Template.xlt beside this program (or in ../share/sonilist). Ratings and library\n"
    "genres come from the first source that knows a file: the media library\n"
    "($SONILIST_MEDIA_LIBRARY, else $XDG_DATA_HOME/sonilist/medialibrary.sqlite), then the\n"
    "libraries of Rhythmbox, Strawberry, Clementine and Elisa at their default places (read\n"
    "only), then the file's own tag (POPM, TXXX FMPS_Rating) and its user.baloo.rating\n"
    "attribute.\n"
    "\n"
    "OUTPUT's extension picks the format: .xlsx (in any letter case) an Excel workbook, which\n"
    "holds up to 1,048,575 files; anything else an Excel 97-2003 workbook (.xls), which holds up\n"
    "to 65,535. When ROOT has more files than that, nothing is read or written (exit status 1).\n"
    "\n"
    "A progress bar on standard error shows files done / total, the rate and the time left.\n"
    "Ctrl+C aborts the run at any moment before the saved workbook takes the place of OUTPUT;\n"
    "nothing is saved then. The workbook is saved, not opened. An OUTPUT that cannot be written\n"
    "(its folder missing or read-only, a folder of that name) is reported before the walk.\n"
    "A file that could not be read completely still gets its row (name, date, path and what was\n"
    "read); the closing line counts such files and each is listed below it with the reason.\n"
    "While a file is read, threads open the next files and read their start ahead; more of them\n"
    "work while the run waits for the disk, so that it gets several requests at once, and one or\n"
    "two while the files come from memory. $SONILIST_READ_AHEAD sets the most (0: none, default\n"
    "16).\n"
    "\n"
    "--copy-marked copies the files of every row marked \"x\" in column A of a saved catalogue\n"
    "(.xls, .xlsx or .ods; the path is taken from the column headed \"Path\", else column J)\n"
    "into FOLDER, created when missing. Nothing is overwritten: a file of the same name and\n"
    "content counts as already there, another name gets \" (2)\", \" (3)\"... before its\n"
    "extension. Files that could not be copied are listed. Ctrl+C stops the copy (a file half\n"
    "copied is removed).\n"
    "\n"
    "Options:\n"
    "  --no-players    leave the players' libraries out of the run\n"
    "  --sources       show where ratings come from (what was found, and where) and exit\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the program's version\n"
    "\n"
    "Exit status: 0 done; 1 an error (the message says which; a workbook that could not be saved\n"
    "included; for --copy-marked, any marked file that is not in FOLDER); 2 wrong arguments;\n"
    "130 aborted with Ctrl+C.\n";

// The workbook is saved, not opened: there is no desktop to hand it to. A workbook that could not
// be saved reaches us as a copy in the temporary folder, made for a program to open; nobody will,
// so it is removed again rather than left behind.
class QuietPresenter : public sheet::Presenter {
 public:
  explicit QuietPresenter(std::string output) : m_output(std::move(output)) {}

  void present(const std::string& workbookPath) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::equivalent(workbookPath, m_output, ec)) return;
    const fs::path copy = fs::weakly_canonical(workbookPath, ec);
    const fs::path temp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
    if (ec || copy.parent_path().parent_path() != temp) return;
    fs::remove(copy, ec);
    fs::remove(copy.parent_path(), ec);  // only when empty
  }

 private:
  std::string m_output;
};

std::string formatSeconds(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
  return text;
}

// The terminal as the run's front end. Progress goes to standard error, redrawn in place on a
// terminal at most ten times a second; into a file or pipe, one line every five seconds.
class TerminalFrontEnd : public run::RunFrontEnd {
 public:
  TerminalFrontEnd() : m_tty(::isatty(STDERR_FILENO) == 1) {}

  // Folders entered by the search come with their trailing "/"; the run's own texts never end so.
  void showStatus(std::string_view text) override {
    if (!text.ends_with('/')) return;
    ++m_folders;
    if (due()) draw("Scanning: " + std::to_string(m_folders) + " folders, " + TerminalText(text));
  }
  void setDirect(std::string_view text) override {
    finishLine();
    std::fprintf(stderr, "%s\n", TerminalMessage(text).c_str());
  }
  void showError(std::string_view message) override { printError(message); }
  void showWarning(std::string_view message) override { printError(message); }
  void setButtonsEnabled(bool) override {}
  void setFindCaption(std::string_view) override {}
  void setBusyCursor(bool) override {}

  void progress(std::size_t done, std::size_t total) override {
    if (!m_inLoop) {
      m_inLoop = true;
      m_loopStart = Clock::now();
    }
    if (done != total && !due()) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_loopStart).count();
    const double rate = elapsed > 0 ? double(done) / elapsed : 0;
    const double left = rate > 0 ? double(total - done) / rate : -1;
    constexpr int kBarWidth = 30;
    const int filled = total ? int(double(kBarWidth) * double(done) / double(total)) : kBarWidth;
    char line[160];
    std::snprintf(line, sizeof line, "[%s%s] %zu/%zu files  %.0f files/s  %s left",
                  std::string(std::size_t(filled), '#').c_str(),
                  std::string(std::size_t(kBarWidth - filled), '.').c_str(), done, total, rate,
                  formatSeconds(left).c_str());
    draw(line);
  }

  bool messageShown() const { return m_messageShown; }

  // The message's first line after the program's name; its further lines (the path and the
  // reason) indented under it.
  void printError(std::string_view message) {
    finishLine();
    m_messageShown = true;
    std::string text = TerminalMessage(message);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) {
      text.insert(at + 1, "  ");
    }
    std::fprintf(stderr, "sonilist-cli: error: %s\n", text.c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool due() {
    const auto now = Clock::now();
    const auto interval = m_tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
    if (m_drawn && now - m_lastDraw < interval) return false;
    m_lastDraw = now;
    return true;
  }
  void draw(const std::string& line) {
    m_drawn = true;
    if (m_tty) {
      std::string shown = line.substr(0, 119);
      std::fprintf(stderr, "\r%-119s", shown.c_str());
      m_lineOpen = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  void finishLine() {
    if (m_lineOpen) std::fputc('\n', stderr);
    m_lineOpen = false;
  }

  bool m_tty;
  bool m_lineOpen = false;
  bool m_drawn = false;
  bool m_inLoop = false;
  bool m_messageShown = false;
  std::size_t m_folders = 0;
  Clock::time_point m_lastDraw{};
  Clock::time_point m_loopStart{};
};

// Every place ratings were looked for, in order of precedence, with what was found there.
void printSources(medialib::RatingSources& sources) {
  std::printf("Ratings and library genres come from the first of these that knows a file:\n");
  for (const medialib::RatingSource& s : sources.sources()) {
    std::string state;
    switch (s.state) {
      case medialib::RatingSource::State::Missing:
        state = "not found";
        break;
      case medialib::RatingSource::State::Skipped:
        state = "skipped (" + s.problem + ")";
        break;
      case medialib::RatingSource::State::Read:
        state = s.rated < 0 ? "read" : medialib::GroupedCount(s.rated) + " rated";
        if (s.songs >= 0) state += " of " + medialib::GroupedCount(s.songs) + " songs";
        break;
    }
    std::printf("  %s: %s\n    %s\n", TerminalText(s.name).c_str(), TerminalText(state).c_str(),
                TerminalText(s.file).c_str());
  }
  std::printf("  the file's own tag: POPM, else TXXX FMPS_Rating\n");
  std::printf("  the file's attribute user.baloo.rating\n");
}

// After a run, where its ratings came from: the players' libraries that had to be skipped, then
// the line naming the sources (the players are read while the run walks its folders, so it is
// known only now).
void printRatingSources(medialib::RatingSources& sources) {
  for (const std::string& line : sources.warningLines()) {
    std::fprintf(stderr, "sonilist-cli: warning: %s\n", TerminalMessage(line).c_str());
  }
  std::fprintf(stderr, "%s\n", TerminalMessage(sources.summaryLine()).c_str());
}

// The folder of the running program, where Template.xlt must be.
std::string programFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

// Running out of memory anywhere outside a run's own files ends the program with a message, not
// an abort.
int main(int argc, char* argv[]) try {
  run::LimitHeapArenas();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc == 2 &&
      (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("Sonilist v.%s\n", files::GetProgramVersion().c_str());
    return kExitOk;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--copy-marked") {
    if (argc != 4) {
      std::fputs("sonilist-cli: --copy-marked expects CATALOGUE and FOLDER\n\n", stderr);
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    common::InterruptKey interrupt;
    // A copy under way is a temporary file in FOLDER: an ending signal removes it first.
    common::RemovePendingFilesOnEndingSignals(false);
    return cli::CopyMarked(argv[2], argv[3], interrupt);
  }
  const bool sourcesOnly = argc == 2 && std::string_view(argv[1]) == "--sources";
  int first = 1;
  bool withPlayers = true;
  for (; first < argc && std::string_view(argv[first]) == "--no-players"; ++first) {
    withPlayers = false;
  }
  // "--" ends the options, for a ROOT or OUTPUT that begins with "-".
  const int given = argc - first;
  const bool endOfOptions = given == 3 && std::string_view(argv[first]) == "--";
  char** paths = argv + first + (endOfOptions ? 1 : 0);
  if (!sourcesOnly && !(endOfOptions || (given == 2 && paths[0][0] != '-' && paths[1][0] != '-'))) {
    std::fputs("sonilist-cli: expects ROOT and OUTPUT\n\n", stderr);
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // From here on Ctrl+C aborts the run at its next check (before every folder entry and every
  // file, and while the workbook is fitted and saved); a second one ends the program at once,
  // without leaving a half-written workbook behind.
  common::InterruptKey interrupt;
  common::RemovePendingFilesOnEndingSignals(false);
  id3v2::Tid3v2tag TagReader;
  TerminalFrontEnd frontEnd;
  const std::string templatePath = run::TemplatePathIn(programFolder());
  if (!sourcesOnly && !run::TemplateExists(templatePath)) {
    frontEnd.printError(run::TemplateMissingText(templatePath));
    return kExitFailure;
  }
  std::unique_ptr<medialib::RatingSources> MediaPlayer;
  try {
    MediaPlayer = medialib::ConnectRatingSources(withPlayers);
  } catch (const std::exception& e) {
    frontEnd.printError(
        "There's a problem with your Media Player! The Application will close now!");
    std::fprintf(stderr, "  %s\n", TerminalText(e.what()).c_str());
    return kExitFailure;
  }
  if (sourcesOnly) {
    printSources(*MediaPlayer);
    return kExitOk;
  }
  const std::string root = paths[0];
  const std::string output = paths[1];

  QuietPresenter presenter(output);
  const std::unique_ptr<sheet::SpreadsheetApplication> MyExcel =
      sheet::MakeEmbeddedSpreadsheet(presenter);
  run::IndexingRun run(TagReader, *MediaPlayer, *MyExcel, frontEnd, interrupt, templatePath);
  if (const char* threads = std::getenv("SONILIST_READ_AHEAD"); threads != nullptr && *threads) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(threads, &end, 10);
    if (*end != 0 || n > 64) {
      frontEnd.printError("SONILIST_READ_AHEAD must be a number of threads from 0 to 64");
      return kExitUsage;
    }
    run.setReadAhead(static_cast<unsigned>(n));
  }
  try {
    switch (run.execute(root, [&output] { return output; })) {
      case run::RunOutcome::Done:
        // Under the closing line that counts them, the files that could not be read completely.
        for (const run::UnreadFile& file : run.unreadFiles()) {
          std::fprintf(stderr, "  %s: %s\n", TerminalText(file.path).c_str(),
                       TerminalText(file.reason).c_str());
        }
        // The closing line above named the saved file.
        if (frontEnd.messageShown()) return kExitFailure;
        printRatingSources(*MediaPlayer);
        return kExitOk;
      case run::RunOutcome::Aborted:
        return kExitAborted;
      case run::RunOutcome::DirectoryNotFound:
      case run::RunOutcome::CannotSave:
      case run::RunOutcome::TemplateMissing:
      case run::RunOutcome::TooManyFiles:
        return kExitFailure;
    }
  } catch (const std::exception& e) {
    frontEnd.printError(e.what());
  }
  return kExitFailure;
} catch (const std::bad_alloc&) {
  std::fputs("sonilist-cli: error: not enough memory\n", stderr);
  return kExitFailure;
}
