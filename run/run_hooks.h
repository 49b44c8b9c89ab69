#pragma once
// What the indexing run needs of its front end (the window, the terminal, or a test's recorder).

#include <cstddef>
#include <string>
#include <string_view>

#include "common/escape_probe.h"

namespace run {

// The status line. showStatus() is the progress path: it fits the text to the line and keeps the
// front end responsive (the window pumps its events here, which is also when the abort key is
// seen). setDirect() sets a closing text as it is, without fitting or pumping.
struct StatusSink {
  virtual ~StatusSink() = default;
  virtual void showStatus(std::string_view text) = 0;
  virtual void setDirect(std::string_view text) = 0;
};

// Everything else the run does to its front end.
struct RunFrontEnd : StatusSink {
  // Message dialog with one OK button: error ("Fehler") or warning ("Warnung").
  virtual void showError(std::string_view message) = 0;
  virtual void showWarning(std::string_view message) = 0;
  // Buttons enabled or disabled, the find button's caption, the wait cursor.
  virtual void setButtonsEnabled(bool enabled) = 0;
  virtual void setFindCaption(std::string_view caption) = 0;
  virtual void setBusyCursor(bool busy) = 0;
  // The file at the output path cannot be read as a catalogue (`reason`: the reader's message,
  // which names the file), so the marks it may hold cannot be kept: true to replace it all the
  // same. By default it is kept, and the run ends without saving (RunOutcome::OutputKept).
  virtual bool replaceUnreadableOutput(std::string_view path, std::string_view reason) {
    (void)path;
    (void)reason;
    return false;
  }
  // Counts behind the progress texts, for front ends that draw a bar: done files of total, called
  // before each file and once more with done == total after the last one.
  virtual void progress(std::size_t done, std::size_t total) {
    (void)done;
    (void)total;
  }
};

}  // namespace run
