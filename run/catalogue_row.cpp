#include "run/catalogue_row.h"

#include <algorithm>
#include <cctype>

namespace run {

std::size_t CatalogueRow::bytes() const {
  std::size_t n = sizeof(CatalogueRow) + stars.size();
  for (const CatalogueColumn& column : kCatalogueColumns) {
    if (column.text != nullptr && (this->*column.text)) n += (this->*column.text)->size();
  }
  for (const auto* text : {&albumArtist, &disc}) {
    if (*text) n += (*text)->size();
  }
  for (const std::string& reason : unread) n += sizeof(std::string) + reason.size();
  return n;
}

bool IsPlainYear(std::string_view text) {
  return !text.empty() && text.size() <= 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A heading, or a column letter A-S.
const CatalogueColumn* columnNamed(std::string_view name) {
  for (const CatalogueColumn& c : kCatalogueColumns) {
    if (sameName(c.heading, name)) return &c;
  }
  if (name.size() == 1) {
    const int i = std::toupper(static_cast<unsigned char>(name[0])) - 'A';
    if (i >= 0 && i < int(kCatalogueColumns.size())) return &kCatalogueColumns[std::size_t(i)];
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<CatalogueColumn>> ColumnsNamed(std::string_view choice,
                                                        std::string* unknown) {
  choice = trimmed(choice);
  if (sameName(choice, "classic")) {
    return std::vector<CatalogueColumn>(kClassicColumns.begin(), kClassicColumns.end());
  }
  if (sameName(choice, "default") || sameName(choice, "all")) {
    return std::vector<CatalogueColumn>(kDefaultColumns.begin(), kDefaultColumns.end());
  }
  // The mark comes first, and the path is always there: the copy of marked files and the next
  // run's carried-over marks find each file by it.
  std::vector<const CatalogueColumn*> picked = {&kCatalogueColumns[0]};
  while (!choice.empty()) {
    const std::size_t comma = choice.find(',');
    const std::string_view name = trimmed(choice.substr(0, comma));
    choice = comma == std::string_view::npos ? std::string_view() : choice.substr(comma + 1);
    if (name.empty()) continue;
    const CatalogueColumn* c = columnNamed(name);
    if (c == nullptr) {
      if (unknown != nullptr) *unknown = std::string(name);
      return std::nullopt;
    }
    if (std::find(picked.begin(), picked.end(), c) == picked.end()) picked.push_back(c);
  }
  if (picked.size() == 1) {
    if (unknown != nullptr) unknown->clear();
    return std::nullopt;
  }
  const CatalogueColumn* path = &kCatalogueColumns[common::kColPath - 1];
  if (std::find(picked.begin(), picked.end(), path) == picked.end()) picked.push_back(path);
  std::vector<CatalogueColumn> columns;
  for (const CatalogueColumn* c : picked) columns.push_back(*c);
  return columns;
}

}  // namespace run
