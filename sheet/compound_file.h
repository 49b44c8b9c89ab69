#pragma once
// Reader and writer of the OLE2 compound file (the container of .xls workbooks and templates),
// following [MS-CFB] "Compound File Binary File Format".
//
// The whole file is held as a tree: the root storage, nested storages and streams, each with its
// name, CLSID, state bits and timestamps, and every stream's bytes. Reading checks every sector
// chain and every directory link: damaged input (truncated file, a chain that loops, a sector
// number past the end, a stream longer than its chain, a directory loop) throws
// ECompoundFileError, never crashes, hangs or allocates more than the input can justify.
//
// Writing always produces a version-3 file: 512-byte sectors, streams below 4096 bytes in the
// mini stream, a DIFAT chain when the FAT needs more than 109 sectors, and each storage's children
// as a red-black tree ordered the way [MS-CFB] 2.6.4 compares names.
//
// Typical use:
//   sheet::CompoundFile file = sheet::CompoundFile::read(templatePath);
//   std::vector<std::uint8_t>* book = file.streamData("Workbook");   // nullptr when absent
//   file.setStream("Workbook", std::move(newBook));
//   file.saveAtomically(targetPath);

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

// Any failure to read or write a compound file; what() says what is wrong (and, when writing to a
// path, which path).
class ECompoundFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


using Clsid = std::array<std::uint8_t, 16>;

// Object types of a directory entry ([MS-CFB] 2.6.1); the values are the on-disk ones.
enum class CfbEntryType : std::uint8_t { Storage = 1, Stream = 2, Root = 5 };

// One storage or stream of the tree.
struct CfbEntry {
  // The name as UTF-8 (unpaired surrogates become U+FFFD). Names such as "\x05SummaryInformation"
  // keep their control character. At most 31 UTF-16 code units; '/', '\', ':' and '!' are not
  // allowed.
  std::string name;
  // The name exactly as stored, without the terminating NUL. The writer uses rawName when it is
  // non-empty and converts to name (so it keeps unpaired surrogates); otherwise it converts name,
  // so setting name alone renames the entry.
  std::u16string rawName;
  CfbEntryType type = CfbEntryType::Stream;
  Clsid clsid{};
  std::uint32_t stateBits = 0;
  // FILETIME values (100 ns since 1601-01-01 UTC); 0 = not set. Streams always write 0.
  std::uint64_t creationTime = 0;
  std::uint64_t modifiedTime = 0;
  // Streams only: the stream's bytes.
  std::vector<std::uint8_t> data;
  // Storages and the root only: the children, in the order [MS-CFB] sorts them (as read; the
  // writer sorts them itself, so callers may append in any order).
  std::vector<CfbEntry> children;

  bool isStorage() const { return type != CfbEntryType::Stream; }
  // The direct child with this name, compared as [MS-CFB] compares names (case-insensitive);
  // nullptr when there is none.
  CfbEntry* child(std::string_view childName);
  const CfbEntry* child(std::string_view childName) const;
};

class CompoundFile {
 public:
  // An empty file: a root storage "Root Entry" without children.
  CompoundFile();

  // Reads a whole compound file (version 3 or 4). Throws ECompoundFileError when the file cannot
  // be opened or is not a valid compound file; the message names the path.
  static CompoundFile read(const std::filesystem::path& path);
  static CompoundFile read(std::span<const std::uint8_t> bytes);

  CfbEntry& root() { return m_root; }
  const CfbEntry& root() const { return m_root; }

  // Looks up an entry by a '/'-separated path below the root ("Workbook",
  // "_VBA_PROJECT_CUR/VBA/dir"); names compare case-insensitively. nullptr when absent.
  CfbEntry* find(std::string_view path);
  const CfbEntry* find(std::string_view path) const;
  // The bytes of the stream at path; nullptr when absent or a storage.
  std::vector<std::uint8_t>* streamData(std::string_view path);
  const std::vector<std::uint8_t>* streamData(std::string_view path) const;

  // Puts a stream at path, replacing the data of an existing stream of that name (its name,
  // CLSID and state bits stay) and creating missing storages on the way. Throws
  // ECompoundFileError when a storage on the path is a stream, or the path ends at a storage.
  CfbEntry& setStream(std::string_view path, std::vector<std::uint8_t> data);
  // Removes the entry (and, for a storage, everything below it); false when absent.
  bool remove(std::string_view path);

  // Writes the tree as a version-3 compound file. Throws ECompoundFileError on an invalid tree
  // (bad or duplicate names, a stream with children, more than 2^32 sectors) or a failed write.
  void write(std::ostream& out) const;
  std::vector<std::uint8_t> toBytes() const;
  // Writes to path directly (truncating it).
  void write(const std::filesystem::path& path) const;
  // Saves through a temporary file renamed over path (atomic_save.h: a symbolic link at path is
  // kept and its target replaced, an existing file's mode and owner are kept, no temporary file
  // outlives the program). On any failure path is left as it was and ECompoundFileError ("PATH:
  // reason") is thrown. interrupted, when given, is asked while the file is written and once more
  // before the rename; true ends the save with ESaveInterrupted (atomic_save.h).
  void saveAtomically(const std::filesystem::path& path,
                      const std::function<bool()>& interrupted = {}) const;

 private:
  CfbEntry m_root;
};

// Compares two entry names the way [MS-CFB] 2.6.4 orders siblings: the shorter name (in UTF-16
// code units) first, then code unit by code unit after upper-casing. <0, 0 or >0.
int compareCfbNames(std::u16string_view a, std::u16string_view b);

}  // namespace sheet
