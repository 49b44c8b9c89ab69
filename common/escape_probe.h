#pragma once
// The abort key as the user interface last saw it, and the silent abort it raises. The window's
// event filter, the terminal's Ctrl+C (InterruptKey, signals.h) or a test's script keeps it; long
// work (a folder walk, a run, a copy) asks it before every step.

#include <exception>

namespace common {

struct EscapeProbe {
  virtual ~EscapeProbe() = default;
  virtual bool pressed() = 0;
};

// The silent abort: raised when the abort key is down, caught by the run or the copy, never shown
// in a box.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace common
