#pragma once
// The progress line on standard error, for the catalogue run and the copy of marked files alike:
// redrawn in place on a terminal at most ten times a second, as wide as the terminal is at that
// moment; into a file or pipe, one line every five seconds, so that a log stays readable; none
// at all when quiet (--quiet).

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

class ProgressLine {
 public:
  explicit ProgressLine(bool quiet = false);
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether a line drawn now would be seen: the first one, then one per interval. Asking
  // starts the next interval when it answers true.
  bool due();
  // Draws the line (on a terminal in place of the last one, cut to the terminal's width).
  void draw(const std::string& line);
  // Ends a line drawn in place, so that the next text starts on a line of its own.
  void finish();

  // "[##########....................]": done of total in 30 columns, full at done == total.
  static std::string bar(std::size_t done, std::size_t total);

 private:
  using Clock = std::chrono::steady_clock;
  bool m_quiet;
  bool m_tty;
  bool m_open = false;
  bool m_drawn = false;
  Clock::time_point m_last{};
};

}  // namespace cli
