// sonilist-cli: the indexing run from a terminal. The same run as the window's, with a progress bar
// on standard error in place of the status line, Ctrl+C as the abort key, dialog messages printed
// as errors, and the workbook saved but not opened. With --copy-marked, the window's other button:
// the files marked in a saved catalogue copied to a folder (copy_marked.cpp).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/formats.h"
#include "cli/copy_marked.h"
#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "common/signals.h"
#include "common/translate.h"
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

// The text of --help, in the person's language.
std::string_view usage() {
  return common::Tr(
      "Usage: sonilist-cli [--no-players] [--formats LIST] [--columns CHOICE] [--replace] [-q]\n"
      "                    [--] ROOT OUTPUT\n"
      "       sonilist-cli [-q] --copy-marked CATALOGUE FOLDER\n"
      "       sonilist-cli --sources\n"
      "       sonilist-cli --list-columns\n"
      "\n"
      "Builds a catalogue of every audio file under the folder ROOT and saves it as OUTPUT: one "
      "row\n"
      "per file with title, artist, rating, album, year, genre, track, creation date and full "
      "path,\n"
      "made from Template.xlt beside this program (or in ../share/sonilist). Ratings and library\n"
      "genres come from the first source that knows a file: the media library\n"
      "($SONILIST_MEDIA_LIBRARY, else $XDG_DATA_HOME/sonilist/medialibrary.sqlite), then the\n"
      "libraries of Rhythmbox, Strawberry, Clementine and Elisa at their default places (read\n"
      "only), then the file's own tag (POPM, TXXX FMPS_Rating; FMPS_RATING, RATING and the like "
      "in\n"
      "other formats) and its user.baloo.rating attribute.\n"
      "\n"
      "Audio files are MP3 (.mp3), FLAC (.flac), Ogg Vorbis (.ogg .oga), Opus (.opus), MP4 audio\n"
      "(.m4a .m4b .mp4), WMA (.wma), WAV (.wav) and AIFF (.aif .aiff), any letter case; each file "
      "is\n"
      "read by what its bytes hold, whatever its name says. --formats narrows the walk to some.\n"
      "\n"
      "Options:\n"
      "  --columns CHOICE  the catalogue's columns: default (A-S: the classic ones, then length,\n"
      "                  format, bitrate, sample rate, bit depth, channels, size, album artist,\n"
      "                  disc), classic (A-J, today's catalogue exactly), all, or a list of\n"
      "                  headings or letters (\"Title,Length,Size\" or \"B,K,Q\"; x and Path\n"
      "                  are always there)\n"
      "  --list-columns  list every column and what it holds, and exit\n"
      "  --no-players    leave the players' libraries out of the run\n"
      "  --formats LIST  catalogue only these formats: names joined by commas from mp3, flac,\n"
      "                  ogg, opus, m4a, wma, wav, aiff, or all (the default)\n"
      "  --replace       replace an OUTPUT that cannot be read as a catalogue (its marks are "
      "lost)\n"
      "  -q, --quiet     no progress bar\n"
      "  --sources       show where ratings come from (what was found, and where) and exit\n"
      "  -h, --help      show this text\n"
      "  -V, --version   show the program's version\n"
      "\n"
      "OUTPUT's extension (in any letter case) picks the format: .xls or none an Excel 97-2003\n"
      "workbook, which holds up to 65,535 files; .xlsx an Excel workbook and .ods an OpenDocument\n"
      "spreadsheet, up to 1,048,575 each; .csv comma-separated text in UTF-8, any number. Any "
      "other\n"
      "extension is refused. When ROOT has more files than the format holds, nothing is read or\n"
      "written (exit status 1). When OUTPUT is a catalogue already (any of the four, saved by any\n"
      "program), the rows marked \"x\" in its column A keep their marks in the new one; marked\n"
      "files that are gone are listed at the end. When OUTPUT is a file that cannot be read as a\n"
      "catalogue (damaged, not readable, no workbook), its marks cannot be kept: the run stops\n"
      "before the walk, names the file and the reason and leaves it as it is (exit status 1),\n"
      "unless --replace is given.\n"
      "\n"
      "A progress bar on standard error shows files done / total, the rate and the time left, as\n"
      "wide as the terminal; into a file or pipe, a line every five seconds instead.\n"
      "Ctrl+C aborts the run at any moment before the saved workbook takes the place of OUTPUT;\n"
      "nothing is saved then. The workbook is saved, not opened. An OUTPUT that cannot be written\n"
      "(its folder missing or read-only, a folder of that name) is reported before the walk.\n"
      "A file that could not be read completely still gets its row (name, date, path and what was\n"
      "read); the closing line counts such files and each is listed below it once, with all its\n"
      "reasons.\n"
      "While a file is read, threads open the next files and read their start ahead; more of them\n"
      "work while the run waits for the disk, so that it gets several requests at once, and one "
      "or\n"
      "two while the files come from memory. $SONILIST_READ_AHEAD sets the most (0: none, default\n"
      "16).\n"
      "\n"
      "--copy-marked copies the files of every row marked \"x\" in column A of a saved catalogue\n"
      "(.xls, .xlsx, .ods or .csv; the path is taken from the column headed \"Path\", else\n"
      "column J)\n"
      "into FOLDER, created when missing. Nothing is overwritten: a file of the same name and\n"
      "content counts as already there, another name gets \" (2)\", \" (3)\"... before its\n"
      "extension. Files that could not be copied are listed. Ctrl+C stops the copy (a file half\n"
      "copied is removed).\n"
      "\n"
      "Examples:\n"
      "  sonilist-cli ~/Music ~/Collection.xlsx\n"
      "  sonilist-cli --formats flac,ogg ~/Music ~/Lossless.ods\n"
      "  sonilist-cli --copy-marked ~/Collection.xlsx /media/ann/STICK/Best\n"
      "\n"
      "Exit status: 0 done; 1 an error (the message says which; a workbook that could not be "
      "saved\n"
      "included; for --copy-marked, any marked file that is not in FOLDER); 2 wrong arguments;\n"
      "130 aborted with Ctrl+C.\n");
}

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

// The terminal as the run's front end: progress on the progress line, the closing texts and
// messages on lines of their own.
class TerminalFrontEnd : public run::RunFrontEnd {
 public:
  TerminalFrontEnd(std::string root, audio::FormatSet formats, bool quiet, bool replace)
      : m_root(std::move(root)), m_formats(formats), m_replace(replace), m_line(quiet) {}

  // Folders entered by the search come with their trailing "/"; the run's own texts never end so.
  void showStatus(std::string_view text) override {
    if (!text.ends_with('/')) return;
    ++m_folders;
    if (m_line.due()) {
      m_line.draw(common::Fill(m_folders == 1 ? common::Tr("Scanning: %1 folder, %2")
                                              : common::Tr("Scanning: %1 folders, %2"),
                               {std::to_string(m_folders), TerminalText(text)}));
    }
  }
  void setDirect(std::string_view text) override {
    m_line.finish();
    std::fprintf(stderr, "%s\n", TerminalMessage(text).c_str());
  }
  void showError(std::string_view message) override { printError(message); }
  void showWarning(std::string_view message) override { printError(message); }
  void setButtonsEnabled(bool) override {}
  void setFindCaption(std::string_view) override {}
  void setBusyCursor(bool) override {}
  // Nobody is there to ask: --replace answers.
  bool replaceUnreadableOutput(std::string_view, std::string_view reason) override {
    if (m_replace) {
      m_line.finish();
      std::fprintf(
          stderr, "%s\n  %s\n",
          common::Fill(common::Tr("sonilist-cli: warning: %1"), {TerminalMessage(reason)}).c_str(),
          std::string(common::Tr("replaced (--replace); its marks are lost")).c_str());
      return true;
    }
    printError(std::string(reason) + "\n" +
               std::string(common::Tr(
                   "Its marks cannot be kept; give --replace to replace it all the same.")));
    return false;
  }

  void progress(std::size_t done, std::size_t total) override {
    if (total == 0) {
      // A bar of nothing to do would say nothing; this says why the catalogue is empty.
      m_line.finish();
      std::fprintf(stderr, "%s\n",
                   common::Fill(common::Tr("No audio files under %1 (looked for: %2)"),
                                {TerminalText(m_root), audio::FormatListText(m_formats)})
                       .c_str());
      return;
    }
    if (!m_inLoop) {
      m_inLoop = true;
      m_loopStart = Clock::now();
    }
    if (done != total && !m_line.due()) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_loopStart).count();
    const double rate = elapsed > 0 ? double(done) / elapsed : 0;
    const double left = rate > 0 ? double(total - done) / rate : -1;
    char perSecond[32];
    std::snprintf(perSecond, sizeof perSecond, "%.0f", rate);
    m_line.draw(cli::ProgressLine::bar(done, total) + " " +
                common::Fill(
                    common::Tr("%1/%2 files  %3 files/s  %4 left"),
                    {std::to_string(done), std::to_string(total), perSecond, formatSeconds(left)}));
  }

  bool messageShown() const { return m_messageShown; }

  // The message's first line after the program's name; its further lines (the path and the
  // reason) indented under it.
  void printError(std::string_view message) {
    m_line.finish();
    m_messageShown = true;
    std::string text = TerminalMessage(message);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) {
      text.insert(at + 1, "  ");
    }
    std::fprintf(stderr, "%s\n",
                 common::Fill(common::Tr("sonilist-cli: error: %1"), {text}).c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::string m_root;
  audio::FormatSet m_formats;
  bool m_replace;
  cli::ProgressLine m_line;
  bool m_inLoop = false;
  bool m_messageShown = false;
  std::size_t m_folders = 0;
  Clock::time_point m_loopStart{};
};

// Every place ratings were looked for, in order of precedence, with what was found there.
void printSources(medialib::RatingSources& sources) {
  std::printf(
      "%s\n",
      std::string(common::Tr("Ratings and library genres come from the first of these that knows "
                             "a file:"))
          .c_str());
  for (const medialib::RatingSource& s : sources.sources()) {
    std::string state;
    switch (s.state) {
      case medialib::RatingSource::State::Missing:
        state = common::Tr("not found");
        break;
      case medialib::RatingSource::State::Skipped:
        state = common::Fill(common::Tr("skipped (%1)"), {s.problem});
        break;
      case medialib::RatingSource::State::Read:
        if (s.rated < 0 && s.songs < 0)
          state = common::Tr("read");
        else if (s.rated < 0)
          state = common::Fill(common::Tr("read of %1 songs"), {medialib::GroupedCount(s.songs)});
        else if (s.songs < 0)
          state = common::Fill(common::Tr("%1 rated"), {medialib::GroupedCount(s.rated)});
        else
          state = common::Fill(common::Tr("%1 rated of %2 songs"),
                               {medialib::GroupedCount(s.rated), medialib::GroupedCount(s.songs)});
        break;
    }
    std::printf("  %s: %s\n    %s\n", TerminalText(s.name).c_str(), TerminalText(state).c_str(),
                TerminalText(s.file).c_str());
  }
  std::printf("  %s\n",
              std::string(common::Tr("the file's own tag: POPM, else TXXX FMPS_Rating")).c_str());
  std::printf("  %s\n", std::string(common::Tr("the file's attribute user.baloo.rating")).c_str());
}

// After a run, where its ratings came from: the players' libraries that had to be skipped, then
// the line naming the sources (the players are read while the run walks its folders, so it is
// known only now).
void printRatingSources(medialib::RatingSources& sources) {
  for (const std::string& line : sources.warningLines()) {
    std::fprintf(
        stderr, "%s\n",
        common::Fill(common::Tr("sonilist-cli: warning: %1"), {TerminalMessage(line)}).c_str());
  }
  std::fprintf(stderr, "%s\n", TerminalMessage(sources.summaryLine()).c_str());
}

// The folder of the running program, where Template.xlt must be.
std::string programFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// What the command line asks for.
struct Invocation {
  enum class Task { Catalogue, CopyMarked, Sources, ListColumns, Help, Version };
  Task task = Task::Catalogue;
  bool withPlayers = true;
  audio::FormatSet formats = audio::AllFormats();
  bool quiet = false;
  std::vector<run::CatalogueColumn> columns{run::kDefaultColumns.begin(),
                                            run::kDefaultColumns.end()};
  bool replace = false;  // an OUTPUT that is no readable catalogue is replaced all the same
  std::vector<std::string> operands;  // ROOT OUTPUT, or CATALOGUE FOLDER
  std::string error;                  // not empty: the command line is wrong, and this says how
};

// Reads the command line as GNU tools read theirs: options anywhere before "--", which ends them
// (for a ROOT or OUTPUT that begins with "-"); --help and --version answered at once.
Invocation parseArguments(int argc, char* argv[]) {
  using Task = Invocation::Task;
  Invocation call;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (options && arg == "--") {
      options = false;
    } else if (!options || arg.size() < 2 || arg[0] != '-') {
      call.operands.emplace_back(arg);
    } else if (arg == "-h" || arg == "--help") {
      call.task = Task::Help;
      return call;
    } else if (arg == "-V" || arg == "--version") {
      call.task = Task::Version;
      return call;
    } else if (arg == "--no-players") {
      call.withPlayers = false;
    } else if (arg == "--formats" || arg.starts_with("--formats=")) {
      std::string_view list;
      if (arg == "--formats") {
        if (i + 1 == argc) {
          call.error = common::Tr(
              "option '--formats' requires a list (mp3, flac, ogg, opus, m4a, wma, wav, aiff or "
              "all)");
          return call;
        }
        list = argv[++i];
      } else {
        list = arg.substr(std::string_view("--formats=").size());
      }
      const std::optional<audio::FormatSet> formats = audio::ParseFormatList(list);
      if (!formats) {
        call.error = common::Fill(common::Tr("unknown format in '--formats %1': the names are mp3, "
                                             "flac, ogg, opus, m4a, wma, wav, aiff, or all"),
                                  {list});
        return call;
      }
      call.formats = *formats;
    } else if (arg == "-q" || arg == "--quiet") {
      call.quiet = true;
    } else if (arg == "--list-columns") {
      call.task = Task::ListColumns;
      return call;
    } else if (arg == "--columns" || arg.starts_with("--columns=")) {
      std::string_view choice;
      if (arg == "--columns") {
        if (i + 1 >= argc) {
          call.error = common::Tr("option '--columns' requires an argument");
          return call;
        }
        choice = argv[++i];
      } else {
        choice = arg.substr(std::string_view("--columns=").size());
      }
      std::string unknown;
      auto columns = run::ColumnsNamed(choice, &unknown);
      if (!columns) {
        call.error =
            unknown.empty()
                ? std::string(common::Tr("--columns names no column"))
                : common::Fill(common::Tr("unknown column '%1' (see --list-columns)"), {unknown});
        return call;
      }
      call.columns = std::move(*columns);
    } else if (arg == "--replace") {
      call.replace = true;
    } else if (arg == "--sources" || arg == "--copy-marked") {
      const Task task = arg == "--sources" ? Task::Sources : Task::CopyMarked;
      if (call.task != Task::Catalogue && call.task != task) {
        call.error = common::Tr("--sources and --copy-marked cannot be combined");
        return call;
      }
      call.task = task;
    } else {
      call.error = common::Fill(common::Tr("unrecognized option '%1'"), {arg});
      return call;
    }
  }
  const std::size_t wanted = call.task == Task::Sources ? 0 : 2;
  if (call.operands.size() > wanted) {
    call.error = common::Fill(common::Tr("extra operand '%1'"), {call.operands[wanted]});
  } else if (call.task == Task::CopyMarked && call.operands.size() < 2) {
    call.error = common::Tr("--copy-marked expects CATALOGUE and FOLDER");
  } else if (call.operands.empty() && wanted == 2) {
    call.error = common::Tr("missing ROOT and OUTPUT");
  } else if (call.operands.size() == 1) {
    call.error = common::Fill(common::Tr("missing OUTPUT after '%1'"), {call.operands[0]});
  }
  return call;
}

// A wrong command line: one line saying what is wrong, and where to read how it goes.
int usageError(const std::string& error) {
  std::fprintf(stderr, "%s\n%s\n",
               common::Fill(common::Tr("sonilist-cli: %1"), {TerminalText(error)}).c_str(),
               std::string(common::Tr("Try 'sonilist-cli --help' for more information.")).c_str());
  return cli::kExitUsage;
}

// Every place ratings are looked for. Only looks: Sonilist's own library is not created when it
// does not exist yet.
int listSources(bool withPlayers) {
  const std::unique_ptr<medialib::RatingSources> sources =
      medialib::ConnectRatingSources(medialib::DefaultLibraryPath(), withPlayers, false);
  printSources(*sources);
  return cli::kExitOk;
}

// Every column: its letter in the default catalogue, heading and what it holds.
int listColumns() {
  for (std::size_t i = 0; i < run::kCatalogueColumns.size(); ++i) {
    const run::CatalogueColumn& c = run::kCatalogueColumns[i];
    std::printf("%c  %-13s %s\n", char('A' + i), std::string(c.heading).c_str(),
                std::string(c.about).c_str());
  }
  std::printf("\n%s\n", std::string(common::Tr("classic: A-J; default and all: A-S")).c_str());
  return cli::kExitOk;
}

// The catalogue of every audio file of the formats under root, saved as output.
int catalogue(const std::string& root, const std::string& output, bool withPlayers,
              audio::FormatSet formats, bool quiet, bool replace,
              std::vector<run::CatalogueColumn> columns) {
  // From here on Ctrl+C aborts the run at its next check (before every folder entry and every
  // file, and while the workbook is fitted and saved); a second one ends the program at once,
  // without leaving a half-written workbook behind.
  common::InterruptKey interrupt;
  common::RemovePendingFilesOnEndingSignals(false);
  TerminalFrontEnd frontEnd(root, formats, quiet, replace);
  const std::string templatePath = run::TemplatePathIn(programFolder());
  if (!run::TemplateExists(templatePath)) {
    frontEnd.printError(run::TemplateMissingText(templatePath));
    return cli::kExitFailure;
  }
  std::unique_ptr<medialib::RatingSources> sources;
  try {
    sources = medialib::ConnectRatingSources(withPlayers);
  } catch (const std::exception& e) {
    frontEnd.printError(
        common::Tr("There's a problem with your Media Player! The Application will close now!"));
    std::fprintf(stderr, "  %s\n", TerminalText(e.what()).c_str());
    return cli::kExitFailure;
  }
  QuietPresenter presenter(output);
  const std::unique_ptr<sheet::SpreadsheetApplication> spreadsheet =
      sheet::MakeEmbeddedSpreadsheet(presenter);
  id3v2::Tid3v2tag tagReader;
  run::IndexingRun run(tagReader, *sources, *spreadsheet, frontEnd, interrupt, templatePath);
  run.setFormats(formats);
  run.setColumns(std::move(columns));
  if (const char* threads = std::getenv("SONILIST_READ_AHEAD"); threads != nullptr && *threads) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(threads, &end, 10);
    if (*end != 0 || n > 64) {
      frontEnd.printError(
          common::Tr("SONILIST_READ_AHEAD must be a number of threads from 0 to 64"));
      return cli::kExitUsage;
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
        // Then the marks of the replaced catalogue that found no row.
        for (const run::LostMark& mark : run.lostMarks()) {
          std::fprintf(stderr, "  %s\n",
                       common::Fill(common::Tr("%1: marked, but %2; the mark was not kept"),
                                    {TerminalText(mark.path), run::MarkLossText(mark.why)})
                           .c_str());
        }
        // Then the files whose length is an estimate (MP3s without a header).
        for (const std::string& path : run.estimatedLengths()) {
          std::fprintf(
              stderr, "  %s\n",
              common::Fill(common::Tr("%1: length estimated"), {TerminalText(path)}).c_str());
        }
        // The closing line above named the saved file.
        if (frontEnd.messageShown()) return cli::kExitFailure;
        printRatingSources(*sources);
        return cli::kExitOk;
      case run::RunOutcome::Aborted:
        return cli::kExitAborted;
      case run::RunOutcome::DirectoryNotFound:
      case run::RunOutcome::CannotSave:
      case run::RunOutcome::TemplateMissing:
      case run::RunOutcome::TooManyFiles:
      case run::RunOutcome::OutputKept:
        return cli::kExitFailure;
    }
  } catch (const std::exception& e) {
    frontEnd.printError(e.what());
  }
  return cli::kExitFailure;
}

}  // namespace

// Running out of memory anywhere outside a run's own files ends the program with a message, not
// an abort.
int main(int argc, char* argv[]) try {
  run::LimitHeapArenas();
  const Invocation call = parseArguments(argc, argv);
  if (!call.error.empty()) return usageError(call.error);
  switch (call.task) {
    case Invocation::Task::Help:
      std::fwrite(usage().data(), 1, usage().size(), stdout);
      return cli::kExitOk;
    case Invocation::Task::Version:
      // As GNU programs say it: the name and the version, without the build ("1.3.0 Build 8").
      std::printf(
          "sonilist-cli %s\n",
          files::GetProgramVersion().substr(0, files::GetProgramVersion().find(' ')).c_str());
      return cli::kExitOk;
    case Invocation::Task::Sources:
      return listSources(call.withPlayers);
    case Invocation::Task::ListColumns:
      return listColumns();
    case Invocation::Task::CopyMarked: {
      common::InterruptKey interrupt;
      // A copy under way is a temporary file in FOLDER: an ending signal removes it first.
      common::RemovePendingFilesOnEndingSignals(false);
      return cli::CopyMarked(call.operands[0], call.operands[1], interrupt, call.quiet);
    }
    case Invocation::Task::Catalogue:
      return catalogue(call.operands[0], call.operands[1], call.withPlayers, call.formats,
                       call.quiet, call.replace, call.columns);
  }
  return cli::kExitFailure;
} catch (const std::bad_alloc&) {
  std::fprintf(stderr, "%s\n",
               std::string(common::Tr("sonilist-cli: error: not enough memory")).c_str());
  return cli::kExitFailure;
}
