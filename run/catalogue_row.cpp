/*
 * Estimates a row's memory from its fixed size plus its heap texts, and tests whether a Year text
 * is a plain number.
 */
#include "run/catalogue_row.h"

#include <algorithm>

namespace run {

std::size_t CatalogueRow::bytes() const {
  std::size_t n = sizeof(CatalogueRow) + stars.size();
  for (const CatalogueColumn& column : kCatalogueColumns) {
    // Only Text and Year columns name a field here; an absent text adds nothing.
    if (column.text != nullptr && (this->*column.text)) n += (this->*column.text)->size();
  }
  for (const std::string& reason : unread) n += sizeof(std::string) + reason.size();
  return n;
}

bool IsPlainYear(std::string_view text) {
  return !text.empty() && text.size() <= 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace run
