#include "cli/copy_marked.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/terminal_text.h"
#include "marked/copy_run.h"

namespace cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitAborted = 130;

// The terminal as the copy's front end: "[#####.........] 3/12 files  name.mp3" on standard error,
// redrawn in place on a terminal at most ten times a second; into a file or pipe, one line every
// five seconds. Messages and the closing summary follow on standard error.
class TerminalCopy : public marked::CopyFrontEnd {
 public:
  explicit TerminalCopy(std::string folder)
      : m_folder(std::move(folder)), m_tty(::isatty(STDERR_FILENO) == 1) {}
  ~TerminalCopy() override { finishBar(); }

  void copying(std::size_t index, std::size_t total, std::string_view name) override {
    const auto now = Clock::now();
    const auto interval = m_tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
    if (m_drawn && now - m_last < interval && index != total) return;
    m_drawn = true;
    m_last = now;
    constexpr int kWidth = 30;
    const int filled = int(double(kWidth) * double(index - 1) / double(total));
    std::string line(1, '[');
    line.append(std::size_t(filled), '#').append(std::size_t(kWidth - filled), '.');
    line.append("] ").append(std::to_string(index)).append("/").append(std::to_string(total));
    line.append(" files  ").append(TerminalText(name));
    if (m_tty) {
      if (line.size() > 119) line.resize(119);
      std::fprintf(stderr, "\r%-119s", line.c_str());
      m_open = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  void setBusy(bool) override {}
  void showStatus(std::string_view) override {}
  void showError(std::string_view message) override {
    std::fprintf(stderr, "sonilist-cli: error: %s\n", TerminalMessage(message).c_str());
  }
  void showNotice(std::string_view message) override {
    std::fprintf(stderr, "%s\n", TerminalText(message).c_str());
  }
  std::optional<std::string> chooseFolder() override { return m_folder; }
  bool confirmCreate(std::string_view) override { return true; }
  void folderCreated(std::string_view folder) override {
    std::fprintf(stderr, "Created the folder %s\n", TerminalText(folder).c_str());
  }
  void finished(const marked::CopyReport&, std::string_view summary,
                const std::vector<std::string>& leftOut) override {
    finishBar();
    std::fprintf(stderr, "%s\n", TerminalText(summary).c_str());
    for (const std::string& line : leftOut)
      std::fprintf(stderr, "  %s\n", TerminalText(line).c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;

  void finishBar() {
    if (m_open) std::fputc('\n', stderr);
    m_open = false;
  }

  std::string m_folder;
  bool m_tty;
  bool m_open = false;
  bool m_drawn = false;
  Clock::time_point m_last{};
};

int copyMarked(const std::string& catalogue, const std::string& folder,
               files::EscapeProbe& abort) {
  TerminalCopy frontEnd(folder);
  marked::CopyMarkedRun copy(frontEnd, abort);
  switch (copy.execute(catalogue)) {
    case marked::CopyRunOutcome::NothingMarked:
      return kExitOk;
    case marked::CopyRunOutcome::Aborted:
      return kExitAborted;
    case marked::CopyRunOutcome::Copied:
      if (copy.report().aborted) return kExitAborted;
      return copy.report().complete() ? kExitOk : kExitFailure;
    case marked::CopyRunOutcome::CatalogueError:
    case marked::CopyRunOutcome::Cancelled:
    case marked::CopyRunOutcome::FolderError:
      break;
  }
  return kExitFailure;
}

}  // namespace

int CopyMarked(const std::string& catalogue, const std::string& folder, files::EscapeProbe& abort) {
  try {
    return copyMarked(catalogue, folder, abort);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sonilist-cli: error: not enough memory to copy the marked files\n");
    return kExitFailure;
  }
}

}  // namespace cli

