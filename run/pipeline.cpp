#include "run/pipeline.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/descriptor_budget.h"
#include "id3v2/tag.h"
#include "run/file_record.h"

namespace run {
namespace {

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The beginning of the error that ends a run the descriptor limit leaves too few descriptors for.
std::string tooFewDescriptors() {
  rlimit limit{};
  std::string text = "The run needs more open files than the system allows";
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    text += " (ulimit -n is " + std::to_string(limit.rlim_cur) + ")";
  }
  return text;
}

// Opens of a file that failed for a passing reason (the process out of descriptors) before it
// counts as unreadable; each after the read-ahead has given its descriptors back, or a short wait.
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kOpenRetryWait{10};

// Descriptors kept for the run's own work beside the read-ahead: the file the tag reader opens,
// the media library, the players' libraries, the workbook and its save.
constexpr std::size_t kRunDescriptors = 16;

// Moves the texts of `from` to the end of `to`, leaving `from` empty.
void moveTo(std::vector<std::string>& from, std::vector<std::string>& to) {
  if (to.empty()) {
    to.swap(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// The walk on a thread of its own, handing on the folders it comes to and the files it finds as it
// goes, so that the run reads the first files while later folders are still being listed (on a
// network share listings are round trips). What the person sees and does (the folders shown, the
// abort key) stays on the run's thread; the walk ends when asked to, and with the object.
class WalkThread {
 public:
  WalkThread(std::string mask, const files::ListingHook& beforeListing)
      : m_thread([this, mask = std::move(mask), &beforeListing] { walk(mask, beforeListing); }) {}
  ~WalkThread() {
    m_stop.flag.store(true, std::memory_order_relaxed);
    m_thread.join();
  }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  // Moves the folders come to and the files found since the last call to the ends of folders and
  // found, after waiting up to `wait` for some when there are none. True once the walk is over;
  // what ended it early (other than being asked to) is thrown then.
  bool collect(std::vector<std::string>& folders, std::vector<std::string>& found,
               std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (wait.count() > 0) {
      m_news.wait_for(hold, wait,
                      [this] { return m_over || !m_folders.empty() || !m_found.empty(); });
    }
    moveTo(m_folders, folders);
    moveTo(m_found, found);
    if (m_over && m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    return m_over;
  }

  // What the walk could not read; complete once collect() has said the walk is over.
  std::vector<files::UnreadEntry>& unread() { return m_unread; }

 private:
  // The walk's abort key: pressed when the run asks the walk to end.
  struct StopFlag : common::EscapeProbe {
    std::atomic<bool> flag{false};
    bool pressed() override { return flag.load(std::memory_order_relaxed); }
  };

  void walk(const std::string& mask, const files::ListingHook& beforeListing) {
    // The walk only appends to found: what it holds is handed on at each folder, before the
    // folder's own files come.
    std::vector<std::string> found;
    try {
      files::ScanFolder(
          mask, found, [&](const std::string& folder) { handOn(found, &folder, false); }, m_stop,
          &m_unread, beforeListing);
      handOn(found, nullptr, true);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(m_lock);
      m_error = std::current_exception();
      m_over = true;
      m_news.notify_all();
    }
  }

  void handOn(std::vector<std::string>& found, const std::string* folder, bool over) {
    const std::lock_guard<std::mutex> hold(m_lock);
    moveTo(found, m_found);
    if (folder != nullptr) m_folders.push_back(*folder);
    m_over = over;
    m_news.notify_all();
  }

  StopFlag m_stop;
  std::mutex m_lock;
  std::condition_variable m_news;
  std::vector<std::string> m_folders;  // come to, not yet collected
  std::vector<std::string> m_found;    // found, not yet collected
  bool m_over = false;
  std::exception_ptr m_error;
  std::vector<files::UnreadEntry> m_unread;  // the walk's own until it is over
  std::thread m_thread;                      // last: it uses everything above
};

// While the walk waits for listings and no file is left to read, the run looks at the abort key
// this often; when no folder has been shown for kAnswerEvery, it lets the front end answer.
constexpr std::chrono::milliseconds kWalkPoll{50};
constexpr std::chrono::milliseconds kAnswerEvery{250};
// Rows read while the walk goes on are kept in memory until the workbook is open: up to this much
// of it. The files after them are read once the walk is done.
constexpr std::size_t kEarlyRowBytes = 16 << 20;
// Files are read during the walk only when this many descriptors are left beside it: fewer, and
// the walk and the read-ahead would take turns at them.
constexpr std::size_t kEarlyDescriptors = 256;

}  // namespace

Pipeline::Pipeline(id3v2::Tid3v2tag& tagReader, medialib::MediaPlayer& library,
                   RunFrontEnd& frontEnd, common::EscapeProbe& escape, const Settings& settings)
    : m_tagReader(tagReader),
      m_library(library),
      m_frontEnd(frontEnd),
      m_escape(escape),
      m_settings(settings) {
  // The library reads ahead along the file list. While a lookup waits for another program's
  // write, the status line keeps the front end answering, which is also when the abort key is
  // seen; the key ends the wait.
  m_lookups.emplace(m_library, medialib::LookupPlan{&m_list, [this] {
                                                      m_frontEnd.showStatus(m_status);
                                                      return !m_escape.pressed();
                                                    }});
}

Pipeline::~Pipeline() { finish(); }

void Pipeline::finish() {
  m_readAhead.reset();
  m_lookups.reset();
}

void Pipeline::walk(const std::string& mask, std::vector<UnreadFile>& unread) {
  // The first files are read while later folders are still listed, when descriptors are left
  // for both; the read-ahead then takes half of them, the walk the rest.
  m_spare = common::SpareDescriptors();
  m_readingEarly = m_spare >= kEarlyDescriptors;
  WalkThread walker(mask, m_settings.listingHook);
  std::vector<std::string> folders;
  std::vector<std::string> found;
  auto shownAt = std::chrono::steady_clock::now();
  for (bool over = false; !over;) {
    const bool toRead = m_readingEarly && m_early.size() < m_list.size();
    over = walker.collect(folders, found, toRead ? std::chrono::milliseconds(0) : kWalkPoll);
    for (const std::string& folder : folders) {
      m_status = folder;
      m_frontEnd.showStatus(folder);
      if (m_escape.pressed()) throw common::EAbort();
    }
    // A listing that keeps the walk waiting (a share that answers slowly) does not keep the front
    // end from answering: the folder shown last is shown again, which is when the window sees the
    // abort key.
    const auto now = std::chrono::steady_clock::now();
    if (!folders.empty()) {
      shownAt = now;
    } else if (!over && !m_status.empty() && now - shownAt >= kAnswerEvery) {
      m_frontEnd.showStatus(m_status);
      shownAt = now;
    }
    folders.clear();
    if (!found.empty() || over) {
      const auto append = [&] { moveTo(found, m_list); };
      if (m_readAhead) {
        m_readAhead->grow(append, over);
      } else {
        append();
      }
    }
    if (m_escape.pressed()) throw common::EAbort();
    if (!over && m_readingEarly && m_early.size() < m_list.size()) readEarly();
  }
  // What the walk could not read heads the list: files in it may be missing from the catalogue.
  // A folder the walk could not open for want of descriptors, even after giving back its own, is
  // not unreadable: the run cannot be done under this limit, and no catalogue is saved.
  for (files::UnreadEntry& entry : walker.unread()) {
    if (outOfDescriptors(entry.error)) {
      throw std::system_error(entry.error, std::generic_category(), tooFewDescriptors());
    }
    unread.push_back({std::move(entry.path), std::move(entry.reason)});
  }
}

std::optional<CatalogueRow> Pipeline::read(std::size_t i, bool lastAttempt) {
  RowReadNote note;
  CatalogueRow row = ReadRow(m_tagReader, m_library, m_list[i], &note);
  // A wait for the library that the abort key ended.
  if (note.failed && m_escape.pressed()) throw common::EAbort();
  if (note.notOpened) {
    // Out of descriptors, or opened now: the row is read again (the same values).
    if (!lastAttempt && (note.openError == 0 || outOfDescriptors(note.openError))) {
      return std::nullopt;
    }
    if (outOfDescriptors(note.openError)) {
      throw std::system_error(note.openError, std::generic_category(), tooFewDescriptors());
    }
  }
  return row;
}

void Pipeline::readEarly() {
  const std::size_t i = m_early.size();
  if (!m_readAhead && i == 0) startReadAhead(m_spare / 2);
  if (m_readAhead) m_readAhead->handTo(m_tagReader, i);
  std::optional<CatalogueRow> row = read(i, false);
  // A file to open again, or a row past the memory early rows may take, is read again once the
  // workbook is open, as are all after it.
  if (!row || m_earlyBytes + row->bytes() > kEarlyRowBytes) {
    m_readingEarly = false;
    return;
  }
  m_earlyBytes += row->bytes();
  m_early.push_back(std::move(*row));
}

void Pipeline::startReadAhead(std::size_t spare) {
  // It keeps within the descriptors left beside the run's own: each file opened ahead holds one
  // until the run takes it, each thread one for its folder and one for the file it opens.
  const std::size_t room = spare > kRunDescriptors ? spare - kRunDescriptors : 0;
  const std::size_t depth = std::min<std::size_t>(ReadAhead::kDefaultDepth, room / 2);
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>(m_settings.readAheadThreads, room > depth ? (room - depth) / 3 : 0));
  if (threads > 0 && depth > 1) {
    m_readAhead.emplace(m_list, threads, depth, m_settings.openAhead, ReadAhead::kFirstThreads,
                        !m_readingEarly);
  }
}

void Pipeline::readAll(const std::function<void(std::size_t index, CatalogueRow& row)>& write) {
  const std::size_t count = m_list.size();
  const std::string countText = std::to_string(count);
  // The next files are opened and begun while each file is read (on a cold cache the disk then
  // always has requests in flight); the tag reader takes each over in its turn.
  if (!m_readAhead && count > m_early.size() + 1) {
    m_readingEarly = false;
    startReadAhead(common::SpareDescriptors());
  }
  for (std::size_t i = 0; i < count; ++i) {
    m_status.assign("Reading ID3 Tags / Ratings...");  // one buffer for every file's status text
    m_status += std::to_string(i);
    m_status += '/';
    m_status += countText;
    m_frontEnd.showStatus(m_status);
    m_frontEnd.progress(i, count);
    if (m_escape.pressed()) throw common::EAbort();
    if (!m_early.empty()) {
      CatalogueRow row = std::move(m_early.front());
      m_early.pop_front();
      write(i, row);
      continue;
    }
    if (m_readAhead) m_readAhead->handTo(m_tagReader, i);
    // A file not opened for want of descriptors is opened again, once the read-ahead has given
    // back those it holds (it reads ahead no more), then after short waits.
    for (int attempt = 1;; ++attempt) {
      if (std::optional<CatalogueRow> row = read(i, attempt == kOpenAttempts)) {
        write(i, *row);
        break;
      }
      if (m_readAhead) {
        m_readAhead.reset();
      } else {
        std::this_thread::sleep_for(kOpenRetryWait);
      }
      if (m_escape.pressed()) throw common::EAbort();
    }
  }
  m_frontEnd.progress(count, count);
}

}  // namespace run
