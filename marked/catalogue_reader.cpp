/*
 * Opens the catalogue without blocking and refuses anything but a regular file, then reads its
 * first eight bytes to pick a reader: the compound-file signature goes to the .xls reader and a
 * zip signature to the zip reader, and failing both a .csv name goes to the CSV reader. Each
 * reader feeds one MarkCollector, which learns the path column from row 1's headings and keeps
 * marked rows, merging those with equal path text. The mark and heading tests here are shared by
 * all the readers.
 */
#include "marked/catalogue_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/number_text.h"
#include "common/unique_fd.h"
#include "marked/mark_collector.h"

namespace marked {

namespace {

// Blanks a person may leave around a mark: ASCII white space and the no-break space (U+00A0).
std::string_view trimBlanks(std::string_view text) {
  // Returns how many bytes the blank at i takes, 0 if there is none. The no-break space is the two
  // UTF-8 bytes C2 A0, so from the front the pair is checked forward and from the back it is
  // checked backward. For example, "\xC2\xA0x \t" trims to "x".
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
  // extension() keeps the dot, and OR-ing 0x20 lowercases each ASCII letter, so ".CSV" and ".Csv"
  // match too.
  const std::string extension = path.extension().string();
  return extension.size() == 4 && extension[0] == '.' && (extension[1] | 0x20) == 'c' &&
         (extension[2] | 0x20) == 's' && (extension[3] | 0x20) == 'v';
}

}  // namespace

bool IsMark(std::string_view cellText) {
  const std::string_view t = trimBlanks(cellText);
  return t.size() == common::kMarkText.size() &&
         std::equal(t.begin(), t.end(), common::kMarkText.begin(),
                    // ASCII letters differ in case by bit 0x20 alone.
                    [](char a, char b) { return a == b || (a ^ 0x20) == b; });
}

// Compares case-insensitively, so "PATH" and " Path " count as a heading.
bool IsPathHeading(std::string_view cellText) {
  const std::string_view t = trimBlanks(cellText);
  if (t.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if ((t[i] | 0x20) != "path"[i]) return false;
  return true;
}

void MarkCollector::tooLarge(std::string_view what) const {
  throw ECatalogueError("The catalogue " + m_shown +
                        " needs more memory than Sonilist gives a catalogue: " + std::string(what) +
                        ".");
}

void MarkCollector::heading(std::uint32_t column, std::string_view text) {
  // Zero means no heading has been seen yet; after that a column further left replaces it, so the
  // leftmost "Path" heading wins whatever order the headings arrive in.
  if (IsPathHeading(text) && (m_pathColumn == 0 || column < m_pathColumn)) m_pathColumn = column;
}

void MarkCollector::row(std::uint32_t rowNumber, std::string_view columnA,
                        std::string_view pathText) {
  // Row 1 holds the headings, so it never counts as marked.
  if (rowNumber < 2 || !IsMark(columnA)) return;
  m_result.files.push_back({rowNumber, std::string(pathText)});
  // Rows without a path are all kept: each is reported on its own.
  if (pathText.empty()) return;
  // The new entry's index goes into m_seen. If m_seen already holds an equal entry, the new one is
  // dropped and the earlier one's count grows. For example, "a.mp3" marked in rows 2 and 5 gives
  // one entry with row 2 and rows 2.
  const auto [first, added] = m_seen.insert(m_result.files.size() - 1);
  if (!added) {
    m_result.files.pop_back();
    ++m_result.files[*first].rows;
  }
}

MarkedCatalogue MarkCollector::take() {
  m_result.pathColumn = pathColumn();
  // m_seen holds indexes into m_result, which is moved out on the next line.
  m_seen.clear();
  return std::move(m_result);
}

void StringIndexes::add(std::uint32_t index) {
  // An index not above the last one is skipped. This keeps the vector strictly ascending, which
  // the binary_search in contains() relies on.
  if (!m_indexes.empty() && m_indexes.back() >= index) return;
  if (m_indexes.size() >= kLargestSheetRows)
    m_owner.tooLarge(std::string("its shared strings hold more ") + m_what +
                     " than a sheet has rows");
  m_indexes.push_back(index);
}

bool StringIndexes::contains(std::uint32_t index) const {
  return std::binary_search(m_indexes.begin(), m_indexes.end(), index);
}

MarkedCatalogue ReadMarkedCatalogue(const std::filesystem::path& path) {
  struct Never : common::EscapeProbe {
    bool pressed() override { return false; }
  } never;
  return ReadMarkedCatalogue(path, never);
}

MarkedCatalogue ReadMarkedCatalogue(const std::filesystem::path& path, common::EscapeProbe& abort) {
  const std::string shown = path.string();
  // Without O_NONBLOCK, opening a pipe would wait for a writer and a terminal could be taken as
  // the program's controlling one; whatever is not a regular file is refused before any read.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A folder is reported the same way whether open refuses it or the fstat check below finds it.
  if (fd.get() < 0) {
    const int error = errno;
    if (error == EISDIR)
      throw ECatalogueError("The catalogue " + shown + " is a folder, not a workbook.");
    throw ECatalogueError("The catalogue " + shown + " cannot be opened: " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw ECatalogueError("The catalogue " + shown + " cannot be read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    throw ECatalogueError("The catalogue " + shown + " is a folder, not a workbook.");
  if (!S_ISREG(st.st_mode))
    throw ECatalogueError("The catalogue " + shown +
                          " is not a file but a device, pipe or socket: not a workbook.");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  std::array<std::uint8_t, 8> head{};
  ssize_t got = 0;
  // The retry is needed because pread can be interrupted by a signal. A file shorter than eight
  // bytes gives a short count here, not an error.
  do got = ::pread(fd.get(), head.data(), head.size(), 0);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    throw ECatalogueError("The catalogue " + shown + " cannot be read: " + std::strerror(errno));

  MarkCollector collector(abort, shown);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The .xls signature needs all eight bytes. The zip test needs four: PK 03 04 begins a local
  // file entry and PK 05 06 an empty archive.
  if (std::size_t(got) == head.size() && head == kCompoundFileMagic) {
    // The size is checked before the whole file is read.
    if (size > kMaxXlsBytes)
      collector.tooLarge("it is an Excel 97-2003 workbook of " + common::groupedDigits(size) +
                         " bytes, read whole up to " + common::groupedDigits(kMaxXlsBytes));
    ReadXlsCatalogue(fd.get(), size, collector);
  } else if (got >= 4 && head[0] == 'P' && head[1] == 'K' &&
             ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
    // The zip reader takes over the descriptor; the other readers only borrow it, and it is closed
    // when fd goes out of scope.
    ReadZipCatalogue(fd.release(), size, collector);
  } else if (hasCsvExtension(path)) {
    // The name is consulted only after no signature matched, so a zip workbook renamed to .csv is
    // still read as a zip.
    ReadCsvCatalogue(fd.get(), collector);
  } else {
    throw ECatalogueError("The catalogue " + shown +
                          " is not a workbook Sonilist can read (.xls, .xlsx, .ods or .csv).");
  }
  return collector.take();
}

}  // namespace marked
