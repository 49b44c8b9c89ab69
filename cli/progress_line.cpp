#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {
constexpr std::size_t kBarWidth = 30;
// Where the terminal cannot say its width.
constexpr std::size_t kDefaultColumns = 80;

// The terminal's columns now (it may have been resized since the last line).
std::size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The longest start of line that takes at most `columns` columns, a character (not a byte of
// UTF-8) a column, cut at a character's start.
std::string fitted(const std::string& line, std::size_t columns) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    if (starts && shown++ == columns) return line.substr(0, i);
  }
  return line;
}
}  // namespace

ProgressLine::ProgressLine(bool quiet)
    : m_quiet(quiet), m_tty(!quiet && ::isatty(STDERR_FILENO) == 1) {}

bool ProgressLine::due() {
  if (m_quiet) return false;
  const auto now = Clock::now();
  const auto interval = m_tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  if (m_drawn && now - m_last < interval) return false;
  m_last = now;
  return true;
}

void ProgressLine::draw(const std::string& line) {
  if (m_quiet) return;
  m_drawn = true;
  if (m_tty) {
    // One column short of the width: a line that fills the last column wraps on some terminals.
    // The width is asked at every line, so a resized terminal gets lines of its new width; the
    // rest of a longer line drawn before is cleared to the end of the line.
    const std::size_t columns = terminalColumns();
    const std::string shown = fitted(line, columns > 1 ? columns - 1 : 1);
    std::fprintf(stderr, "\r%s\x1b[K", shown.c_str());
    m_open = true;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void ProgressLine::finish() {
  if (m_open) std::fputc('\n', stderr);
  m_open = false;
}

std::string ProgressLine::bar(std::size_t done, std::size_t total) {
  const std::size_t filled = total == 0 || done >= total ? kBarWidth : kBarWidth * done / total;
  std::string bar(1, '[');
  bar.append(filled, '#').append(kBarWidth - filled, '.').push_back(']');
  return bar;
}

}  // namespace cli
