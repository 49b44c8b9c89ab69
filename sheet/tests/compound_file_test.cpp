#include "sheet/compound_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/signals.h"
#include "sheet/atomic_save.h"
#include "sheet/tests/cfb_raw.h"

namespace sheet {
namespace {

using test::Bytes;
using test::fatEntry;
using test::fatEntryOffset;
using test::le16;
using test::le32;
using test::rawEntry;
using test::setLe32;

constexpr std::uint32_t kEnd = 0xFFFFFFFE;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed + i * 7 + (i >> 9));
  return b;
}

Clsid clsid(std::uint8_t first) {
  Clsid c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::uint8_t(first + i);
  return c;
}

// A tree shaped like a workbook with a macro project: streams on both sides of the 4096-byte
// mini stream cutoff, an empty stream, nested storages with CLSIDs, state bits and timestamps.
CompoundFile sampleTree() {
  CompoundFile f;
  f.root().clsid = clsid(0x20);
  f.root().modifiedTime = 0x01D9'1234'5678'9ABCull;
  f.setStream("Workbook", pattern(10000, 1));
  f.setStream("\x05SummaryInformation", pattern(200, 2));
  f.setStream(
      "\x01"
      "CompObj",
      pattern(4095, 3));
  f.setStream("Exactly4096", pattern(4096, 4));
  f.setStream("Empty", {});
  f.setStream("_VBA_PROJECT_CUR/VBA/dir", pattern(700, 5));
  f.setStream("_VBA_PROJECT_CUR/VBA/Module1", pattern(5000, 6));
  f.setStream("_VBA_PROJECT_CUR/PROJECT", pattern(64, 7));
  f.setStream("Données élève", pattern(1, 8));
  CfbEntry& vba = *f.find("_VBA_PROJECT_CUR");
  vba.clsid = clsid(0x40);
  vba.stateBits = 0x12345678;
  vba.creationTime = 0x01D0'0000'0000'0001ull;
  vba.modifiedTime = 0x01D0'0000'0000'0002ull;
  return f;
}

void expectSameTree(const CfbEntry& a, const CfbEntry& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.clsid, b.clsid);
  EXPECT_EQ(a.stateBits, b.stateBits);
  EXPECT_EQ(a.modifiedTime, b.modifiedTime);
  EXPECT_EQ(a.data, b.data);
  ASSERT_EQ(a.children.size(), b.children.size());
  for (const CfbEntry& child : a.children) {
    const CfbEntry* other = b.child(child.name);
    ASSERT_NE(other, nullptr) << child.name;
    expectSameTree(child, *other, where + "/" + child.name);
  }
}

TEST(CompoundFile, RoundTripKeepsTree) {
  const CompoundFile original = sampleTree();
  const Bytes bytes = original.toBytes();
  const CompoundFile back = CompoundFile::read(bytes);
  expectSameTree(original.root(), back.root(), "");
  EXPECT_EQ(back.find("_VBA_PROJECT_CUR")->creationTime, 0x01D0'0000'0000'0001ull);
  EXPECT_EQ(back.root().type, CfbEntryType::Root);
  EXPECT_EQ(back.root().name, "Root Entry");
  const CfbEntry* vba = back.find("_vba_project_cur/VBA");
  ASSERT_NE(vba, nullptr);
  EXPECT_EQ(vba->type, CfbEntryType::Storage);
  ASSERT_NE(back.streamData("\x05SummaryInformation"), nullptr);
  EXPECT_EQ(back.find("Données élève")->rawName, u"Données élève");
  // Written again, the read tree gives the same bytes.
  EXPECT_EQ(back.toBytes(), bytes);
}

TEST(CompoundFile, WriteToStreamAndPathMatchBytes) {
  const CompoundFile f = sampleTree();
  const Bytes bytes = f.toBytes();
  std::ostringstream out;
  f.write(out);
  EXPECT_EQ(out.str(), std::string(bytes.begin(), bytes.end()));

  const auto dir =
      std::filesystem::temp_directory_path() / ("cfb_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  f.saveAtomically(dir / "out.xls");
  const CompoundFile back = CompoundFile::read(dir / "out.xls");
  expectSameTree(f.root(), back.root(), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "temporary left";
  std::filesystem::remove_all(dir);
}

TEST(CompoundFile, HeaderFields) {
  const Bytes b = sampleTree().toBytes();
  ASSERT_EQ(b.size() % 512, 0u);
  const Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), b.begin()));
  EXPECT_TRUE(std::all_of(b.begin() + 8, b.begin() + 0x18, [](auto x) { return x == 0; }));
  EXPECT_EQ(le16(b, 0x18), 0x003E);  // minor version
  EXPECT_EQ(le16(b, 0x1A), 0x0003);  // major version
  EXPECT_EQ(le16(b, 0x1C), 0xFFFE);  // byte order
  EXPECT_EQ(le16(b, 0x1E), 9);       // 512-byte sectors
  EXPECT_EQ(le16(b, 0x20), 6);       // 64-byte mini sectors
  EXPECT_EQ(le32(b, 0x28), 0u);      // directory sectors: 0 in version 3
  EXPECT_EQ(le32(b, 0x34), 0u);      // transaction signature
  EXPECT_EQ(le32(b, 0x38), 4096u);   // mini stream cutoff
  EXPECT_EQ(le32(b, 0x44), kEnd);    // no DIFAT sectors
  EXPECT_EQ(le32(b, 0x48), 0u);

  const std::uint32_t fatSectors = le32(b, 0x2C);
  ASSERT_EQ(fatSectors, 1u);
  EXPECT_EQ(fatEntry(b, le32(b, 0x4C)), 0xFFFFFFFDu);                           // marked FATSECT
  for (int i = 1; i < 109; ++i) EXPECT_EQ(le32(b, 0x4C + 4 * i), 0xFFFFFFFFu);  // unused DIFAT
  const std::uint32_t sectors = std::uint32_t(b.size() / 512 - 1);
  EXPECT_EQ(fatEntry(b, sectors), 0xFFFFFFFFu);  // past the last sector: free
  EXPECT_NE(le32(b, 0x3C), kEnd);                // mini FAT present
  EXPECT_EQ(le32(b, 0x40), 1u);

  const test::RawEntry root = rawEntry(b, 0);
  EXPECT_EQ(root.name, u"Root Entry");
  EXPECT_EQ(root.type, 5);
  EXPECT_EQ(root.color, 1);
  EXPECT_EQ(root.size % 64, 0u);

  // Below the cutoff in the mini stream, at and above it in regular sectors.
  const test::RawEntry small = rawEntry(b, test::findRawEntry(b,
                                                                    "\x01"
                                                                    "CompObj"));
  const test::RawEntry big = rawEntry(b, test::findRawEntry(b, "Exactly4096"));
  EXPECT_EQ(small.size, 4095u);
  EXPECT_EQ(big.size, 4096u);
  const Bytes want = pattern(4096, 4);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b.begin() + test::sectorOffset(big.start)));
  const std::size_t miniAt = test::sectorOffset(root.start) + 64 * std::size_t(small.start);
  ASSERT_LT(small.start, root.size / 64);
  EXPECT_EQ(b.at(miniAt), pattern(1, 3)[0]);
  const test::RawEntry empty = rawEntry(b, test::findRawEntry(b, "Empty"));
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.start, kEnd);
  const test::RawEntry storage = rawEntry(b, test::findRawEntry(b, "_VBA_PROJECT_CUR"));
  EXPECT_EQ(storage.type, 1);
  EXPECT_EQ(storage.start, 0u);
  EXPECT_EQ(storage.size, 0u);
}

// Follows a sibling tree in order, checking the red-black rules; returns its black height.
int checkRedBlack(const Bytes& b, std::uint32_t node, bool parentRed,
                  std::vector<std::u16string>& inOrder) {
  if (node == 0xFFFFFFFF) return 1;
  const test::RawEntry e = rawEntry(b, node);
  EXPECT_TRUE(e.color == 0 || e.color == 1);
  const bool red = e.color == 0;
  EXPECT_FALSE(parentRed && red) << "red child of a red node";
  const int left = checkRedBlack(b, e.left, red, inOrder);
  inOrder.push_back(e.name);
  const int right = checkRedBlack(b, e.right, red, inOrder);
  EXPECT_EQ(left, right) << "unequal black heights";
  return left + (red ? 0 : 1);
}

TEST(CompoundFile, DirectoryIsSortedRedBlackTree) {
  for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 13, 31, 40}) {
    SCOPED_TRACE(count);
    CompoundFile f;
    for (int i = 0; i < count; ++i) {
      const std::string name = (i % 2 ? "s" : "Stream") + std::to_string(i * 37 % 101);
      f.setStream(name, pattern(i * 3, 1));
    }
    const Bytes b = f.toBytes();
    const test::RawEntry root = rawEntry(b, 0);
    const test::RawEntry top = rawEntry(b, root.child);
    EXPECT_EQ(top.color, 1) << "the root of a red-black tree is black";
    std::vector<std::u16string> inOrder;
    checkRedBlack(b, root.child, false, inOrder);
    ASSERT_EQ(inOrder.size(), std::size_t(count));
    for (std::size_t i = 1; i < inOrder.size(); ++i)
      EXPECT_LT(compareCfbNames(inOrder[i - 1], inOrder[i]), 0);
  }
}

TEST(CompoundFile, SiblingOrderIsLengthThenUpperCase) {
  CompoundFile f;
  for (const char* name : {"\x05"
                           "DocumentSummaryInformation",
                           "Workbook", "Z", "Ctls", "a", "\x05SummaryInformation",
                           "\x01"
                           "CompObj",
                           "b", "_VBA_PROJECT_CUR", "éa", "Éb"})
    f.setStream(name, {1});
  const CompoundFile back = CompoundFile::read(f.toBytes());
  std::vector<std::string> names;
  for (const CfbEntry& c : back.root().children) names.push_back(c.name);
  const std::vector<std::string> expected = {"a",
                                             "b",
                                             "Z",
                                             "éa",
                                             "Éb",
                                             "Ctls",
                                             "\x01"
                                             "CompObj",
                                             "Workbook",
                                             "_VBA_PROJECT_CUR",
                                             "\x05SummaryInformation",
                                             "\x05"
                                             "DocumentSummaryInformation"};
  EXPECT_EQ(names, expected);
  EXPECT_LT(compareCfbNames(u"abc", u"ABD"), 0);
  EXPECT_EQ(compareCfbNames(u"Workbook", u"WORKBOOK"), 0);
  EXPECT_EQ(compareCfbNames(u"\u03B1\u0436", u"\u0391\u0416"), 0);  // Greek, Cyrillic
  EXPECT_GT(compareCfbNames(u"aa", u"Z"), 0);
}

TEST(CompoundFile, LargeStreamNeedsDifat) {
  // More than 109 FAT sectors (109 * 128 sectors = 6.8 MiB) puts the rest in DIFAT sectors.
  CompoundFile f;
  f.setStream("Workbook", pattern(16 * 1024 * 1024 + 5, 9));
  f.setStream("Small", pattern(10, 1));
  const Bytes b = f.toBytes();
  EXPECT_GT(le32(b, 0x2C), 109u);
  // 16 MiB + 5: 32769 sectors, with mini stream, directory and mini FAT 32772; then 259 FAT
  // sectors (covering themselves and the DIFAT), 109 in the header and 150 in two DIFAT sectors.
  EXPECT_EQ(le32(b, 0x2C), 259u);
  EXPECT_EQ(le32(b, 0x48), 2u);
  const std::uint32_t difat = le32(b, 0x44);
  const std::uint32_t second = le32(b, test::sectorOffset(difat) + 127 * 4);
  EXPECT_EQ(fatEntry(b, difat), 0xFFFFFFFCu);
  EXPECT_EQ(fatEntry(b, second), 0xFFFFFFFCu);
  EXPECT_EQ(le32(b, test::sectorOffset(second) + 127 * 4), kEnd);
  EXPECT_EQ(le32(b, test::sectorOffset(second) + 23 * 4), 0xFFFFFFFFu);  // unused: free
  EXPECT_NE(le32(b, test::sectorOffset(second) + 22 * 4), 0xFFFFFFFFu);
  EXPECT_EQ(fatEntry(b, le32(b, test::sectorOffset(second) + 22 * 4)), 0xFFFFFFFDu);
  const CompoundFile back = CompoundFile::read(b);
  EXPECT_EQ(*back.streamData("Workbook"), *f.streamData("Workbook"));
  EXPECT_EQ(*back.streamData("Small"), *f.streamData("Small"));
}

// Around 109 FAT sectors, where the header's DIFAT runs out and the first DIFAT sector appears.
TEST(CompoundFile, FatSizeAtTheDifatBoundary) {
  for (std::size_t dataSectors = 13840; dataSectors <= 13846; ++dataSectors) {
    SCOPED_TRACE(dataSectors);
    CompoundFile f;
    // The stream, plus one directory sector.
    f.setStream("Workbook", pattern((dataSectors - 1) * 512, 3));
    const Bytes b = f.toBytes();
    const std::uint32_t sectors = std::uint32_t(b.size() / 512 - 1);
    const std::uint32_t fat = le32(b, 0x2C);
    const std::uint32_t difat = le32(b, 0x48);
    EXPECT_LT((fat - 1) * 128, sectors);
    EXPECT_LE(sectors, fat * 128);
    EXPECT_EQ(difat, fat <= 109 ? 0u : (fat - 109 + 126) / 127);
    EXPECT_EQ(sectors, dataSectors + fat + difat);
    for (std::uint32_t k = 0; k < fat; ++k) {
      const std::uint32_t fatSector =
          k < 109 ? le32(b, 0x4C + 4 * k)
                  : le32(b, test::sectorOffset(le32(b, 0x44)) + 4 * (k - 109));
      EXPECT_EQ(fatEntry(b, fatSector), 0xFFFFFFFDu);
    }
    if (difat)
      EXPECT_EQ(fatEntry(b, le32(b, 0x44)), 0xFFFFFFFCu);
    else
      EXPECT_EQ(le32(b, 0x44), kEnd);
    EXPECT_EQ(*CompoundFile::read(b).streamData("Workbook"), *f.streamData("Workbook"));
  }
}

TEST(CompoundFile, EditingTheTree) {
  CompoundFile f = sampleTree();
  f.setStream("workbook", {1, 2, 3});  // replaces, keeping the stored name
  EXPECT_EQ(f.find("Workbook")->name, "Workbook");
  EXPECT_EQ(*f.streamData("WORKBOOK"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(f.remove("_VBA_PROJECT_CUR/VBA"));
  EXPECT_FALSE(f.remove("_VBA_PROJECT_CUR/VBA"));
  EXPECT_EQ(f.find("_VBA_PROJECT_CUR/VBA/dir"), nullptr);
  EXPECT_NE(f.find("_VBA_PROJECT_CUR/PROJECT"), nullptr);
  EXPECT_EQ(f.streamData("_VBA_PROJECT_CUR"), nullptr);
  EXPECT_THROW(f.setStream("_VBA_PROJECT_CUR", {}), ECompoundFileError);
  EXPECT_THROW(f.setStream("Workbook/x", {}), ECompoundFileError);
  const CompoundFile back = CompoundFile::read(f.toBytes());
  expectSameTree(f.root(), back.root(), "");
}

TEST(CompoundFile, InvalidTreesAreRefused) {
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"32 code units", std::string(32, 'x')},
      {"slash", "a/b"},
      {"exclamation mark", "a!"},
      {"empty", ""},
      {"invalid UTF-8", "\xC3("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompoundFile f;
    CfbEntry e;
    e.name = c.name;
    f.root().children.push_back(e);
    EXPECT_THROW(f.toBytes(), ECompoundFileError);
  }
  CompoundFile dup;
  dup.setStream("Book", {1});
  CfbEntry same;
  same.name = "BOOK";
  dup.root().children.push_back(same);
  EXPECT_THROW(dup.toBytes(), ECompoundFileError);

  CompoundFile ok;
  ok.setStream(std::string(31, 'x'), {1});
  EXPECT_NO_THROW(ok.toBytes());
}

// ---- damaged input ----

struct Damage {
  const char* what;
  void (*apply)(Bytes&);
};

std::uint32_t entryOf(const Bytes& b, const char* name) { return test::findRawEntry(b, name); }

const Damage kDamages[] = {
    {"empty file", [](Bytes& b) { b.clear(); }},
    {"truncated header", [](Bytes& b) { b.resize(100); }},
    {"header only", [](Bytes& b) { b.resize(512); }},
    {"bad signature", [](Bytes& b) { b[3] = 0; }},
    {"bad sector size", [](Bytes& b) { b[0x1E] = 30; }},
    {"FAT sector count past end", [](Bytes& b) { setLe32(b, 0x2C, 0x7FFFFFFF); }},
    {"FAT sector past end", [](Bytes& b) { setLe32(b, 0x4C, 0x00FFFFFF); }},
    {"truncated (FAT lost)", [](Bytes& b) { b.resize(b.size() - 1024); }},
    {"FAT loop in a stream",
     [](Bytes& b) {
       const test::RawEntry wb = rawEntry(b, entryOf(b, "Workbook"));
       setLe32(b, fatEntryOffset(b, wb.start + 5), wb.start + 2);
     }},
    {"FAT points past the end",
     [](Bytes& b) {
       const test::RawEntry wb = rawEntry(b, entryOf(b, "Workbook"));
       setLe32(b, fatEntryOffset(b, wb.start + 1), 0x00100000);
     }},
    {"FAT chain ends early",
     [](Bytes& b) {
       const test::RawEntry wb = rawEntry(b, entryOf(b, "Workbook"));
       setLe32(b, fatEntryOffset(b, wb.start + 1), kEnd);
     }},
    {"two streams share sectors",
     [](Bytes& b) {
       const test::RawEntry wb = rawEntry(b, entryOf(b, "Workbook"));
       setLe32(b, test::dirEntryOffset(b, entryOf(b, "Exactly4096")) + 0x74, wb.start + 3);
     }},
    {"stream start is a free sector marker",
     [](Bytes& b) {
       setLe32(b, test::dirEntryOffset(b, entryOf(b, "Workbook")) + 0x74, 0xFFFFFFFF);
     }},
    {"stream size past the end",
     [](Bytes& b) {
       setLe32(b, test::dirEntryOffset(b, entryOf(b, "Workbook")) + 0x78, 0x7FFFFFFF);
     }},
    {"mini stream size past its chain",
     [](Bytes& b) { setLe32(b, test::dirEntryOffset(b, entryOf(b, "PROJECT")) + 0x78, 4000); }},
    {"mini FAT loop",
     [](Bytes& b) {
       const test::RawEntry dir = rawEntry(b, entryOf(b, "dir"));
       setLe32(b, test::sectorOffset(le32(b, 0x3C)) + 4 * (dir.start + 3), dir.start);
     }},
    {"directory loop through siblings",
     [](Bytes& b) {
       const std::uint32_t top = rawEntry(b, 0).child;
       setLe32(b, test::dirEntryOffset(b, top) + 0x44, top);
     }},
    {"storage whose child is the root",
     [](Bytes& b) { setLe32(b, test::dirEntryOffset(b, entryOf(b, "VBA")) + 0x4C, 0); }},
    {"directory link past the end",
     [](Bytes& b) { setLe32(b, test::dirEntryOffset(b, 0) + 0x4C, 5000); }},
    {"first entry not the root", [](Bytes& b) { b[test::dirEntryOffset(b, 0) + 0x42] = 1; }},
    {"name length odd", [](Bytes& b) { b[test::dirEntryOffset(b, 1) + 0x40] = 7; }},
    {"directory chain loops",
     [](Bytes& b) {
       const std::uint32_t dir = le32(b, 0x30);
       setLe32(b, fatEntryOffset(b, dir), dir);
     }},
};

TEST(CompoundFile, DamagedInputThrows) {
  const Bytes good = sampleTree().toBytes();
  ASSERT_NO_THROW(CompoundFile::read(good));
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    Bytes b = good;
    d.apply(b);
    EXPECT_THROW(CompoundFile::read(b), ECompoundFileError);
  }
}

TEST(CompoundFile, DamagedDifatThrows) {
  CompoundFile f;
  f.setStream("Workbook", pattern(8 * 1024 * 1024, 9));
  Bytes b = f.toBytes();
  const std::uint32_t difat = le32(b, 0x44);
  Bytes loop = b;
  setLe32(loop, test::sectorOffset(difat) + 127 * 4, difat);
  // The loop only shows when more FAT sectors are promised than one DIFAT sector lists.
  setLe32(loop, 0x2C, 109 + 127 + 1);
  EXPECT_THROW(CompoundFile::read(loop), ECompoundFileError);
  Bytes past = b;
  setLe32(past, 0x44, 0x00FFFFFF);
  EXPECT_THROW(CompoundFile::read(past), ECompoundFileError);
}

// Random damage anywhere must end in a tree or in ECompoundFileError, nothing else.
TEST(CompoundFile, RandomCorruptionNeverCrashes) {
  const Bytes good = sampleTree().toBytes();
  std::mt19937 rng(12345);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    const int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header, FAT and directory, where damage matters.
      const std::size_t at = rng() % 2 ? rng() % 512 : b.size() - 1 - rng() % 2048;
      b[at] = std::uint8_t(rng());
    }
    if (round % 10 == 0) b.resize(rng() % b.size());
    try {
      CompoundFile::read(b);
    } catch (const ECompoundFileError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(CompoundFile, ReadFromPathErrorsNameThePath) {
  try {
    CompoundFile::read(std::filesystem::path("/nonexistent/file.xlt"));
    FAIL();
  } catch (const ECompoundFileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/file.xlt"), std::string::npos);
  }
  EXPECT_THROW(CompoundFile::read(std::filesystem::temp_directory_path()), ECompoundFileError);
}

TEST(CompoundFile, SaveAtomicallyFailsCleanly) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("cfb_save_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  const CompoundFile f = sampleTree();
  { std::ofstream(dir / "existing.xls") << "old"; }
  EXPECT_THROW(f.saveAtomically(dir / "missing" / "x.xls"), ECompoundFileError);
  EXPECT_THROW(f.saveAtomically(dir / "folder"), ECompoundFileError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // An invalid tree fails before anything is written; the old file stays.
  CompoundFile bad;
  CfbEntry e;
  e.name = std::string(40, 'x');
  bad.root().children.push_back(e);
  EXPECT_THROW(bad.saveAtomically(dir / "existing.xls"), ECompoundFileError);
  EXPECT_EQ(std::filesystem::file_size(dir / "existing.xls"), 3u);
  // Only what we made is there: no temporaries left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"existing.xls", "folder"}));
  f.saveAtomically(dir / "existing.xls");
  EXPECT_EQ(*CompoundFile::read(dir / "existing.xls").streamData("Workbook"), pattern(10000, 1));
  std::filesystem::remove_all(dir);
}

// A scratch folder, removed with what is in it.
class SaveFolder {
 public:
  SaveFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cfb_save_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = pattern;
  }
  ~SaveFolder() { std::filesystem::remove_all(m_path); }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_path)) {
      found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path m_path;
};

struct stat statOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

bool holdsSample(const std::filesystem::path& p) {
  try {
    const CompoundFile file = CompoundFile::read(p);
    const Bytes* workbook = file.streamData("Workbook");
    return workbook != nullptr && *workbook == pattern(10000, 1);
  } catch (const ECompoundFileError&) {
    return false;
  }
}

// Saving through a symbolic link replaces the file it points to and keeps the link; an existing
// file keeps its permission bits and owner, a new one gets what the umask allows; a name of up to
// 255 bytes saves (the temporary name is short).
TEST(CompoundFile, SaveAtomicallyKeepsLinksModesOwnersAndLongNames) {
  const CompoundFile f = sampleTree();
  SaveFolder dir;
  std::filesystem::create_directory(dir / "real");
  { std::ofstream(dir / "real/target.xls") << "old"; }
  std::filesystem::create_symlink("real/target.xls", dir / "link.xls");
  std::filesystem::create_symlink("real/new.xls", dir / "dangling.xls");
  f.saveAtomically(dir / "link.xls");
  f.saveAtomically(dir / "dangling.xls");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xls"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.xls"));
  EXPECT_TRUE(holdsSample(dir / "real/target.xls"));
  EXPECT_TRUE(holdsSample(dir / "real/new.xls"));

  { std::ofstream(dir / "private.xls") << "old"; }
  ::chmod((dir / "private.xls").c_str(), 0600);
  { std::ofstream(dir / "shared.xls") << "old"; }
  ::chmod((dir / "shared.xls").c_str(), 0664);
  const bool root = ::geteuid() == 0;
  if (root) ::chown((dir / "shared.xls").c_str(), 65534, 65534);  // only root may give files away
  f.saveAtomically(dir / "private.xls");
  f.saveAtomically(dir / "shared.xls");
  EXPECT_EQ(statOf(dir / "private.xls").st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(dir / "shared.xls").st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(statOf(dir / "shared.xls").st_uid, 65534u);
    EXPECT_EQ(statOf(dir / "shared.xls").st_gid, 65534u);
  }
  const mode_t oldMask = ::umask(027);
  f.saveAtomically(dir / "new.xls");
  ::umask(oldMask);
  EXPECT_EQ(statOf(dir / "new.xls").st_mode & 07777, 0640u);

  for (std::size_t length : {250, 255}) {
    const std::string name = std::string(length - 4, 'n') + ".xls";
    f.saveAtomically(dir / name);
    EXPECT_TRUE(holdsSample(dir / name)) << length;
  }
  EXPECT_EQ(dir.names().size(), 8u) << "a temporary file was left";
}

// A user who is not root saves over another user's file in a folder of theirs: the save goes
// through, the new file is the saver's, and the old file's set-ID bits and group rights, which
// were another user's and group's, do not pass to it. Runs as root, in a child that becomes
// nobody.
TEST(CompoundFile, SaveOverAnotherUsersFileGrantsNothingOfTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
  const CompoundFile f = sampleTree();
  SaveFolder dir;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown((dir / ".").c_str(), kNobody, kNobody), 0);
  const std::filesystem::path file = dir / "theirs.xls";
  { std::ofstream(file) << "old"; }
  ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
  ASSERT_EQ(::chmod(file.c_str(), 06777), 0);  // anyone may write it, so anyone may replace it
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    try {
      f.saveAtomically(file);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(holdsSample(file));
  const struct stat saved = statOf(file);
  EXPECT_EQ(saved.st_uid, kNobody);
  EXPECT_EQ(saved.st_gid, kNobody);
  EXPECT_EQ(saved.st_mode & 07777, 0707u);
  EXPECT_EQ(dir.names().size(), 1u) << "a temporary file was left";
}

// A link at the output path is followed only where the system would follow it for an open: in a
// sticky folder that everyone may write to (as /tmp), only a link of the user's or of the folder's
// owner. Another user's link there is refused before anything is written, and neither the link
// nor the file it points to changes. The links are given to another user with lchown (as root).
TEST(CompoundFile, SaveFollowsALinkOnlyWhereTheSystemWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link another user's";
  constexpr uid_t kOther = 65534;
  const uid_t me = ::geteuid();
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  };
  const Case kCases[] = {
      {"shared sticky folder, stranger's link", 01777, me, kOther, false},
      {"shared sticky folder, own link", 01777, me, me, true},
      {"shared sticky folder, link of its owner", 01777, kOther, kOther, true},
      {"shared folder without sticky bit", 0777, me, kOther, true},
      {"sticky folder only its owner writes", 01755, me, kOther, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SaveFolder dir;
    const std::filesystem::path shared = dir / "shared", victim = dir / "precious.txt";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    { std::ofstream(victim) << "precious"; }
    std::filesystem::create_symlink(victim, shared / "catalogue.xls");
    ASSERT_EQ(::lchown((shared / "catalogue.xls").c_str(), c.linkOwner, c.linkOwner), 0);
    // Reached directly, and through a link of the user's own elsewhere.
    std::filesystem::create_symlink(shared / "catalogue.xls", dir / "mine.xls");
    for (const char* through : {"shared/catalogue.xls", "mine.xls"}) {
      SCOPED_TRACE(through);
      const std::filesystem::path output = dir / through;
      if (c.followed) {
        EXPECT_NO_THROW(checkSaveTarget(output));
        saveAtomically(output, [](int fd, const std::filesystem::path&) {
          ASSERT_EQ(::write(fd, "saved", 5), 5);
        });
        EXPECT_EQ(std::filesystem::file_size(victim), 5u);
        { std::ofstream(victim) << "precious"; }
        continue;
      }
      for (int call = 0; call < 2; ++call) {
        try {
          if (call == 0) checkSaveTarget(output);
          if (call == 1) saveAtomically(output, [](int, const std::filesystem::path&) {});
          ADD_FAILURE() << "followed";
        } catch (const ESaveError& e) {
          EXPECT_EQ(std::string(e.what()),
                    output.string() + ": Permission denied (" +
                        (shared / "catalogue.xls").string() +
                        " is a symbolic link another user made in a shared folder; it is not "
                        "followed)");
        }
      }
      EXPECT_EQ(std::filesystem::file_size(victim), 8u);
      EXPECT_TRUE(std::filesystem::is_symlink(shared / "catalogue.xls"));
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"mine.xls", "precious.txt", "shared"}));
    }
    ::chmod(shared.c_str(), 0755);
  }
}

// The save asks its interrupt check while it writes and once more before the rename: true there
// leaves what was at the path and no temporary file.
TEST(CompoundFile, InterruptedSaveLeavesThePathAsItWas) {
  const CompoundFile f = sampleTree();
  SaveFolder dir;
  int calls = 0;
  f.saveAtomically(dir / "counted.xls", [&calls] { return ++calls < 0; });
  ASSERT_GT(calls, 2);
  const int last = calls;
  for (int stopAt : {1, last}) {
    SCOPED_TRACE(stopAt);
    { std::ofstream(dir / "out.xls") << "old"; }
    calls = 0;
    EXPECT_THROW(f.saveAtomically(dir / "out.xls", [&] { return ++calls == stopAt; }),
                 ESaveInterrupted);
    EXPECT_EQ(calls, stopAt);
    EXPECT_EQ(std::filesystem::file_size(dir / "out.xls"), 3u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"counted.xls", "out.xls"}));
  }
}

// A signal that ends the program while it saves removes the temporary file first: SIGTERM and
// SIGHUP at once, Ctrl+C (the abort key) the second time. Each save runs in a child process that
// the signal ends; the path keeps what it held.
TEST(CompoundFile, SignalDuringSaveLeavesNoTemporaryFile) {
  const CompoundFile f = sampleTree();
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    SaveFolder dir;
    { std::ofstream(dir / "out.xls") << "old"; }
    const pid_t child = ::fork();
    if (child == 0) {
      common::RemovePendingFilesOnEndingSignals(false);
      const common::InterruptKey key;
      f.saveAtomically(dir / "out.xls", [&] {
        ::raise(signal);  // delivered at once: the signal is not blocked here
        return false;
      });
      ::_exit(0);  // the signal did not end the save
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xls"});
    EXPECT_EQ(std::filesystem::file_size(dir / "out.xls"), 3u);
  }
}

}  // namespace
}  // namespace sheet
