#include "run/indexing_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "id3v2/tag.h"
#include "marked/catalogue_reader.h"
#include "medialib/media_library.h"
#include "run/catalogue_row.h"
#include "sheet/spreadsheet.h"
#include "test_support/forked_child.h"
#include "test_support/scoped_env.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"
#include "test_support/unprivileged.h"

namespace run {
namespace {

using test_support::Frames;
using test_support::Mp3WithoutTag;
using test_support::Mp3WithTag;
using test_support::TempTree;
using Log = std::vector<std::string>;

// The spreadsheet as a log of every operation the run asks for.
class FakeSpreadsheet : public sheet::SpreadsheetApplication {
 public:
  class FakeFont : public sheet::Font {
   public:
    FakeFont(Log& log, std::string cell) : m_log(log), m_cell(std::move(cell)) {}
    void setColor(std::int32_t color) override {
      m_log.push_back("color " + m_cell + " " + std::to_string(color));
    }
    void setBold(bool bold) override {
      m_log.push_back("bold " + m_cell + (bold ? " on" : " off"));
    }

   private:
    Log& m_log;
    std::string m_cell;
  };
  class FakeRange : public sheet::Range {
   public:
    FakeRange(Log& log, std::string cell) : m_log(log), m_cell(cell), m_font(log, cell) {}
    sheet::Font& font() override { return m_font; }
    void Select() override { m_log.push_back("select " + m_cell); }
    void setNumberFormat(const std::string& code) override {
      m_log.push_back("format " + m_cell + " " + code);
    }

   private:
    Log& m_log;
    std::string m_cell;
    FakeFont m_font;
  };

  void Connect() override {
    log.push_back(m_connected ? "connect (reused)" : "connect (new)");
    m_connected = true;
  }
  void Disconnect() override {
    log.push_back("disconnect");
    m_connected = false;
  }
  bool connected() const override { return m_connected; }
  void setVisible(bool visible) override { log.push_back(visible ? "visible" : "invisible"); }
  void WorkbooksAdd(const std::string& templatePath, std::int32_t fileFormat) override {
    log.push_back("add " + templatePath.substr(templatePath.rfind('/') + 1) + " " +
                  std::to_string(fileFormat));
  }
  void CellsItem(std::int32_t row, std::int32_t column, const sheet::CellValue& value) override {
    if (failAtRow == row) throw sheet::ESheetError("cell beyond the sheet");
    const std::string cell = name(row, column);
    if (onPut) onPut(cell);
    if (const auto* text = std::get_if<std::string>(&value))
      log.push_back("put " + cell + " '" + *text + "'");
    else if (const auto* number = std::get_if<double>(&value))
      log.push_back("put " + cell + " " + std::to_string(static_cast<long long>(*number)));
    else
      log.push_back("put " + cell + " date");
  }
  std::unique_ptr<sheet::Range> CellsItem(std::int32_t row, std::int32_t column) override {
    return std::make_unique<FakeRange>(log, name(row, column));
  }
  void ActiveWorkbookClose() override { log.push_back("close"); }
  void ColumnsAutoFit() override {
    log.push_back("autofit");
    interruptible("autofit");
  }
  void ActiveWorkbookSaveAs(const sheet::SaveAsArgs& args) override {
    interruptible("save");
    if (failSave) throw sheet::ESheetError(args.FileName + ": cannot write");
    log.push_back("save " + args.FileName + " " + std::to_string(args.FileFormat) + " " +
                  std::to_string(args.AccessMode) + (args.AddToMru ? " mru" : "") +
                  (args.CreateBackup ? " backup" : ""));
  }

  void setInterruptCheck(std::function<bool()> check) override { interrupted = std::move(check); }
  // The operation asks the interrupt check, after onOperation (a key going down meanwhile).
  void interruptible(const std::string& operation) {
    if (onOperation) onOperation(operation);
    if (interrupted && interrupted()) throw sheet::EInterrupted(operation + " interrupted");
  }

  Log log;
  std::function<bool()> interrupted;
  std::function<void(const std::string& operation)> onOperation;
  bool presented() const override { return opened; }
  bool failSave = false;
  bool opened = true;  // what presented() answers
  std::int32_t failAtRow = 0;
  std::function<void(const std::string& cell)> onPut;

 private:
  static std::string name(std::int32_t row, std::int32_t column) {
    return std::string(1, char('A' + column - 1)) + std::to_string(row);
  }
  bool m_connected = false;
};

// The media library: entries by path, with their attributes as text.
class FakeLibrary : public medialib::MediaPlayer {
 public:
  using Entry = std::map<std::string, std::string>;

  void add(const std::string& path, const std::string& user, const std::string& effective,
           const std::string& genre) {
    entries[path] = {{"SourceURL", path},
                     {"UserRating", user},
                     {"UserEffectiveRating", effective},
                     {"WM/Genre", genre}};
  }

  std::unique_ptr<medialib::MediaCollection> mediaCollection() override {
    return std::make_unique<Collection>(*this);
  }

  std::map<std::string, Entry> entries;
  // Lookups of these paths fail with the exception given.
  std::map<std::string, std::exception_ptr> failures;
  std::atomic<int> lookups{0};  // asked by the run's thread, read by any

 private:
  struct Item : medialib::Media {
    explicit Item(Entry e) : entry(std::move(e)) {}
    std::string getItemInfo(const std::string& attribute) override {
      auto it = entry.find(attribute);
      return it == entry.end() ? "" : it->second;
    }
    Entry entry;
  };
  struct List : medialib::Playlist {
    int count() override { return int(items.size()); }
    std::unique_ptr<medialib::Media> Item(int i) override {
      return std::make_unique<struct Item>(items.at(i));
    }
    std::vector<Entry> items;
  };
  struct Collection : medialib::MediaCollection {
    explicit Collection(FakeLibrary& l) : library(l) {}
    std::unique_ptr<medialib::Playlist> getByAttribute(const std::string& attribute,
                                                       const std::string& value) override {
      ++library.lookups;
      if (const auto it = library.failures.find(value); it != library.failures.end()) {
        std::rethrow_exception(it->second);
      }
      auto list = std::make_unique<List>();
      for (const auto& [path, entry] : library.entries) {
        auto it = entry.find(attribute);
        if (it != entry.end() && it->second == value) list->items.push_back(entry);
      }
      return list;
    }
    FakeLibrary& library;
  };
};

// Front end and abort key together: the key goes down when a chosen status text is shown, as a
// press arriving while the window pumps its events.
class Recorder : public RunFrontEnd, public common::EscapeProbe {
 public:
  void showStatus(std::string_view text) override {
    if (!pressAt.empty() && text == pressAt && (!pressOnRepeat || status.back() == text)) {
      escape = true;
    }
    if (!status.empty() && status.back() == text) shownAgain = true;
    status.emplace_back(text);
  }
  void setDirect(std::string_view text) override { status.push_back("=" + std::string(text)); }
  void showError(std::string_view message) override {
    dialogs.push_back("error: " + std::string(message));
  }
  void showWarning(std::string_view message) override {
    dialogs.push_back("warning: " + std::string(message));
  }
  void setButtonsEnabled(bool enabled) override { ui.push_back(enabled ? "enable" : "disable"); }
  void setFindCaption(std::string_view caption) override {
    ui.push_back("caption " + std::string(caption));
  }
  void setBusyCursor(bool busy) override { ui.push_back(busy ? "busy" : "idle"); }
  bool replaceUnreadableOutput(std::string_view path, std::string_view reason) override {
    dialogs.push_back("replace " + std::string(path) + "? " + std::string(reason));
    return replaceAnswer;
  }
  bool pressed() override { return escape; }

  Log status, dialogs, ui;
  std::string pressAt;
  bool pressOnRepeat = false;  // only when pressAt is shown a second time in a row
  bool escape = false;
  bool replaceAnswer = false;
  std::atomic<bool> shownAgain{false};  // a text was shown right after itself; read by any thread
};

const Log kRunningUi = {"disable", "caption Press ESC to Abort", "busy"};
const Log kIdleUi = {"enable", "idle", "caption &Find"};

Log concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IndexingRunTest : public ::testing::Test {
 protected:
  IndexingRunTest() {
    templatePath = program.file("Template.xlt", "template");
    out = program.path("out.xls");
  }

  RunOutcome runOn(const std::string& root) {
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    return run.execute(root, [this] { return out; });
  }

  TempTree program, music;
  std::string templatePath, out;
  id3v2::Tid3v2tag tag;
  FakeLibrary library;
  FakeSpreadsheet spreadsheet;
  Recorder front;
};

TEST_F(IndexingRunTest, WritesTaggedUntaggedRatedAndUnratedRows) {
  const std::string a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Blue"},
                                                         {"TPE1", "Miles"},
                                                         {"TALB", "Kind of"},
                                                         {"TYER", "1959"},
                                                         {"TCON", "(8)"},
                                                         {"TRCK", "3/5"}}));
  const std::string b = music.file("b.MP3", Mp3WithoutTag());
  const std::string c = music.file("c.mp3", Mp3WithTag({{"TIT2", "  "}, {"TCON", "Rock"}}));
  music.file("d.txt", "not music");
  library.add(a, "75", "75", "Jazz");
  library.add(b, "0", "25", "");

  ASSERT_EQ(runOn(music.root()), RunOutcome::Done);

  const Log expected = {
      "connect (new)", "invisible", "add Template.xlt -4143",
      // a.mp3: every column, library genre wins, user rating in green.
      "put B2 'Blue'", "put C2 'Miles'", "put E2 'Kind of'", "put F2 1959", "put G2 'Jazz'",
      "put H2 '3/5'", "put I2 date", "put J2 '" + a + "'", "color D2 32768", "put D2 '****'",
      "bold D2 on",
      // b.MP3: no tag, so name, date, path; effective rating in silver.
      "put B3 'b.MP3'", "put I3 date", "put J3 '" + b + "'", "color D3 12632256", "put D3 '**'",
      "bold D3 on",
      // c.mp3: blank title gives the name, not in the library: tag genre, no rating.
      "put B4 'c.mp3'", "put C4 ''", "put E4 ''", "put F4 ''", "put G4 'Rock'", "put H4 ''",
      "put I4 date", "put J4 '" + c + "'", "bold D4 on", "autofit", "select A1",
      "save " + out + " -4143 0", "visible", "disconnect"};
  EXPECT_EQ(spreadsheet.log, expected);
  EXPECT_EQ(front.status,
            (Log{music.root(), "Reading ID3 Tags and ratings from WMP and fill to Excel...",
                 "Reading ID3 Tags / Ratings...0/3", "Reading ID3 Tags / Ratings...1/3",
                 "Reading ID3 Tags / Ratings...2/3", "=Done. Saved as " + out}));
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));
  EXPECT_TRUE(front.dialogs.empty());
}

TEST_F(IndexingRunTest, RootWithOrWithoutSeparatorAndEmptyTree) {
  music.file("sub/deeper/x.txt", "");
  for (const std::string& root : {music.root(), music.base()}) {
    SCOPED_TRACE(root);
    front.status.clear();
    spreadsheet.log.clear();
    ASSERT_EQ(runOn(root), RunOutcome::Done);
    // The folder callback gets the root once, with exactly one separator, then each subfolder.
    EXPECT_EQ(front.status,
              (Log{music.root(), music.root() + "sub/", music.root() + "sub/deeper/",
                   "Reading ID3 Tags and ratings from WMP and fill to Excel...", "=Done. Saved as " + out}));
    EXPECT_EQ(spreadsheet.log,
              (Log{"connect (new)", "invisible", "add Template.xlt -4143", "autofit", "select A1",
                   "save " + out + " -4143 0", "visible", "disconnect"}));
  }
  EXPECT_EQ(MaskPathFor("/m"), "/m/*.mp3");
  EXPECT_EQ(MaskPathFor("/m/"), "/m/*.mp3");
  EXPECT_EQ(TemplatePathIn("/opt/sonilist/bin"), "/opt/sonilist/bin/Template.xlt");
}

// Beside the program first (the build tree, a folder unpacked anywhere), then where an
// installation keeps it; with neither, the path beside the program is the one the error names.
TEST(TemplatePathIn, BesideTheProgramThenShareSonilist) {
  TempTree prefix;
  const std::string bin = prefix.path("bin");
  std::filesystem::create_directories(bin + "/Template.xlt");  // a folder of that name: no file
  EXPECT_EQ(TemplatePathIn(bin), bin + "/Template.xlt");
  const std::string installed = prefix.file("share/sonilist/Template.xlt", "x");
  EXPECT_EQ(TemplatePathIn(bin), installed);
  EXPECT_EQ(TemplatePathIn(bin + "/"), installed);
  TempTree both;
  const std::string beside = both.file("bin/Template.xlt", "x");
  both.file("share/sonilist/Template.xlt", "x");
  EXPECT_EQ(TemplatePathIn(both.path("bin")), beside);
}

// The process's current folder, changed for one test and put back however it ends.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder)
      : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path m_previous;
};

TEST_F(IndexingRunTest, RelativeRootGivesAbsolutePaths) {
  music.file("sub/a.mp3", Mp3WithoutTag());
  const std::string base = std::filesystem::canonical(music.base()).string();
  const std::string name = base.substr(base.rfind('/') + 1);
  CurrentFolder here(base.substr(0, base.rfind('/')));
  for (const std::string& root : {name + "/sub", "./" + name + "//sub/."}) {
    SCOPED_TRACE(root);
    spreadsheet.log.clear();
    front.status.clear();
    ASSERT_EQ(runOn(root), RunOutcome::Done);
    EXPECT_EQ(spreadsheet.log[5], "put J2 '" + base + "/sub/a.mp3'");
    EXPECT_EQ(front.status.front(), base + "/sub/");
  }
}

TEST(IsPlainYear, UpToFourDigitsAndNothingElse) {
  for (const char* year : {"1959", "0042", "7", "2024"}) EXPECT_TRUE(IsPlainYear(year)) << year;
  for (const char* text :
       {"", "19590", "-500", "+1959", " 1959", "1959 ", "1959-05", "c. 1959", "１９５９", "3/12"}) {
    EXPECT_FALSE(IsPlainYear(text)) << text;
  }
}

TEST(DoneText, TellsMarksAndUnreadFiles) {
  EXPECT_EQ(DoneText(0), "Done.");
  EXPECT_EQ(DoneText(0, "", true, 3), "Done. 3 marks kept");
  EXPECT_EQ(DoneText(1, "/a.ods", true, 1, 1),
            "Done. 1 mark kept; 1 mark lost (its file is gone); 1 file could not be read "
            "completely. Saved as /a.ods");
  EXPECT_EQ(DoneText(2, "", true, 0, 2),
            "Done. 2 marks lost (their files are gone); 2 files could not be read completely");
}

TEST(TooManyFilesText, NamesTheCountTheLimitAndWhatToDo) {
  EXPECT_EQ(TooManyFilesText(0, sheet::xlWorkbookNormal), "");
  EXPECT_EQ(TooManyFilesText(65535, sheet::xlWorkbookNormal), "");
  EXPECT_EQ(TooManyFilesText(65536, sheet::xlWorkbookNormal),
            "Found 65,536 audio files, but an Excel 97-2003 workbook (.xls) has rows for at most "
            "65,535: choose an .xlsx or .ods output (up to 1,048,575 files) or a .csv one.");
  EXPECT_EQ(TooManyFilesText(65536, sheet::xlOpenXMLWorkbook), "");
  EXPECT_EQ(TooManyFilesText(1048575, sheet::xlOpenXMLWorkbook), "");
  EXPECT_EQ(TooManyFilesText(1048576, sheet::xlWorkbookNormal),
            "Found 1,048,576 audio files, but an Excel 97-2003 workbook (.xls) has rows for at most "
            "65,535: choose a .csv output (any number of files), or catalogue the collection in "
            "parts.");
  EXPECT_EQ(TooManyFilesText(1048576, sheet::xlOpenXMLWorkbook),
            "Found 1,048,576 audio files, but an Excel workbook (.xlsx) has rows for at most "
            "1,048,575: choose a .csv output (any number of files), or catalogue the collection in "
            "parts.");
  EXPECT_EQ(TooManyFilesText(1048576, sheet::xlOpenDocumentSpreadsheet).substr(0, 81),
            "Found 1,048,576 audio files, but an OpenDocument spreadsheet (.ods) has rows for ");
  EXPECT_EQ(TooManyFilesText(3000000, sheet::xlCSVUTF8), "");
}

// A descriptor limit: the read-ahead and the walk keep within what is left, or stand aside, and a
// file the run could not open for want of descriptors is opened again, never counted unreadable.
class FewDescriptors : public IndexingRunTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe of their own, which a process out of
    // descriptors cannot make: their checks then report faults that are not there.
    GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
    for (int i = 0; i < 120; ++i) {
      const std::string n = std::to_string(i);
      music.file("F" + std::to_string(i % 12) + "/" + n + ".mp3", Mp3WithTag({{"TIT2", "T" + n}}));
    }
  }
  // Runs in a child process with at most `limit` descriptors; the child's exit status tells
  // 0: every row with its title and nothing unread, 1: not so, 2: no limit set.
  int runLimited(rlim_t limit, ReadAhead::Open open = OpenAndAdvise) {
    const test_support::ChildEnd end = test_support::RunInChild([&] {
      const rlimit most{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &most) != 0) return 2;
      IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
      run.setReadAhead(ReadAhead::kDefaultThreads, std::move(open));
      const RunOutcome outcome = run.execute(music.root(), [this] { return out; });
      const auto titles =
          std::count_if(spreadsheet.log.begin(), spreadsheet.log.end(), [](const std::string& s) {
            return s.rfind("put B", 0) == 0 && s.find("'T") != std::string::npos;
          });
      for (const UnreadFile& u : run.unreadFiles()) {
        std::fprintf(stderr, "%s: %s\n", u.path.c_str(), u.reason.c_str());
      }
      return outcome == RunOutcome::Done && titles == 120 && run.unreadFiles().empty() ? 0 : 1;
    });
    return end.exited ? end.status : -1;
  }
};

TEST_F(FewDescriptors, EveryFileIsReadAtAnyLimit) {
  for (const rlim_t limit : {12, 16, 20, 24, 32, 64, 256}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(runLimited(limit), 0);
  }
}

// The read-ahead's threads take every descriptor left and keep them while they live (as a
// descriptor limit did before the read-ahead kept within it): the run's own opens fail with "Too
// many open files", and the run takes the descriptors back from the read-ahead and opens the file
// again instead of listing it as unreadable.
TEST_F(FewDescriptors, FileNotOpenedForWantOfDescriptorsIsOpenedAgain) {
  EXPECT_EQ(runLimited(64,
                       [](const std::string&) -> std::optional<FileAhead> {
                         thread_local std::vector<common::UniqueFd> taken;
                         for (int fd; (fd = ::dup(0)) >= 0;) taken.emplace_back(fd);
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         return std::nullopt;
                       }),
            0);
}

// Too few descriptors for the walk itself (one beyond those open: the root folder and nothing
// below it): the run ends with an error that says so, and no catalogue is saved in which the
// folders would show as unreadable.
TEST_F(FewDescriptors, TooFewForTheWalkEndTheRunWithAnError) {
  const test_support::ChildEnd end = test_support::RunInChild([&] {
    const int lowest = ::dup(0);
    ::close(lowest);
    const rlimit most{rlim_t(lowest + 1), rlim_t(lowest + 1)};
    if (setrlimit(RLIMIT_NOFILE, &most) != 0) return 2;
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    try {
      run.execute(music.root(), [this] { return out; });
    } catch (const std::system_error& e) {
      const bool named = std::string(e.what()).find("ulimit -n is") != std::string::npos;
      return named && e.code().value() == EMFILE && spreadsheet.log.empty() ? 0 : 3;
    }
    return 1;
  });
  EXPECT_TRUE(end.exitedWith(0)) << end;
}

TEST_F(IndexingRunTest, FilesBeyondTheOutputsSheetStopTheRunBeforeAnyRowIsWritten) {
  // Empty files: the walk counts them (the first are read while it goes on).
  const std::string files = music.path("files");
  for (int folder = 0; folder < 16; ++folder) {
    std::filesystem::create_directories(files + "/" + std::to_string(folder));
  }
  for (int i = 0; i < 65536; ++i) {
    std::ofstream(files + "/" + std::to_string(i % 16) + "/" + std::to_string(i) + ".mp3");
  }
  EXPECT_EQ(runOn(music.root()), RunOutcome::TooManyFiles);
  EXPECT_EQ(front.dialogs, Log{"error: " + TooManyFilesText(65536, sheet::xlWorkbookNormal)});
  EXPECT_TRUE(spreadsheet.log.empty());  // never contacted: nothing made, nothing saved
  for (const std::string& text : front.status) {
    EXPECT_EQ(text.find("Reading"), std::string::npos) << text;
  }
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));

  // An .xlsx output holds them: the run goes on to the spreadsheet, made for that format.
  out = program.path("out.XLSX");
  front.pressAt = "Reading ID3 Tags / Ratings...0/65536";  // no need to read them all
  EXPECT_EQ(runOn(music.root()), RunOutcome::Aborted);
  EXPECT_EQ(spreadsheet.log[2], "add Template.xlt 51");
}

TEST_F(IndexingRunTest, OutputsExtensionChoosesTheFormatWhenMadeAndWhenSaved) {
  music.file("a.mp3", Mp3WithoutTag());
  out = program.path("Collection.xlsx");
  ASSERT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_EQ(spreadsheet.log[2], "add Template.xlt 51");
  EXPECT_NE(std::find(spreadsheet.log.begin(), spreadsheet.log.end(), "save " + out + " 51 0"),
            spreadsheet.log.end());
}

// A root folder that is not one, or an output that could never be saved: the error names the
// path and the system's reason, and nothing else happens.
TEST_F(IndexingRunTest, MissingRootOrUnwritableOutputShowsErrorAndChangesNothing) {
  const std::string file = music.file("file.mp3", Mp3WithoutTag());
  const std::string nowhere = music.path("nowhere");
  // Outputs that are, or lead to, no regular file: saving there would put one in their place.
  const std::string fifo = program.path("pipe.csv"), toFifo = program.path("to pipe.xlsx"),
                    toNull = program.path("to null.ods"), socket = program.path("socket.xls");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), toFifo.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", toNull.c_str()), 0);
  const common::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string root, output;
    RunOutcome outcome;
    std::string dialog;
  } cases[] = {
      {"", out, RunOutcome::DirectoryNotFound, "Directory not found!\nNo folder was given"},
      {nowhere, out, RunOutcome::DirectoryNotFound,
       "Directory not found!\n" + nowhere + ": No such file or directory"},
      {file, out, RunOutcome::DirectoryNotFound,
       "Directory not found!\n" + file + ": Not a directory"},
      {music.root(), nowhere + "/out.xls", RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\n" + nowhere + "/out.xls: No such file or directory"},
      {music.root(), music.base(), RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\n" + music.base() + ": Is a directory"},
      {music.root(), file + "/out.xls", RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\n" + file + "/out.xls: Not a directory"},
      {music.root(), "", RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\nNo file name was given"},
      {music.root(), fifo, RunOutcome::CannotSave,
       "Could not save the CSV file!\n" + fifo +
           ": not a regular file (it is a pipe (FIFO)); a catalogue is saved only over a regular "
           "file"},
      {music.root(), toFifo, RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\n" + toFifo + ": not a regular file (" + fifo +
           " is a pipe (FIFO)); a catalogue is saved only over a regular file"},
      {music.root(), toNull, RunOutcome::CannotSave,
       "Could not save the OpenDocument spreadsheet!\n" + toNull +
           ": not a regular file (/dev/null is a character device); a catalogue is saved only "
           "over a regular file"},
      {music.root(), socket, RunOutcome::CannotSave,
       "Could not save the Excel-Sheet!\n" + socket +
           ": not a regular file (it is a socket); a catalogue is saved only over a regular "
           "file"},
      {music.root(), nowhere + "/out.ods", RunOutcome::CannotSave,
       "Could not save the OpenDocument spreadsheet!\n" + nowhere + "/out.ods: No such file or directory"},
      {music.root(), nowhere + "/out.csv", RunOutcome::CannotSave,
       "Could not save the CSV file!\n" + nowhere + "/out.csv: No such file or directory"},
      {music.root(), music.path("Collection.txt"), RunOutcome::CannotSave,
       music.path("Collection.txt") + ": a catalogue is saved as .xls (Excel 97-2003), .xlsx (Excel), .ods (OpenDocument) "
           "or .csv (comma-separated text), not as .txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " " + c.output);
    front.dialogs.clear();
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    EXPECT_EQ(run.execute(c.root, [&c] { return c.output; }), c.outcome);
    EXPECT_EQ(front.dialogs, Log{"error: " + c.dialog});
  }
  struct stat st {};
  EXPECT_TRUE(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
  EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
  EXPECT_TRUE(::lstat(toFifo.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_TRUE(front.status.empty());
  EXPECT_TRUE(front.ui.empty());
  EXPECT_TRUE(spreadsheet.log.empty());
}

// A path longer than a cell holds (32,767 characters) is kept whole in a .csv file; a workbook's
// Path cell holds its start, and the file is counted among those not catalogued completely.
TEST_F(IndexingRunTest, PathLongerThanACellIsWholeInCsvAndNamedInWorkbooks) {
  // Made folder by folder: the path is far longer than the system takes in one call.
  const std::string name(250, 'f');
  std::string path = music.root();
  common::UniqueFd folder(::open(music.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (path.size() <= 32767) {
    ASSERT_EQ(::mkdirat(folder.get(), name.c_str(), 0700), 0);
    folder = common::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    path += name + "/";
  }
  path += "long.mp3";
  {
    const common::UniqueFd file(::openat(folder.get(), "long.mp3", O_WRONLY | O_CREAT, 0600));
    const std::string data = Mp3WithoutTag();
    ASSERT_EQ(::write(file.get(), data.data(), data.size()), ssize_t(data.size()));
  }
  for (const char* format : {"csv", "xls", "xlsx", "ods"}) {
    SCOPED_TRACE(format);
    out = program.path(std::string("out.") + format);
    spreadsheet.log.clear();
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
    const bool csv = std::string_view(format) == "csv";
    const std::string cell = "put J2 '" + (csv ? path : path.substr(0, 32767)) + "'";
    EXPECT_NE(std::find(spreadsheet.log.begin(), spreadsheet.log.end(), cell),
              spreadsheet.log.end());
    if (csv) {
      EXPECT_TRUE(run.unreadFiles().empty());
    } else {
      ASSERT_EQ(run.unreadFiles().size(), 1u);
      EXPECT_EQ(run.unreadFiles()[0].path, path);
      EXPECT_EQ(run.unreadFiles()[0].reason,
                "its path is longer than the 32,767 characters a cell holds; the Path cell holds "
                "its start");
    }
  }
}

// A mark that finds no row says what is true of its file: gone, there but not in this catalogue
// (outside the new root), or shown alike by two files (one name in UTF-8, one in ISO-8859-1), of
// which one row was marked: the mark moves to neither twin. Marked on both twins' rows, both keep
// it.
TEST_F(IndexingRunTest, MarksTellTwinsApartAndSayWhyTheyWereNotKept) {
  const std::string twin = music.file("Caf\xC3\xA9.mp3", Mp3WithoutTag());
  music.file("Caf\xE9.mp3", Mp3WithoutTag());
  const std::string b = music.file("b.mp3", Mp3WithoutTag());
  const std::string elsewhere = program.file("elsewhere/d.mp3", Mp3WithoutTag());
  const std::string gone = music.path("gone.mp3");
  out = program.path("out.csv");
  const auto catalogue = [&](const std::vector<std::string>& marked) {
    std::ofstream csv(out, std::ios::binary);
    csv << ",Title,Artist,Rating,Album,Year,Genre,Track,Created,Path\r\n";
    for (const std::string& path : marked) csv << "x,,,,,,,,,\"" << path << "\"\r\n";
  };
  const auto marksPut = [&] {
    Log puts;
    for (const std::string& line : spreadsheet.log) {
      if (line.rfind("put A", 0) == 0) puts.push_back(line);
    }
    return puts;
  };
  // Rows: B.mp3, Café.mp3 (UTF-8), Café.mp3 (ISO-8859-1), in the walk's order.
  catalogue({twin, b, elsewhere, gone});
  {
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
    EXPECT_EQ(marksPut(), Log{"put A2 'x'"});
    EXPECT_EQ(front.status.back(),
              "=Done. 1 mark kept; 1 mark lost (its file is gone); 1 mark not kept (its file is "
              "not in this catalogue); 1 mark not kept (two files show its name alike). Saved as " +
                  out);
    ASSERT_EQ(run.lostMarks().size(), 3u);
    const struct {
      std::string path;
      MarkLoss why;
    } lost[] = {
        {twin, MarkLoss::Ambiguous}, {elsewhere, MarkLoss::NotHere}, {gone, MarkLoss::Gone}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(run.lostMarks()[i].path, lost[i].path);
      EXPECT_EQ(run.lostMarks()[i].why, lost[i].why);
    }
  }
  catalogue({twin, twin});
  spreadsheet.log.clear();
  IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
  ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
  EXPECT_EQ(marksPut(), (Log{"put A3 'x'", "put A4 'x'"}));
  EXPECT_EQ(front.status.back(), "=Done. 2 marks kept. Saved as " + out);
}

TEST_F(IndexingRunTest, EscapeDuringWalkNeverTouchesSpreadsheet) {
  music.file("sub/a.mp3", Mp3WithoutTag());
  front.pressAt = music.root();
  EXPECT_EQ(runOn(music.root()), RunOutcome::Aborted);
  EXPECT_EQ(front.status, (Log{music.root(), "=Aborted!"}));
  EXPECT_TRUE(spreadsheet.log.empty());
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));
}

TEST_F(IndexingRunTest, EscapeDuringLoopKeepsRowsUnsavedAndNextRunReusesApplication) {
  music.file("a.mp3", Mp3WithoutTag());
  music.file("b.mp3", Mp3WithoutTag());
  music.file("c.mp3", Mp3WithoutTag());
  front.pressAt = "Reading ID3 Tags / Ratings...1/3";
  ASSERT_EQ(runOn(music.root()), RunOutcome::Aborted);
  EXPECT_EQ(front.status.back(), "=Aborted!");
  EXPECT_EQ(front.status[front.status.size() - 2], "Reading ID3 Tags / Ratings...1/3");
  // Only file 0's row; no save: the workbook is closed, the application still connected.
  EXPECT_EQ(spreadsheet.log[spreadsheet.log.size() - 2], "bold D2 on");
  EXPECT_EQ(spreadsheet.log.back(), "close");
  EXPECT_TRUE(spreadsheet.connected());
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));

  front.pressAt.clear();
  front.escape = false;
  spreadsheet.log.clear();
  ASSERT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_EQ(spreadsheet.log.front(), "connect (reused)");
  EXPECT_EQ(spreadsheet.log[2], "add Template.xlt -4143");
  EXPECT_EQ(front.status.back(), "=Done. Saved as " + out);
}

TEST_F(IndexingRunTest, MissingTemplateGoesToStatusLine) {
  music.file("a.mp3", Mp3WithoutTag());
  std::filesystem::remove(templatePath);
  std::filesystem::create_directory(templatePath);  // a folder of that name does not count
  EXPECT_EQ(runOn(music.root()), RunOutcome::TemplateMissing);
  EXPECT_EQ(front.status.back(),
            "=Excel template cannot be found!\n" + templatePath + ": Is a directory");
  EXPECT_TRUE(spreadsheet.log.empty());
  EXPECT_TRUE(front.dialogs.empty());
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));
}

TEST_F(IndexingRunTest, FailedSaveWarnsThenCompletes) {
  music.file("a.mp3", Mp3WithoutTag());
  spreadsheet.failSave = true;
  EXPECT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_EQ(front.dialogs,
            Log{"warning: Could not save the Excel-Sheet!\n" + out + ": cannot write"});
  const Log tail(spreadsheet.log.end() - 4, spreadsheet.log.end());
  EXPECT_EQ(tail, (Log{"autofit", "select A1", "visible", "disconnect"}));
  EXPECT_EQ(front.status.back(), "=Done.");
}

// The abort key counts until the saved workbook takes its place: a press while the columns are
// fitted or the workbook is saved aborts, nothing saved; after the run the check is gone.
TEST_F(IndexingRunTest, AbortKeyDuringAutoFitOrSave) {
  music.file("a.mp3", Mp3WithoutTag());
  for (const std::string operation : {"autofit", "save"}) {
    SCOPED_TRACE(operation);
    spreadsheet.log.clear();
    front.escape = false;
    spreadsheet.onOperation = [&](const std::string& op) { front.escape |= op == operation; };
    EXPECT_EQ(runOn(music.root()), RunOutcome::Aborted);
    EXPECT_EQ(front.status.back(), "=Aborted!");
    EXPECT_EQ(spreadsheet.log[spreadsheet.log.size() - 2],
              operation == "autofit" ? "autofit" : "select A1");
    EXPECT_EQ(spreadsheet.log.back(), "close");
    EXPECT_TRUE(spreadsheet.connected());
    EXPECT_FALSE(spreadsheet.interrupted);
  }
}

// A file at the output path that cannot be read as a catalogue may hold marks the run cannot keep:
// the front end is asked before the walk, and a "no" leaves it as it is and ends the run. An
// empty file has nothing to lose; a file chosen during the walk is asked about after it.
TEST_F(IndexingRunTest, OutputThatIsNoCatalogueIsReplacedOnlyWhenTheFrontEndSaysSo) {
  const std::string a = music.file("a.mp3", Mp3WithoutTag());
  const std::string letter = "Dear Ann, this is no workbook.";
  const std::string reason =
      "The catalogue " + out + " is not a workbook Sonilist can read (.xls, .xlsx, .ods or .csv).";
  const auto contentOfOut = [this] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(out, std::ios::binary) << letter;

  EXPECT_EQ(runOn(music.root()), RunOutcome::OutputKept);
  EXPECT_EQ(front.dialogs, Log{"replace " + out + "? " + reason});
  EXPECT_EQ(front.status, (Log{"Reading the marks of " + out + "...",
                               "=Nothing saved: " + out + " was kept"}));  // no walk
  EXPECT_TRUE(spreadsheet.log.empty());
  EXPECT_EQ(contentOfOut(), letter);
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));

  // The abort key while it is read.
  front.dialogs.clear();
  front.pressAt = "Reading the marks of " + out + "...";
  EXPECT_EQ(runOn(music.root()), RunOutcome::Aborted);
  EXPECT_TRUE(front.dialogs.empty());
  front.pressAt.clear();
  front.escape = false;

  front.replaceAnswer = true;
  EXPECT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_EQ(front.dialogs.size(), 1u);
  EXPECT_EQ(spreadsheet.log.back(), "disconnect");

  // Empty: replaced without a question. Another output chosen while the walk went on is asked
  // about when the walk is done.
  std::ofstream(out, std::ios::trunc);
  front.dialogs.clear();
  EXPECT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_TRUE(front.dialogs.empty());
  const std::string other = program.file("other.xls", letter);
  front.replaceAnswer = false;
  spreadsheet.log.clear();
  int asked = 0;
  IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
  EXPECT_EQ(run.execute(music.root(), [&] { return ++asked <= 2 ? out : other; }),
            RunOutcome::OutputKept);
  EXPECT_EQ(front.dialogs,
            Log{"replace " + other + "? The catalogue " + other +
                " is not a workbook Sonilist can read (.xls, .xlsx, .ods or .csv)."});
  EXPECT_EQ(front.status.back(), "=Nothing saved: " + other + " was kept");
  EXPECT_TRUE(spreadsheet.log.empty());
  (void)a;
}

// A failure while one file is read costs that file's missing values only: its row keeps what was
// gathered, gets name, date and path where they are missing, and the file is counted at the end.
TEST_F(IndexingRunTest, FailureOfOneFileCostsOnlyItsValues) {
  const std::string a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Alpha"}, {"TYER", "1999"}}));
  const std::string b = music.file("b.mp3", Mp3WithoutTag());
  const std::string c = music.file("c.mp3", Mp3WithTag({{"TIT2", "Gamma"}}));
  const std::string d = music.file("d.mp3", Mp3WithoutTag());
  library.failures[a] =
      std::make_exception_ptr(medialib::ELibraryError("Media library x: database is locked"));
  library.add(b, "lots", "0", "");  // a rating that is not a number
  library.failures[c] = std::make_exception_ptr(std::bad_alloc());
  library.add(d, "99", "99", "");

  ASSERT_EQ(runOn(music.root()), RunOutcome::Done);
  const Log expected = {
      "connect (new)", "invisible", "add Template.xlt -4143",
      // a.mp3: the library fails at the genre; title to year stay, date and path are added.
      "put B2 'Alpha'", "put C2 ''", "put E2 ''", "put F2 1999", "put I2 date",
      "put J2 '" + a + "'", "bold D2 on",
      // b.mp3: the rating fails after every other value.
      "put B3 'b.mp3'", "put I3 date", "put J3 '" + b + "'", "bold D3 on",
      // c.mp3: no memory for its library values.
      "put B4 'Gamma'", "put C4 ''", "put E4 ''", "put F4 ''", "put I4 date", "put J4 '" + c + "'",
      "bold D4 on",
      // d.mp3: as ever.
      "put B5 'd.mp3'", "put I5 date", "put J5 '" + d + "'", "color D5 32768", "put D5 '*****'",
      "bold D5 on", "autofit", "select A1", "save " + out + " -4143 0", "visible", "disconnect"};
  EXPECT_EQ(spreadsheet.log, expected);
  EXPECT_EQ(front.status.back(), "=Done. 3 files could not be read completely. Saved as " + out);
  EXPECT_TRUE(front.dialogs.empty());
  IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
  ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
  ASSERT_EQ(run.unreadFiles().size(), 3u);
  EXPECT_EQ(run.unreadFiles()[0].path, a);
  EXPECT_EQ(run.unreadFiles()[0].reason, "Media library x: database is locked");
  EXPECT_EQ(run.unreadFiles()[1].path, b);
  EXPECT_EQ(run.unreadFiles()[1].reason, medialib::ConversionErrorText("lots"));
  EXPECT_EQ(run.unreadFiles()[2].path, c);
  EXPECT_EQ(run.unreadFiles()[2].reason, "not enough memory");

}

// The status texts without a text shown again right after itself.
Log shownOnce(Log status) {
  status.erase(std::unique(status.begin(), status.end()), status.end());
  return status;
}

// Where listings are slow, the files of the first folders are read while later folders are still
// listed: the same rows, texts and unread files as when the walk was done first; the abort key
// during the walk stops both, with nothing written.
TEST_F(IndexingRunTest, FilesReadWhileTheWalkGoesOnGiveTheSameRun) {
  const std::string a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Alpha"}, {"TYER", "1999"}}));
  const std::string b = music.file("1/b.mp3", Mp3WithoutTag());
  const std::string c = music.file("1/2/c.mp3", Mp3WithTag({{"TIT2", "Gamma"}, {"TCON", "(8)"}}));
  const std::string d = music.file("1/2/3/d.mp3", Mp3WithoutTag());
  library.failures[a] =
      std::make_exception_ptr(medialib::ELibraryError("Media library x: database is locked"));
  library.add(b, "lots", "0", "");
  library.add(c, "50", "50", "Jazz");
  library.add(d, "99", "99", "");
  const std::string deepest = music.root() + "1/2/3/";

  struct Result {
    Log sheet, status;
    std::vector<std::pair<std::string, std::string>> unread;
  };
  const auto runWith = [&](const files::ListingHook& hook) {
    spreadsheet.log.clear();
    front.status.clear();
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    run.setListingHook(hook);
    EXPECT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
    Result result{spreadsheet.log, front.status, {}};
    for (const UnreadFile& file : run.unreadFiles()) result.unread.emplace_back(file.path, file.reason);
    return result;
  };
  const Result walkedFirst = runWith({});
  ASSERT_EQ(walkedFirst.unread.size(), 2u);

  // The walk waits before listing the deepest folder until the run has read a file meanwhile and
  // has shown the folder again (as it does while a listing keeps the walk waiting, so that the
  // window answers): the overlap is made to happen, not hoped for. The deadline only keeps a
  // broken run from hanging the test.
  library.lookups = 0;
  front.shownAgain = false;
  bool readWhileWalking = false;
  const Result overlapped = runWith([&](const std::string& folder) {
    if (folder != deepest) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((library.lookups == 0 || !front.shownAgain) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    readWhileWalking = library.lookups > 0;
  });
  EXPECT_TRUE(readWhileWalking) << "no file was read while the walk went on";
  EXPECT_TRUE(front.shownAgain) << "the folder was not shown again while the walk waited";
  EXPECT_EQ(overlapped.sheet, walkedFirst.sheet);
  // While a listing takes long, the folder shown last is shown again: the window answers then.
  EXPECT_NE(std::adjacent_find(overlapped.status.begin(), overlapped.status.end()),
            overlapped.status.end());
  EXPECT_EQ(shownOnce(overlapped.status), shownOnce(walkedFirst.status));
  EXPECT_EQ(overlapped.unread, walkedFirst.unread);

  spreadsheet.log.clear();
  front.status.clear();
  front.pressAt = music.root() + "1/2/";
  IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
  EXPECT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Aborted);
  EXPECT_EQ(shownOnce(front.status),
            (Log{music.root(), music.root() + "1/", music.root() + "1/2/", "=Aborted!"}));
  EXPECT_TRUE(spreadsheet.log.empty());
}

// The closing text names the saved file, and says when nothing could open it.
TEST(DoneText, CountSavedFileAndOpening) {
  struct Case {
    std::size_t unread;
    std::string savedAs;
    bool opened;
    std::string text;
  };
  const Case cases[] = {
      {0, "", true, "Done."},
      {1, "", true, "Done. 1 file could not be read completely"},
      {0, "/home/ann/Collection.xls", true, "Done. Saved as /home/ann/Collection.xls"},
      {0, "/home/ann/Collection.xls", false,
       "Done. Saved as /home/ann/Collection.xls; no program to open it was found"},
      {3, "/home/ann/C.xlsx", false,
       "Done. 3 files could not be read completely. Saved as /home/ann/C.xlsx; no program to "
       "open it was found"},
      {0, "", false, "Done. No program to open the workbook was found"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoneText(c.unread, c.savedAs, c.opened), c.text);
}

TEST_F(IndexingRunTest, ClosingTextSaysNothingCouldOpenTheWorkbook) {
  music.file("a.mp3", Mp3WithTag({{"TIT2", "Blue"}}));
  spreadsheet.opened = false;
  ASSERT_EQ(runOn(music.root()), RunOutcome::Done);
  EXPECT_EQ(front.status.back(), "=Done. Saved as " + out + "; no program to open it was found");
}

// A file that lost several things to a damaged tag is counted once and listed once, with all of
// them; the closing text counts files, not faults.
TEST_F(IndexingRunTest, AFileWithSeveralFaultsIsCountedAndListedOnce) {
  using test_support::Bytes;
  const auto damaged = [](bool encryptedAlbum) {
    test_support::TagBuilder tag;
    // TENC too small for the data length its flag announces; TALB encrypted, no key at hand.
    tag.version(4).textFrame("TIT2", "Two").frame("TENC", Bytes{'x'}, 0, 0x01);
    if (encryptedAlbum) tag.frame("TALB", Bytes{0, 'a'}, 0, 0x04, Bytes{0x80});
    tag.textFrame("TPE1", "Artist").padding(16).after(Bytes{0xFF, 0xFB, 0x90, 0x00}).after(Bytes(400, 0));
    return test_support::asString(tag.build());
  };
  const std::string a = music.file("a.mp3", damaged(true));
  const std::string b = music.file("b.mp3", damaged(false));
  music.file("c.mp3", Mp3WithTag({{"TIT2", "Fine"}}));
  IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
  ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
  EXPECT_EQ(front.status.back(), "=Done. 2 files could not be read completely. Saved as " + out);
  ASSERT_EQ(run.unreadFiles().size(), 2u);
  EXPECT_EQ(run.unreadFiles()[0].path, a);
  EXPECT_EQ(run.unreadFiles()[0].reason,
            "frame TENC at byte 24 damaged, passed over; frame TALB at byte 35 encrypted, passed "
            "over");
  EXPECT_EQ(run.unreadFiles()[1].path, b);
  EXPECT_EQ(run.unreadFiles()[1].reason, "frame TENC at byte 24 damaged, passed over");
}

// What could not be read at all is counted and listed with the files that could not be read
// completely, with the system's reason: a folder the walk may not open (first, as the walk meets
// it), a file the tag reader may not open, whose row still gets name, date and path. The files
// around them are catalogued as ever. Root too is refused the reading here.
TEST_F(IndexingRunTest, UnreadableFoldersAndFilesAreCounted) {
  const std::string a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Alpha"}}));
  const std::string b = music.file("b.mp3", Mp3WithTag({{"TIT2", "Beta"}}));
  music.file("shut/c.mp3", Mp3WithoutTag());
  ASSERT_EQ(::chmod(b.c_str(), 0), 0);
  ASSERT_EQ(::chmod(music.path("shut").c_str(), 0), 0);
  std::vector<UnreadFile> unread;
  {
    test_support::Unprivileged unprivileged;
    if (!unprivileged.ok()) GTEST_SKIP() << "could not give up root's right to read every file";
    IndexingRun run(tag, library, spreadsheet, front, front, templatePath);
    ASSERT_EQ(run.execute(music.root(), [this] { return out; }), RunOutcome::Done);
    unread = run.unreadFiles();
  }
  ::chmod(music.path("shut").c_str(), 0700);
  const Log expected = {
      "connect (new)", "invisible", "add Template.xlt -4143",
      "put B2 'Alpha'", "put C2 ''", "put E2 ''", "put F2 ''", "put G2 ''", "put H2 ''",
      "put I2 date", "put J2 '" + a + "'", "bold D2 on",
      "put B3 'b.mp3'", "put I3 date", "put J3 '" + b + "'", "bold D3 on",
      "autofit", "select A1", "save " + out + " -4143 0", "visible", "disconnect"};
  EXPECT_EQ(spreadsheet.log, expected);
  EXPECT_EQ(front.status.back(), "=Done. 2 files could not be read completely. Saved as " + out);
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0].path, music.root() + "shut/");
  EXPECT_EQ(unread[0].reason, "Permission denied");
  EXPECT_EQ(unread[1].path, b);
  EXPECT_EQ(unread[1].reason, "Permission denied");
}

// The spreadsheet refusing a cell is no failure of one file: it ends the run.
TEST_F(IndexingRunTest, SpreadsheetFailurePassesThroughCleanUp) {
  music.file("a.mp3", Mp3WithoutTag());
  music.file("b.mp3", Mp3WithoutTag());
  music.file("c.mp3", Mp3WithoutTag());
  spreadsheet.failAtRow = 4;
  EXPECT_THROW(runOn(music.root()), sheet::ESheetError);
  EXPECT_EQ(front.status.back(), "Reading ID3 Tags / Ratings...2/3");
  EXPECT_EQ(front.ui, concat(kRunningUi, kIdleUi));
  EXPECT_TRUE(spreadsheet.connected());
  EXPECT_EQ(std::count(spreadsheet.log.begin(), spreadsheet.log.end(), "autofit"), 0);
}

// A second program's connection to a real library file.
class Writer {
 public:
  explicit Writer(const std::string& file) {
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("open");
  }
  ~Writer() { sqlite3_close(m_db); }
  // The shell's own message, "" when the statements went through.
  std::string exec(const std::string& sql) {
    char* error = nullptr;
    sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    return message;
  }

 private:
  sqlite3* m_db = nullptr;
};

// With the real library: a writer that does not wait at all gets through while the run is between
// two files; a writer holding the library is waited for (three seconds), then the file's rating is
// left empty and the file counted as one that went without the library; the abort key ends a run
// that meets the lock.
TEST_F(IndexingRunTest, LibraryHeldByAnotherProgram) {
  const std::string a = music.file("a.mp3", Mp3WithTag({{"TIT2", "Alpha"}, {"TCON", "Rock"}}));
  const std::string b = music.file("b.mp3", Mp3WithoutTag());
  const std::string file = program.path("library.sqlite");
  std::unique_ptr<medialib::MediaPlayer> real = medialib::ConnectMediaPlayer(file);
  Writer writer(file);
  ASSERT_EQ(writer.exec("INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES ('" +
                        a + "', '50', '50'), ('" + b + "', '25', '25')"),
            "");
  auto runWithRealLibrary = [&] {
    IndexingRun run(tag, *real, spreadsheet, front, front, templatePath);
    const RunOutcome outcome = run.execute(music.root(), [this] { return out; });
    return std::make_pair(outcome, run.unreadFiles());
  };

  std::string between;
  spreadsheet.onPut = [&](const std::string& cell) {
    if (cell == "B3") between = writer.exec("PRAGMA busy_timeout = 0; BEGIN EXCLUSIVE; COMMIT");
  };
  EXPECT_EQ(runWithRealLibrary().first, RunOutcome::Done);
  EXPECT_EQ(between, "");
  EXPECT_EQ(front.status.back(), "=Done. Saved as " + out);

  spreadsheet.onPut = nullptr;
  spreadsheet.log.clear();
  std::filesystem::remove(b);
  ASSERT_EQ(writer.exec("BEGIN EXCLUSIVE"), "");
  const auto [outcome, unread] = runWithRealLibrary();
  EXPECT_EQ(outcome, RunOutcome::Done);
  EXPECT_TRUE(unread.empty());
  EXPECT_EQ(real->lookupsLockedOut(), 1);  // the file went without the library, and is counted
  EXPECT_EQ(front.status.back(), "=Done. Saved as " + out);
  // Without the library's values the tag's genre stands.
  const Log rowA = {"put B2 'Alpha'", "put C2 ''", "put E2 ''",   "put F2 ''",
                    "put G2 'Rock'",  "put H2 ''", "put I2 date"};
  EXPECT_EQ(Log(spreadsheet.log.begin() + 3, spreadsheet.log.begin() + 10), rowA);

  spreadsheet.log.clear();
  front.pressAt = "Reading ID3 Tags / Ratings...0/1";
  front.pressOnRepeat = true;
  EXPECT_EQ(runWithRealLibrary().first, RunOutcome::Aborted);
  EXPECT_EQ(front.status.back(), "=Aborted!");
  EXPECT_EQ(std::count(spreadsheet.log.begin(), spreadsheet.log.end(), "autofit"), 0);
  writer.exec("COMMIT");
}

// A front end that says nothing, with the abort key pressed at one file's status text.
class QuietFrontEnd : public RunFrontEnd, public common::EscapeProbe {
 public:
  void showStatus(std::string_view text) override {
    if (!pressAt.empty() && text == pressAt) escape = true;
    if (!pauseAt.empty() && text == pauseAt && atPause) atPause();
  }
  void setDirect(std::string_view) override {}
  void showError(std::string_view) override {}
  void showWarning(std::string_view) override {}
  void setButtonsEnabled(bool) override {}
  void setFindCaption(std::string_view) override {}
  void setBusyCursor(bool) override {}
  bool pressed() override { return escape; }
  void progress(std::size_t done, std::size_t total) override {
    if (pressAtEnd && done == total) escape = true;
  }
  std::string pressAt, pauseAt;
  std::function<void()> atPause;  // called when pauseAt is shown
  bool escape = false;
  bool pressAtEnd = false;  // once every row is written
};

class NoPresenter : public sheet::Presenter {
 public:
  void present(const std::string&) override {}
};

// The workbooks handed to the person.
class PresenterLog : public sheet::Presenter {
 public:
  void present(const std::string& path) override { shown.push_back(path); }
  std::vector<std::string> shown;
};

// An aborted run's workbook is closed unsaved: the next run, which reuses the application, hands
// the person its own workbook alone, and no copy of the aborted one is left in the temporary
// folder. Each format, aborted while the rows are written and while the columns are fitted.
TEST(IndexingRunAbort, AbortedWorkbookIsNeverShownLater) {
  TempTree music, program;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) music.file(name, Mp3WithoutTag());
  const std::string temporary = program.folder("tmp");
  const char* const oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  id3v2::Tid3v2tag tag;
  FakeLibrary library;
  for (const char* format : {"xls", "xlsx", "ods", "csv"}) {
    for (const bool atEnd : {false, true}) {
      SCOPED_TRACE(std::string(format) + (atEnd ? " after the rows" : " among the rows"));
      PresenterLog presenter;
      const std::unique_ptr<sheet::SpreadsheetApplication> excel =
          sheet::MakeEmbeddedSpreadsheet(presenter);
      const std::string out = program.path(std::string("out.") + format);
      QuietFrontEnd front;
      if (atEnd) {
        front.pressAtEnd = true;
      } else {
        front.pressAt = "Reading ID3 Tags / Ratings...2/3";
      }
      {
        IndexingRun run(tag, library, *excel, front, front, SONILIST_TEMPLATE_PATH);
        ASSERT_EQ(run.execute(music.root(), [&] { return out; }), RunOutcome::Aborted);
      }
      EXPECT_FALSE(std::filesystem::exists(out));
      front.pressAt.clear();
      front.escape = front.pressAtEnd = false;
      IndexingRun again(tag, library, *excel, front, front, SONILIST_TEMPLATE_PATH);
      ASSERT_EQ(again.execute(music.root(), [&] { return out; }), RunOutcome::Done);
      EXPECT_EQ(presenter.shown, std::vector<std::string>{out});
      EXPECT_TRUE(std::filesystem::is_empty(temporary));
      std::filesystem::remove(out);
    }
  }
  if (oldTmp) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A library that passes every question on to another and counts the files asked about (each file
// read is asked about at least once, for its rating), for the run's thread only.
class CountingLibrary : public medialib::MediaPlayer {
 public:
  explicit CountingLibrary(medialib::MediaPlayer& library) : m_library(library) {}
  std::unique_ptr<medialib::MediaCollection> mediaCollection() override {
    return std::make_unique<Collection>(*this, m_library.mediaCollection());
  }
  void beginLookups(const medialib::LookupPlan& plan) override { m_library.beginLookups(plan); }
  void endLookups() override { m_library.endLookups(); }
  std::set<std::string> asked;

 private:
  struct Collection : medialib::MediaCollection {
    Collection(CountingLibrary& l, std::unique_ptr<medialib::MediaCollection> c)
        : library(l), inner(std::move(c)) {}
    std::unique_ptr<medialib::Playlist> getByAttribute(const std::string& attribute,
                                                       const std::string& value) override {
      library.asked.insert(value);
      return inner->getByAttribute(attribute, value);
    }
    CountingLibrary& library;
    std::unique_ptr<medialib::MediaCollection> inner;
  };
  medialib::MediaPlayer& m_library;
};

// The threads of this process.
std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The read-ahead only opens files for the tag reader: the same tree gives the same workbook, byte
// for byte, with it (its threads racing the run, tags large and small, covers passed over) and
// without it, and the same as a tag reader that keeps every frame's data. An abort ends its
// threads with the run, and nothing is opened after the run has returned.
// The marks tests' collection: four files, one name with a comma and one with quotes, and the
// catalogue a person leaves of them, as CSV: "x" and " X " in column A, one row of a file since
// removed.
std::vector<std::string> writeMarkedCollection(const TempTree& music, const std::string& csvPath) {
  std::vector<std::string> paths;
  for (const char* name : {"a.mp3", "b, with comma.mp3", "c \"quoted\".mp3", "d.mp3"}) {
    paths.push_back(music.file(std::string("Folder/") + name, Mp3WithTag({{"TIT2", name}})));
  }
  std::ofstream csv(csvPath, std::ios::binary);
  csv << "x,Title,Artist,Rating,Album,Year,Genre,Track,Created,Path\r\n";
  auto field = [](const std::string& t) {
    std::string q = "\"";
    for (char c : t) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  csv << "x,a,,,,,,,," << field(paths[0]) << "\r\n";
  csv << ",b,,,,,,,," << field(paths[1]) << "\r\n";
  csv << " X ,c,,,,,,,," << field(paths[2]) << "\r\n";
  csv << "x,gone,,,,,,,,/music/gone.mp3\r\n";
  return paths;
}

// The collection catalogued again into `out`, a catalogue marked as writeMarkedCollection marks
// it: the marks stay on the rows of their files, the mark of a file that is gone is named, and the
// new file (in the format of its name) reads back with the same marks.
void expectMarksKept(const TempTree& music, const std::string& out,
                     const std::vector<std::string>& paths) {
  id3v2::Tid3v2tag tag;
  FakeLibrary library;
  NoPresenter presenter;
  const std::unique_ptr<sheet::SpreadsheetApplication> excel =
      sheet::MakeEmbeddedSpreadsheet(presenter);
  ASSERT_TRUE(std::filesystem::exists(out));
  Recorder front;
  IndexingRun run(tag, library, *excel, front, front, SONILIST_TEMPLATE_PATH);
  ASSERT_EQ(run.execute(music.root(), [&] { return out; }), RunOutcome::Done);
  EXPECT_EQ(front.status.back(),
            "=Done. 2 marks kept; 1 mark lost (its file is gone). Saved as " + out);
  EXPECT_EQ(run.marksKept(), 2u);
  ASSERT_EQ(run.lostMarks().size(), 1u);
  EXPECT_EQ(run.lostMarks()[0].path, "/music/gone.mp3");
  EXPECT_EQ(run.lostMarks()[0].why, MarkLoss::Gone);

  const marked::MarkedCatalogue reread = marked::ReadMarkedCatalogue(out);
  std::vector<std::string> again;
  for (const marked::MarkedFile& f : reread.files) again.push_back(f.pathText);
  EXPECT_EQ(again, (std::vector<std::string>{paths[0], paths[2]}));
}

// A catalogue marked in a text editor or any spreadsheet and saved as CSV, catalogued again under
// its own name.
TEST(IndexingRunMarks, KeptOverACsvCatalogue) {
  TempTree music, program;
  const std::string marked = program.path("marked.csv");
  const std::vector<std::string> paths = writeMarkedCollection(music, marked);
  expectMarksKept(music, marked, paths);
}

// The same catalogue opened and saved by LibreOffice in each format.
TEST(IndexingRunMarks, KeptOverEachFormatSavedByLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  TempTree music, program;
  const std::string marked = program.path("marked.csv");
  const std::vector<std::string> paths = writeMarkedCollection(music, marked);
  const std::string profile = "-env:UserInstallation=file://" + program.path("profile");
  auto soffice = [&](const std::string& args) {
    const std::string command = "soffice --headless " + profile + " " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  soffice("--infilter='Text - txt - csv (StarCalc):44,34,76' --convert-to ods --outdir '" +
          program.path("lo") + "' '" + marked + "'");
  for (const char* to : {"xls", "xlsx", "csv:'Text - txt - csv (StarCalc)':44,34,76"}) {
    soffice(std::string("--convert-to ") + to + " --outdir '" + program.path("lo") + "' '" +
            program.path("lo/marked.ods") + "'");
  }
  for (const char* format : {"xls", "xlsx", "ods", "csv"}) {
    SCOPED_TRACE(format);
    expectMarksKept(music, program.path("lo/marked." + std::string(format)), paths);
  }
}

TEST(IndexingRunReadAhead, SameWorkbookWithAndWithoutItAndAbortStopsIt) {
  // The workbooks' document times, which would differ from run to run.
  const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  TempTree music, program;
  const std::string library = program.path("library.sqlite");
  std::string rated;
  for (int i = 0; i < 240; ++i) {
    const std::string n = std::to_string(i);
    Frames frames = {{"TIT2", "Title " + n},
                     {"TPE1", "Artist " + std::to_string(i % 7)},
                     {"TALB", "Album " + std::to_string(i % 13)},
                     {"TYER", "19" + n}};
    if (i % 5 == 0) frames.push_back({"TXXX", std::string(40000 + 997 * i, 'c')});
    if (i % 4 == 1) frames.insert(frames.begin() + i % 3, {"APIC", std::string(30000 + 501 * i, 'p')});
    std::string relative = "Folder " + std::to_string(i % 9) + "/" + n + ".mp3";
    // Every other file without an ID3v2 tag has an ID3v1 tag at its end.
    std::string v1 = "TAG" + ("Old title " + n).append(30 - 10 - n.size(), '\0') +
                     std::string(94, '\0') + char(i % 80);
    const std::string path = music.file(
        relative, i % 11 == 0 ? Mp3WithoutTag() + (i % 22 == 0 ? v1 : "") : Mp3WithTag(frames));
    if (i % 3 == 0) rated += (rated.empty() ? "('" : ", ('") + path + "', '50', '75')";
  }
  { std::unique_ptr<medialib::MediaPlayer> create = medialib::ConnectMediaPlayer(library); }
  Writer(library).exec("INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES " +
                       rated);

  id3v2::Tid3v2tag tag;
  std::unique_ptr<medialib::MediaPlayer> connected = medialib::ConnectMediaPlayer(library);
  CountingLibrary counting(*connected);
  medialib::MediaPlayer* player = &counting;
  NoPresenter presenter;
  const std::unique_ptr<sheet::SpreadsheetApplication> excel =
      sheet::MakeEmbeddedSpreadsheet(presenter);
  QuietFrontEnd front;
  const std::size_t threadsBefore = threadCount();
  auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto filesBefore = openFiles();
  auto catalogue = [&](unsigned threads, const std::string& name, ReadAhead::Open open,
                       bool everyFrame = false) {
    IndexingRun run(tag, *player, *excel, front, front, SONILIST_TEMPLATE_PATH);
    run.setReadAhead(threads, std::move(open));
    if (everyFrame) tag.FrameDataWanted = nullptr;
    const std::string out = program.path(name);
    const RunOutcome outcome = run.execute(music.root(), [&] { return out; });
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(openFiles(), filesBefore);  // every file opened ahead is closed
    std::ifstream in(out, std::ios::binary);
    return std::make_pair(outcome, std::string(std::istreambuf_iterator<char>(in), {}));
  };
  const auto [plainOutcome, plain] = catalogue(0, "plain.xls", OpenAndAdvise, true);
  ASSERT_EQ(plainOutcome, RunOutcome::Done);
  ASSERT_GT(plain.size(), 10000u);
  ASSERT_NE(plain.find("Old title 22"), std::string::npos);
  for (unsigned threads : {0u, 1u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    const auto [outcome, ahead] = catalogue(threads, "ahead.xls", OpenAndAdvise);
    EXPECT_EQ(outcome, RunOutcome::Done);
    EXPECT_TRUE(ahead == plain) << "the workbooks differ";
  }

  std::atomic<std::size_t> opened{0};
  std::atomic<bool> returned{false}, openedAfterReturn{false};
  // The run waits at file 50 until the read-ahead has opened a file (the deadline only keeps a
  // broken read-ahead from hanging the test).
  front.pauseAt = "Reading ID3 Tags / Ratings...50/240";
  front.atPause = [&opened] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (opened == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  front.pressAt = "Reading ID3 Tags / Ratings...100/240";
  counting.asked.clear();
  const auto [aborted, nothing] = catalogue(4, "aborted.xls", [&](const std::string& path) {
    ++opened;
    if (returned) openedAfterReturn = true;
    return OpenAndAdvise(path);
  });
  returned = true;
  EXPECT_EQ(aborted, RunOutcome::Aborted);
  EXPECT_TRUE(nothing.empty());
  // At most the read-ahead's depth beyond the last file read: file 99, or a later one where the
  // run read more while the walk went on.
  EXPECT_GT(opened, 0u);
  EXPECT_GE(counting.asked.size(), 100u);
  EXPECT_LE(opened, counting.asked.size() + ReadAhead::kDefaultDepth);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(openedAfterReturn);
}

}  // namespace
}  // namespace run
