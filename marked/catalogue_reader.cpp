#include "marked/catalogue_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "marked/mark_collector.h"

namespace marked {

namespace {

// Blanks a person may leave around a mark: ASCII white space and the no-break space (U+00A0).
std::string_view trimBlanks(std::string_view text) {
  auto blankAt = [&text](std::size_t i, bool front) -> std::size_t {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (front && c == 0xC2 && i + 1 < text.size() && std::uint8_t(text[i + 1]) == 0xA0) return 2;
    if (!front && c == 0xA0 && i >= 1 && std::uint8_t(text[i - 1]) == 0xC2) return 2;
    return 0;
  };
  while (!text.empty()) {
    const std::size_t n = blankAt(0, true);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = blankAt(text.size() - 1, false);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

constexpr std::array<std::uint8_t, 8> kCompoundFileMagic = {0xD0, 0xCF, 0x11, 0xE0,
                                                            0xA1, 0xB1, 0x1A, 0xE1};

// A CSV file has no signature of its own: its name tells it.
bool hasCsvExtension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 4 && extension[0] == '.' && (extension[1] | 0x20) == 'c' &&
         (extension[2] | 0x20) == 's' && (extension[3] | 0x20) == 'v';
}

}  // namespace

bool IsMark(std::string_view cellText) {
  const std::string_view t = trimBlanks(cellText);
  return t == "x" || t == "X";
}

bool IsPathHeading(std::string_view cellText) {
  const std::string_view t = trimBlanks(cellText);
  if (t.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if ((t[i] | 0x20) != "path"[i]) return false;
  return true;
}

void MarkCollector::heading(std::uint32_t column, std::string_view text) {
  if (IsPathHeading(text) && (m_pathColumn == 0 || column < m_pathColumn)) m_pathColumn = column;
}

void MarkCollector::row(std::uint32_t rowNumber, std::string_view columnA,
                        std::string_view pathText) {
  if (rowNumber < 2 || !IsMark(columnA)) return;
  std::string path(pathText);
  // Rows without a path are all kept: each is reported on its own.
  if (!path.empty() && !m_seen.insert(path).second) return;
  m_result.files.push_back({rowNumber, std::move(path)});
}

MarkedCatalogue MarkCollector::take() {
  m_result.pathColumn = pathColumn();
  m_seen.clear();
  return std::move(m_result);
}

MarkedCatalogue ReadMarkedCatalogue(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw ECatalogueError("The catalogue " + shown +
                          " cannot be opened: " + std::strerror(error ? error : ENOENT));
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw ECatalogueError("The catalogue " + shown + " is a folder, not a workbook.");

  std::array<std::uint8_t, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const std::size_t got = static_cast<std::size_t>(in.gcount());

  MarkCollector collector;
  if (got == head.size() && head == kCompoundFileMagic) {
    in.clear();
    in.seekg(0);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw ECatalogueError("The catalogue " + shown + " cannot be read.");
    ReadXlsCatalogue(std::move(bytes), shown, collector);
  } else if (got >= 4 && head[0] == 'P' && head[1] == 'K' &&
             ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
    in.close();
    ReadZipCatalogue(path, shown, collector);
  } else if (hasCsvExtension(path)) {
    in.close();
    ReadCsvCatalogue(path, shown, collector);
  } else {
    throw ECatalogueError("The catalogue " + shown +
                          " is not a workbook Sonilist can read (.xls, .xlsx, .ods or .csv).");
  }
  return collector.take();
}

}  // namespace marked
