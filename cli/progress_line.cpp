#include "cli/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {
constexpr std::size_t kLineWidth = 119;  // the "\r" takes the 120th column
constexpr std::size_t kBarWidth = 30;
}  // namespace

ProgressLine::ProgressLine() : m_tty(::isatty(STDERR_FILENO) == 1) {}

bool ProgressLine::due() {
  const auto now = Clock::now();
  const auto interval = m_tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  if (m_drawn && now - m_last < interval) return false;
  m_last = now;
  return true;
}

void ProgressLine::draw(const std::string& line) {
  m_drawn = true;
  if (m_tty) {
    const std::string shown = line.substr(0, kLineWidth);
    std::fprintf(stderr, "\r%-119s", shown.c_str());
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
