#pragma once
// The abort key as the user interface last saw it. The window's event filter, the terminal's
// Ctrl+C (InterruptKey, signals.h) or a test's script keeps it; long work (a folder walk, a run, a
// copy) asks it before every step.

namespace common {

struct EscapeProbe {
  virtual ~EscapeProbe() = default;
  virtual bool pressed() = 0;
};

}  // namespace common
