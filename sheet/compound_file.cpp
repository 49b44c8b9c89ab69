/*
 * Reads and writes compound files ([MS-CFB]) as a tree of CfbEntry storages and streams. Reader
 * checks the header, gathers the FAT from the header and the DIFAT chain, reads the directory and
 * the mini stream, then walks each storage's sibling tree into children, failing on loops,
 * cross-linked chains and sectors past the end. Writer flattens the tree breadth first, gives each
 * storage a balanced red-black sibling tree and numbers the sectors in the order emit writes them
 * to a Sink. The path functions find entries by '/'-separated names compared without case.
 */
#include "sheet/compound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>

#include "common/unique_fd.h"
#include "sheet/atomic_save.h"
#include "sheet/little_endian.h"
#include "sheet/unicode.h"

namespace sheet {
namespace {

// Special sector numbers ([MS-CFB] 2.1).
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
// The value of an empty directory link (left, right or child), the same bits as kFreeSect.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kHeaderSize = 512;
constexpr std::uint32_t kSectorSize = 512;  // what we write (version 3)
constexpr std::uint32_t kMiniSectorSize = 64;
// On writing, streams shorter than this go to the mini stream; reading uses the cutoff the header
// gives.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
// The header holds the first 109 FAT sector numbers from offset 0x4C: 0x4C + 109 * 4 is 512, the
// header's end.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;
// 31 units and the terminating NUL fill a directory entry's 64-byte name field.
constexpr std::size_t kMaxNameUnits = 31;
// Deeper nesting than this is taken as damage: real files nest a handful of storages.
constexpr int kMaxStorageDepth = 256;

// Values of the colour byte at offset 0x43 of a directory entry.
constexpr std::uint8_t kColorRed = 0;
constexpr std::uint8_t kColorBlack = 1;

// Every error of reading, writing or path handling leaves as ECompoundFileError.
[[noreturn]] void fail(const std::string& what) { throw ECompoundFileError(what); }

// ---- names ----

// Upper-casing for name comparison: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the
// fullwidth Latin letters, the scripts entry names are written in.
char16_t upperForCompare(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  // Latin-1 lower case lies 32 above upper case, except the division sign 0xF7; 0xFF maps to its
  // capital in Latin Extended-A.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  // In these ranges the capital is even and the small letter the odd one after it: 0x101 gives
  // 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? char16_t(c - 1) : c;
  // Here the pairs start odd: 0x13A gives 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? c : char16_t(c - 1);
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return char16_t(c - 32);
  // Final sigma and the accented Greek small letters map to capitals outside the plain 32 offset,
  // such as 0x3AD - 37 = 0x388.
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return char16_t(c - 37);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return char16_t(c - 63);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  // Cyrillic 0x450 to 0x45F map to 0x400 to 0x40F.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 32);
  return c;
}

// The name the writer stores for an entry (see CfbEntry::rawName).
std::u16string storedName(const CfbEntry& e) {
  // A name read from a file is written back as its exact UTF-16 units while name still matches
  // them; a new or renamed entry is converted strictly, and invalid UTF-8 fails.
  if (!e.rawName.empty() && utf16ToUtf8(e.rawName) == e.name) return e.rawName;
  std::u16string out;
  if (!utf8ToUtf16Strict(e.name, out)) fail("entry name is not valid UTF-8: \"" + e.name + "\"");
  return out;
}

void checkName(const std::u16string& name, const std::string& shown) {
  // An empty name, one over 31 units, or one holding '/', '\', ':', '!' or NUL is refused before
  // anything is written.
  if (name.empty()) fail("an entry has an empty name");
  if (name.size() > kMaxNameUnits)
    fail("entry name \"" + shown + "\" is longer than 31 UTF-16 code units");
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0)
      fail("entry name \"" + shown + "\" contains a character names may not hold");
  }
}

// ---- reading ----

class Reader {
 public:
  // Holds only a view: the bytes must outlive the reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  // The order is fixed: chains need the FAT, the root entry needs the directory, and the mini
  // stream needs both. The root is marked visited so that a link back to it counts as a loop;
  // offset 0x4C is its child link.
  CompoundFile run() {
    readHeader();
    readFat();
    readDirectory();
    const std::uint8_t* rootEntry = entry(0);
    if (rootEntry[0x42] != std::uint8_t(CfbEntryType::Root))
      fail("the first directory entry is not the root storage");
    readMiniStream(rootEntry);

    CompoundFile file;
    CfbEntry& root = file.root();
    fillEntry(root, 0);
    m_visited.assign(m_entryCount, false);
    m_visited[0] = true;
    readChildren(root, get32(rootEntry + 0x4C), 1);
    return file;
  }

 private:
  void readHeader() {
    if (m_bytes.size() < kHeaderSize) fail("file too short to be a compound file");
    const std::uint8_t* h = m_bytes.data();
    if (std::memcmp(h, kSignature, sizeof kSignature) != 0)
      fail("not a compound file (OLE2 signature missing)");
    if (get16(h + 0x1C) != 0xFFFE) fail("compound file header: bad byte order mark");
    const std::uint16_t sectorShift = get16(h + 0x1E);
    // Only 512-byte (shift 9) and 4096-byte (shift 12) sectors are read.
    if (sectorShift != 9 && sectorShift != 12)
      fail("compound file header: unsupported sector size 2^" + std::to_string(sectorShift));
    if (get16(h + 0x20) != 6) fail("compound file header: unsupported mini sector size");
    m_major = get16(h + 0x1A);
    m_sectorSize = 1u << sectorShift;
    if (m_bytes.size() <= m_sectorSize) fail("compound file has no sectors");
    // The first sector-sized block is the header; a partial last sector still counts and
    // readSector pads it: a 1300-byte file with 512-byte sectors has 788 body bytes, so 2 sectors.
    const std::size_t body = m_bytes.size() - m_sectorSize;
    m_sectorCount =
        std::uint32_t(std::min<std::size_t>((body + m_sectorSize - 1) / m_sectorSize, kMaxRegSect));
    m_fatSectorCount = get32(h + 0x2C);
    m_firstDirSector = get32(h + 0x30);
    m_miniCutoff = get32(h + 0x38);
    m_firstMiniFatSector = get32(h + 0x3C);
    m_miniFatSectorCount = get32(h + 0x40);
    m_firstDifatSector = get32(h + 0x44);
    m_difatSectorCount = get32(h + 0x48);
    if (m_fatSectorCount > m_sectorCount)
      fail("compound file header: more FAT sectors than the file holds");
  }

  // Copies sector i (zero-padded when the file ends inside it).
  void readSector(std::uint32_t i, std::uint8_t* dest, std::size_t len) {
    // Sector i follows the header block: with 512-byte sectors, sector 0 starts at byte 512.
    const std::size_t pos = std::size_t(i + 1) * m_sectorSize;
    const std::size_t avail = pos < m_bytes.size() ? m_bytes.size() - pos : 0;
    const std::size_t n = std::min(len, avail);
    if (n) std::memcpy(dest, m_bytes.data() + pos, n);
    if (n < len) std::memset(dest + n, 0, len - n);
  }

  void readFat() {
    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(m_fatSectorCount);
    const std::uint8_t* h = m_bytes.data();
    // Header entries past the FAT sector count are ignored.
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < m_fatSectorCount; ++i)
      fatSectors.push_back(get32(h + 0x4C + 4 * i));

    // Each DIFAT sector holds sectorSize / 4 - 1 FAT sector numbers (127 for 512 bytes) and, in
    // its last slot, the next DIFAT sector.
    const std::size_t perDifat = m_sectorSize / 4 - 1;
    std::vector<std::uint8_t> buf(m_sectorSize);
    std::vector<bool> seen(m_sectorCount, false);
    std::uint32_t next = m_firstDifatSector;
    while (fatSectors.size() < m_fatSectorCount) {
      if (next == kEndOfChain || next == kFreeSect)
        fail("DIFAT chain ends before the last FAT sector");
      if (next >= m_sectorCount) fail("DIFAT chain names a sector past the end of the file");
      if (seen[next]) fail("DIFAT chain loops");
      seen[next] = true;
      readSector(next, buf.data(), m_sectorSize);
      for (std::size_t i = 0; i < perDifat && fatSectors.size() < m_fatSectorCount; ++i)
        fatSectors.push_back(get32(buf.data() + 4 * i));
      next = get32(buf.data() + 4 * perDifat);
    }

    // The DIFAT and FAT sectors are claimed from here on, so no stream, directory or mini FAT
    // chain may run through them.
    m_claimed = std::move(seen);  // the DIFAT sectors, and the FAT sectors next
    for (std::uint32_t s : fatSectors) {
      if (s >= m_sectorCount) fail("a FAT sector lies past the end of the file");
      m_claimed[s] = true;
    }
    m_fat = readTable(fatSectors);
  }

  // The 32-bit entries of a FAT or mini FAT kept in these sectors, in order.
  std::vector<std::uint32_t> readTable(const std::vector<std::uint32_t>& sectors) {
    const std::size_t perSector = m_sectorSize / 4;
    // The table can name more sectors than the file has; chain bounds its walk by the smaller of
    // the two sizes.
    std::vector<std::uint32_t> table(sectors.size() * perSector);
    std::vector<std::uint8_t> buf(m_sectorSize);
    for (std::size_t k = 0; k < sectors.size(); ++k) {
      readSector(sectors[k], buf.data(), m_sectorSize);
      for (std::size_t i = 0; i < perSector; ++i)
        table[k * perSector + i] = get32(buf.data() + 4 * i);
    }
    return table;
  }

  // The sector numbers of a chain. Every number is checked against the table, and no sector may
  // belong to two chains ([MS-CFB] 2.3): a loop or a cross-link is an error, and all the chains
  // of a file together are walked in time proportional to its size.
  static std::vector<std::uint32_t> chain(std::uint32_t start,
                                          const std::vector<std::uint32_t>& table,
                                          std::vector<bool>& claimed, const std::string& what) {
    std::vector<std::uint32_t> out;
    const std::size_t bound = std::min(table.size(), claimed.size());
    // Only kEndOfChain ends a chain; kFreeSect or any other special value is above every valid
    // index and fails as a sector that does not exist. A start of kEndOfChain gives an empty
    // chain.
    for (std::uint32_t s = start; s != kEndOfChain; s = table[s]) {
      if (s >= bound)
        fail(what + " chain names sector " + std::to_string(s) + ", which does not exist");
      // claimed is shared by all chains of one kind, so a sector seen twice fails whether it loops
      // within a chain or joins another.
      if (claimed[s]) fail(what + " chain loops or runs into another chain");
      claimed[s] = true;
      out.push_back(s);
    }
    return out;
  }

  void readDirectory() {
    const auto sectors = chain(m_firstDirSector, m_fat, m_claimed, "directory");
    if (sectors.empty()) fail("the compound file has no directory");
    // A 512-byte sector holds 4 directory entries of 128 bytes.
    m_directory.resize(sectors.size() * m_sectorSize);
    for (std::size_t k = 0; k < sectors.size(); ++k)
      readSector(sectors[k], m_directory.data() + k * m_sectorSize, m_sectorSize);
    m_entryCount = std::uint32_t(m_directory.size() / kDirEntrySize);
  }

  // Unchecked: readChildren checks indices against m_entryCount first, and entry 0 exists because
  // the directory has at least one sector.
  const std::uint8_t* entry(std::uint32_t i) const {
    return m_directory.data() + i * kDirEntrySize;
  }

  std::uint64_t entrySize(const std::uint8_t* e) const {
    const std::uint64_t size = get64(e + 0x78);
    // Version 3 writers may leave garbage in the high half ([MS-CFB] 2.6.3).
    return m_major == 3 ? (size & 0xFFFFFFFFu) : size;
  }

  void readMiniStream(const std::uint8_t* rootEntry) {
    const std::uint64_t size = entrySize(rootEntry);
    // The root's start and size name the mini stream, which lives in regular sectors, hence mini
    // is false.
    m_miniStream = readStream(get32(rootEntry + 0x74), size, "mini stream", false);
    // One flag per whole 64-byte mini sector, which also bounds every mini chain to sectors inside
    // the mini stream.
    m_miniClaimed.assign(m_miniStream.size() / kMiniSectorSize, false);
    // Without a mini FAT, m_miniFat stays empty and any stream in the mini stream then fails as
    // naming a sector that does not exist.
    if (m_firstMiniFatSector != kEndOfChain && m_firstMiniFatSector != kFreeSect)
      m_miniFat = readTable(chain(m_firstMiniFatSector, m_fat, m_claimed, "mini FAT"));
  }

  // A stream's bytes, from its chain of regular sectors in the file or, for a mini stream, of
  // mini sectors in the root's mini stream ([MS-CFB] 2.1).
  std::vector<std::uint8_t> readStream(std::uint32_t start, std::uint64_t size,
                                       const std::string& name, bool mini) {
    std::vector<std::uint8_t> out;
    // An empty stream walks no chain, so its start sector is not checked.
    if (size == 0) return out;
    const std::size_t sectorSize = mini ? kMiniSectorSize : m_sectorSize;
    const auto sectors = chain(start, mini ? m_miniFat : m_fat, mini ? m_miniClaimed : m_claimed,
                               "stream \"" + name + "\"");
    // A chain shorter than the size fails; a longer one passes, and its extra sectors stay
    // claimed: a 700-byte stream needs 2 sectors of 512.
    if (size > std::uint64_t(sectors.size()) * sectorSize)
      fail("stream \"" + name + "\" is longer than its " + (mini ? "mini " : "") + "sector chain");
    out.resize(std::size_t(size));
    std::size_t pos = 0;
    for (std::uint32_t s : sectors) {
      // The last sector is copied only up to the stream's size.
      const std::size_t n = std::min<std::size_t>(sectorSize, out.size() - pos);
      if (n == 0) break;
      if (mini) {
        std::memcpy(out.data() + pos, m_miniStream.data() + std::size_t(s) * kMiniSectorSize, n);
      } else {
        readSector(s, out.data() + pos, n);
      }
      pos += n;
    }
    return out;
  }

  void fillEntry(CfbEntry& out, std::uint32_t index) {
    const std::uint8_t* e = entry(index);
    std::uint16_t nameBytes = get16(e + 0x40);
    // The length counts bytes including the NUL: 12 bytes give 5 units, 2 give none, and an odd
    // length or one over 64 fails.
    if (nameBytes > 64 || nameBytes % 2 != 0)
      fail("directory entry " + std::to_string(index) + " has a bad name length");
    std::size_t units = nameBytes ? nameBytes / 2 - 1 : 0;
    out.rawName.clear();
    for (std::size_t i = 0; i < units; ++i) out.rawName += char16_t(get16(e + 2 * i));
    // Some writers count the NUL differently; cut the name at its first NUL.
    if (auto nul = out.rawName.find(u'\0'); nul != std::u16string::npos) out.rawName.resize(nul);
    out.name = utf16ToUtf8(out.rawName);
    // The type is taken unchecked here; visit and run refuse the types they cannot use.
    out.type = CfbEntryType(e[0x42]);
    std::copy(e + 0x50, e + 0x60, out.clsid.begin());
    out.stateBits = get32(e + 0x60);
    out.creationTime = get64(e + 0x64);
    out.modifiedTime = get64(e + 0x6C);
  }

  // Walks the sibling tree below a storage in order (the tree is sorted, so the children come
  // out in [MS-CFB] order), without recursion along the siblings.
  void readChildren(CfbEntry& parent, std::uint32_t first, int depth) {
    if (depth > kMaxStorageDepth) fail("storages are nested too deeply");
    std::vector<std::uint32_t> stack;
    std::uint32_t cur = first;
    while (cur != kNoStream || !stack.empty()) {
      while (cur != kNoStream) {
        if (cur >= m_entryCount)
          fail("directory link to entry " + std::to_string(cur) + ", which does not exist");
        if (m_visited[cur]) fail("directory entries link in a loop");
        m_visited[cur] = true;
        stack.push_back(cur);
        cur = get32(entry(cur) + 0x44);
      }
      cur = stack.back();
      stack.pop_back();
      visit(parent, cur, depth);
      cur = get32(entry(cur) + 0x48);
    }
  }

  void visit(CfbEntry& parent, std::uint32_t index, int depth) {
    const std::uint8_t* e = entry(index);
    const std::uint8_t type = e[0x42];
    if (type != std::uint8_t(CfbEntryType::Storage) && type != std::uint8_t(CfbEntryType::Stream))
      fail("directory entry " + std::to_string(index) +
           " in the tree is neither storage nor stream");
    CfbEntry child;
    fillEntry(child, index);
    if (child.type == CfbEntryType::Storage) {
      // A storage's children come from its child link at 0x4C.
      readChildren(child, get32(e + 0x4C), depth + 1);
    } else {
      const std::uint64_t size = entrySize(e);
      const std::uint32_t start = get32(e + 0x74);
      // Streams below the header's cutoff are read from the mini stream.
      child.data = readStream(start, size, child.name, size < m_miniCutoff);
    }
    // Children are appended in the order the walk visits them, which is the tree's sorted order.
    parent.children.push_back(std::move(child));
  }

  std::span<const std::uint8_t> m_bytes;
  std::uint16_t m_major = 3;
  std::uint32_t m_sectorSize = 512;
  std::uint32_t m_sectorCount = 0;
  std::uint32_t m_fatSectorCount = 0;
  std::uint32_t m_firstDirSector = 0;
  std::uint32_t m_miniCutoff = kMiniStreamCutoff;
  std::uint32_t m_firstMiniFatSector = kEndOfChain;
  std::uint32_t m_miniFatSectorCount = 0;
  std::uint32_t m_firstDifatSector = kEndOfChain;
  std::uint32_t m_difatSectorCount = 0;
  std::vector<std::uint32_t> m_fat;
  std::vector<std::uint32_t> m_miniFat;
  std::vector<std::uint8_t> m_directory;
  std::uint32_t m_entryCount = 0;
  std::vector<std::uint8_t> m_miniStream;
  std::vector<bool> m_visited;
  std::vector<bool> m_claimed;      // regular sectors already in a chain
  std::vector<bool> m_miniClaimed;  // mini sectors already in a chain
};

// ---- writing ----

// Where the writer's bytes go; large streams are handed over in one piece.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void put(const std::uint8_t* data, std::size_t len) = 0;
  // Writes zeros in pieces of at most one sector from a static buffer.
  void zeros(std::size_t len) {
    static constexpr std::uint8_t kZeros[kSectorSize] = {};
    while (len) {
      const std::size_t n = std::min(len, sizeof kZeros);
      put(kZeros, n);
      len -= n;
    }
  }
};

class VectorSink : public Sink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : m_out(out) {}
  void put(const std::uint8_t* data, std::size_t len) override {
    m_out.insert(m_out.end(), data, data + len);
  }

 private:
  std::vector<std::uint8_t>& m_out;
};

class OstreamSink : public Sink {
 public:
  explicit OstreamSink(std::ostream& out) : m_out(out) {}
  void put(const std::uint8_t* data, std::size_t len) override {
    m_out.write(reinterpret_cast<const char*>(data), std::streamsize(len));
    // The stream state is checked after every piece, so a failed write stops the output at once.
    if (!m_out) fail("writing the compound file failed");
  }

 private:
  std::ostream& m_out;
};

class FdSink : public Sink {
 public:
  // interrupted, when not null, is asked before every piece is written.
  FdSink(int fd, std::string shownPath, const std::function<bool()>* interrupted = nullptr)
      : m_fd(fd), m_path(std::move(shownPath)), m_interrupted(interrupted) {}
  void put(const std::uint8_t* data, std::size_t len) override {
    // A null pointer or an empty function means no check; a true answer stops before the piece is
    // written.
    if (m_interrupted && *m_interrupted && (*m_interrupted)()) {
      throw ESaveInterrupted(m_path + ": save interrupted");
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // retries the same call.
    while (len) {
      const ssize_t n = ::write(m_fd, data, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(m_path + ": " + std::strerror(errno));
      }
      data += n;
      len -= std::size_t(n);
    }
  }

 private:
  int m_fd;
  std::string m_path;
  const std::function<bool()>* m_interrupted;
};

// One directory entry as it will be written: left, right and child are indices into
// Writer::m_entries, start the first sector or mini sector of the entry's data.
struct FlatEntry {
  const CfbEntry* source = nullptr;
  std::u16string name;
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint8_t color = kColorBlack;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

// The constructor checks the tree and numbers every sector, so it fails before any output; emit
// then writes the bytes. Entries hold pointers into the tree, which must stay unchanged until emit
// is done.
class Writer {
 public:
  explicit Writer(const CfbEntry& root) {
    // Entry 0 is always named "Root Entry", whatever the root's own name.
    m_entries.push_back(FlatEntry{&root, u"Root Entry"});
    // Breadth first: each storage's children get consecutive indices.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].source->isStorage())
        addChildren(i);
      else if (!m_entries[i].source->children.empty())
        fail("stream \"" + m_entries[i].source->name + "\" has children");
    }
    layout();
  }

  std::size_t fileSize() const {
    return std::size_t(kHeaderSize) + std::size_t(m_total) * kSectorSize;
  }

  // Writes the parts in the order layout numbered their sectors (large streams, mini stream,
  // directory, mini FAT, FAT, DIFAT), so each sector's position in the file matches its number.
  void emit(Sink& out) const {
    writeHeader(out);
    for (const FlatEntry& e : m_entries) {
      if (e.source->isStorage() || e.size < kMiniStreamCutoff) continue;
      const auto& d = e.source->data;
      out.put(d.data(), d.size());
      out.zeros(pad(d.size(), kSectorSize));
    }
    std::size_t miniBytes = 0;
    for (const FlatEntry& e : m_entries) {
      if (e.source->isStorage() || e.size == 0 || e.size >= kMiniStreamCutoff) continue;
      const auto& d = e.source->data;
      out.put(d.data(), d.size());
      out.zeros(pad(d.size(), kMiniSectorSize));
      miniBytes += d.size() + pad(d.size(), kMiniSectorSize);
    }
    // Pads the mini stream to the whole sectors layout claimed for it.
    out.zeros(pad(miniBytes, kSectorSize));
    writeDirectory(out);
    writeTable(out, m_miniFat, m_miniFatSectors);
    writeTable(out, m_fat, m_fatSectors);
    writeDifat(out);
  }

 private:
  // The bytes that fill up the last unit: 700 bytes in 512-byte units take 324 more, 1024 take
  // none.
  static std::size_t pad(std::size_t len, std::size_t unit) { return (unit - len % unit) % unit; }
  static std::size_t sectorsFor(std::uint64_t len, std::size_t unit) {
    return std::size_t((len + unit - 1) / unit);
  }

  // Gives a storage's children consecutive indices from base, sorted by compareCfbNames; two names
  // equal under that comparison fail. The balanced tree is then built over the sorted run.
  void addChildren(std::size_t parentIndex) {
    const CfbEntry& parent = *m_entries[parentIndex].source;
    if (parent.children.empty()) return;
    std::vector<FlatEntry> kids;
    kids.reserve(parent.children.size());
    for (const CfbEntry& c : parent.children) {
      if (c.type != CfbEntryType::Storage && c.type != CfbEntryType::Stream)
        fail("entry \"" + c.name + "\" below the root must be a storage or a stream");
      FlatEntry f{&c, storedName(c)};
      checkName(f.name, c.name);
      kids.push_back(std::move(f));
    }
    std::sort(kids.begin(), kids.end(), [](const FlatEntry& a, const FlatEntry& b) {
      return compareCfbNames(a.name, b.name) < 0;
    });
    for (std::size_t i = 1; i < kids.size(); ++i) {
      if (compareCfbNames(kids[i - 1].name, kids[i].name) == 0)
        fail("two entries of one storage are both named \"" + kids[i].source->name + "\"");
    }
    const auto base = std::uint32_t(m_entries.size());
    const std::size_t n = kids.size();
    for (FlatEntry& k : kids) m_entries.push_back(std::move(k));
    // A tree built from the middle out has all its empty links at depth h or h + 1,
    // h = floor(log2(n + 1)); painting the nodes at depth h red gives every path the same number
    // of black nodes, so the result is a valid red-black tree ([MS-CFB] 2.6.4).
    int h = 0;
    while ((std::size_t(2) << h) <= n + 1) ++h;
    // A std::function so that the lambda can call itself.
    const std::function<std::uint32_t(std::size_t, std::size_t, int)> build =
        [&](std::size_t lo, std::size_t hi, int depth) -> std::uint32_t {
      if (lo >= hi) return kNoStream;
      const std::size_t mid = lo + (hi - lo) / 2;
      const auto index = std::uint32_t(base + mid);
      const std::uint32_t left = build(lo, mid, depth + 1);
      const std::uint32_t right = build(mid + 1, hi, depth + 1);
      FlatEntry& node = m_entries[index];
      node.left = left;
      node.right = right;
      node.color = depth == h ? kColorRed : kColorBlack;
      return index;
    };
    const std::uint32_t top = build(0, n, 0);
    // The storage's child link is the tree's top node.
    m_entries[parentIndex].child = top;
  }

  // Gives out sector numbers from 0 in writing order, recording each run of consecutive sectors so
  // the FAT can link it; claim fails before the numbers reach kMaxRegSect.
  void layout() {
    std::uint32_t next = 0;
    auto claim = [&](std::size_t count) {
      if (std::uint64_t(next) + count >= kMaxRegSect) fail("the compound file would be too large");
      const std::uint32_t first = next;
      next += std::uint32_t(count);
      return first;
    };
    std::vector<std::pair<std::uint32_t, std::size_t>> chains;  // first sector, count

    for (FlatEntry& e : m_entries) {
      if (e.source->isStorage()) continue;
      e.size = e.source->data.size();
      // Sizes must fit 32 bits, as the reader keeps only the low 32 bits of a version 3 size.
      if (e.size > 0xFFFFFFFFu) fail("stream \"" + e.source->name + "\" is larger than 4 GiB");
      // An empty stream gets no sectors: start stays kEndOfChain and size 0.
      if (e.size < kMiniStreamCutoff) continue;
      const std::size_t count = sectorsFor(e.size, kSectorSize);
      e.start = claim(count);
      chains.emplace_back(e.start, count);
    }

    std::size_t miniCount = 0;
    for (FlatEntry& e : m_entries) {
      if (e.source->isStorage() || e.size == 0 || e.size >= kMiniStreamCutoff) continue;
      const std::size_t count = sectorsFor(e.size, kMiniSectorSize);
      // Each small stream takes consecutive mini sectors: a 100-byte stream at mini sector 3 gets
      // the mini FAT entries 4 and kEndOfChain.
      e.start = std::uint32_t(miniCount);
      for (std::size_t i = 0; i + 1 < count; ++i)
        m_miniFat.push_back(std::uint32_t(miniCount + i + 1));
      m_miniFat.push_back(kEndOfChain);
      miniCount += count;
    }
    FlatEntry& root = m_entries[0];
    // Without small streams the root keeps start kEndOfChain and size 0.
    if (miniCount) {
      const std::size_t count = sectorsFor(miniCount * kMiniSectorSize, kSectorSize);
      root.start = claim(count);
      root.size = miniCount * kMiniSectorSize;
      chains.emplace_back(root.start, count);
    }

    // Every entry needs 128 bytes; 6 entries take 2 sectors, and writeDirectory blanks the unused
    // slots.
    const std::size_t dirCount = sectorsFor(m_entries.size() * kDirEntrySize, kSectorSize);
    m_firstDir = claim(dirCount);
    chains.emplace_back(m_firstDir, dirCount);

    m_miniFatSectors = sectorsFor(m_miniFat.size() * 4, kSectorSize);
    if (m_miniFatSectors) {
      m_firstMiniFat = claim(m_miniFatSectors);
      chains.emplace_back(m_firstMiniFat, m_miniFatSectors);
    }

    // The FAT covers itself and the DIFAT sectors too: grow both until they fit.
    const std::size_t perSector = kSectorSize / 4;
    const std::size_t data = next;
    std::size_t fat = 0, difat = 0;
    // The FAT must also number its own sectors and the DIFAT's, which can need more FAT, so both
    // counts are raised until they stop changing: 300 data sectors need 3 FAT sectors, and 303
    // still fit in 3.
    for (;;) {
      const std::size_t needFat = sectorsFor(data + fat + difat, perSector);
      const std::size_t needDifat = needFat > kHeaderDifatEntries
                                        ? sectorsFor(needFat - kHeaderDifatEntries, perSector - 1)
                                        : 0;
      if (needFat == fat && needDifat == difat) break;
      fat = needFat;
      difat = needDifat;
    }
    m_fatSectors = fat;
    m_firstFat = claim(fat);
    m_difatSectors = difat;
    m_firstDifat = difat ? claim(difat) : kEndOfChain;
    m_total = next;

    // The FAT covers every claimed sector, since the loop sized it for data + fat + difat; entries
    // outside any chain stay free.
    m_fat.assign(fat * perSector, kFreeSect);
    for (auto [first, count] : chains) {
      for (std::size_t i = 0; i + 1 < count; ++i) m_fat[first + i] = std::uint32_t(first + i + 1);
      // Every recorded run has at least one sector, so its last entry lies inside the table.
      m_fat[first + count - 1] = kEndOfChain;
    }
    for (std::size_t i = 0; i < fat; ++i) m_fat[m_firstFat + i] = kFatSect;
    for (std::size_t i = 0; i < difat; ++i) m_fat[m_firstDifat + i] = kDifSect;
  }

  void writeHeader(Sink& out) const {
    std::uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kSignature, sizeof kSignature);
    set16(h + 0x18, 0x003E);  // minor version
    set16(h + 0x1A, 0x0003);  // major version 3
    set16(h + 0x1C, 0xFFFE);  // little-endian
    set16(h + 0x1E, 9);       // 512-byte sectors
    set16(h + 0x20, 6);       // 64-byte mini sectors
    set32(h + 0x28, 0);       // directory sector count: always 0 in version 3
    set32(h + 0x2C, std::uint32_t(m_fatSectors));
    set32(h + 0x30, m_firstDir);
    set32(h + 0x34, 0);  // transaction signature
    set32(h + 0x38, kMiniStreamCutoff);
    set32(h + 0x3C, m_miniFatSectors ? m_firstMiniFat : kEndOfChain);
    set32(h + 0x40, std::uint32_t(m_miniFatSectors));
    set32(h + 0x44, m_firstDifat);
    set32(h + 0x48, std::uint32_t(m_difatSectors));
    // FAT sectors are consecutive from m_firstFat; the header lists the first 109 and writeDifat
    // the rest.
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
      set32(h + 0x4C + 4 * i, i < m_fatSectors ? std::uint32_t(m_firstFat + i) : kFreeSect);
    out.put(h, sizeof h);
  }

  void writeDirectory(Sink& out) const {
    const std::size_t count = sectorsFor(m_entries.size() * kDirEntrySize, kSectorSize);
    std::vector<std::uint8_t> dir(count * kSectorSize, 0);
    // Every slot of the last sector gets empty links, including those past the last entry, which
    // otherwise stay zero.
    for (std::size_t i = 0; i * kDirEntrySize < dir.size(); ++i) {
      std::uint8_t* p = dir.data() + i * kDirEntrySize;
      set32(p + 0x44, kNoStream);
      set32(p + 0x48, kNoStream);
      set32(p + 0x4C, kNoStream);
      if (i >= m_entries.size()) continue;
      const FlatEntry& e = m_entries[i];
      const CfbEntry& s = *e.source;
      for (std::size_t k = 0; k < e.name.size(); ++k) set16(p + 2 * k, e.name[k]);
      // The length counts the NUL in bytes: "Root Entry", 10 units, gives 22.
      set16(p + 0x40, std::uint16_t((e.name.size() + 1) * 2));
      // Entry 0 is written as the root whatever the source's type.
      p[0x42] = i == 0 ? std::uint8_t(CfbEntryType::Root) : std::uint8_t(s.type);
      p[0x43] = e.color;
      set32(p + 0x44, e.left);
      set32(p + 0x48, e.right);
      set32(p + 0x4C, e.child);
      // Only storages carry a class id and times; streams keep zeros there.
      if (s.isStorage()) {
        std::copy(s.clsid.begin(), s.clsid.end(), p + 0x50);
        // The root's creation time lives on the file itself ([MS-CFB] 2.6.3).
        set64(p + 0x64, i == 0 ? 0 : s.creationTime);
        set64(p + 0x6C, s.modifiedTime);
      }
      set32(p + 0x60, s.stateBits);
      // A storage's start and size are zero; the root's name the mini stream ([MS-CFB] 2.6.3).
      const bool plainStorage = i != 0 && s.isStorage();
      set32(p + 0x74, plainStorage ? 0 : e.start);
      // Plain storages keep size 0; the root carries the mini stream's size.
      set64(p + 0x78, e.size);
    }
    out.put(dir.data(), dir.size());
  }

  static void writeTable(Sink& out, const std::vector<std::uint32_t>& table, std::size_t sectors) {
    // Fills whole sectors, so a table of 130 entries takes 2 sectors and ends in free entries.
    std::vector<std::uint8_t> bytes(sectors * kSectorSize, 0xFF);  // unused entries: FREESECT
    for (std::size_t i = 0; i < table.size(); ++i) set32(bytes.data() + 4 * i, table[i]);
    out.put(bytes.data(), bytes.size());
  }

  void writeDifat(Sink& out) const {
    if (!m_difatSectors) return;
    const std::size_t perDifat = kSectorSize / 4 - 1;
    std::vector<std::uint8_t> bytes(m_difatSectors * kSectorSize, 0xFF);
    // The header holds the first 109 FAT sector numbers, so the DIFAT starts at the 110th.
    std::size_t fatIndex = kHeaderDifatEntries;
    for (std::size_t d = 0; d < m_difatSectors; ++d) {
      std::uint8_t* p = bytes.data() + d * kSectorSize;
      for (std::size_t i = 0; i < perDifat && fatIndex < m_fatSectors; ++i, ++fatIndex)
        set32(p + 4 * i, std::uint32_t(m_firstFat + fatIndex));
      // The last slot links to the next DIFAT sector, which layout placed right after, or ends the
      // chain.
      set32(p + 4 * perDifat,
            d + 1 < m_difatSectors ? std::uint32_t(m_firstDifat + d + 1) : kEndOfChain);
    }
    out.put(bytes.data(), bytes.size());
  }

  std::vector<FlatEntry> m_entries;
  std::vector<std::uint32_t> m_fat;
  std::vector<std::uint32_t> m_miniFat;
  std::uint32_t m_firstDir = 0;
  std::uint32_t m_firstMiniFat = kEndOfChain;
  std::size_t m_miniFatSectors = 0;
  std::uint32_t m_firstFat = 0;
  std::size_t m_fatSectors = 0;
  std::uint32_t m_firstDifat = kEndOfChain;
  std::size_t m_difatSectors = 0;
  std::uint32_t m_total = 0;
};

// Splits "a/b/c" into its names; empty parts (leading, doubled or trailing '/') are skipped.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::u16string nameForCompare(std::string_view utf8) {
  std::u16string out;
  if (!utf8ToUtf16Strict(utf8, out)) return u"\uFFFF\uFFFF";  // matches nothing a valid tree holds
  return out;
}

// The same choice of units as storedName, but a failed conversion does not throw, so lookups never
// fail on a bad name in the tree.
std::u16string entryNameForCompare(const CfbEntry& e) {
  std::u16string out;
  if (!e.rawName.empty() && utf16ToUtf8(e.rawName) == e.name) return e.rawName;
  utf8ToUtf16Strict(e.name, out);
  return out;
}

}  // namespace

// Shorter names sort first, then units compare after upper-casing: "Zz" comes before "Abc", and
// "abc" equals "ABC".
int compareCfbNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = upperForCompare(a[i]);
    const char16_t y = upperForCompare(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The first child equal under compareCfbNames, the same comparison the writer uses to refuse
// duplicates.
CfbEntry* CfbEntry::child(std::string_view childName) {
  const std::u16string wanted = nameForCompare(childName);
  for (CfbEntry& c : children) {
    if (compareCfbNames(entryNameForCompare(c), wanted) == 0) return &c;
  }
  return nullptr;
}

const CfbEntry* CfbEntry::child(std::string_view childName) const {
  // Shares the one search; the const overload returns the result as const.
  return const_cast<CfbEntry*>(this)->child(childName);
}

CompoundFile::CompoundFile() {
  m_root.name = "Root Entry";
  m_root.type = CfbEntryType::Root;
}

CompoundFile CompoundFile::read(std::span<const std::uint8_t> bytes) { return Reader(bytes).run(); }

CompoundFile CompoundFile::read(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder gets its own message before opening is tried.
  if (std::filesystem::is_directory(path, ec))
    fail("cannot read " + path.string() + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string() + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  // The size comes from seeking to the end; a negative position means it could not be read.
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) fail("cannot read " + path.string());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    fail("cannot read " + path.string());
  try {
    return read(std::span<const std::uint8_t>(bytes));
  } catch (const ECompoundFileError& e) {
    fail(path.string() + ": " + e.what());
  }
}

CfbEntry* CompoundFile::find(std::string_view path) {
  // An empty path, or one of slashes only, finds the root; a stream met before the last name ends
  // the search with null.
  CfbEntry* cur = &m_root;
  for (std::string_view part : splitPath(path)) {
    if (!cur->isStorage()) return nullptr;
    cur = cur->child(part);
    if (!cur) return nullptr;
  }
  return cur;
}

const CfbEntry* CompoundFile::find(std::string_view path) const {
  return const_cast<CompoundFile*>(this)->find(path);
}

std::vector<std::uint8_t>* CompoundFile::streamData(std::string_view path) {
  CfbEntry* e = find(path);
  // A storage has no data of its own, so it gives null.
  return e && !e->isStorage() ? &e->data : nullptr;
}

const std::vector<std::uint8_t>* CompoundFile::streamData(std::string_view path) const {
  return const_cast<CompoundFile*>(this)->streamData(path);
}

// Creates the missing storages on the way and the stream at the end; an existing stream keeps its
// name, times and other fields and only its data is replaced. The reference points into the
// parent's children vector, so adding another child there can move it.
CfbEntry& CompoundFile::setStream(std::string_view path, std::vector<std::uint8_t> data) {
  const auto parts = splitPath(path);
  if (parts.empty()) fail("a stream needs a name");
  CfbEntry* cur = &m_root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    CfbEntry* next = cur->child(parts[i]);
    if (!next) {
      CfbEntry fresh;
      fresh.name = std::string(parts[i]);
      fresh.type = last ? CfbEntryType::Stream : CfbEntryType::Storage;
      cur->children.push_back(std::move(fresh));
      next = &cur->children.back();
    } else if (last && next->isStorage()) {
      fail("\"" + std::string(path) + "\" is a storage, not a stream");
    } else if (!last && !next->isStorage()) {
      fail("\"" + std::string(parts[i]) + "\" on the way to \"" + std::string(path) +
           "\" is a stream, not a storage");
    }
    cur = next;
  }
  cur->data = std::move(data);
  return *cur;
}

// Removes a stream or a storage with everything below it; a missing entry, or a path through a
// stream, gives false, and the root cannot be removed.
bool CompoundFile::remove(std::string_view path) {
  const auto parts = splitPath(path);
  if (parts.empty()) return false;
  CfbEntry* parent = &m_root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->child(parts[i]);
    if (!parent || !parent->isStorage()) return false;
  }
  CfbEntry* victim = parent->child(parts.back());
  if (!victim) return false;
  // child returns a pointer into children, so its distance from data() is its index.
  parent->children.erase(parent->children.begin() + (victim - parent->children.data()));
  return true;
}

void CompoundFile::write(std::ostream& out) const {
  // The Writer is built before anything is written, so an invalid tree leaves the stream
  // untouched.
  const Writer writer(m_root);
  OstreamSink sink(out);
  writer.emit(sink);
}

std::vector<std::uint8_t> CompoundFile::toBytes() const {
  const Writer writer(m_root);
  std::vector<std::uint8_t> bytes;
  // fileSize gives the exact total, so the vector is allocated once.
  bytes.reserve(writer.fileSize());
  VectorSink sink(bytes);
  writer.emit(sink);
  return bytes;
}

void CompoundFile::write(const std::filesystem::path& path) const {
  const Writer writer(m_root);  // an invalid tree fails before the file is touched
  // O_TRUNC empties an existing file before the new bytes are written.
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("cannot create " + path.string() + ": " + std::strerror(errno));
  FdSink sink(fd.get(), path.string());
  writer.emit(sink);
  // The result of close is checked, so an error first reported on closing still fails the write.
  if (fd.close() != 0) fail("cannot write " + path.string() + ": " + std::strerror(errno));
}

void CompoundFile::saveAtomically(const std::filesystem::path& path,
                                  const std::function<bool()>& interrupted) const {
  const Writer writer(m_root);  // an invalid tree fails before anything is written
  // sheet::saveAtomically passes a file descriptor to the callback; the FdSink asks interrupted
  // before every piece it writes.
  try {
    sheet::saveAtomically(
        path,
        [&](int fd, const std::filesystem::path&) {
          FdSink sink(fd, path.string(), &interrupted);
          writer.emit(sink);
        },
        interrupted);
  } catch (const ESaveInterrupted&) {
    throw;
  } catch (const ESaveError& e) {
    fail(e.what());
  }
}

}  // namespace sheet
