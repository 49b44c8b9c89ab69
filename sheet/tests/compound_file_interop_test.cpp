// The compound file writer and reader checked against independent programs: python3-olefile and
// xlrd's compound-document reader (Debian's /usr/bin/python3), and LibreOffice's own .xls output.
// Each test skips when its program is missing.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "sheet/compound_file.h"
#include "test_support/programs.h"
#include "test_support/temp_tree.h"

namespace sheet {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test_support::CommandResult;
using test_support::kPython;
using test_support::pythonHas;
using test_support::quoted;
using test_support::run;
using test_support::TempTree;

// Returns the CLSID as 32 lowercase hex digits in the byte order given by `order`; for bytes
// A0..AF this gives "a3a2a1a0a5a4a7a6a8a9aaabacadaeaf".
std::string hex(const Clsid& c) {
  // olefile prints a CLSID as a GUID: the first three fields little-endian.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // An all-zero CLSID gives an empty field, so entries without one compare against a blank column
  // in the listing.
  if (std::all_of(c.begin(), c.end(), [](auto x) { return x == 0; })) return "";
  std::string out;
  char buf[3];
  for (int i : order) {
    std::snprintf(buf, sizeof buf, "%02x", c[i]);
    out += buf;
  }
  return out;
}

// The listing cfb_dump.py olefile prints, made from our tree.
void listTree(const CfbEntry& e, const std::string& path, std::vector<std::string>& lines) {
  // Room for eight hex digits and the terminating NUL.
  char crc[16];
  // Storages list size and CRC as 0. The root itself gives a line with an empty path, and its
  // children get paths without a leading slash.
  if (e.isStorage()) {
    lines.push_back(path + "\tstorage\t" + hex(e.clsid) + "\t0\t0");
    for (const CfbEntry& c : e.children)
      listTree(c, path.empty() ? c.name : path + "/" + c.name, lines);
  } else {
    // The CRC is zlib's crc32 over the whole stream, started from 0; an empty stream gives
    // 00000000.
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0, e.data.data(), uInt(e.data.size())));
    lines.push_back(path + "\tstream\t" + hex(e.clsid) + "\t" + std::to_string(e.data.size()) +
                    "\t" + crc);
  }
}

// Lines are sorted, so the order in which the tree holds its children cannot make the comparison
// fail.
std::string expectedListing(const CompoundFile& f) {
  std::vector<std::string> lines;
  listTree(f.root(), "", lines);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Derived from the full listing so both expectations come from one walk of the tree; storages are
// dropped and only path, size and CRC remain.
std::string expectedXlrdListing(const CompoundFile& f) {
  std::vector<std::string> lines;
  std::vector<std::string> all;
  listTree(f.root(), "", all);
  for (const std::string& l : all) {
    // path, kind, clsid, size, crc -> path, size, crc for streams
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits on every tab, keeping empty fields. For example, "Workbook\tstream\t\t5000\t1a2b3c4d"
    // gives fields "Workbook", "stream", "", "5000", "1a2b3c4d", so index 3 is always the size
    // even when the CLSID is blank.
    for (std::size_t tab; (tab = l.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(l.substr(start, tab - start));
    fields.push_back(l.substr(start));
    if (fields[1] == "stream") lines.push_back(fields[0] + "\t" + fields[3] + "\t" + fields[4]);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// stderr is merged into the output, so a failing script's message appears in the EXPECT failure
// text.
CommandResult dump(const char* mode, const fs::path& file) {
  return run(std::string(kPython) + " " + SHEET_CFB_TOOLS_DIR + "/cfb_dump.py " + mode + " " +
             quoted(file) + " 2>&1");
}

// Byte i is seed*31 + i*13 + i/256, mod 256. The i>>8 term shifts each 256-byte block: for seed 1,
// byte 0 is 31 and byte 256 is 32, so no two blocks match and a misplaced sector changes the CRC.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed * 31 + i * 13 + (i >> 8));
  return b;
}

// Only Workbook varies in size. The other streams range from empty to 5000 bytes, and the nested
// storages come from the slash paths given to setStream.
CompoundFile workbookLikeTree(std::size_t bookSize) {
  CompoundFile f;
  f.setStream("Workbook", pattern(bookSize, 1));
  f.setStream("\x05SummaryInformation", pattern(300, 2));
  f.setStream(
      "\x05"
      "DocumentSummaryInformation",
      pattern(4095, 3));
  f.setStream("_VBA_PROJECT_CUR/PROJECT", pattern(500, 4));
  f.setStream("_VBA_PROJECT_CUR/PROJECTwm", pattern(40, 5));
  f.setStream("_VBA_PROJECT_CUR/VBA/_VBA_PROJECT", pattern(7, 6));
  f.setStream("_VBA_PROJECT_CUR/VBA/dir", pattern(600, 7));
  f.setStream("_VBA_PROJECT_CUR/VBA/Sheet1", pattern(5000, 8));
  f.setStream("_VBA_PROJECT_CUR/VBA/ThisWorkbook", {});
  for (int i = 0; i < 9; ++i)
    f.setStream("MsoDataStore/item" + std::to_string(i), pattern(i * 100, 9));
  // The storage gets bytes A0..AF. The root gets the same bytes with the first changed to 11, so
  // the two CLSIDs differ and neither prints as blank.
  Clsid c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::uint8_t(0xA0 + i);
  f.find("_VBA_PROJECT_CUR")->clsid = c;
  c[0] = 0x11;
  f.root().clsid = c;
  return f;
}

TEST(CompoundFileInterop, OlefileAndXlrdReadOurOutput) {
  if (!pythonHas("olefile") || !pythonHas("xlrd"))
    GTEST_SKIP() << "python3-olefile or python3-xlrd missing";
  // Small, mid-sized, one just past 109 FAT sectors (the first DIFAT sector) and a bigger one.
  for (std::size_t bookSize :
       {std::size_t(5000), std::size_t(300000), std::size_t(13843 * 512), std::size_t(9000000)}) {
    // Each size is saved into a fresh temporary folder and read by both programs.
    SCOPED_TRACE(bookSize);
    TempTree dir;
    const CompoundFile f = workbookLikeTree(bookSize);
    const fs::path file = dir.path() / "book.xls";
    f.saveAtomically(file);
    const CommandResult ole = dump("olefile", file);
    EXPECT_EQ(ole.status, 0) << ole.output;
    EXPECT_EQ(ole.output, expectedListing(f));
    const CommandResult xlrd = dump("xlrd", file);
    EXPECT_EQ(xlrd.status, 0) << xlrd.output;
    EXPECT_EQ(xlrd.output, expectedXlrdListing(f));
  }
}

// LibreOffice's own .xls: our reader must see what olefile sees, and our rewrite must keep it.
TEST(CompoundFileInterop, ReadsAndRewritesLibreOfficeWorkbook) {
  if (run("command -v soffice >/dev/null 2>&1").status != 0) GTEST_SKIP() << "soffice missing";
  TempTree dir;
  {
    // The block closes the file, so its contents are on disk before soffice reads it.
    std::ofstream csv(dir.path() / "book.csv");
    csv << "Title,Artist,Year\nSong,Band,2003\nÜber,Ärzte,1999\n";
  }
  // A separate profile folder inside the temporary tree keeps soffice from using or changing the
  // user's own profile.
  const CommandResult convert =
      run("cd " + quoted(dir.path()) + " && soffice -env:UserInstallation=file://" +
          (dir.path() / "profile").string() +
          " --headless --infilter=CSV:44,34,76 --convert-to xls --outdir . book.csv 2>&1");
  const fs::path xls = dir.path() / "book.xls";
  ASSERT_TRUE(fs::exists(xls)) << convert.output;

  // Reading LibreOffice's file checks our reader against a writer other than ours.
  const CompoundFile lo = CompoundFile::read(xls);
  const auto* book = lo.streamData("Workbook");
  ASSERT_NE(book, nullptr);
  ASSERT_GE(book->size(), 4u);
  EXPECT_EQ((*book)[0], 0x09);  // BOF record, BIFF8
  EXPECT_EQ((*book)[1], 0x08);

  // The olefile comparison runs only when the module is present; the rest of the test runs
  // regardless.
  if (pythonHas("olefile")) {
    const CommandResult ole = dump("olefile", xls);
    ASSERT_EQ(ole.status, 0) << ole.output;
    EXPECT_EQ(ole.output, expectedListing(lo));
  }

  // Saving LibreOffice's tree and reading it back must give the same listing, so no stream or
  // CLSID is lost in the rewrite.
  const fs::path copy = dir.path() / "copy.xls";
  lo.saveAtomically(copy);
  const CompoundFile back = CompoundFile::read(copy);
  EXPECT_EQ(expectedListing(back), expectedListing(lo));
  if (pythonHas("olefile")) {
    const CommandResult ole = dump("olefile", copy);
    EXPECT_EQ(ole.status, 0) << ole.output;
    EXPECT_EQ(ole.output, expectedListing(lo));
  }
  // LibreOffice opens our rewrite and finds the same cells.
  const CommandResult again =
      run("cd " + quoted(dir.path()) + " && soffice -env:UserInstallation=file://" +
          (dir.path() / "profile").string() +
          " --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 --outdir out "
          "copy.xls 2>&1");
  // If the second conversion failed, the file is missing and text is empty; the conversion's
  // output is then shown with the failure.
  std::ifstream csvBack(dir.path() / "out" / "copy.csv");
  std::string text((std::istreambuf_iterator<char>(csvBack)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Title,Artist,Year\nSong,Band,2003\nÜber,Ärzte,1999\n") << again.output;
}

}  // namespace
}  // namespace sheet
