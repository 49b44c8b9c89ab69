#include "run/indexing_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "common/translate.h"
#include "files/display_name.h"
#include "files/file_search.h"
#include "id3v2/tag.h"
#include "marked/catalogue_reader.h"
#include "run/catalogue_writer.h"
#include "run/file_record.h"
#include "run/heap_reserve.h"
#include "run/pipeline.h"
#include "sheet/spreadsheet.h"

namespace run {

namespace {

constexpr const char* kMask = "*.mp3";
constexpr const char* kTemplateName = "Template.xlt";
// Why a row names no file: its Path cell holds the start of a longer path.
constexpr const char* kPathCutText =
    "its path is longer than the 32,767 characters a cell holds; the Path cell holds its start";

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

// Stops a run whose output is a file the front end chose to keep, with its path.
class EOutputKept : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The abort key while the catalogue to be replaced is read. Its status text is shown again now
// and then (at most ten times a second), which is when the window sees its keys.
class MarksProbe : public common::EscapeProbe {
 public:
  MarksProbe(StatusSink& status, common::EscapeProbe& abort, const std::string& text)
      : m_status(status), m_abort(abort), m_text(text) {}
  bool pressed() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_shown >= std::chrono::milliseconds(100)) {
      m_status.showStatus(m_text);
      m_shown = now;
    }
    return m_abort.pressed();
  }

 private:
  StatusSink& m_status;
  common::EscapeProbe& m_abort;
  const std::string& m_text;
  std::chrono::steady_clock::time_point m_shown = std::chrono::steady_clock::now();
};

// Stops a run whose files do not fit the output's sheet, with the message for the person.
class ETooManyFiles : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why path is not a folder, in the system's words; "" when it is one.
std::string notAFolder(const std::string& path) {
  if (path.empty()) return std::string(common::Tr("No folder was given"));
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

}  // namespace

std::string MarkLossText(MarkLoss why) {
  switch (why) {
    case MarkLoss::Gone:
      return std::string(common::Tr("the file is gone"));
    case MarkLoss::NotHere:
      return std::string(common::Tr("the file is not in this catalogue"));
    case MarkLoss::Ambiguous:
      return std::string(
          common::Tr("two files show this name alike (rename one, then mark it again)"));
  }
  return {};
}

std::string DoneText(std::size_t unreadFiles, const std::string& savedAs, bool opened,
                     std::size_t marksKept, std::size_t marksLost, std::size_t marksNotHere,
                     std::size_t marksAmbiguous, std::size_t lengthsEstimated) {
  // Each count is a clause of its own, singular or plural as a whole.
  std::string text(common::Tr("Done."));
  const char* separator = " ";
  auto add = [&](std::size_t n, std::string_view one, std::string_view many) {
    if (n == 0) return;
    text += separator;
    text += common::Fill(n == 1 ? one : many, {common::groupedDigits(n)});
    separator = "; ";
  };
  add(marksKept, common::Tr("%1 mark kept"), common::Tr("%1 marks kept"));
  add(marksLost, common::Tr("%1 mark lost (its file is gone)"),
      common::Tr("%1 marks lost (their files are gone)"));
  add(marksNotHere, common::Tr("%1 mark not kept (its file is not in this catalogue)"),
      common::Tr("%1 marks not kept (their files are not in this catalogue)"));
  add(marksAmbiguous, common::Tr("%1 mark not kept (two files show its name alike)"),
      common::Tr("%1 marks not kept (two files show each name alike)"));
  add(unreadFiles, common::Tr("%1 file could not be read completely"),
      common::Tr("%1 files could not be read completely"));
  add(lengthsEstimated, common::Tr("%1 length estimated"), common::Tr("%1 lengths estimated"));
  const auto sentence = [&text] { return text.back() == '.' ? " " : ". "; };
  if (!savedAs.empty()) {
    text += sentence();
    text += opened ? common::Fill(common::Tr("Saved as %1"), {savedAs})
                   : common::Fill(common::Tr("Saved as %1; no program to open it was found"),
                                  {savedAs});
  } else if (!opened) {
    text += sentence();
    text += common::Tr("No program to open the workbook was found");
  }
  return text;
}

std::string CouldNotSaveText(std::int32_t fileFormat) {
  switch (fileFormat) {
    case sheet::xlOpenDocumentSpreadsheet:
      return std::string(common::Tr("Could not save the OpenDocument spreadsheet!"));
    case sheet::xlCSVUTF8:
      return std::string(common::Tr("Could not save the CSV file!"));
    default:
      return std::string(common::Tr("Could not save the Excel-Sheet!"));
  }
}

std::string TooManyFilesText(std::size_t files, std::int32_t fileFormat) {
  // Row 1 holds the headings.
  const auto room = [](std::int32_t format) {
    return std::size_t(sheet::SheetSizeOf(format).rows) - 1;
  };
  if (files <= room(fileFormat)) return {};
  if (files <= room(sheet::xlOpenXMLWorkbook)) {
    return common::Fill(
        common::Tr("Found %1 audio files, but an %2 has rows for at most %3: choose "
                   "an .xlsx or .ods output (up to %4 files) or a .csv one."),
        {common::groupedDigits(files), sheet::FileFormatName(fileFormat),
         common::groupedDigits(room(fileFormat)),
         common::groupedDigits(room(sheet::xlOpenXMLWorkbook))});
  }
  return common::Fill(
      common::Tr("Found %1 audio files, but an %2 has rows for at most %3: choose a "
                 ".csv output (any number of files), or catalogue the collection "
                 "in parts."),
      {common::groupedDigits(files), sheet::FileFormatName(fileFormat),
       common::groupedDigits(room(fileFormat))});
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
                                                   : std::string(common::Tr("not a regular file"));
  return common::Fill(common::Tr("Excel template cannot be found!\n%1: %2"),
                      {templatePath, reason});
}

std::string MaskPathFor(const std::string& root) { return FolderPathFor(root) + kMask; }

std::string FolderPathFor(const std::string& root) {
  std::string folder = root;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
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
  m_estimated.clear();
  if (const std::string problem = notAFolder(root); !problem.empty()) {
    m_frontEnd.showError(common::Fill(common::Tr("Directory not found!\n%1"), {problem}));
    return RunOutcome::DirectoryNotFound;
  }
  // Minutes of work are not spent on a catalogue that could never be saved. An extension that is
  // none of the four is said as such (its message names them): no save was tried.
  std::int32_t format = 0;
  try {
    format = sheet::FileFormatForPath(outputPath());
  } catch (const sheet::ESheetError& e) {
    m_frontEnd.showError(e.what());
    return RunOutcome::CannotSave;
  }
  try {
    sheet::CheckSavePath(outputPath());
  } catch (const sheet::ESheetError& e) {
    m_frontEnd.showError(CouldNotSaveText(format) + "\n" + e.what());
    return RunOutcome::CannotSave;
  }
  m_frontEnd.setButtonsEnabled(false);
  m_frontEnd.setFindCaption(common::Tr("Press ESC to Abort"));
  m_frontEnd.setBusyCursor(true);

  CleanUp cleanUp(m_frontEnd);
  try {
    walkAndWrite(root, outputPath);
    return RunOutcome::Done;
  } catch (const common::EAbort&) {
    m_frontEnd.setDirect(common::Tr("Aborted!"));
    return RunOutcome::Aborted;
  } catch (const EReadError& e) {
    m_frontEnd.setDirect(e.what());
    return RunOutcome::TemplateMissing;
  } catch (const ETooManyFiles& e) {
    m_frontEnd.showError(e.what());
    return RunOutcome::TooManyFiles;
  } catch (const EOutputKept& e) {
    m_frontEnd.setDirect(OutputKeptText(e.what()));
    return RunOutcome::OutputKept;
  }
}

void IndexingRun::walkAndWrite(const std::string& root,
                               const std::function<std::string()>& outputPath) {
  Pipeline pipeline(m_tagReader, m_library, m_frontEnd, m_escape,
                    {m_readAheadThreads, m_openAhead, m_listingHook});
  // The marks of the catalogue to be replaced first: a file there that cannot be read as one is
  // asked about before minutes go into the walk.
  std::string marksFrom = outputPath();
  readMarks(marksFrom);
  pipeline.walk(FolderPathFor(absoluteRoot(root)), m_formats, m_unread);
  // The output's file name chooses the workbook's format. A collection larger than its sheet is
  // told now, before any row is written, not when the rows run out.
  const std::string output = outputPath();
  const std::int32_t format = sheet::FileFormatForPath(output);
  const std::size_t count = pipeline.files().size();
  if (std::string refusal = TooManyFilesText(count, format); !refusal.empty()) {
    throw ETooManyFiles(refusal);
  }
  // The person may have chosen another output meanwhile.
  if (output != marksFrom) readMarks(output);
  openWorkbook(format);
  const DiscardOnUnwind discard(m_spreadsheet);
  {
    // The memory the rows will take, present at once instead of page by page. Only a workbook
    // kept whole in memory grows with its rows; an .xlsx workbook writes each row out as it goes,
    // and memory made present for rows it never holds would only raise the run's peak (so do
    // .ods and .csv files).
    const HeapReserve heap(format == sheet::xlWorkbookNormal ? count : 0);
    // A .csv file holds a path of any length; a workbook's Path cell holds its start.
    CatalogueWriter writer(m_spreadsheet, m_columns, format == sheet::xlCSVUTF8);
    writer.writeHeadings();
    const bool showsLength = std::any_of(m_columns.begin(), m_columns.end(), [](const auto& c) {
      return c.kind == ColumnKind::Length;
    });
    pipeline.readAll([&](std::size_t i, CatalogueRow& row) {
      const std::string& path = pipeline.files()[i];
      const auto mark = markOf(path);
      row.mark = mark != m_marks.end();
      // Rows from 2: row 1 holds the template's headings. The sheet refuses rows past its end.
      if (writer.write(static_cast<std::int32_t>(std::min<std::size_t>(i + 2, INT32_MAX)), row)) {
        row.unread.emplace_back(kPathCutText);
      }
      // A file is listed once, with all that it lost, so that the closing text counts files.
      if (!row.unread.empty()) {
        std::string all = std::move(row.unread.front());
        for (std::size_t k = 1; k < row.unread.size(); ++k) all += "; " + row.unread[k];
        m_unread.push_back({path, std::move(all)});
      }
      if (showsLength && row.audio.seconds && row.audio.estimated) m_estimated.push_back(path);
      if (row.mark) rowDone(mark);
    });
  }
  // The threads end with the rows, however the loop ends; the library's batch too.
  pipeline.finish();
  saveWorkbook(outputPath);
}

void IndexingRun::openWorkbook(std::int32_t format) {
  m_frontEnd.showStatus(common::Tr("Reading ID3 Tags and ratings from WMP and fill to Excel..."));
  if (!TemplateExists(m_templatePath)) throw EReadError(TemplateMissingText(m_templatePath));
  // A still-connected application (after an abort or a failure) is reused as it is.
  m_spreadsheet.Connect();
  m_spreadsheet.setVisible(false);
  m_spreadsheet.WorkbooksAdd(m_templatePath, format);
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
      m_frontEnd.showWarning(CouldNotSaveText(args.FileFormat) + "\n" + e.what());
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
  m_frontEnd.setDirect(DoneText(m_unread.size(), savedAs, opened, m_marksKept,
                                counts[std::size_t(MarkLoss::Gone)],
                                counts[std::size_t(MarkLoss::NotHere)],
                                counts[std::size_t(MarkLoss::Ambiguous)], m_estimated.size()));
}

// The marks of the catalogue at the output path, read as the copy of marked files reads them. No
// file there, or an empty one, has none. A file that cannot be read as a catalogue (damaged, not a
// workbook, not readable) is replaced only when the front end says so.
void IndexingRun::readMarks(const std::string& outputPath) {
  m_marks.clear();
  std::error_code ec;
  const bool there = std::filesystem::exists(outputPath, ec);
  if (!there || (std::filesystem::is_regular_file(outputPath, ec) &&
                 std::filesystem::file_size(outputPath, ec) == 0 && !ec)) {
    return;
  }
  const std::string reading = common::Fill(common::Tr("Reading the marks of %1..."), {outputPath});
  m_frontEnd.showStatus(reading);
  MarksProbe probe(m_frontEnd, m_escape, reading);
  try {
    marked::MarkedCatalogue old = marked::ReadMarkedCatalogue(outputPath, probe);
    for (marked::MarkedFile& file : old.files) {
      if (file.pathText.empty()) continue;
      const auto [entry, first] = m_marks.try_emplace(std::move(file.pathText));
      if (first) entry->second.place = m_marks.size() - 1;
      entry->second.rows += file.rows;
    }
  } catch (const marked::ECatalogueError& e) {
    // A press while it was read is an abort, not a reason to ask.
    if (m_escape.pressed()) throw common::EAbort();
    if (!m_frontEnd.replaceUnreadableOutput(outputPath, e.what())) throw EOutputKept(outputPath);
  } catch (const std::bad_alloc&) {
    if (m_escape.pressed()) throw common::EAbort();
    const std::string reason = common::Fill(
        common::Tr("The catalogue %1 cannot be read: not enough memory is free."), {outputPath});
    if (!m_frontEnd.replaceUnreadableOutput(outputPath, reason)) throw EOutputKept(outputPath);
  }
}

std::string OutputKeptText(const std::string& outputPath) {
  return common::Fill(common::Tr("Nothing saved: %1 was kept"), {outputPath});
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

void IndexingRun::rowDone(Marks::iterator mark) {
  if (--mark->second.toMark == 0) m_marks.erase(mark);
  ++m_marksKept;
}

}  // namespace run
