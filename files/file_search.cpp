#include "files/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/unique_fd.h"
#include "files/wildcard.h"

namespace files {
namespace {

// What a directory listing tells of an entry, mapped to the attributes the walk asks about:
// a folder (a symbolic link to one included), a file (a regular file or a link to one), or
// something else (device, FIFO, socket, dangling link), which neither pass returns, like an
// entry carrying the system attribute.
enum class Kind : std::uint8_t { File, Folder, Other };

struct Entry {
  std::string name;
  Kind kind;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// One folder on the path being walked: its subfolder pass, still to be handled from next on.
struct Level {
  std::string dir;
  FileId id;
  std::vector<Entry> pass2;
  std::size_t next = 0;
};

inline unsigned char upperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Case-insensitive name order (letters compared upper-cased, as the NTFS collation does), ties
// broken by the exact bytes so the order is total and stable.
bool nameLess(const Entry& a, const Entry& b) {
  const std::size_t n = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = upperAscii(static_cast<unsigned char>(a.name[i]));
    const unsigned char y = upperAscii(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

Kind kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Other;
}

// Reads the listing of an open folder, sorted, with every entry either pass may return. The
// kind of links and of entries the file system leaves untyped is asked only for names that a
// pass can return, so a folder of plain files costs no stat at all.
std::vector<Entry> readListing(common::UniqueFd& folder, const std::string& pattern) {
  std::vector<Entry> entries;
  DirHandle dir(fdopendir(folder.get()));
  if (!dir) return entries;
  folder.release();  // closed with the listing from here on
  while (const dirent* de = readdir(dir.get())) {
    const char* name = de->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const bool hidden = name[0] == '.';
    // A hidden entry is returned only by the file pass, and only when it is a matching file.
    if (hidden && !WildcardMatch(pattern, name)) continue;
    Kind kind;
    switch (de->d_type) {
      case DT_REG:
        kind = Kind::File;
        break;
      case DT_DIR:
        kind = Kind::Folder;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        struct stat st;
        kind = fstatat(dirfd(dir.get()), name, &st, 0) == 0 ? kindOf(st) : Kind::Other;
        break;
      }
      default:
        kind = Kind::Other;
    }
    if (kind == Kind::Other || (hidden && kind != Kind::File)) continue;
    entries.push_back({name, kind});
  }
  std::sort(entries.begin(), entries.end(), nameLess);
  return entries;
}

class Walker {
 public:
  Walker(std::string pattern, std::vector<std::string>& found, const FolderCallback& onFolder,
         EscapeProbe& escape)
      : m_pattern(std::move(pattern)), m_found(found), m_onFolder(onFolder), m_escape(escape) {}

  void run(const std::string& root) {
    enter(root);
    while (!m_path.empty()) {
      Level& top = m_path.back();
      if (top.next == top.pass2.size()) {
        m_path.pop_back();
        continue;
      }
      testEscape();
      const Entry& e = top.pass2[top.next++];
      if (e.kind != Kind::Folder) continue;
      const std::string child = top.dir + e.name + "/";
      enter(child);
    }
  }

 private:
  void testEscape() {
    if (m_escape.pressed()) throw EAbort();
  }

  // Opens the folder first so that a folder already on the path is not entered at all; a folder
  // that cannot be opened is still reported, with no entries.
  void enter(const std::string& dir) {
    common::UniqueFd folder(
        open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileId id{0, 0};
    struct stat st;
    if (folder.valid() && fstat(folder.get(), &st) == 0) {
      id = {st.st_dev, st.st_ino};
      for (const Level& l : m_path) {
        if (l.id == id) return;
      }
    }
    if (m_onFolder) m_onFolder(dir);
    if (!folder.valid()) return;

    std::vector<Entry> entries = readListing(folder, m_pattern);
    // File pass: matching files, hidden ones included.
    for (const Entry& e : entries) {
      if (e.kind != Kind::File || !WildcardMatch(m_pattern, e.name)) continue;
      testEscape();
      m_found.push_back(dir + e.name);
    }
    // Subfolder pass: every entry that is not hidden; the folders among them are entered.
    std::erase_if(entries, [](const Entry& e) { return e.name[0] == '.'; });
    if (entries.empty()) return;
    m_path.push_back({dir, id, std::move(entries), 0});
  }

  std::string m_pattern;
  std::vector<std::string>& m_found;
  const FolderCallback& m_onFolder;
  EscapeProbe& m_escape;
  std::vector<Level> m_path;
};

}  // namespace

void ScanFolder(const std::string& Mask, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, EscapeProbe& escape) {
  const std::size_t slash = Mask.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : Mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? Mask : Mask.substr(slash + 1);
  Walker(pattern, Found, OnFolder, escape).run(dir);
}

}  // namespace files
