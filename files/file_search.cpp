#include "files/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/adaptive_threads.h"
#include "common/descriptor_budget.h"
#include "common/unique_fd.h"
#include "files/wildcard.h"

namespace files {
namespace {

// What a directory listing tells of an entry, mapped to the attributes the walk asks about:
// a folder (a symbolic link to one included), a file (a regular file or a link to one), or
// something else (device, FIFO, socket, dangling link), which neither pass returns, like an
// entry carrying the system attribute.
enum class Kind : std::uint8_t { File, Folder, Other };

// An entry of a listing; its name is in the listing's name store.
struct Entry {
  std::size_t at;      // where the name starts in Listing::names (NUL-terminated there)
  std::uint32_t size;  // its length in bytes
  Kind kind;
};

// A folder's entries, sorted, with their names in one block rather than one string each.
struct Listing {
  std::string names;
  std::vector<Entry> entries;

  std::string_view name(const Entry& e) const { return {names.data() + e.at, e.size}; }
  const char* cName(const Entry& e) const { return names.data() + e.at; }
};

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

inline unsigned char upperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Case-insensitive name order (letters compared upper-cased, as the NTFS collation does), ties
// broken by the exact bytes so the order is total and stable.
bool nameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = upperAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = upperAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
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

// What opening one folder found out: what it is and, unless it belongs to a pseudo file system,
// its listing and the full paths of its matching files. Made by the walk itself or ahead of it by
// its helper thread; which of its findings count is decided by the walk, in its own order.
struct Opened {
  common::UniqueFd fd;
  int openError = 0;  // the folder could not be opened (fd not valid)
  int statError = 0;  // it could not be told apart from other folders
  FileId id{};
  bool pseudo = false;
  Listing listing;
  int listError = 0;  // the listing could not be read to its end
  // Entries whose kind could not be told, and why (errno: strerror is turned to text by the walk).
  std::vector<std::pair<std::string, int>> untold;
  std::vector<std::string> files;  // the matching files' full paths, hidden ones included
};

// Reads folder listings with getdents64 into a buffer of its own (one per thread).
class Lister {
 public:
  explicit Lister(const NameFilter& accepts) : m_accepts(accepts) {}

  // Fills o (whose fd is open) for the folder at dir; parentDev is the device of the folder above
  // (null for the root). stop, when it turns true, ends the listing early (the walk is ending).
  void describe(Opened& o, const std::string& dir, const dev_t* parentDev,
                const std::atomic<bool>* stop) {
    struct stat st;
    if (fstat(o.fd.get(), &st) != 0) {
      o.statError = errno;
      return;
    }
    o.id = {st.st_dev, st.st_ino};
    // A pseudo file system starts where the device changes: asked only at mount points.
    o.pseudo = (parentDev == nullptr || *parentDev != o.id.dev) && isPseudoFileSystem(o.fd.get());
    if (o.pseudo) return;
    o.listError = readListing(o, dir, stop);
    // File pass: matching files, hidden ones included.
    for (const Entry& e : o.listing.entries) {
      if (e.kind != Kind::File || !m_accepts(o.listing.name(e))) continue;
      std::string path;
      path.reserve(dir.size() + e.size);
      path.append(dir).append(o.listing.name(e));
      o.files.push_back(std::move(path));
    }
    // The subfolder pass returns no hidden entry.
    std::erase_if(o.listing.entries, [&](const Entry& e) { return o.listing.names[e.at] == '.'; });
  }

 private:
  // Reads the listing of an open folder, sorted, with every entry either pass may return. The
  // kind of links and of entries the file system leaves untyped is asked only for names that a
  // pass can return, so a folder of plain files costs no stat at all. Returns 0, or the error
  // that kept the listing from being read completely (what was read is kept). An entry whose
  // kind cannot be told (a link into a folder we may not search) counts as not read.
  int readListing(Opened& o, const std::string& dir, const std::atomic<bool>* stop) {
    const int folder = o.fd.get();
    Listing& list = o.listing;
    int error = 0;
    for (;;) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
      const ssize_t got = getdents64(folder, m_buffer, sizeof m_buffer);
      if (got == 0) break;
      if (got < 0) {
        error = errno;
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* de = reinterpret_cast<const struct dirent64*>(m_buffer + at);
        at += de->d_reclen;
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const std::size_t size = std::strlen(name);
        const bool hidden = name[0] == '.';
        // A hidden entry is returned only by the file pass, and only when it is a matching file.
        if (hidden && !m_accepts(std::string_view(name, size))) continue;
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
              const int why = errno;
              if (!nothingThere(why)) o.untold.emplace_back(dir + name, why);
            }
            break;
          }
          default:
            kind = Kind::Other;
        }
        if (kind == Kind::Other || (hidden && kind != Kind::File)) continue;
        list.entries.push_back({list.names.size(), static_cast<std::uint32_t>(size), kind});
        list.names.append(name, size + 1);
      }
    }
    std::sort(list.entries.begin(), list.entries.end(), [&list](const Entry& a, const Entry& b) {
      return nameLess(list.name(a), list.name(b));
    });
    return error;
  }

  const NameFilter& m_accepts;
  char m_buffer[32768];
};

struct Level;

// A folder's path as a chain of names shared with the folders above it: each level keeps its own
// name alone, so the folders on the way down take memory in proportion to the depth, not to its
// square (a chain of 10,000 folders held 100 MB of paths). The text is made when it is needed.
struct PathPart {
  std::shared_ptr<const PathPart> up;
  std::string name;  // with its trailing "/"; for the root its whole text (which may be "")
};

std::shared_ptr<const PathPart> partBelow(std::shared_ptr<const PathPart> up,
                                          std::string_view name) {
  std::string text;
  text.reserve(name.size() + 1);
  text.append(name).push_back('/');
  return std::make_shared<const PathPart>(PathPart{std::move(up), std::move(text)});
}

// The whole path, with `name` and a "/" after it when name is given.
std::string pathText(const PathPart& part, std::string_view name = {}) {
  std::size_t size = name.empty() ? 0 : name.size() + 1;
  for (const PathPart* p = &part; p != nullptr; p = p->up.get()) size += p->name.size();
  std::string text(size, '\0');
  std::size_t end = size;
  if (!name.empty()) {
    text[--end] = '/';
    end -= name.size();
    text.replace(end, name.size(), name);
  }
  for (const PathPart* p = &part; p != nullptr; p = p->up.get()) {
    end -= p->name.size();
    text.replace(end, p->name.size(), p->name);
  }
  return text;
}

// A subfolder of a folder the walk has listed (or that a helper has listed ahead of it), opened
// and listed by the walk or by a helper.
struct Job {
  enum class State : std::uint8_t { Pending, Listing, Listed, Taken };
  Job(Level* parent, const char* name) : parent(parent), name(name) {}

  Level* parent;
  const char* name;  // in the parent's listing
  std::string dir;   // the subfolder's full path with its trailing "/"
  State state = State::Pending;
  Opened result;
  // What a helper made of a folder it listed ahead: its level, ready to be entered, whose own
  // subfolders the helpers may already be listing. The walk still decides whether it counts.
  std::unique_ptr<Level> ahead;
};

// One folder on the path being walked (or listed ahead of it): its subfolder pass, still to be
// handled from next on, and the open folder its subfolders are opened from (relative opens need
// no path length limit).
struct Level {
  std::shared_ptr<const PathPart> path;  // its path (trailing "/"), for texts and subfolders
  const char* name;  // the folder's name in the level above's listing; "" for the root
  FileId id;
  common::UniqueFd fd;  // released for levels far above the deepest one (see Walker::m_openLevels)
  Listing pass2;        // every entry that is not hidden
  std::size_t next = 0;
  std::vector<Job> jobs;  // one for each folder of pass2, in order
  std::size_t nextJob = 0;
  bool offered = false;  // its jobs have been given to the helpers
};

// The level of a folder that has been opened and listed, when it holds anything to walk; its
// descriptor moves into the level.
std::unique_ptr<Level> levelOf(Opened& o, std::shared_ptr<const PathPart> path, const char* name) {
  if (o.listing.entries.empty()) return nullptr;
  auto level = std::make_unique<Level>();
  level->path = std::move(path);
  level->name = name;
  level->id = o.id;
  level->fd = std::move(o.fd);
  level->pass2 = std::move(o.listing);
  std::size_t folders = 0;
  for (const Entry& e : level->pass2.entries) folders += e.kind == Kind::Folder;
  level->jobs.reserve(folders);
  for (const Entry& e : level->pass2.entries) {
    if (e.kind == Kind::Folder) level->jobs.emplace_back(level.get(), level->pass2.cName(e));
  }
  return level;
}

// Opens the job's folder from its parent's descriptor, parentFd, and lists it (Lister::describe,
// stop as there), by the walk or by a helper. beforeListing, when set, is called first.
// parentText, when given, is the text of the parent's path.
void openAndList(Job& job, int parentFd, Lister& lister, const std::atomic<bool>* stop,
                 const ListingHook& beforeListing, const std::string* parentText = nullptr) {
  const Level& parent = *job.parent;  // its path and id stay as they are while it is listed from
  if (parentText != nullptr) {
    job.dir.reserve(parentText->size() + std::strlen(job.name) + 1);
    job.dir.append(*parentText).append(job.name).push_back('/');
  } else {
    job.dir = pathText(*parent.path, job.name);
  }
  if (beforeListing) beforeListing(job.dir);
  Opened& o = job.result;
  o.fd = common::UniqueFd(openat(parentFd, job.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!o.fd.valid()) {
    o.openError = errno;
    return;
  }
  lister.describe(o, job.dir, &parent.id.dev, stop);
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The walk's helper threads. While the walk takes in one folder (its callback, its files), the
// helpers open and list the folders the walk will come to next, in the walk's own order, and go
// on into the folders they have listed; the walk decides as before which of them count (a folder
// entered before, a pseudo file system), so the result is the same as without them. Jobs not yet
// begun wait on a stack with the earliest in the walk's order on top: a folder just listed has
// its subfolders pushed on top, as they come right after it, before every job still waiting.
//
// How many helpers list at once adapts as the read-ahead of files does (common::AdaptiveThreads):
// one at first; each time the walk has to wait for a slow listing (a disk or a network share)
// twice as many, up to the most the descriptors allow; a stretch of listings that were ready gives
// one back, so listings served from memory keep a single helper. At most `lead` folders wait listed
// (each holds its descriptor), so the descriptors and memory they hold stay bounded. A helper only
// reads the descriptor of a folder while the walk cannot close it.
class Helpers {
 public:
  Helpers(const NameFilter& accepts, unsigned most, int lead, const ListingHook& beforeListing)
      : m_accepts(accepts),
        m_lead(lead),
        m_beforeListing(beforeListing),
        m_threadCount(1, most, kCalmStretch) {
    m_threads.reserve(most);
    startThreads();
  }
  ~Helpers() {
    {
      const std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_stopListing.store(true, std::memory_order_relaxed);
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // The folder jobs of a level the walk has just listed itself; it comes to the first of them next.
  void offer(Level& level) {
    const std::lock_guard lock(m_mutex);
    push(level);
  }

  // The walk comes to job: true when a helper has listed it (waited for when one is at it),
  // false when the walk is to open it itself.
  bool take(Job& job) {
    std::unique_lock lock(m_mutex);
    if (job.state == Job::State::Pending) {
      unstack(job);
      job.state = Job::State::Taken;
      return false;
    }
    waitWhileListing(lock, job);
    job.state = Job::State::Taken;
    takenAhead();
    return true;
  }

  // How long the walk waited for the folder it came to: long enough to be a device or a network
  // (more helpers), or not at all (a stretch of those gives one back). Threads are started here.
  void waited(bool slow) {
    {
      const std::lock_guard lock(m_mutex);
      if (!m_threadCount.waited(slow)) return;
    }
    startThreads();
    m_wake.notify_all();
  }

  // The jobs from `from` on of a level the walk leaves, or will not enter, without coming to them;
  // with them everything the helpers listed ahead below them.
  void withdraw(std::vector<Job>& jobs, std::size_t from) {
    std::unique_lock lock(m_mutex);
    withdrawLocked(lock, jobs, from);
  }

  // A descriptor of a level on the path changes only here while the helpers live.
  void set(common::UniqueFd& target, common::UniqueFd fd) {
    const std::lock_guard lock(m_mutex);
    target = std::move(fd);
    wakeHelpers();
  }
  // Closes fd unless a helper is opening a folder from it right now.
  bool release(common::UniqueFd& fd) {
    const std::lock_guard lock(m_mutex);
    if (std::find(m_busy.begin(), m_busy.end(), &fd) != m_busy.end()) return false;
    fd.close();
    return true;
  }

  unsigned working() {
    const std::lock_guard lock(m_mutex);
    return m_threadCount.working();
  }

 private:
  // Listings in a row the walk found ready after which one helper stops.
  static constexpr std::size_t kCalmStretch = 64;

  // (These run under the lock.)
  void push(Level& level) {
    level.offered = true;
    for (auto it = level.jobs.rbegin(); it != level.jobs.rend(); ++it) m_stack.push_back(&*it);
    if (!level.jobs.empty()) wakeHelpers();
  }
  void wakeHelpers() {
    if (m_sleeping > 0) m_wake.notify_all();
  }
  // Helpers that are lead folders ahead sleep until the walk has taken half of them.
  void takenAhead() {
    --m_ahead;
    if (m_full && m_ahead <= m_lead / 2) {
      m_full = false;
      wakeHelpers();
    }
  }
  void waitWhileListing(std::unique_lock<std::mutex>& lock, const Job& job) {
    while (job.state == Job::State::Listing) {
      m_walkSleeps = true;
      m_listed.wait(lock);
      m_walkSleeps = false;
    }
  }
  void withdrawLocked(std::unique_lock<std::mutex>& lock, std::vector<Job>& jobs,
                      std::size_t from) {
    for (std::size_t i = from; i < jobs.size(); ++i) {
      Job& job = jobs[i];
      if (job.state == Job::State::Pending) unstack(job);
      waitWhileListing(lock, job);
      if (job.state == Job::State::Listed) takenAhead();
      job.state = Job::State::Taken;
      if (job.ahead) withdrawLocked(lock, job.ahead->jobs, 0);
    }
  }

  void unstack(Job& job) {
    const auto it = std::find(m_stack.rbegin(), m_stack.rend(), &job);
    if (it != m_stack.rend()) m_stack.erase(std::next(it).base());
  }

  // Starts threads up to the number that should work (the walk's thread only, lock not held).
  void startThreads() {
    unsigned wanted;
    {
      const std::lock_guard lock(m_mutex);
      wanted = m_threadCount.working();
    }
    while (m_threads.size() < wanted) {
      try {
        const auto number = static_cast<unsigned>(m_threads.size());
        m_threads.emplace_back([this, number] { loop(number); });
      } catch (...) {
        // No more threads to be had: the walk goes on with those that started.
        const std::lock_guard lock(m_mutex);
        m_threadCount.cap(std::max(1u, static_cast<unsigned>(m_threads.size())));
        return;
      }
    }
  }

  void loop(unsigned number) {
    Lister lister(m_accepts);
    std::unique_lock lock(m_mutex);
    for (;;) {
      // The earliest job is on top; one whose folder above was released is left to the walk.
      while (!m_stop && (number >= m_threadCount.working() || m_full || m_stack.empty() ||
                         !m_stack.back()->parent->fd.valid())) {
        ++m_sleeping;
        m_wake.wait(lock);
        --m_sleeping;
      }
      if (m_stop) return;
      Job& job = *m_stack.back();
      m_stack.pop_back();
      job.state = Job::State::Listing;
      const common::UniqueFd* from = &job.parent->fd;
      m_busy.push_back(from);
      const int parentFd = from->get();
      lock.unlock();
      openAndList(job, parentFd, lister, &m_stopListing, m_beforeListing);
      // A folder with anything to walk becomes a level now, so that its subfolders can be
      // listed before the walk gets to it.
      const Opened& o = job.result;
      if (o.fd.valid() && o.statError == 0 && !o.pseudo) {
        job.ahead = levelOf(job.result, partBelow(job.parent->path, job.name), job.name);
      }
      lock.lock();
      m_busy.erase(std::find(m_busy.begin(), m_busy.end(), from));
      if (++m_ahead >= m_lead) m_full = true;
      job.state = Job::State::Listed;
      if (job.ahead) push(*job.ahead);
      if (m_walkSleeps) m_listed.notify_one();
    }
  }

  const NameFilter& m_accepts;
  const int m_lead;
  const ListingHook& m_beforeListing;
  std::mutex m_mutex;
  std::condition_variable m_wake;    // for the helpers: a job, a descriptor, room ahead, the end
  std::condition_variable m_listed;  // for the walk: a job listed
  std::vector<Job*> m_stack;         // jobs not yet begun, the earliest on top
  std::vector<const common::UniqueFd*> m_busy;  // descriptors helpers open folders from now
  common::AdaptiveThreads m_threadCount;        // helpers numbered below its working() list folders
  int m_ahead = 0;                              // jobs listed that the walk has not yet taken
  bool m_full = false;                          // lead were listed ahead: wait for room
  int m_sleeping = 0;
  bool m_walkSleeps = false;
  bool m_stop = false;
  std::atomic<bool> m_stopListing{false};
  std::vector<std::thread> m_threads;  // last: started once everything above is ready
};

class Walker {
 public:
  Walker(NameFilter accepts, std::vector<std::string>& found, const FolderCallback& onFolder,
         common::EscapeProbe& escape, std::vector<UnreadEntry>* unreadable,
         const ListingHook& beforeListing)
      : m_accepts(std::move(accepts)),
        m_found(found),
        m_onFolder(onFolder),
        m_escape(escape),
        m_unreadable(unreadable),
        m_beforeListing(beforeListing),
        m_lister(m_accepts) {
    // The walk's share of the descriptors left: half of what stays after a reserve for the rest
    // of the program. Each helper holds one while it lists, each folder listed ahead one, each
    // open level one.
    constexpr std::size_t kReserve = 16;
    const std::size_t spare = common::SpareDescriptors();
    const std::size_t share = spare > kReserve ? (spare - kReserve) / 2 : 0;
    m_openLevels = std::clamp<std::size_t>(share / 2, 4, 64);
    m_mostHelpers = static_cast<unsigned>(std::min<std::size_t>(kMostHelpers, share / 4));
    m_lead = static_cast<int>(std::min<std::size_t>(kMostLead, share / 2));
    if (m_lead < 2) m_mostHelpers = 0;
  }
  ~Walker() { m_helpers.reset(); }  // before the levels whose jobs they may be listing
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  void run(const std::string& root) {
    enterRoot(root);
    while (!m_path.empty()) {
      Level& top = *m_path.back();
      if (top.next == top.pass2.entries.size()) {
        leave();
        continue;
      }
      testEscape();
      const Entry& e = top.pass2.entries[top.next++];
      if (e.kind != Kind::Folder) continue;
      enterChild(top, top.jobs[top.nextJob++]);
    }
  }

 private:
  // The most helpers listing at once, and folders listed ahead of the walk.
  static constexpr std::size_t kMostHelpers = 16;
  static constexpr std::size_t kMostLead = 64;
  // A wait for a folder this long is a device or a network, not memory.
  static constexpr std::chrono::microseconds kSlowListing{500};

  void testEscape() {
    if (m_escape.pressed()) throw common::EAbort();
  }

  // A level a helper made ahead that the walk does not enter: its jobs are taken back from the
  // helpers before it goes, however the walk leaves it (passed over, or the abort key).
  struct GiveBack {
    Helpers* helpers;
    std::unique_ptr<Level>& ahead;
    ~GiveBack() {
      if (ahead && helpers) helpers->withdraw(ahead->jobs, 0);
    }
  };

  void cannotRead(std::string path, int error) {
    if (m_unreadable) m_unreadable->push_back({std::move(path), std::strerror(error), error});
  }

  void enterRoot(const std::string& dir) {
    Opened o;
    o.fd =
        common::UniqueFd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = errno;
    // The root is reported even when it is missing or holds nothing worth walking.
    if (!o.fd.valid()) {
      if (m_onFolder) m_onFolder(dir);
      if (!nothingThere(error)) cannotRead(dir, error);
      return;
    }
    m_lister.describe(o, dir, nullptr, nullptr);
    enter(o, dir, "", nullptr, nullptr);
  }

  void enterChild(Level& parent, Job& job) {
    const auto start = std::chrono::steady_clock::now();
    const bool listed = m_helpers && m_helpers->take(job);
    if (!parent.fd.valid() && !reopen(m_path.size() - 1)) {
      if (job.ahead) m_helpers->withdraw(job.ahead->jobs, 0);
      return;
    }
    if (!listed) {
      openAndList(job, parent.fd.get(), m_lister, nullptr, m_beforeListing, textOf(parent));
    }
    if (m_helpers) {
      m_helpers->waited(std::chrono::steady_clock::now() - start >= kSlowListing);
    }
    // Out of descriptors: what the helpers hold ahead is given back, then folders high above are
    // released, and the folder is opened again. A folder is not counted as unreadable for want
    // of descriptors while the walk can free any.
    while (outOfDescriptors(job.result.openError) && (m_helpers || m_openLevels > 1)) {
      if (m_helpers) {
        dropHelpers();
      } else {
        m_openLevels /= 2;
        const std::size_t keep = m_path.size() > m_openLevels ? m_path.size() - m_openLevels : 1;
        const std::size_t first = std::max(m_firstOpen, keep);
        for (std::size_t j = m_firstOpen; j < first; ++j) release(m_path[j]->fd);
        m_firstOpen = first;
      }
      job.result = Opened();
      job.dir.clear();
      openAndList(job, parent.fd.get(), m_lister, nullptr, m_beforeListing, textOf(parent));
    }
    Opened& o = job.result;
    if (o.openError != 0) {
      const int error = o.openError;
      if (nothingThere(error)) return;  // gone since the listing was read
      // A folder we may not open is still told apart from one already entered.
      struct stat st;
      if (fstatat(parent.fd.get(), job.name, &st, 0) == 0 &&
          !m_entered.insert({st.st_dev, st.st_ino}).second) {
        return;
      }
      if (m_onFolder) m_onFolder(job.dir);
      cannotRead(std::move(job.dir), error);
      return;
    }
    enter(o, std::move(job.dir), job.name, &parent, std::move(job.ahead));
    job.result = Opened();  // closes a folder that became no level
  }

  // Each real folder (device and inode) is entered once per walk: a folder reached again through
  // a symbolic link or a bind mount is passed over, neither reported nor listed, so no link maze
  // multiplies the walk and no file is listed twice. Folders of pseudo file systems are never
  // entered below the root. ahead: the level a helper made of it, if any.
  void enter(Opened& o, std::string dir, const char* name, const Level* parent,
             std::unique_ptr<Level> ahead) {
    const GiveBack giveBack{m_helpers.get(), ahead};
    if (o.statError != 0) {
      if (m_onFolder) m_onFolder(dir);
      cannotRead(std::move(dir), o.statError);
      return;
    }
    if (!m_entered.insert(o.id).second || (o.pseudo && parent != nullptr)) return;
    if (m_onFolder) m_onFolder(dir);
    if (o.pseudo) return;
    for (auto& [path, error] : o.untold) cannotRead(std::move(path), error);
    if (o.listError != 0) cannotRead(dir, o.listError);
    for (std::string& path : o.files) {
      testEscape();
      m_found.push_back(std::move(path));
    }
    std::unique_ptr<Level> level =
        ahead ? std::move(ahead)
              : levelOf(o,
                        parent != nullptr ? partBelow(parent->path, name)
                                          : std::make_shared<const PathPart>(PathPart{{}, dir}),
                        name);
    if (!level) return;
    m_textOf = level->path.get();
    m_text = std::move(dir);
    const std::size_t folders = level->jobs.size();
    m_path.push_back(std::move(level));
    // The helpers pay once there is a choice of folders to list ahead.
    if (!m_helpers && folders > 1 && m_mostHelpers > 0) {
      m_helpers = std::make_unique<Helpers>(m_accepts, m_mostHelpers, m_lead, m_beforeListing);
    }
    // Jobs of a level made by a helper are offered already.
    if (m_helpers && folders > 0 && !m_path.back()->offered) m_helpers->offer(*m_path.back());
    if (m_path.size() > m_firstOpen + m_openLevels && release(m_path[m_firstOpen]->fd)) {
      ++m_firstOpen;
    }
  }

  // Leaves the deepest folder. A released folder above it is opened again on the way up through
  // "..", which leads to it unless the deepest folder was reached through a link; failing that,
  // it is opened by name from the nearest open folder above when a subfolder is next entered.
  void leave() {
    Level& gone = *m_path.back();
    if (m_helpers) m_helpers->withdraw(gone.jobs, gone.nextJob);
    if (m_path.size() > 1) {
      const std::size_t top = m_path.size() - 2;
      if (m_firstOpen > top) m_firstOpen = std::max<std::size_t>(top, 1);
      Level& up = *m_path[top];
      if (!up.fd.valid() && gone.fd.valid()) {
        common::UniqueFd fd(openat(gone.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid() && sameFolder(fd.get(), up.id)) set(up.fd, std::move(fd));
      }
    }
    if (m_textOf == gone.path.get()) {
      m_text.resize(m_text.size() - gone.path->name.size());
      m_textOf = gone.path->up.get();
    }
    m_path.pop_back();
  }

  // The text of the level's path when it is the deepest one's, which the walk keeps at hand: a
  // chain of folders needs no walk up its parts for each folder.
  const std::string* textOf(const Level& level) const {
    return m_textOf == level.path.get() ? &m_text : nullptr;
  }

  // Opens level k again, name by name from the nearest open level above it. A folder that has
  // been moved or replaced meanwhile is not walked further: its remaining subfolders count as
  // not read.
  bool reopen(std::size_t k) {
    std::size_t open = k;
    while (open > 0 && !m_path[open]->fd.valid()) --open;
    for (std::size_t j = open + 1; j <= k; ++j) {
      common::UniqueFd fd(
          openat(m_path[j - 1]->fd.get(), m_path[j]->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid() || !sameFolder(fd.get(), m_path[j]->id)) {
        // Another folder under that name is not the one being walked.
        const int error = fd.valid() ? ENOENT : errno;
        Level& lost = *m_path[k];
        lost.next = lost.pass2.entries.size();
        cannotRead(pathText(*lost.path), error);
        return false;
      }
      set(m_path[j]->fd, std::move(fd));
      // The way down holds no more folders open than the walk keeps.
      if (j - 1 >= 1 && j - 1 + m_openLevels < k + 1) release(m_path[j - 1]->fd);
    }
    // Keep only the deepest ones open again.
    m_firstOpen = std::max<std::size_t>(1, k + 1 > m_openLevels ? k + 1 - m_openLevels : 1);
    for (std::size_t j = 1; j < m_firstOpen; ++j) release(m_path[j]->fd);
    return true;
  }

  // The helpers end and every folder they listed ahead is closed; the walk goes on alone, opening
  // each folder itself, with the descriptors they held.
  void dropHelpers() {
    m_helpers.reset();
    m_mostHelpers = 0;
    for (const std::unique_ptr<Level>& level : m_path) {
      for (std::size_t i = level->nextJob; i < level->jobs.size(); ++i) {
        Job& job = level->jobs[i];
        job.result = Opened();
        job.ahead.reset();
        job.dir.clear();
        job.state = Job::State::Pending;
      }
    }
  }

  // Descriptors of levels on the path change through these, so that no helper reads one that is
  // being closed.
  void set(common::UniqueFd& target, common::UniqueFd fd) {
    if (m_helpers) {
      m_helpers->set(target, std::move(fd));
    } else {
      target = std::move(fd);
    }
  }
  bool release(common::UniqueFd& fd) {
    if (m_helpers) return m_helpers->release(fd);
    fd.close();
    return true;
  }

  static bool sameFolder(int fd, const FileId& id) {
    struct stat st;
    return fstat(fd, &st) == 0 && FileId{st.st_dev, st.st_ino} == id;
  }

  NameFilter m_accepts;
  std::vector<std::string>& m_found;
  const FolderCallback& m_onFolder;
  common::EscapeProbe& m_escape;
  std::vector<UnreadEntry>* m_unreadable;
  const ListingHook& m_beforeListing;
  Lister m_lister;  // the walk's own, for the folders it opens itself
  // Folders kept open on the path, the root not counted; a deeper walk releases the folders high
  // above it and opens them again on the way back, so depth never runs out of descriptors.
  std::size_t m_openLevels = 64;
  unsigned m_mostHelpers = 0;
  int m_lead = 0;
  std::vector<std::unique_ptr<Level>> m_path;  // each level stays where it is while listed from
  std::size_t m_firstOpen = 1;  // levels 1 .. m_firstOpen - 1 have released their folders
  std::unordered_set<FileId, FileIdHash> m_entered;
  std::unique_ptr<Helpers> m_helpers;  // once a folder holds more than one subfolder
  std::string m_text;                  // the text of the path m_textOf, the deepest level's
  const PathPart* m_textOf = nullptr;
};

}  // namespace

bool IsPseudoFileSystem(int fd) { return isPseudoFileSystem(fd); }

void ScanFolder(const std::string& Mask, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, common::EscapeProbe& escape,
                std::vector<UnreadEntry>* Unreadable, const ListingHook& beforeListing) {
  const std::size_t slash = Mask.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : Mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? Mask : Mask.substr(slash + 1);
  ScanFolder(
      dir, [&pattern](std::string_view name) { return WildcardMatch(pattern, name); }, Found,
      OnFolder, escape, Unreadable, beforeListing);
}

void ScanFolder(const std::string& Folder, NameFilter Accepts, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, common::EscapeProbe& escape,
                std::vector<UnreadEntry>* Unreadable, const ListingHook& beforeListing) {
  Walker(std::move(Accepts), Found, OnFolder, escape, Unreadable, beforeListing).run(Folder);
}

}  // namespace files
