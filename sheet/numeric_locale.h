#pragma once
// Internal to sheet/.
// The files' numbers are written with a point ("12.75"), whatever locale the program runs in: the
// window sets the user's (QApplication does), and a German or French one would make printf write
// "12,75", which no reader of .xlsx takes. Our own writers format numbers with std::to_chars,
// which knows no locale; libxlsxwriter prints its numbers (widths, heights, margins, cell values)
// with printf, so a save through it runs under CNumbersOnThisThread.

#include <locale.h>

namespace sheet {

// While one lives, its thread formats and reads numbers as the C locale does; everything else of
// the thread's locale (the system's messages, in the user's language) stays as it was. Only the
// calling thread is changed: other threads of the window go on in the user's locale. Throws
// ESheetError when the locale cannot be made (memory).
class CNumbersOnThisThread {
 public:
  CNumbersOnThisThread();
  ~CNumbersOnThisThread();
  CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
  CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

 private:
  locale_t m_locale = nullptr;
  locale_t m_previous = nullptr;
};

}  // namespace sheet
