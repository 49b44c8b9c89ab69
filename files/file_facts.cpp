/*
 * Reads two facts about files. For a date, GetFileCreationDate takes the birth or modification
 * time from statx. LocalDosOleDate turns it into local time within the MS-DOS date range, and
 * OleDate counts days since 1899-12-30 through daysFromCivil. For a version, findSection uses
 * FileReader to find a named ELF section and sets the Decoder to the file's byte order.
 * ReadVersionBlock decodes that section, and GetProgramVersion formats the result.
 */
#include "files/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "files/file_time.h"
#include "files/version_block.h"
#include "files/version_reader.h"

namespace files {
namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day falls at a year's end. For 1970-01-01: y 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Random access to a file with every read checked against its size.
class FileReader {
 public:
  explicit FileReader(const std::string& name) : m_in(name, std::ios::binary) {
    if (m_in) {
      m_in.seekg(0, std::ios::end);
      const auto end = m_in.tellg();
      m_size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
  }
  bool read(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& out) {
    // Checking length > m_size - offset keeps a huge offset plus length from wrapping around and
    // passing.
    if (!m_in || offset > m_size || length > m_size - offset) return false;
    out.resize(length);
    // Clears the eof and fail flags left by an earlier short read; while they are set, the seek
    // and the read would do nothing.
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(offset));
    m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return static_cast<std::uint64_t>(m_in.gcount()) == length;
  }

 private:
  std::ifstream m_in;
  std::uint64_t m_size = 0;
};

class Decoder {
 public:
  explicit Decoder(bool bigEndian) : m_big(bigEndian) {}
  std::uint64_t get(const unsigned char* p, int bytes) const {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      // Big-endian takes bytes in order, little-endian from the last: bytes 01 02 give 0x0102 or
      // 0x0201.
      const int k = m_big ? i : bytes - 1 - i;
      v = (v << 8) | p[k];
    }
    return v;
  }

 private:
  bool m_big;
};

// Limits what a file can make us allocate: 1 MiB for the section-name table, 64 KiB for the wanted
// section.
constexpr std::uint64_t kMaxNames = 1 << 20;
constexpr std::uint64_t kMaxBlock = 1 << 16;
constexpr std::size_t kMagicSize = 8;
// The version block's strings start after the 8-byte magic and 13 four-byte words, 60 bytes in.
constexpr std::size_t kFixedWords = 13;

bool findSection(FileReader& file, const char* wanted, Decoder& dec,
                 std::vector<unsigned char>& data) {
  std::vector<unsigned char> ident;
  // Tries the 64-byte header of a 64-bit file, then the 52 bytes of a 32-bit one when the file is
  // shorter; a 64-bit class with only 52 bytes fails below.
  if (!file.read(0, 64, ident) && !file.read(0, 52, ident)) return false;
  if (std::memcmp(ident.data(),
                  "\x7F"
                  "ELF",
                  4) != 0)
    return false;
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && !is64) return false;
  if (ident[5] != 1 && ident[5] != 2) return false;
  // Sets the caller's decoder as well, so the caller reads the section in the file's own byte
  // order.
  dec = Decoder(ident[5] == 2);
  if (is64 && ident.size() < 64) return false;

  std::uint64_t shoff = is64 ? dec.get(&ident[0x28], 8) : dec.get(&ident[0x20], 4);
  const std::uint64_t shentsize = dec.get(&ident[is64 ? 0x3A : 0x2E], 2);
  std::uint64_t shnum = dec.get(&ident[is64 ? 0x3C : 0x30], 2);
  std::uint64_t shstrndx = dec.get(&ident[is64 ? 0x3E : 0x32], 2);
  const std::uint64_t minEntry = is64 ? 64 : 40;
  // An offset of 0 means there is no section table; the minimum entry size also keeps the division
  // in section() from being by zero.
  if (shoff == 0 || shentsize < minEntry) return false;

  struct Section {
    std::uint64_t name, type, offset, size, link;
  };
  auto section = [&](std::uint64_t i, Section& s) {
    std::vector<unsigned char> h;
    // Refuses an index whose entry position shoff + i*shentsize would pass 64 bits. Only the
    // standard entry bytes are read, so larger entries still work.
    if (i > (UINT64_MAX - shoff) / shentsize) return false;
    if (!file.read(shoff + i * shentsize, minEntry, h)) return false;
    const unsigned char* p = h.data();
    s.name = dec.get(p, 4);
    s.type = dec.get(p + 4, 4);
    s.offset = is64 ? dec.get(p + 0x18, 8) : dec.get(p + 0x10, 4);
    s.size = is64 ? dec.get(p + 0x20, 8) : dec.get(p + 0x14, 4);
    s.link = is64 ? dec.get(p + 0x28, 4) : dec.get(p + 0x18, 4);
    return true;
  };

  // Very large section counts and name-table indexes live in section 0 (ELF gABI).
  Section first{};
  if (!section(0, first)) return false;
  if (shnum == 0) shnum = first.size;
  if (shstrndx == 0xFFFF) shstrndx = first.link;
  if (shstrndx >= shnum) return false;

  Section names{};
  std::vector<unsigned char> nameTable;
  if (!section(shstrndx, names) || names.size > kMaxNames) return false;
  if (!file.read(names.offset, names.size, nameTable)) return false;

  const std::size_t wantedLen = std::strlen(wanted);
  constexpr std::uint64_t kNoBits = 8;
  for (std::uint64_t i = 1; i < shnum; ++i) {
    Section s{};
    if (!section(i, s)) return false;
    if (s.name >= nameTable.size() || nameTable.size() - s.name < wantedLen + 1) continue;
    // Comparing wantedLen + 1 bytes includes the terminating zero, so a name that only begins with
    // the wanted one does not match.
    if (std::memcmp(&nameTable[s.name], wanted, wantedLen + 1) != 0) continue;
    // The first section with the name decides the result: one with no bytes in the file, or one
    // larger than 64 KiB, fails the search.
    if (s.type == kNoBits || s.size > kMaxBlock) return false;
    return file.read(s.offset, s.size, data);
  }
  return false;
}

// The OLE Automation date of a calendar date and time of day (proleptic Gregorian).
double OleDate(int year, int month, int day, int hour, int minute, int second) {
  const long long days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      daysFromCivil(1899, 12, 30);
  // For 1970-01-01 at 00:00:00 this gives 0 - (-25569) = 25569; noon would add 0.5.
  return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

}  // namespace

bool LocalDosOleDate(std::time_t utcSeconds, double& Date) {
  std::tm local{};
  if (localtime_r(&utcSeconds, &local) == nullptr) return false;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  // MS-DOS dates hold only the years 1980 to 2107; outside them Date is left unchanged.
  if (year < 1980 || year > 2107) return false;
  // MS-DOS time keeps seconds halved: 33 becomes 32. A leap second is kept inside its minute.
  const int second = std::min(local.tm_sec, 59) & ~1;
  Date = OleDate(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, second);
  return true;
}

bool GetFileCreationDate(const std::string& FileName, double& Date) {
  struct statx sx {};
  if (FileName.empty()) return false;
  // Flags 0 follow a symbolic link, so the date is that of the file it leads to.
  if (statx(AT_FDCWD, FileName.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    return false;
  }
  return GetFileCreationDate(sx, Date);
}

bool GetFileCreationDate(const struct statx& sx, double& Date) {
  if (!(sx.stx_mask & STATX_TYPE) || S_ISDIR(sx.stx_mode)) return false;
  if (!(sx.stx_mask & (STATX_BTIME | STATX_MTIME))) return false;
  // Many file systems keep no birth time; the last modification stands in for it.
  const std::int64_t seconds =
      (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return LocalDosOleDate(static_cast<std::time_t>(seconds), Date);
}

bool ReadVersionBlock(const std::string& FileName, VersionInfo& info) {
  FileReader file(FileName);
  Decoder dec(false);
  std::vector<unsigned char> block;
  if (!findSection(file, SONILIST_VERSION_SECTION, dec, block)) return false;
  if (block.size() < kMagicSize + kFixedWords * 4) return false;
  if (std::memcmp(block.data(), SONILIST_VERSION_MAGIC, kMagicSize) != 0) return false;
  // Words come in the section's byte order. Word 0 must be the signature, and words 2 to 10 become
  // the fields below.
  std::uint32_t fixed[kFixedWords];
  for (std::size_t i = 0; i < kFixedWords; ++i) {
    fixed[i] = static_cast<std::uint32_t>(dec.get(&block[kMagicSize + 4 * i], 4));
  }
  if (fixed[0] != SONILIST_VERSION_SIGNATURE) return false;
  VersionInfo v;
  v.fileVersionMS = fixed[2];
  v.fileVersionLS = fixed[3];
  v.productVersionMS = fixed[4];
  v.productVersionLS = fixed[5];
  v.flagsMask = fixed[6];
  v.flags = fixed[7];
  v.os = fixed[8];
  v.fileType = fixed[9];
  v.fileSubtype = fixed[10];

  // "key\0value\0" pairs up to an empty key; a table cut short keeps the pairs read so far.
  const char* p = reinterpret_cast<const char*>(block.data()) + kMagicSize + kFixedWords * 4;
  const char* end = reinterpret_cast<const char*>(block.data()) + block.size();
  auto next = [&](std::string& out) {
    const char* z = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (z == nullptr) return false;
    out.assign(p, z);
    p = z + 1;
    return true;
  };
  std::string key, value;
  while (p < end && next(key) && !key.empty() && next(value)) v.strings.emplace_back(key, value);
  // Assigned only on success, so a failure leaves the caller's info as it was.
  info = std::move(v);
  return true;
}

std::string GetProgramVersion(const std::string& FileName) {
  VersionInfo v;
  if (!ReadVersionBlock(FileName, v)) return "";
  // Each word holds two 16-bit numbers, high half first: MS 0x00020005 with LS 0x0001002A gives
  // "2.5.1 Build 42". The result is empty when no block is read.
  return std::to_string(v.fileVersionMS >> 16) + "." + std::to_string(v.fileVersionMS & 0xFFFF) +
         "." + std::to_string(v.fileVersionLS >> 16) + " Build " +
         std::to_string(v.fileVersionLS & 0xFFFF);
}

// Reads the running program's own file through /proc/self/exe.
std::string GetProgramVersion() { return GetProgramVersion("/proc/self/exe"); }

}  // namespace files
