#include "run/indexing_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/descriptor_budget.h"
#include "common/number_text.h"
#include "common/unique_fd.h"
#include "files/display_name.h"
#include "files/file_facts.h"
#include "files/file_search.h"
#include "id3v2/load_result.h"
#include "id3v2/tag.h"
#include "marked/catalogue_reader.h"
#include "medialib/media_library.h"
#include "run/file_record.h"
#include "run/heap_reserve.h"
#include "sheet/spreadsheet.h"

namespace run {

namespace {

constexpr const char* kMask = "*.mp3";
// Why a row names no file: its Path cell holds the start of a longer path.
constexpr const char* kPathCutText =
    "its path is longer than the 32,767 characters a cell holds; the Path cell holds its start";

// Column A: the person's marks.
constexpr int kColMark = 1;
constexpr const char* kTemplateName = "Template.xlt";

// Writes each value into its cell of row `row` the moment the record hands it on, and keeps what
// it has written, so that the row of a file whose reading failed can be completed.
class SheetRowWriter : public RowSink {
 public:
  // value: the run's one cell value, whose text keeps its room from row to row.
  SheetRowWriter(sheet::SpreadsheetApplication& spreadsheet, std::int32_t row,
                 sheet::CellValue& value)
      : m_spreadsheet(spreadsheet), m_row(row), m_value(value) {}

  void text(int column, const std::string& utf8) override {
    // A plain year is a number, so that filters such as "Year > 1990" find it.
    if (column == kColYear && IsPlainYear(utf8)) {
      put(column, sheet::CellValue(static_cast<double>(std::stoi(utf8))));
      return;
    }
    // A path longer than a cell holds: whole in a .csv file; a workbook's cell gets what it holds
    // and the row counts as not complete, for the row then names no file.
    if (column == kColPath && utf8.size() > kMaxCellText && !m_wholeTexts) {
      std::string cut = FitCellText(utf8);
      if (cut.size() < utf8.size()) {
        m_pathCut = true;
        text(column, cut);
        return;
      }
    }
    if (auto* held = std::get_if<std::string>(&m_value)) {
      held->assign(utf8);
    } else {
      m_value = utf8;
    }
    put(column, m_value);
  }
  void date(int column, double oleDate) override {
    put(column, sheet::CellValue(sheet::DateValue{oleDate}));
  }
  // Colour before text, bold last and on every row, rated or not.
  void rating(RatingKind kind, const std::string& stars) override {
    guarded([&] {
      const std::unique_ptr<sheet::Range> cell = m_spreadsheet.CellsItem(m_row, kColRating);
      if (kind != RatingKind::None) {
        cell->font().setColor(kind == RatingKind::User ? kUserRatingColor : kEffectiveRatingColor);
        m_spreadsheet.CellsItem(m_row, kColRating, sheet::CellValue(stars));
      }
      cell->font().setBold(true);
    });
    m_written |= 1u << kColRating;
  }

  // True once the spreadsheet itself has refused something: that ends the run, not just the row.
  bool sheetFailed() const { return m_sheetFailed; }
  // The workbook holds texts of any length (a .csv file).
  void holdWholeTexts(bool whole) { m_wholeTexts = whole; }
  // The Path cell holds only the start of the path.
  bool pathCut() const { return m_pathCut; }

  // After a failure while path was read: the file's name, creation date and path where the row
  // lacks them, then its rating cell, empty.
  void complete(const std::string& path) {
    const std::string shownPath = files::NameToDisplayText(path);
    if (!written(kColTitle)) text(kColTitle, FileNameOf(shownPath));
    if (!written(kColCreated)) {
      double created = 0;
      if (files::GetFileCreationDate(path, created)) {
        date(kColCreated, created);
      } else {
        text(kColCreated, "");
      }
    }
    if (!written(kColPath)) text(kColPath, shownPath);
    if (!written(kColRating)) rating(RatingKind::None, "");
  }

 private:
  void put(int column, const sheet::CellValue& value) {
    guarded([&] { m_spreadsheet.CellsItem(m_row, column, value); });
    m_written |= 1u << column;
  }
  template <typename Operation>
  void guarded(const Operation& operation) {
    try {
      operation();
    } catch (...) {
      m_sheetFailed = true;
      throw;
    }
  }
  bool written(int column) const { return (m_written >> column) & 1u; }

  sheet::SpreadsheetApplication& m_spreadsheet;
  std::int32_t m_row;
  sheet::CellValue& m_value;
  std::uint32_t m_written = 0;  // bit c: column c has its value
  bool m_sheetFailed = false;
  bool m_wholeTexts = false;
  bool m_pathCut = false;
};

// Puts the front end back however the run ends: buttons, cursor, the shorter caption.
class CleanUp {
 public:
  explicit CleanUp(RunFrontEnd& frontEnd) : m_frontEnd(frontEnd) {}
  ~CleanUp() {
    m_frontEnd.setButtonsEnabled(true);
    m_frontEnd.setBusyCursor(false);
    m_frontEnd.setFindCaption("&Find");
  }
  CleanUp(const CleanUp&) = delete;
  CleanUp& operator=(const CleanUp&) = delete;

 private:
  RunFrontEnd& m_frontEnd;
};

// A run that ends early (the abort key, a failure) closes the workbook it made, unsaved: an
// application still connected is reused by the next run, which would otherwise hand the aborted
// workbook to the person beside its own.
class DiscardOnUnwind {
 public:
  explicit DiscardOnUnwind(sheet::SpreadsheetApplication& spreadsheet)
      : m_spreadsheet(spreadsheet), m_unwinding(std::uncaught_exceptions()) {}
  ~DiscardOnUnwind() {
    if (std::uncaught_exceptions() <= m_unwinding || !m_spreadsheet.connected()) return;
    try {
      m_spreadsheet.ActiveWorkbookClose();
    } catch (...) {
      // The exception on its way out says what went wrong; this one would only hide it.
    }
  }
  DiscardOnUnwind(const DiscardOnUnwind&) = delete;
  DiscardOnUnwind& operator=(const DiscardOnUnwind&) = delete;

 private:
  sheet::SpreadsheetApplication& m_spreadsheet;
  int m_unwinding;
};

// A relative root joined to the current folder (its "." parts and doubled "/" left out), so the
// Path column names each file wherever the catalogue is opened. An absolute root stays as typed.
std::string absoluteRoot(const std::string& root) {
  if (root.empty() || root.front() == '/') return root;
  std::error_code ec;
  std::string path = std::filesystem::current_path(ec).string();
  if (ec) return root;
  std::size_t from = 0;
  while (from <= root.size()) {
    const std::size_t slash = std::min(root.find('/', from), root.size());
    const std::string_view part = std::string_view(root).substr(from, slash - from);
    if (!part.empty() && part != ".") {
      if (path.empty() || path.back() != '/') path += '/';
      path += part;
    }
    from = slash + 1;
  }
  return path;
}

// Stops a run whose files do not fit the output's sheet, with the message for the person.
class ETooManyFiles : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a file the tag reader could not open cannot be opened, as the system says it: 0 when it
// can be opened now.
int openError(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return fd.valid() ? 0 : errno;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The beginning of the error that ends a run the descriptor limit leaves too few descriptors for.
std::string tooFewDescriptors() {
  rlimit limit{};
  std::string text = "The run needs more open files than the system allows";
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    text += " (ulimit -n is " + std::to_string(limit.rlim_cur) + ")";
  }
  return text;
}

// Opens of a file that failed for a passing reason (the process out of descriptors) before it
// counts as unreadable; each after the read-ahead has given its descriptors back, or a short wait.
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kOpenRetryWait{10};

// Descriptors kept for the run's own work beside the read-ahead: the file the tag reader opens,
// the media library, the players' libraries, the workbook and its save.
constexpr std::size_t kRunDescriptors = 16;

// Why path is not a folder, in the system's words; "" when it is one.
std::string notAFolder(const std::string& path) {
  if (path.empty()) return "No folder was given";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return path + ": " + std::strerror(ENOTDIR);
  return "";
}

// The spreadsheet's interrupt check for as long as the run lives.
class InterruptCheck {
 public:
  InterruptCheck(sheet::SpreadsheetApplication& spreadsheet, common::EscapeProbe& escape)
      : m_spreadsheet(spreadsheet) {
    m_spreadsheet.setInterruptCheck([&escape] { return escape.pressed(); });
  }
  ~InterruptCheck() { m_spreadsheet.setInterruptCheck(nullptr); }
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

 private:
  sheet::SpreadsheetApplication& m_spreadsheet;
};

// A row read while the walk still went on: its values in the order the record handed them on,
// written into the sheet once the workbook is open.
class RowRecording : public RowSink {
 public:
  void text(int column, const std::string& utf8) override {
    m_bytes += sizeof(Value) + utf8.size();
    m_values.push_back({Kind::Text, column, RatingKind::None, 0, utf8});
  }
  void date(int column, double oleDate) override {
    m_bytes += sizeof(Value);
    m_values.push_back({Kind::Date, column, RatingKind::None, oleDate, {}});
  }
  void rating(RatingKind kind, const std::string& stars) override {
    m_bytes += sizeof(Value) + stars.size();
    m_values.push_back({Kind::Rating, kColRating, kind, 0, stars});
  }

  void replay(RowSink& sink) const {
    for (const Value& value : m_values) {
      switch (value.kind) {
        case Kind::Text:
          sink.text(value.column, value.text);
          break;
        case Kind::Date:
          sink.date(value.column, value.date);
          break;
        case Kind::Rating:
          sink.rating(value.rating, value.text);
          break;
      }
    }
  }
  // The memory the values take, roughly.
  std::size_t bytes() const { return m_bytes; }

 private:
  enum class Kind : std::uint8_t { Text, Date, Rating };
  struct Value {
    Kind kind;
    int column;
    RatingKind rating;
    double date;
    std::string text;
  };
  std::vector<Value> m_values;
  std::size_t m_bytes = 0;
};

// Moves the texts of `from` to the end of `to`, leaving `from` empty.
void moveTo(std::vector<std::string>& from, std::vector<std::string>& to) {
  if (to.empty()) {
    to.swap(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// The walk on a thread of its own, handing on the folders it comes to and the files it finds as it
// goes, so that the run reads the first files while later folders are still being listed (on a
// network share listings are round trips). What the person sees and does (the folders shown, the
// abort key) stays on the run's thread; the walk ends when asked to, and with the object.
class WalkThread {
 public:
  WalkThread(std::string mask, const files::ListingHook& beforeListing)
      : m_thread([this, mask = std::move(mask), &beforeListing] { walk(mask, beforeListing); }) {}
  ~WalkThread() {
    m_stop.flag.store(true, std::memory_order_relaxed);
    m_thread.join();
  }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  // Moves the folders come to and the files found since the last call to the ends of folders and
  // found, after waiting up to `wait` for some when there are none. True once the walk is over;
  // what ended it early (other than being asked to) is thrown then.
  bool collect(std::vector<std::string>& folders, std::vector<std::string>& found,
               std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (wait.count() > 0) {
      m_news.wait_for(hold, wait,
                      [this] { return m_over || !m_folders.empty() || !m_found.empty(); });
    }
    moveTo(m_folders, folders);
    moveTo(m_found, found);
    if (m_over && m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    return m_over;
  }

  // What the walk could not read; complete once collect() has said the walk is over.
  std::vector<files::UnreadEntry>& unread() { return m_unread; }

 private:
  // The walk's abort key: pressed when the run asks the walk to end.
  struct StopFlag : common::EscapeProbe {
    std::atomic<bool> flag{false};
    bool pressed() override { return flag.load(std::memory_order_relaxed); }
  };

  void walk(const std::string& mask, const files::ListingHook& beforeListing) {
    // The walk only appends to found: what it holds is handed on at each folder, before the
    // folder's own files come.
    std::vector<std::string> found;
    try {
      files::ScanFolder(
          mask, found, [&](const std::string& folder) { handOn(found, &folder, false); }, m_stop,
          &m_unread, beforeListing);
      handOn(found, nullptr, true);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(m_lock);
      m_error = std::current_exception();
      m_over = true;
      m_news.notify_all();
    }
  }

  void handOn(std::vector<std::string>& found, const std::string* folder, bool over) {
    const std::lock_guard<std::mutex> hold(m_lock);
    moveTo(found, m_found);
    if (folder != nullptr) m_folders.push_back(*folder);
    m_over = over;
    m_news.notify_all();
  }

  StopFlag m_stop;
  std::mutex m_lock;
  std::condition_variable m_news;
  std::vector<std::string> m_folders;  // come to, not yet collected
  std::vector<std::string> m_found;    // found, not yet collected
  bool m_over = false;
  std::exception_ptr m_error;
  std::vector<files::UnreadEntry> m_unread;  // the walk's own until it is over
  std::thread m_thread;                      // last: it uses everything above
};

// While the walk waits for listings and no file is left to read, the run looks at the abort key
// this often; when no folder has been shown for kAnswerEvery, it lets the front end answer.
constexpr std::chrono::milliseconds kWalkPoll{50};
constexpr std::chrono::milliseconds kAnswerEvery{250};
// Rows read while the walk goes on are kept in memory until the workbook is open: up to this much
// of it. The files after them are read once the walk is done.
constexpr std::size_t kEarlyRowBytes = 16 << 20;
// Files are read during the walk only when this many descriptors are left beside it: fewer, and
// the walk and the read-ahead would take turns at them.
constexpr std::size_t kEarlyDescriptors = 256;

}  // namespace

bool IsPlainYear(std::string_view text) {
  return !text.empty() && text.size() <= 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string MarkLossText(MarkLoss why) {
  switch (why) {
    case MarkLoss::Gone:
      return "the file is gone";
    case MarkLoss::NotHere:
      return "the file is not in this catalogue";
    case MarkLoss::Ambiguous:
      return "two files show this name alike (rename one, then mark it again)";
  }
  return {};
}

std::string DoneText(std::size_t unreadFiles, const std::string& savedAs, bool opened,
                     std::size_t marksKept, std::size_t marksLost, std::size_t marksNotHere,
                     std::size_t marksAmbiguous) {
  std::string text = "Done.";
  const char* separator = " ";
  auto add = [&](std::size_t n, const char* one, const char* many, const char* rest) {
    if (n == 0) return;
    text += separator;
    text += common::groupedDigits(n);
    text += n == 1 ? one : many;
    text += rest;
    separator = "; ";
  };
  add(marksKept, " mark", " marks", " kept");
  add(marksLost, " mark", " marks",
      marksLost == 1 ? " lost (its file is gone)" : " lost (their files are gone)");
  add(marksNotHere, " mark", " marks",
      marksNotHere == 1 ? " not kept (its file is not in this catalogue)"
                        : " not kept (their files are not in this catalogue)");
  add(marksAmbiguous, " mark", " marks",
      marksAmbiguous == 1 ? " not kept (two files show its name alike)"
                          : " not kept (two files show each name alike)");
  add(unreadFiles, " file", " files", " could not be read completely");
  const auto sentence = [&text] { return text.back() == '.' ? " " : ". "; };
  if (!savedAs.empty()) {
    text += sentence();
    text += "Saved as " + savedAs;
    if (!opened) text += "; no program to open it was found";
  } else if (!opened) {
    text += sentence();
    text += "No program to open the workbook was found";
  }
  return text;
}

std::string TooManyFilesText(std::size_t files, std::int32_t fileFormat) {
  // Row 1 holds the headings.
  const auto room = [](std::int32_t format) {
    return std::size_t(sheet::SheetSizeOf(format).rows) - 1;
  };
  if (files <= room(fileFormat)) return {};
  std::string text = "Found ";
  text += common::groupedDigits(files);
  text += " MP3 files, but an ";
  text += sheet::FileFormatName(fileFormat);
  text += " has rows for at most ";
  text += common::groupedDigits(room(fileFormat));
  text += ": ";
  if (files <= room(sheet::xlOpenXMLWorkbook)) {
    text += "choose an .xlsx or .ods output (up to ";
    text += common::groupedDigits(room(sheet::xlOpenXMLWorkbook));
    text += " files) or a .csv one.";
  } else {
    text += "choose a .csv output (any number of files), or catalogue the collection in parts.";
  }
  return text;
}

std::string TemplatePathIn(const std::string& folder) {
  std::string beside = folder;
  if (beside.empty() || beside.back() != '/') beside += '/';
  beside += kTemplateName;
  if (TemplateExists(beside)) return beside;
  // bin/ and share/ side by side, as under /usr or /usr/local.
  const std::string installed =
      (std::filesystem::path(folder) / ".." / "share" / "sonilist" / kTemplateName)
          .lexically_normal()
          .string();
  return TemplateExists(installed) ? installed : beside;
}

bool TemplateExists(const std::string& templatePath) {
  std::error_code ec;
  return std::filesystem::is_regular_file(templatePath, ec);
}

std::string TemplateMissingText(const std::string& templatePath) {
  struct stat st {};
  const std::string reason = ::stat(templatePath.c_str(), &st) != 0 ? std::strerror(errno)
                             : S_ISDIR(st.st_mode)                  ? std::strerror(EISDIR)
                                                                    : "not a regular file";
  return "Excel template cannot be found!\n" + templatePath + ": " + reason;
}

std::string MaskPathFor(const std::string& root) {
  std::string mask = root;
  if (mask.empty() || mask.back() != '/') mask += '/';
  return mask + kMask;
}

IndexingRun::IndexingRun(id3v2::Tid3v2tag& tagReader, medialib::MediaPlayer& library,
                         sheet::SpreadsheetApplication& spreadsheet, RunFrontEnd& frontEnd,
                         common::EscapeProbe& escape, std::string templatePath)
    : m_tagReader(tagReader),
      m_library(library),
      m_spreadsheet(spreadsheet),
      m_frontEnd(frontEnd),
      m_escape(escape),
      m_templatePath(std::move(templatePath)) {
  m_tagReader.FrameDataWanted = RecordReadsFrame;
}

RunOutcome IndexingRun::execute(const std::string& root,
                                const std::function<std::string()>& outputPath) {
  m_unread.clear();
  m_marks.clear();
  m_marksKept = 0;
  m_lostMarks.clear();
  if (const std::string problem = notAFolder(root); !problem.empty()) {
    m_frontEnd.showError("Directory not found!\n" + problem);
    return RunOutcome::DirectoryNotFound;
  }
  // Minutes of work are not spent on a catalogue that could never be saved.
  try {
    sheet::CheckSavePath(outputPath());
  } catch (const sheet::ESheetError& e) {
    m_frontEnd.showError(std::string("Could not save the Excel-Sheet!\n") + e.what());
    return RunOutcome::CannotSave;
  }
  m_frontEnd.setButtonsEnabled(false);
  m_frontEnd.setFindCaption("Press ESC to Abort");
  m_frontEnd.setBusyCursor(true);

  CleanUp cleanUp(m_frontEnd);
  try {
    walkAndWrite(root, outputPath);
    return RunOutcome::Done;
  } catch (const common::EAbort&) {
    m_frontEnd.setDirect("Aborted!");
    return RunOutcome::Aborted;
  } catch (const EReadError& e) {
    m_frontEnd.setDirect(e.what());
    return RunOutcome::TemplateMissing;
  } catch (const ETooManyFiles& e) {
    m_frontEnd.showError(e.what());
    return RunOutcome::TooManyFiles;
  }
}

struct IndexingRun::EarlyRow {
  RowRecording values;
  std::vector<std::string> reasons;  // what could not be read of the file
  bool incomplete = false;           // the row wants name, date and path where missing
};

// Members in this order: the read-ahead and the library's lookups read along the list, and end
// before it.
struct IndexingRun::Files {
  std::vector<std::string> list;  // the walk's files in its order; grows while the walk goes on
  std::string status;             // the status text the library's waits show again
  std::optional<medialib::LookupSession> lookups;
  std::optional<ReadAhead> readAhead;
  std::vector<EarlyRow> early;  // the rows of the first files, read while the walk went on
  std::size_t earlyBytes = 0;
  bool readingEarly = false;  // files are read while the walk goes on
  std::size_t spare = 0;      // descriptors left when the walk began
};

void IndexingRun::walkAndWrite(const std::string& root,
                               const std::function<std::string()>& outputPath) {
  Files files;
  // The library reads ahead along the file list. While a lookup waits for another program's
  // write, the status line keeps the front end answering, which is also when the abort key is
  // seen; the key ends the wait.
  files.lookups.emplace(m_library, medialib::LookupPlan{&files.list, [this, &files] {
                                                          m_frontEnd.showStatus(files.status);
                                                          return !m_escape.pressed();
                                                        }});
  walk(root, files);
  // The output's file name chooses the workbook's format. A collection larger than its sheet is
  // told now, before any row is written, not when the rows run out.
  const std::string output = outputPath();
  const std::int32_t format = sheet::FileFormatForPath(output);
  if (std::string refusal = TooManyFilesText(files.list.size(), format); !refusal.empty()) {
    throw ETooManyFiles(refusal);
  }
  readMarks(output);
  m_wholeTexts = format == sheet::xlCSVUTF8;
  openWorkbook(format);
  const DiscardOnUnwind discard(m_spreadsheet);
  writeRows(files, format);
  // The threads end with the rows, however the loop ends; the library's batch too.
  files.readAhead.reset();
  files.lookups.reset();
  saveWorkbook(outputPath);
}

void IndexingRun::walk(const std::string& root, Files& files) {
  // The first files are read while later folders are still listed, when descriptors are left
  // for both; the read-ahead then takes half of them, the walk the rest.
  files.spare = common::SpareDescriptors();
  files.readingEarly = files.spare >= kEarlyDescriptors;
  WalkThread walker(MaskPathFor(absoluteRoot(root)), m_listingHook);
  std::vector<std::string> folders;
  std::vector<std::string> found;
  auto shownAt = std::chrono::steady_clock::now();
  for (bool over = false; !over;) {
    const bool toRead = files.readingEarly && files.early.size() < files.list.size();
    over = walker.collect(folders, found, toRead ? std::chrono::milliseconds(0) : kWalkPoll);
    for (const std::string& folder : folders) {
      files.status = folder;
      m_frontEnd.showStatus(folder);
      if (m_escape.pressed()) throw common::EAbort();
    }
    // A listing that keeps the walk waiting (a share that answers slowly) does not keep the front
    // end from answering: the folder shown last is shown again, which is when the window sees the
    // abort key.
    const auto now = std::chrono::steady_clock::now();
    if (!folders.empty()) {
      shownAt = now;
    } else if (!over && !files.status.empty() && now - shownAt >= kAnswerEvery) {
      m_frontEnd.showStatus(files.status);
      shownAt = now;
    }
    folders.clear();
    if (!found.empty() || over) {
      const auto append = [&] { moveTo(found, files.list); };
      if (files.readAhead) {
        files.readAhead->grow(append, over);
      } else {
        append();
      }
    }
    if (m_escape.pressed()) throw common::EAbort();
    if (!over && files.readingEarly && files.early.size() < files.list.size()) readEarly(files);
  }
  // What the walk could not read heads the list: files in it may be missing from the catalogue.
  // A folder the walk could not open for want of descriptors, even after giving back its own, is
  // not unreadable: the run cannot be done under this limit, and no catalogue is saved.
  for (files::UnreadEntry& entry : walker.unread()) {
    if (outOfDescriptors(entry.error)) {
      throw std::system_error(entry.error, std::generic_category(), tooFewDescriptors());
    }
    m_unread.push_back({std::move(entry.path), std::move(entry.reason)});
  }
}

void IndexingRun::readEarly(Files& files) {
  const std::size_t i = files.early.size();
  if (!files.readAhead && i == 0) startReadAhead(files, files.spare / 2);
  if (files.readAhead) files.readAhead->handTo(m_tagReader, i);
  EarlyRow early;
  const RowRead read =
      readRow(files.list[i], early.values, false, early.reasons, [] { return false; });
  // A file to open again, or a row past the memory early rows may take, is read again once the
  // workbook is open, as are all after it.
  if (read == RowRead::OpenAgain || files.earlyBytes + early.values.bytes() > kEarlyRowBytes) {
    files.readingEarly = false;
    return;
  }
  early.incomplete = read == RowRead::Incomplete;
  files.earlyBytes += early.values.bytes();
  files.early.push_back(std::move(early));
}

void IndexingRun::openWorkbook(std::int32_t format) {
  m_frontEnd.showStatus("Reading ID3 Tags and ratings from WMP and fill to Excel...");
  if (!TemplateExists(m_templatePath)) throw EReadError(TemplateMissingText(m_templatePath));
  // A still-connected application (after an abort or a failure) is reused as it is.
  m_spreadsheet.Connect();
  m_spreadsheet.setVisible(false);
  m_spreadsheet.WorkbooksAdd(m_templatePath, format);
}

void IndexingRun::startReadAhead(Files& files, std::size_t spare) {
  // It keeps within the descriptors left beside the run's own: each file opened ahead holds one
  // until the run takes it, each thread one for its folder and one for the file it opens.
  const std::size_t room = spare > kRunDescriptors ? spare - kRunDescriptors : 0;
  const std::size_t depth = std::min<std::size_t>(ReadAhead::kDefaultDepth, room / 2);
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>(m_readAheadThreads, room > depth ? (room - depth) / 3 : 0));
  if (threads > 0 && depth > 1) {
    files.readAhead.emplace(files.list, threads, depth, m_openAhead, ReadAhead::kFirstThreads,
                            !files.readingEarly);
  }
}

void IndexingRun::writeRows(Files& files, std::int32_t format) {
  const std::vector<std::string>& fileList = files.list;
  const std::size_t count = fileList.size();
  const std::string countText = std::to_string(count);
  // The memory the rows will take, present at once instead of page by page. Only a workbook kept
  // whole in memory grows with its rows; an .xlsx workbook writes each row out as it goes, and
  // memory made present for rows it never holds would only raise the run's peak (so do .ods and
  // .csv files).
  const HeapReserve heap(format == sheet::xlWorkbookNormal ? count : 0);
  std::string& status = files.status;  // one buffer for every file's status text
  // The next files are opened and begun while each file is read (on a cold cache the disk then
  // always has requests in flight); the tag reader takes each over in its turn.
  if (!files.readAhead && count > files.early.size() + 1) {
    files.readingEarly = false;
    startReadAhead(files, common::SpareDescriptors());
  }
  std::optional<ReadAhead>& readAhead = files.readAhead;
  for (std::size_t i = 0; i < count; ++i) {
    status.assign("Reading ID3 Tags / Ratings...");
    status += std::to_string(i);
    status += '/';
    status += countText;
    m_frontEnd.showStatus(status);
    m_frontEnd.progress(i, count);
    if (m_escape.pressed()) throw common::EAbort();
    // Rows from 2: row 1 holds the template's headings. The sheet refuses rows past its end.
    const auto row = static_cast<std::int32_t>(std::min<std::size_t>(i + 2, INT32_MAX));
    if (i < files.early.size()) {
      writeEarlyRow(fileList[i], row, files.early[i]);
      files.early[i] = EarlyRow();
      continue;
    }
    if (readAhead) readAhead->handTo(m_tagReader, i);
    // A file not opened for want of descriptors is opened again, once the read-ahead has given
    // back those it holds (it reads ahead no more), then after short waits.
    for (int attempt = 1; !writeRow(fileList[i], row, attempt == kOpenAttempts); ++attempt) {
      if (readAhead) {
        readAhead.reset();
      } else {
        std::this_thread::sleep_for(kOpenRetryWait);
      }
      if (m_escape.pressed()) throw common::EAbort();
    }
  }
  m_frontEnd.progress(count, count);
}

void IndexingRun::saveWorkbook(const std::function<std::string()>& outputPath) {
  // The abort key counts until the saved workbook takes its place: the spreadsheet asks it while
  // it fits the columns and saves.
  if (m_escape.pressed()) throw common::EAbort();
  const InterruptCheck interruptible(m_spreadsheet, m_escape);
  std::string savedAs;  // stays empty when the save failed
  try {
    m_spreadsheet.ColumnsAutoFit();
    m_spreadsheet.CellsItem(1, 1)->Select();
    sheet::SaveAsArgs args;
    args.FileName = outputPath();
    args.FileFormat = sheet::FileFormatForPath(args.FileName);
    try {
      m_spreadsheet.ActiveWorkbookSaveAs(args);
      savedAs = args.FileName;
    } catch (const sheet::EInterrupted&) {
      throw;
    } catch (const std::exception& e) {
      // A press that broke off what the save was waiting for is an abort, not a failed save.
      if (m_escape.pressed()) throw common::EAbort();
      m_frontEnd.showWarning(std::string("Could not save the Excel-Sheet!\n") + e.what());
    }
  } catch (const sheet::EInterrupted&) {
    throw common::EAbort();
  }
  m_spreadsheet.setVisible(true);
  const bool opened = m_spreadsheet.presented();
  m_spreadsheet.Disconnect();
  // A mark that found no row: its file is gone, or there but not catalogued now (outside the
  // root), or its text names files shown alike.
  std::vector<std::pair<std::size_t, LostMark>> lost;
  std::size_t counts[3] = {0, 0, 0};
  for (auto& [path, entry] : m_marks) {
    const MarkLoss why = entry.ambiguous                           ? MarkLoss::Ambiguous
                         : files::DisplayTextToNames(path).empty() ? MarkLoss::Gone
                                                                   : MarkLoss::NotHere;
    ++counts[std::size_t(why)];
    lost.emplace_back(entry.place, LostMark{path, why});
  }
  std::sort(lost.begin(), lost.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [place, mark] : lost) m_lostMarks.push_back(std::move(mark));
  m_marks.clear();
  m_frontEnd.setDirect(
      DoneText(m_unread.size(), savedAs, opened, m_marksKept, counts[std::size_t(MarkLoss::Gone)],
               counts[std::size_t(MarkLoss::NotHere)], counts[std::size_t(MarkLoss::Ambiguous)]));
}

// The marks of the catalogue at the output path, read as the copy of marked files reads them. A
// file there that is no catalogue Sonilist can read (or none at all) has no marks to keep.
void IndexingRun::readMarks(const std::string& outputPath) {
  std::error_code ec;
  if (!std::filesystem::exists(outputPath, ec)) return;
  try {
    marked::MarkedCatalogue old = marked::ReadMarkedCatalogue(outputPath);
    for (marked::MarkedFile& file : old.files) {
      if (file.pathText.empty()) continue;
      const auto [entry, first] = m_marks.try_emplace(std::move(file.pathText));
      if (first) entry->second.place = m_marks.size() - 1;
      entry->second.rows += file.rows;
    }
  } catch (const marked::ECatalogueError&) {
  }
}

IndexingRun::Marks::iterator IndexingRun::markOf(const std::string& path) {
  if (m_marks.empty()) return m_marks.end();
  const auto mark = m_marks.find(files::NameToDisplayText(path));
  if (mark == m_marks.end()) return mark;
  MarkEntry& entry = mark->second;
  if (!entry.judged) {
    // The text of a row names its file alone, unless another file shows alike (a name in UTF-8
    // and one in ISO-8859-1): then only as many marked rows as files tell that each was meant.
    entry.judged = true;
    const std::size_t files = files::DisplayTextToNames(mark->first).size();
    entry.ambiguous = files > 1 && entry.rows < files;
    entry.toMark = files > 1 ? files : 1;
  }
  return entry.ambiguous || entry.toMark == 0 ? m_marks.end() : mark;
}

void IndexingRun::rowDone(const std::string& path, std::vector<std::string>& reasons,
                          Marks::iterator mark) {
  for (std::string& reason : reasons) m_unread.push_back({path, std::move(reason)});
  if (mark != m_marks.end()) {
    if (--mark->second.toMark == 0) m_marks.erase(mark);
    ++m_marksKept;
  }
}

bool IndexingRun::writeRow(const std::string& path, std::int32_t row, bool lastAttempt) {
  SheetRowWriter writer(m_spreadsheet, row, m_cellValue);
  writer.holdWholeTexts(m_wholeTexts);
  // The mark first: the row is written left to right. It counts as kept once the row is done (a
  // row written again for want of descriptors gets it again).
  const auto mark = markOf(path);
  if (mark != m_marks.end()) writer.text(kColMark, "x");
  std::vector<std::string> reasons;
  const RowRead read =
      readRow(path, writer, lastAttempt, reasons, [&writer] { return writer.sheetFailed(); });
  if (read == RowRead::OpenAgain) return false;
  if (read == RowRead::Incomplete) writer.complete(path);
  if (writer.pathCut()) reasons.emplace_back(kPathCutText);
  rowDone(path, reasons, mark);
  return true;
}

void IndexingRun::writeEarlyRow(const std::string& path, std::int32_t row, EarlyRow& early) {
  SheetRowWriter writer(m_spreadsheet, row, m_cellValue);
  writer.holdWholeTexts(m_wholeTexts);
  const auto mark = markOf(path);
  if (mark != m_marks.end()) writer.text(kColMark, "x");
  early.values.replay(writer);
  if (early.incomplete) writer.complete(path);
  if (writer.pathCut()) early.reasons.emplace_back(kPathCutText);
  rowDone(path, early.reasons, mark);
}

IndexingRun::RowRead IndexingRun::readRow(const std::string& path, RowSink& sink,
                                          bool lastAttempt, std::vector<std::string>& reasons,
                                          const std::function<bool()>& sheetFailed) {
  try {
    const std::uint16_t word = GatherFileRecord(m_tagReader, m_library, path, sink);
    // A file the tag reader could not open or read has a row without its tag's values.
    const auto outcome = static_cast<id3v2::Outcome>(word >> 8);
    if (outcome == id3v2::Outcome::ErrFileOpen) {
      const int error = openError(path);
      // Out of descriptors, or opened now: the row is read again (the same values).
      if (!lastAttempt && (error == 0 || outOfDescriptors(error))) return RowRead::OpenAgain;
      if (outOfDescriptors(error)) {
        throw std::system_error(error, std::generic_category(), tooFewDescriptors());
      }
      reasons.emplace_back(error == 0 ? "the file could not be opened" : std::strerror(error));
    } else if (outcome == id3v2::Outcome::ErrInOut) {
      reasons.emplace_back("the file could not be read");
    }
    // What the catalogue's reading of the tag passed over, and so lost.
    for (std::string& what : m_tagReader.PassedOver) reasons.push_back(std::move(what));
    return RowRead::Read;
  } catch (const std::exception& e) {
    if (sheetFailed()) throw;
    // A wait for the library that the abort key ended.
    if (m_escape.pressed()) throw common::EAbort();
    reasons.emplace_back(dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory"
                                                                   : e.what());
    return RowRead::Incomplete;
  }
}

}  // namespace run
