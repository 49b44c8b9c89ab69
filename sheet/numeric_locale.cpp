#include "sheet/numeric_locale.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "sheet/spreadsheet.h"

namespace sheet {

CNumbersOnThisThread::CNumbersOnThisThread() {
  // A copy of the locale the thread uses now (the program's, unless the thread chose its own),
  // with the C locale's numbers.
  const locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(nullptr)));
  if (base != nullptr) m_locale = ::newlocale(LC_NUMERIC_MASK, "C", base);
  if (m_locale == nullptr) {
    const int error = errno;
    if (base != nullptr) ::freelocale(base);  // newlocale frees it only when it succeeds
    throw ESheetError(std::string("Could not set up the C locale's numbers for the save: ") +
                      std::strerror(error));
  }
  m_previous = ::uselocale(m_locale);
}

CNumbersOnThisThread::~CNumbersOnThisThread() {
  ::uselocale(m_previous);
  ::freelocale(m_locale);
}

}  // namespace sheet
