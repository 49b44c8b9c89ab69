#include "files/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <unordered_set>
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

struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15u ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

// One folder on the path being walked: its subfolder pass, still to be handled from next on, and
// the open folder its subfolders are opened from (relative opens need no path length limit).
struct Level {
  std::string dir;   // full path with the trailing "/", for the callback and the found files
  std::string name;  // the folder's name in the level above; empty for the root
  FileId id;
  common::UniqueFd fd;  // released for levels far above the deepest one (see Walker::kOpenLevels)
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

// A name that is gone, or a link that leads nowhere (dangling, looping, through a file): nothing
// there to read, so nothing missed either.
bool nothingThere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// File systems that show the kernel's state rather than stored files: their trees loop back into
// the whole system (/proc/N/cwd, /proc/N/root) or never end, and hold no music. Magic numbers as
// statfs(2) reports them.
bool isPseudoFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x73636673:  // securityfs
    case 0xcafe4a11:  // bpf
    case 0x6165676c:  // pstore
    case 0x62656570:  // configfs
    case 0xde5e81e4:  // efivarfs
    case 0x65735543:  // fusectl
    case 0xf97cff8c:  // selinuxfs
    case 0x43415d53:  // smackfs
    case 0x42494e4d:  // binfmt_misc
    case 0x7655821:   // resctrl
    case 0x19800202:  // mqueue
    case 0x6e736673:  // nsfs
      return true;
    default:
      return false;
  }
}

class Walker {
 public:
  Walker(std::string pattern, std::vector<std::string>& found, const FolderCallback& onFolder,
         EscapeProbe& escape, std::vector<UnreadEntry>* unreadable)
      : m_pattern(std::move(pattern)),
        m_found(found),
        m_onFolder(onFolder),
        m_escape(escape),
        m_unreadable(unreadable) {}

  void run(const std::string& root) {
    enterRoot(root);
    while (!m_path.empty()) {
      Level& top = m_path.back();
      if (top.next == top.pass2.size()) {
        leave();
        continue;
      }
      testEscape();
      const Entry& e = top.pass2[top.next++];
      if (e.kind != Kind::Folder) continue;
      enterChild(e.name);
    }
  }

 private:
  // Folders kept open on the path, the root not counted; a deeper walk releases the folders high
  // above it and opens them again on the way back, so depth never runs out of descriptors.
  static constexpr std::size_t kOpenLevels = 64;

  void testEscape() {
    if (m_escape.pressed()) throw EAbort();
  }

  void cannotRead(std::string path, int error) {
    if (m_unreadable) m_unreadable->push_back({std::move(path), std::strerror(error)});
  }

  void enterRoot(const std::string& dir) {
    common::UniqueFd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = errno;
    // The root is reported even when it is missing or holds nothing worth walking.
    if (!fd.valid()) {
      if (m_onFolder) m_onFolder(dir);
      if (!nothingThere(error)) cannotRead(dir, error);
      return;
    }
    enter(std::move(fd), dir, std::string(), nullptr);
  }

  void enterChild(const std::string& name) {
    Level& parent = m_path.back();
    std::string dir = parent.dir + name + "/";
    if (!parent.fd.valid() && !reopen(m_path.size() - 1)) return;
    common::UniqueFd fd(openat(parent.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      if (nothingThere(error)) return;  // gone since the listing was read
      // A folder we may not open is still told apart from one already entered.
      struct stat st;
      if (fstatat(parent.fd.get(), name.c_str(), &st, 0) == 0 &&
          !m_entered.insert({st.st_dev, st.st_ino}).second) {
        return;
      }
      if (m_onFolder) m_onFolder(dir);
      cannotRead(std::move(dir), error);
      return;
    }
    enter(std::move(fd), std::move(dir), name, &parent);
  }

  // Each real folder (device and inode) is entered once per walk: a folder reached again through
  // a symbolic link or a bind mount is passed over, neither reported nor listed, so no link maze
  // multiplies the walk and no file is listed twice. Folders of pseudo file systems are never
  // entered below the root.
  void enter(common::UniqueFd fd, std::string dir, const std::string& name, const Level* parent) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
      const int error = errno;
      if (m_onFolder) m_onFolder(dir);
      cannotRead(std::move(dir), error);
      return;
    }
    const FileId id{st.st_dev, st.st_ino};
    if (!m_entered.insert(id).second) return;
    // A pseudo file system starts where the device changes: asked only at mount points.
    const bool mountPoint = parent == nullptr || parent->id.dev != id.dev;
    const bool pseudo = mountPoint && isPseudoFileSystem(fd.get());
    if (pseudo && parent != nullptr) return;
    if (m_onFolder) m_onFolder(dir);
    if (pseudo) return;

    std::vector<Entry> entries;
    if (const int error = readListing(fd.get(), dir, entries)) cannotRead(dir, error);
    // File pass: matching files, hidden ones included.
    for (const Entry& e : entries) {
      if (e.kind != Kind::File || !WildcardMatch(m_pattern, e.name)) continue;
      testEscape();
      m_found.push_back(dir + e.name);
    }
    // Subfolder pass: every entry that is not hidden; the folders among them are entered.
    std::erase_if(entries, [](const Entry& e) { return e.name[0] == '.'; });
    if (entries.empty()) return;
    m_path.push_back({std::move(dir), name, id, std::move(fd), std::move(entries), 0});
    if (m_path.size() > m_firstOpen + kOpenLevels) {
      m_path[m_firstOpen].fd.close();
      ++m_firstOpen;
    }
  }

  // Leaves the deepest folder. A released folder above it is opened again on the way up through
  // "..", which leads to it unless the deepest folder was reached through a link; failing that,
  // it is opened by name from the nearest open folder above when a subfolder is next entered.
  void leave() {
    Level gone = std::move(m_path.back());
    m_path.pop_back();
    if (m_path.empty()) return;
    const std::size_t top = m_path.size() - 1;
    if (m_firstOpen > top) m_firstOpen = std::max<std::size_t>(top, 1);
    Level& up = m_path[top];
    if (up.fd.valid() || !gone.fd.valid()) return;
    common::UniqueFd fd(openat(gone.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() && sameFolder(fd.get(), up.id)) up.fd = std::move(fd);
  }

  // Opens level k again, name by name from the nearest open level above it. A folder that has
  // been moved or replaced meanwhile is not walked further: its remaining subfolders count as
  // not read.
  bool reopen(std::size_t k) {
    std::size_t open = k;
    while (open > 0 && !m_path[open].fd.valid()) --open;
    for (std::size_t j = open + 1; j <= k; ++j) {
      common::UniqueFd fd(openat(m_path[j - 1].fd.get(), m_path[j].name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid() || !sameFolder(fd.get(), m_path[j].id)) {
        // Another folder under that name is not the one being walked.
        const int error = fd.valid() ? ENOENT : errno;
        Level& lost = m_path[k];
        lost.next = lost.pass2.size();
        cannotRead(lost.dir, error);
        return false;
      }
      m_path[j].fd = std::move(fd);
    }
    // Keep only the deepest ones open again.
    m_firstOpen = std::max<std::size_t>(1, k + 1 > kOpenLevels ? k + 1 - kOpenLevels : 1);
    for (std::size_t j = 1; j < m_firstOpen; ++j) m_path[j].fd.close();
    return true;
  }

  static bool sameFolder(int fd, const FileId& id) {
    struct stat st;
    return fstat(fd, &st) == 0 && FileId{st.st_dev, st.st_ino} == id;
  }

  // Reads the listing of an open folder, sorted, with every entry either pass may return. The
  // kind of links and of entries the file system leaves untyped is asked only for names that a
  // pass can return, so a folder of plain files costs no stat at all. Returns 0, or the error
  // that kept the listing from being read completely (what was read is kept). An entry whose
  // kind cannot be told (a link into a folder we may not search) counts as not read.
  int readListing(int folder, const std::string& dir, std::vector<Entry>& entries) {
    common::UniqueFd own(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return errno;
    DirHandle list(fdopendir(own.get()));
    if (!list) return errno;
    own.release();  // closed with the listing from here on
    for (;;) {
      errno = 0;
      const dirent* de = readdir(list.get());
      if (de == nullptr) break;
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const bool hidden = name[0] == '.';
      // A hidden entry is returned only by the file pass, and only when it is a matching file.
      if (hidden && !WildcardMatch(m_pattern, name)) continue;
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
          if (fstatat(folder, name, &st, 0) == 0) {
            kind = kindOf(st);
          } else {
            kind = Kind::Other;
            const int error = errno;
            if (!nothingThere(error)) cannotRead(dir + name, error);
          }
          break;
        }
        default:
          kind = Kind::Other;
      }
      if (kind == Kind::Other || (hidden && kind != Kind::File)) continue;
      entries.push_back({name, kind});
    }
    const int error = errno;
    std::sort(entries.begin(), entries.end(), nameLess);
    return error;
  }

  std::string m_pattern;
  std::vector<std::string>& m_found;
  const FolderCallback& m_onFolder;
  EscapeProbe& m_escape;
  std::vector<UnreadEntry>* m_unreadable;
  std::vector<Level> m_path;
  std::size_t m_firstOpen = 1;  // levels 1 .. m_firstOpen - 1 have released their folders
  std::unordered_set<FileId, FileIdHash> m_entered;
};

}  // namespace

void ScanFolder(const std::string& Mask, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, EscapeProbe& escape,
                std::vector<UnreadEntry>* Unreadable) {
  const std::size_t slash = Mask.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : Mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? Mask : Mask.substr(slash + 1);
  Walker(pattern, Found, OnFolder, escape, Unreadable).run(dir);
}

}  // namespace files
