#pragma once
// The copy of the files marked in a saved catalogue, from reading the catalogue to the closing
// summary: one flow, driven by the window and by the terminal alike through CopyFrontEnd (as the
// indexing run is through run::RunFrontEnd). One copy at a time, on the caller's thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_search.h"
#include "marked/file_copier.h"

namespace marked {

// What the copy needs of its front end.
struct CopyFrontEnd : CopyProgress {
  // The long steps (reading the catalogue, copying the files) begin and end: the window turns its
  // buttons off and the wait cursor on meanwhile.
  virtual void setBusy(bool busy) = 0;
  // A progress text ("Reading the marked rows of Collection.xlsx...").
  virtual void showStatus(std::string_view text) = 0;
  // The copy cannot go on: the catalogue or the folder is refused (the window's error box).
  virtual void showError(std::string_view message) = 0;
  // The copy has nothing to do (no row is marked): told, but not a failure.
  virtual void showNotice(std::string_view message) = 0;
  // The folder to copy the files of markedRows rows into, asked once the catalogue has marked
  // rows; nullopt ends the copy without a word (the person cancelled).
  virtual std::optional<std::string> chooseFolder(std::size_t markedRows) = 0;
  // The folder does not exist: true to create it (the window asks; the terminal always does).
  virtual bool confirmCreate(std::string_view folder) = 0;
  virtual void folderCreated(std::string_view folder) { (void)folder; }
  // The copy ran (to its end, or until the abort key or a folder that refused a file): the report,
  // its one-line summary and the lines of the files left out.
  virtual void finished(const CopyReport& report, std::string_view summary,
                        const std::vector<std::string>& leftOut) = 0;
};

// How a copy ended.
enum class CopyRunOutcome {
  CatalogueError,  // the catalogue cannot be read: the error was shown; no folder was touched
  NothingMarked,   // no row is marked: the notice was shown
  Cancelled,       // no folder chosen, or its creation declined
  FolderError,     // the folder cannot be created or is not a folder: the error was shown
  Aborted,         // the abort key while the catalogue was read: nothing was copied or created
  Copied,          // the copy ran and finished() was called; report() tells how it went
};

// The texts the flow shows, for the front ends' tests.
std::string NothingMarkedText(std::string_view catalogue);

class CopyMarkedRun {
 public:
  // Both references must outlive the object. `abort` is asked while the catalogue is read, once
  // more before the folder is created, and before every file.
  CopyMarkedRun(CopyFrontEnd& frontEnd, common::EscapeProbe& abort);

  // Reads the catalogue at `catalogue` (named in messages as given), then asks for the folder,
  // creates it when missing, copies the marked files and sums up. A catalogue that cannot be read
  // for want of memory is told like any other; only running out of memory while copying throws.
  CopyRunOutcome execute(const std::string& catalogue);

  // The report of the last copy that ran (outcome Copied).
  const CopyReport& report() const { return m_report; }

 private:
  CopyFrontEnd& m_frontEnd;
  common::EscapeProbe& m_abort;
  CopyReport m_report;
};

}  // namespace marked
