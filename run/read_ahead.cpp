#include "run/read_ahead.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "id3v2/tag_format.h"
#include "run/file_record.h"

namespace run {
namespace {

// The most of one tag asked for: a larger tag is damage or a huge picture, and the run reads it
// through its ring anyway.
constexpr std::uint64_t kMaxAdvisedBytes = 1 << 20;
// One request for read-ahead is cut to the device's read-ahead size (often 128 KiB): a larger tag
// is asked for piece by piece.
constexpr std::uint64_t kAdvicePiece = 128 << 10;

}  // namespace

class ReadAhead::Closer : public id3v2::DescriptorSink {
 public:
  void close(common::UniqueFd fd) override {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_direct) {
      hold.unlock();
      fd.close();
      return;
    }
    m_fds.push_back(std::move(fd));
  }
  // The descriptors left so far, for the caller to close.
  std::vector<common::UniqueFd> take() {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_fds, {});
  }
  // Closes those left; any left from now on is closed at once.
  void closeAll() {
    std::vector<common::UniqueFd> left;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_direct = true;
      left = std::exchange(m_fds, {});
    }
  }

 private:
  std::mutex m_lock;
  std::vector<common::UniqueFd> m_fds;
  bool m_direct = false;
};

std::optional<id3v2::OpenedFile> OpenAndAdvise(const std::string& path) {
  // The files of a folder come one after another in the run's list: each thread keeps the folder
  // of its last file open and opens the next file of the same folder relative to it, instead of
  // looking up every folder of the path again. It closes with the thread.
  thread_local struct {
    std::string path;
    common::UniqueFd fd;
  } folder;
  std::optional<id3v2::OpenedFile> file;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string_view folderPath(path.data(), slash);
    if (folderPath != folder.path) {
      folder.path.assign(folderPath);
      folder.fd = common::UniqueFd(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
  }
  // Only the frames a row is made of are read (covers are not): the run's tag reader keeps no
  // others.
  if (slash != std::string::npos && slash > 0 && folder.fd.valid()) {
    file = id3v2::OpenAhead(path, folder.fd.get(), slash + 1, RecordReadsFrame);
  } else {
    file = id3v2::OpenAhead(path, AT_FDCWD, 0, RecordReadsFrame);
  }
  // A walked tag has all the reader needs; of another, the rest is asked for.
  if (!file || file->tagEnd != 0) return file;
  const std::optional<id3v2::TagHeader> header = id3v2::TagHeader::Parse(file->start.get(), file->length);
  if (!header) return file;
  const std::uint64_t tagEnd = header->end();
  const std::uint64_t end = std::min(tagEnd, kMaxAdvisedBytes);
  for (std::uint64_t at = file->length; at < end; at += kAdvicePiece) {
    ::posix_fadvise(file->fd.get(), static_cast<off_t>(at),
                    static_cast<off_t>(std::min(kAdvicePiece, end - at)), POSIX_FADV_WILLNEED);
  }
  return file;
}

ReadAhead::ReadAhead(const std::vector<std::string>& files, unsigned threads, std::size_t depth,
                     Open open, unsigned firstThreads)
    : m_files(files),
      m_depth(std::max<std::size_t>(depth, 1)),
      m_open(std::move(open)),
      m_mostThreads(threads),
      m_fewestThreads(std::min(threads, std::max(firstThreads, 1u))),
      m_working(m_fewestThreads),
      m_slots(m_depth + 1),
      m_closer(std::make_shared<Closer>()) {
  m_threads.reserve(threads);
  startThreads();
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::startThreads() {
  unsigned wanted;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    wanted = m_stopping ? 0 : m_working;
  }
  while (m_threads.size() < wanted) {
    try {
      const auto number = static_cast<unsigned>(m_threads.size());
      m_threads.emplace_back([this, number] { work(number); });
    } catch (...) {
      // No more threads to be had: the run goes on with those that started, or none.
      std::lock_guard<std::mutex> hold(m_lock);
      m_mostThreads = static_cast<unsigned>(m_threads.size());
      m_working = std::min(m_working, m_mostThreads);
      return;
    }
  }
}

unsigned ReadAhead::workingThreads() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_working;
}

void ReadAhead::advance(std::size_t index) {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = true;
    m_current = index;
    // The run has overtaken the threads: they go on after it.
    m_next = std::max(m_next, index + 1);
    wake = m_waiting > 0 && m_next <= m_current + m_depth / 2;
  }
  if (wake) m_wake.notify_all();
}

std::optional<id3v2::OpenedFile> ReadAhead::take(std::size_t index) {
  std::optional<id3v2::OpenedFile> file;
  bool more = false;
  {
    std::unique_lock<std::mutex> hold(m_lock);
    Slot& slot = m_slots[index % m_slots.size()];
    // Not begun or not finished: the threads did not keep up with the run. The run's first file
    // is never begun ahead.
    const bool behind = m_taken++ > 0 && (slot.index != index || slot.state == State::Opening);
    if (slot.index == index) {
      m_opened.wait(hold, [&] { return slot.state != State::Opening; });
      if (slot.state == State::Ready) file = std::move(slot.file);
      slot.file.reset();
      slot.state = State::Empty;
    }
    // More threads help only while files come from the device (one of the last files opened did):
    // behind on files from the page cache, the threads wanted the CPU, which more of them would
    // not get.
    if (behind && m_deviceEnd > 0 && m_deviceEnd + m_depth > index) {
      m_calm = 0;
      if (m_working < m_mostThreads && !m_stopping) {
        m_working = std::min(m_mostThreads, 2 * m_working);
        more = true;
      }
    } else if (++m_calm == kCalmStretch) {
      m_calm = 0;
      if (m_working > m_fewestThreads) --m_working;
    }
  }
  if (more) {
    startThreads();
    m_rouse.notify_all();
  }
  return file;
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_rouse.notify_all();
  for (std::thread& t : m_threads) {
    if (t.joinable()) t.join();
  }
  m_threads.clear();
  for (Slot& slot : m_slots) slot.file.reset();  // closes what was not taken
  m_closer->closeAll();
}

void ReadAhead::work(unsigned number) {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    {
      // The descriptors the tag reader has left since: closed outside the lock.
      hold.unlock();
      std::vector<common::UniqueFd> done = m_closer->take();
      done.clear();
      hold.lock();
    }
    if (m_stopping) return;
    if (number >= m_working) {
      // Idle until more threads are to work.
      m_rouse.wait(hold, [&] { return m_stopping || number < m_working; });
      continue;
    }
    if (over()) return;
    if (!(m_started && m_next <= m_current + m_depth)) {
      // Waits until the run has taken half the files ahead: the threads wake once for a batch of
      // files, not once for every file the run goes on by.
      ++m_waiting;
      m_wake.wait(hold, [&] {
        return over() || number >= m_working || (m_started && m_next <= m_current + m_depth / 2);
      });
      --m_waiting;
      continue;
    }
    const std::size_t index = m_next++;
    Slot& slot = m_slots[index % m_slots.size()];
    // The file a slot held before was never taken (the run had overtaken the threads): closed
    // unread.
    std::optional<id3v2::OpenedFile> stale = std::move(slot.file);
    slot.file.reset();
    slot.index = index;
    slot.state = State::Opening;
    hold.unlock();
    stale.reset();
    std::optional<id3v2::OpenedFile> file;
    try {
      file = m_open(m_files[index]);
      if (file) file->closer = m_closer;
    } catch (...) {
      // No memory for the first bytes: the run opens the file itself.
    }
    hold.lock();
    if (file && file->fromDevice) m_deviceEnd = std::max(m_deviceEnd, index + 1);
    slot.file = std::move(file);
    slot.state = State::Ready;
    m_opened.notify_all();
  }
}

}  // namespace run
