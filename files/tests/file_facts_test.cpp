/*
 * Tests the dates and version strings read from files. LocalDosOleDate is checked under a pinned
 * time zone around summer time and the 1980 and 2107 limits, and GetFileCreationDate against statx
 * of real files. The version block is read from this program, from fixtures, from damaged files
 * and from minimal ELF images that BuildElf lays out in each class and byte order.
 */
#include "files/file_facts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "files/file_time.h"
#include "files/version_reader.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace files {
namespace {

using test_support::TempTree;

// Sets TZ for one test and puts the old one back, each time telling the C library (tzset).
class ZoneGuard {
 public:
  // tzset makes the C library read TZ again; localtime_r alone need not.
  explicit ZoneGuard(const char* tz) : m_tz(std::in_place, "TZ", tz) { tzset(); }
  ~ZoneGuard() {
    // The old TZ goes back before tzset runs; in the other order the C library would keep the
    // test's zone.
    m_tz.reset();
    tzset();
  }

 private:
  std::optional<test_support::ScopedEnv> m_tz;
};

constexpr double kSecond = 1.0 / 86400;

struct DateCase {
  const char* name;
  std::time_t utc;
  bool ok;
  double ole;  // days since 1899-12-30, as Excel numbers them
};

// Central European time with its summer rule: the offset is the one in force at each instant.
const DateCase kDateCases[] = {
    {"winter, 09:15:33 UTC = 10:15:32 local", 1579079733, true,
     43845 + (10 * 3600 + 15 * 60 + 32) * kSecond},
    {"summer, 09:15:33 UTC = 11:15:32 local", 1594804533, true,
     44027 + (11 * 3600 + 15 * 60 + 32) * kSecond},
    {"1979 in UTC, 1980-01-01 00:30 local", 315531000, true, 29221 + 1800 * kSecond},
    {"1979-12-31 23:30 local", 315527400, false, 0},
    {"2107-12-31 23:59:58 local", 4354815598, true, 75971 + (23 * 3600 + 59 * 60 + 58) * kSecond},
    {"2108-01-01 00:00 local", 4354815600, false, 0},
    {"before 1970", -86400 * 365, false, 0},
};

TEST(LocalDosOleDate, LocalTimeTwoSecondStepsAndRange) {
  // POSIX rule: one hour east of UTC (the sign is inverted), with summer time from 02:00 on the
  // last Sunday of March to 03:00 on the last Sunday of October.
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const DateCase& c : kDateCases) {
    SCOPED_TRACE(c.name);
    // No date from 1980 to 2107 is negative, so -1 shows whether a failing call left its output
    // alone.
    double date = -1;
    EXPECT_EQ(LocalDosOleDate(c.utc, date), c.ok);
    if (c.ok) {
      // A hundredth of a second is far finer than the two-second step, so a date left at 10:15:33
      // instead of 10:15:32 would fail.
      EXPECT_NEAR(date, c.ole, kSecond / 100);
    } else {
      EXPECT_EQ(date, -1);
    }
  }
}

// The date of a real file against its own birth (or modification) time, read here with statx and
// turned into local time by the C library's timegm round trip.
TEST(GetFileCreationDate, MatchesStatxOfTheSameFile) {
  TempTree t;
  const std::string path = t.file("a.mp3");
  struct statx sx {};
  ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx), 0);
  // Birth time where stx_mask says the file system gave one, the modification time otherwise, as
  // GetFileCreationDate is expected to choose.
  const std::time_t when = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  std::tm local{};
  ASSERT_NE(localtime_r(&when, &local), nullptr);
  // Clearing the low bit rounds down to the two-second step: 33 s becomes 32.
  local.tm_sec &= ~1;
  // timegm reads the local wall-clock fields as if they were UTC, giving seconds from 1970 to that
  // wall time; divided into days and shifted to the OLE origin, that is the expected date.
  const double expected = static_cast<double>(timegm(&local)) / 86400 + 25569;

  double date = 0;
  ASSERT_TRUE(GetFileCreationDate(path, date));
  EXPECT_NEAR(date, expected, kSecond / 100);
}

TEST(GetFileCreationDate, UsesModificationTimeWhereThereIsNoBirthTime) {
  // A file set back to 1990 keeps its birth time (now), so the date must not be 1990: the birth
  // time wins where the file system keeps one. Where it keeps none, the modification time does.
  TempTree t;
  const std::string path = t.file("old.mp3");
  // Sets the access and modification times only; the birth time cannot be set this way and stays
  // at the moment the file was made.
  const timespec times[2] = {{631152000, 0}, {631152000, 0}};  // 1990-01-01 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct statx sx {};
  ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx), 0);
  double date = 0;
  ASSERT_TRUE(GetFileCreationDate(path, date));
  if (sx.stx_mask & STATX_BTIME) {
    EXPECT_GT(date, 40000);  // after 2009
  } else {
    EXPECT_LT(date, 33000);  // 1990
  }
}

TEST(GetFileCreationDate, FoldersAndMissingFilesGiveFalseAndKeepDate) {
  TempTree t;
  t.folder("dir");
  for (const std::string& p :
       {t.path("dir"), t.path("dir/"), t.path("missing.mp3"), std::string()}) {
    SCOPED_TRACE(p);
    double date = 1234.5;
    EXPECT_FALSE(GetFileCreationDate(p, date));
    EXPECT_EQ(date, 1234.5);
  }
}

TEST(GetProgramVersion, ReadsTheBlockLinkedIntoThisProgram) {
  // Without an argument, the block linked into this test program is read: the same one read below
  // through /proc/self/exe.
  EXPECT_EQ(GetProgramVersion(), "1.3.0 Build 8");
  VersionInfo v;
  ASSERT_TRUE(ReadVersionBlock("/proc/self/exe", v));
  EXPECT_EQ(v.productVersionMS, 0x00010003u);
  EXPECT_EQ(v.productVersionLS, 0x00000008u);
  EXPECT_EQ(v.flagsMask, 0x3Fu);
  EXPECT_EQ(v.os, 4u);
  EXPECT_EQ(v.fileType, 1u);
  using Pair = std::pair<std::string, std::string>;
  ASSERT_FALSE(v.strings.empty());
  EXPECT_EQ(v.strings.front(), (Pair{"StringFileInfo", "080704E4"}));
  auto has = [&](const Pair& p) {
    return std::find(v.strings.begin(), v.strings.end(), p) != v.strings.end();
  };
  EXPECT_TRUE(has({"CompanyName", "Tolvan"}));
  EXPECT_TRUE(has({"FileVersion", "1.3.0.8"}));
  EXPECT_TRUE(has({"ProductVersion", "1.0.0.0"}));
  EXPECT_TRUE(has({"LegalCopyright", ""}));
}

TEST(GetProgramVersion, OtherFiles) {
  TempTree t;
  const std::string garbage = t.file("garbage", std::string(4096, '\x7F'));
  std::ifstream fixture(VERSION_FIXTURE, std::ios::binary);
  std::string head(200, '\0');
  fixture.read(head.data(), 200);
  // Only the fixture's first 200 bytes, so whatever lies after them is missing.
  const std::string truncated = t.file("truncated", head);
  EXPECT_EQ(GetProgramVersion(VERSION_FIXTURE), "2.10.3 Build 15");
  EXPECT_EQ(GetProgramVersion(NO_VERSION_FIXTURE), "");
  EXPECT_EQ(GetProgramVersion(garbage), "");
  EXPECT_EQ(GetProgramVersion(truncated), "");
  EXPECT_EQ(GetProgramVersion(t.path("missing")), "");
  EXPECT_EQ(GetProgramVersion(t.root()), "");
}

// A minimal ELF file holding only a name table and the version block, in any class and byte
// order (ELF gABI: file header, then section headers at e_shoff).
struct ElfSpec {
  bool is64 = true;
  bool bigEndian = false;
  std::uint32_t signature = 0xFEEF04BD;
  std::uint64_t blockOffsetShift = 0;  // moves the block's recorded offset, e.g. past the end
  std::uint16_t nameIndex = 1;
};

std::string BuildElf(const ElfSpec& e) {
  std::string out;
  // Writes v into the given number of bytes at `at`, growing s as needed, lowest byte first or,
  // for big-endian, last: 0x0102 in two bytes is 02 01 or 01 02.
  auto put = [&](std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    if (s.size() < at + bytes) s.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (e.bigEndian ? bytes - 1 - i : i);
      s[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  };
  const std::size_t headerSize = e.is64 ? 64 : 52, entry = e.is64 ? 64 : 40;
  // Lengths are passed explicitly because the texts hold NULs; the names start at offsets 1 and
  // 11, which the section headers below point to.
  const std::string names = std::string("\0.shstrtab\0.sonilist_version\0", 30);
  std::string block = std::string("SONIVER\0", 8);
  const std::uint32_t fixed[13] = {e.signature, 0x10000, 0x0002000A, 0x0003000F, 0, 0, 0x3F,
                                   0,           4,       1,          0,          0, 0};
  for (std::uint32_t w : fixed) put(block, block.size(), w, 4);
  block += std::string("CompanyName\0Tolvan\0\0", 21);
  // Layout: header, name table, block, then the section headers, whose offset is the file's length
  // so far.
  const std::size_t namesAt = headerSize, blockAt = namesAt + names.size();
  const std::size_t shoff = blockAt + block.size();
  out.resize(headerSize, '\0');
  out.replace(0, 4,
              "\x7F"
              "ELF");
  out[4] = e.is64 ? 2 : 1;
  out[5] = e.bigEndian ? 2 : 1;
  out[6] = 1;
  // Section-header offset, entry size, count (three) and name-table index, at the offsets each
  // class uses.
  put(out, e.is64 ? 0x28 : 0x20, shoff, e.is64 ? 8 : 4);
  put(out, e.is64 ? 0x3A : 0x2E, entry, 2);
  put(out, e.is64 ? 0x3C : 0x30, 3, 2);
  put(out, e.is64 ? 0x3E : 0x32, e.nameIndex, 2);
  out += names + block;
  auto section = [&](std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                     std::uint64_t size) {
    const std::size_t at = out.size();
    out.resize(at + entry, '\0');
    put(out, at, name, 4);
    put(out, at + 4, type, 4);
    put(out, at + (e.is64 ? 0x18 : 0x10), offset, e.is64 ? 8 : 4);
    put(out, at + (e.is64 ? 0x20 : 0x14), size, e.is64 ? 8 : 4);
  };
  // Entry 0 is the empty one ELF requires; then come the name table (a string table) and the
  // block, whose recorded offset can be moved.
  section(0, 0, 0, 0);
  section(1, 3, namesAt, names.size());
  section(11, 1, blockAt + e.blockOffsetShift, block.size());
  return out;
}

TEST(GetProgramVersion, ElfClassesByteOrdersAndDamage) {
  struct Case {
    const char* name;
    ElfSpec spec;
    const char* text;
  };
  // Spec fields in order: 64-bit, big-endian, signature, offset shift, name-table index; index 7
  // points past the three section headers.
  const Case cases[] = {
      {"64-bit little-endian", {}, "2.10.3 Build 15"},
      {"32-bit big-endian", {false, true}, "2.10.3 Build 15"},
      {"64-bit big-endian", {true, true}, "2.10.3 Build 15"},
      {"wrong signature", {true, false, 0x12345678}, ""},
      {"block past the end", {true, false, 0xFEEF04BD, 1u << 20}, ""},
      {"name table index out of range", {true, false, 0xFEEF04BD, 0, 7}, ""},
  };
  TempTree t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetProgramVersion(t.file("elf", BuildElf(c.spec))), c.text);
  }
  VersionInfo v;
  // From a 32-bit big-endian image the pairs come back as just the block's one pair, with no
  // heading pair ahead of it.
  ASSERT_TRUE(ReadVersionBlock(t.file("elf", BuildElf({false, true})), v));
  EXPECT_EQ(v.strings,
            (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "Tolvan"}}));
}

}  // namespace
}  // namespace files
