/*
 * Runs the copy of marked files from a terminal. TerminalCopy answers the copy's questions without
 * asking: the folder from the command line, yes to creating it. It draws a throttled progress bar
 * through ProgressLine and prints messages on standard error. copyMarked drives a CopyMarkedRun
 * and turns its outcome into an exit status. CopyMarked turns running out of memory into a message
 * and status 1.
 */
#include "cli/copy_marked.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "marked/copy_run.h"

namespace cli {

namespace {

// The terminal as the copy's front end: "[#####.........] 3/12 files  name.mp3" on the progress
// line, the bar counting the files done; when every file has been tried, it ends full. Messages
// and the closing summary follow on standard error.
class TerminalCopy : public marked::CopyFrontEnd {
 public:
  TerminalCopy(std::string folder, bool quiet) : m_folder(std::move(folder)), m_line(quiet) {}

  // index counts from 1. For file 3 of 12, the bar shows 2 done and the text reads "3/12 files
  // name".
  void copying(std::size_t index, std::size_t total, std::string_view name) override {
    m_total = total;
    // The line is redrawn only when it is due, except for the last file, which is always drawn.
    if (index != total && !m_line.due()) return;
    draw(index - 1, index, TerminalText(name));
  }

  void setBusy(bool) override {}
  void showStatus(std::string_view) override {}
  void showError(std::string_view message) override {
    std::fprintf(stderr, "sonilist-cli: error: %s\n", TerminalMessage(message).c_str());
  }
  void showNotice(std::string_view message) override {
    std::fprintf(stderr, "%s\n", TerminalText(message).c_str());
  }
  // Always the same folder, so the run is never cancelled here.
  std::optional<std::string> chooseFolder(std::size_t) override { return m_folder; }
  bool confirmCreate(std::string_view) override { return true; }
  void folderCreated(std::string_view folder) override {
    std::fprintf(stderr, "Created the folder %s\n", TerminalText(folder).c_str());
  }
  void finished(const marked::CopyReport& report, std::string_view summary,
                const std::vector<std::string>& leftOut) override {
    // The bar ends full only when no file was left uncopied; otherwise it stays where the last
    // file left it.
    if (m_total > 0 && report.count(marked::CopyOutcome::NotCopied) == 0)
      draw(m_total, m_total, std::string());
    m_line.finish();
    std::fprintf(stderr, "%s\n", TerminalText(summary).c_str());
    for (const std::string& line : leftOut)
      std::fprintf(stderr, "  %s\n", TerminalText(line).c_str());
  }

 private:
  // done files of total behind the bar; shown, the number of the file at hand and its name.
  void draw(std::size_t done, std::size_t shown, const std::string& name) {
    std::string line = ProgressLine::bar(done, m_total);
    line.append(" ").append(std::to_string(shown)).append("/").append(std::to_string(m_total));
    line.append(" files");
    if (!name.empty()) line.append("  ").append(name);
    m_line.draw(line);
  }

  std::string m_folder;
  ProgressLine m_line;
  std::size_t m_total = 0;
};

int copyMarked(const std::string& catalogue, const std::string& folder,
               common::EscapeProbe& abort, bool quiet) {
  TerminalCopy frontEnd(folder, quiet);
  marked::CopyMarkedRun copy(frontEnd, abort);
  switch (copy.execute(catalogue)) {
    case marked::CopyRunOutcome::NothingMarked:
      return kExitOk;
    case marked::CopyRunOutcome::Aborted:
      return kExitAborted;
    case marked::CopyRunOutcome::Copied:
      // A copy that began but was stopped by the abort key reports Copied with report().aborted
      // set, and gives 130.
      if (copy.report().aborted) return kExitAborted;
      return copy.report().complete() ? kExitOk : kExitFailure;
    // These outcomes all end with status 1.
    case marked::CopyRunOutcome::CatalogueError:
    case marked::CopyRunOutcome::Cancelled:
    case marked::CopyRunOutcome::FolderError:
      break;
  }
  return kExitFailure;
}

}  // namespace

int CopyMarked(const std::string& catalogue, const std::string& folder,
               common::EscapeProbe& abort, bool quiet) {
  // Only std::bad_alloc is caught here; other exceptions pass on to the caller.
  try {
    return copyMarked(catalogue, folder, abort, quiet);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sonilist-cli: error: not enough memory to copy the marked files\n");
    return kExitFailure;
  }
}

}  // namespace cli
