#include "cli/copy_marked.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/terminal_text.h"
#include "marked/catalogue_reader.h"
#include "marked/file_copier.h"

namespace cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitAborted = 130;

// "[#####.........] 3/12 files  name.mp3": redrawn in place on a terminal at most ten times a
// second; into a file or pipe, one line every five seconds.
class CopyBar : public marked::CopyProgress {
 public:
  CopyBar() : m_tty(::isatty(STDERR_FILENO) == 1) {}
  ~CopyBar() override { finish(); }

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

  void finish() {
    if (m_open) std::fputc('\n', stderr);
    m_open = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool m_tty;
  bool m_open = false;
  bool m_drawn = false;
  Clock::time_point m_last{};
};

void printError(const std::string& message) {
  std::fprintf(stderr, "sonilist-cli: error: %s\n", TerminalMessage(message).c_str());
}

}  // namespace

int CopyMarked(const std::string& catalogue, const std::string& folder, files::EscapeProbe& abort) {
  marked::MarkedCatalogue marks;
  try {
    marks = marked::ReadMarkedCatalogue(catalogue);
  } catch (const marked::ECatalogueError& e) {
    printError(e.what());
    return kExitFailure;
  }
  if (marks.files.empty()) {
    std::fprintf(stderr, "No row of %s is marked with an \"x\" in column A: nothing to copy.\n",
                 TerminalText(catalogue).c_str());
    return kExitOk;
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (!fs::create_directories(folder, ec) || ec) {
      printError("The folder " + folder + " cannot be created: " + ec.message());
      return kExitFailure;
    }
    std::fprintf(stderr, "Created the folder %s\n", TerminalText(folder).c_str());
  } else if (!fs::is_directory(folder, ec)) {
    printError(folder + " is not a folder.");
    return kExitFailure;
  }

  CopyBar bar;
  const marked::CopyReport report = marked::CopyMarkedFiles(marks.files, folder, bar, abort);
  bar.finish();
  std::fprintf(stderr, "%s\n", TerminalText(marked::SummaryLine(report, folder)).c_str());
  for (const std::string& line : marked::LeftOutLines(report))
    std::fprintf(stderr, "  %s\n", TerminalText(line).c_str());
  if (report.aborted) return kExitAborted;
  return report.complete() ? kExitOk : kExitFailure;
}

}  // namespace cli
