#pragma once
// The indexing run: from the root folder check through the folder walk, the per-file rows and the
// workbook save to the closing state of the front end. One run at a time, on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/formats.h"
#include "files/file_search.h"
#include "run/catalogue_row.h"
#include "run/read_ahead.h"
#include "run/run_hooks.h"
#include "sheet/spreadsheet.h"

namespace id3v2 {
class Tid3v2tag;
}
namespace medialib {
class MediaPlayer;
}

namespace run {

// The template error: the run puts its message in the status line instead of a box.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a run ended when it did not throw.
enum class RunOutcome {
  DirectoryNotFound,  // the error dialog was shown; nothing else happened
  CannotSave,         // the output cannot be written: the error dialog, nothing else happened
  Done,               // the workbook was written (or the save warning shown) and handed over
  Aborted,            // the abort key; nothing saved
  TemplateMissing,    // the template error in the status line
  TooManyFiles,       // more files than the output's sheet has rows: the error dialog was shown
                      // when the walk ended, before any row was written; nothing was written
  OutputKept,  // the file at the output path cannot be read as a catalogue and the front end chose
               // to keep it (RunFrontEnd::replaceUnreadableOutput): it is untouched, nothing saved
};

// The first line of the message for a catalogue that could not be saved, in the words of its
// format ("Could not save the Excel-Sheet!" for .xls and .xlsx).
std::string CouldNotSaveText(std::int32_t fileFormat);

// The refusal of a run whose walk found more files than a sheet of the output's format holds below
// its headings, naming the count, the limit and what to do instead; empty when they fit.
std::string TooManyFilesText(std::size_t files, std::int32_t fileFormat);

// The status text of a run that kept the file at the output path: "Nothing saved: <path> was
// kept".
std::string OutputKeptText(const std::string& outputPath);

// A file the run could not read completely, and why (the failure's own message; several joined
// by "; "). Its row holds what was gathered before the failure, and at least its name, creation
// date and path.
struct UnreadFile {
  std::string path;
  std::string reason;
};

// The run's closing status text: "Done.", then what it has to tell: marks kept from the catalogue
// it replaced and marks lost with their files, files that could not be read completely ("Done. 3
// marks kept; 1 mark lost (its file is gone); 2 files could not be read completely"); then, when
// the workbook was saved, "Saved as <savedAs>" (". Saved as" after the counts), and when no
// program could open it, "; no program to open it was found":
// "Done. Saved as /home/ann/Collection.xls; no program to open it was found".
// Marks whose files are there but not in the new catalogue ("1 mark not kept (its file is not in
// this catalogue)") and marks on a text that two files show alike ("1 mark not kept (two files
// show its name alike)") come after the marks lost. Lengths estimated (of MP3s without a header)
// come after the unread files: "; 12 lengths estimated".
std::string DoneText(std::size_t unreadFiles, const std::string& savedAs = {}, bool opened = true,
                     std::size_t marksKept = 0, std::size_t marksLost = 0,
                     std::size_t marksNotHere = 0, std::size_t marksAmbiguous = 0,
                     std::size_t lengthsEstimated = 0);

// Why a mark of the replaced catalogue found no row.
enum class MarkLoss {
  Gone,       // nothing is at its path
  NotHere,    // its file is there, but not in the new catalogue (outside the root, hidden, ...)
  Ambiguous,  // its text names several files that show alike (one name in UTF-8, one in
              // ISO-8859-1), marked on fewer rows than there are files: which one was meant
              // cannot be told, so none is marked
};
struct LostMark {
  std::string path;  // the text of the old row's Path cell
  MarkLoss why = MarkLoss::Gone;
};
// "the file is gone", "the file is not in this catalogue", "two files show this name alike
// (rename one, then mark it again)".
std::string MarkLossText(MarkLoss why);

// The template a program in folder uses: "<folder>/Template.xlt" when a file is there, else
// "<folder>/../share/sonilist/Template.xlt" (where an installation keeps it) when a file is there,
// else the first. folder may end in "/" or not.
std::string TemplatePathIn(const std::string& folder);
// True when a file is at the template path; a folder of that name does not count.
bool TemplateExists(const std::string& templatePath);
// The template error's text: "Excel template cannot be found!", then on a line of its own the
// path and the system's reason.
std::string TemplateMissingText(const std::string& templatePath);

// The root folder plus "*.mp3", with "/" added only when the root lacks one at its end.
std::string MaskPathFor(const std::string& root);
// The root folder with "/" at its end (added only when it lacks one): where the walk starts.
std::string FolderPathFor(const std::string& root);

class IndexingRun {
 public:
  // Every reference must outlive the run object. templatePath is fixed for the object's life.
  // The tag reader keeps only the frames a row is made of (RecordReadsFrame) from then on.
  IndexingRun(id3v2::Tid3v2tag& tagReader, medialib::MediaPlayer& library,
              sheet::SpreadsheetApplication& spreadsheet, RunFrontEnd& frontEnd,
              common::EscapeProbe& escape, std::string templatePath);

  // One run over root. outputPath is asked before the walk, for a path the workbook could never be
  // saved at (the run then does not start), when the walk is done, for the workbook's format (the
  // file name's extension) and for the marks of the catalogue already there, and again when the
  // workbook is saved (the person may edit the output box while the run goes on; a save in another
  // format than the workbook's is refused). The abort key counts until the saved workbook takes its
  // place: during AutoFit and the save too. A failure that belongs to one file (its tag, its
  // library values, memory for it) costs only that file's missing values: the file goes on the list
  // of unread files and the run goes on; a library held by another program is waited for as long as
  // the library waits, the abort key working. Any other failure besides the abort key and the
  // missing template (the spreadsheet refusing an operation) leaves through the clean-up (buttons
  // back, "&Find", default cursor) as an exception for the front end's error box; the status line
  // then keeps its last progress text.
  RunOutcome execute(const std::string& root, const std::function<std::string()>& outputPath);

  // The files of the last run that could not be read completely, each once, in the order met.
  const std::vector<UnreadFile>& unreadFiles() const { return m_unread; }
  // The marks the last run carried over from the catalogue it replaced (column A of the rows of
  // the same paths), and the marked rows that found no row, with why, in the old catalogue's
  // order.
  std::size_t marksKept() const { return m_marksKept; }
  const std::vector<LostMark>& lostMarks() const { return m_lostMarks; }
  // The files of the last run whose Length cell is an estimate, in the order met.
  const std::vector<std::string>& estimatedLengths() const { return m_estimated; }

  // The columns the next runs write, from A (kClassicColumns unless set: the front ends choose).
  void setColumns(std::vector<CatalogueColumn> columns) { m_columns = std::move(columns); }

  // Threads that open the next files ahead while a file is read (0: none; see read_ahead.h), and
  // how they open one. No row and no order depends on them.
  void setReadAhead(unsigned threads, ReadAhead::Open open = OpenAndAdvise) {
    m_readAheadThreads = threads;
    m_openAhead = std::move(open);
  }
  // Called before each folder of the walk is listed, on the thread that lists it (for tests that
  // slow the walk down: no row and no order depends on how long listings take).
  void setListingHook(files::ListingHook hook) { m_listingHook = std::move(hook); }
  // The formats whose files the walk lists (by name); every format unless set.
  void setFormats(audio::FormatSet formats) { m_formats = formats; }
  audio::FormatSet formats() const { return m_formats; }

 private:
  // The run's steps: the walk (the first files are read while later folders are still listed),
  // the check of the output's rows, then the workbook made from the template, a row for each file,
  // and the save.
  void walkAndWrite(const std::string& root, const std::function<std::string()>& outputPath);
  void openWorkbook(std::int32_t format);
  void readMarks(const std::string& outputPath);
  void saveWorkbook(const std::function<std::string()>& outputPath);
  // A marked text of the catalogue being replaced: where it was first, how many marked rows
  // hold it, and how many rows of the new catalogue are still to take its mark.
  struct MarkEntry {
    std::size_t place = 0;
    std::size_t rows = 0;
    std::size_t toMark = 0;
    bool judged = false;  // toMark and ambiguous are known (the file system was asked)
    bool ambiguous = false;
  };
  using Marks = std::unordered_map<std::string, MarkEntry>;
  // The mark the catalogue being replaced has for path's row, or m_marks.end(): none for a text
  // that names several files shown alike unless as many rows were marked.
  Marks::iterator markOf(const std::string& path);
  // After a marked row (mark from markOf) is written: the mark counts as kept.
  void rowDone(Marks::iterator mark);

  id3v2::Tid3v2tag& m_tagReader;
  medialib::MediaPlayer& m_library;
  sheet::SpreadsheetApplication& m_spreadsheet;
  RunFrontEnd& m_frontEnd;
  common::EscapeProbe& m_escape;
  std::string m_templatePath;
  audio::FormatSet m_formats = audio::AllFormats();
  std::vector<UnreadFile> m_unread;
  // Paths marked in the catalogue being replaced, each with its place in it; a path is taken out
  // as its row gets the mark, and what is left at the end has no row.
  Marks m_marks;
  std::size_t m_marksKept = 0;
  std::vector<LostMark> m_lostMarks;
  std::vector<std::string> m_estimated;
  std::vector<CatalogueColumn> m_columns{kClassicColumns.begin(), kClassicColumns.end()};
  unsigned m_readAheadThreads = ReadAhead::kDefaultThreads;
  ReadAhead::Open m_openAhead = OpenAndAdvise;
  files::ListingHook m_listingHook;
};

}  // namespace run
