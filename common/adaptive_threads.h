#pragma once
// How many helper threads should work, from how the waits for their results went: the policy of
// the folder walk's listing helpers and of the run's read-ahead, decided here once.
//
// Where the time goes decides. When a wait was slow (the helpers were behind on a disk or a
// network share), the device is the bottleneck and gets more requests in flight: twice as many
// threads, up to the most. When the results were ready in a stretch of waits in a row, the CPU is
// the bottleneck and more threads would only take turns on it: one fewer, down to the fewest.
// The object only counts; its owner keeps it under its own lock, times the waits and starts the
// threads.

#include <algorithm>
#include <cstddef>

namespace common {

class AdaptiveThreads {
 public:
  // `fewest` (at most `most`) work at first; `calmStretch` ready waits in a row give one back.
  AdaptiveThreads(unsigned fewest, unsigned most, std::size_t calmStretch)
      : m_fewest(std::min(fewest, most)),
        m_most(most),
        m_calmStretch(calmStretch),
        m_working(m_fewest) {}

  // One wait for a helper's result: slow, or served at once. True when more threads are to work
  // now (the owner starts them).
  bool waited(bool slow) {
    if (slow) {
      m_calm = 0;
      if (m_working >= m_most) return false;
      m_working = std::min(m_most, 2 * m_working);
      return true;
    }
    if (++m_calm >= m_calmStretch) {
      m_calm = 0;
      if (m_working > m_fewest) --m_working;
    }
    return false;
  }

  // The system gave no more threads than `started`: that many are the most from now on.
  void cap(unsigned started) {
    m_most = started;
    m_working = std::min(m_working, m_most);
  }

  unsigned working() const { return m_working; }
  unsigned most() const { return m_most; }

 private:
  const unsigned m_fewest;
  unsigned m_most;
  const std::size_t m_calmStretch;
  unsigned m_working;
  std::size_t m_calm = 0;  // ready waits in a row
};

}  // namespace common
