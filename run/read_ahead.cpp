#include "run/read_ahead.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "id3v2/frame_walk.h"
#include "id3v2/tag.h"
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

// Where the descriptor stands (its reads then move it on), for readUpTo.
constexpr std::int64_t kAtPosition = -1;
// A read that takes this long had to wait for a device or a network: one from memory takes a few
// microseconds, a round trip on a local network or a seek takes a good part of a millisecond.
constexpr std::chrono::microseconds kSlowRead{200};

// Reads from fd into buffer[length, want) until want bytes are there or the file ends; false on
// a failure. buffer[0] is the file's byte `at` (kAtPosition: where the descriptor stands). Until
// one read has had to wait for the device, each asks only for what the page cache holds
// (RWF_NOWAIT), in the same one call as a plain read when the bytes are there; fromDevice tells
// whether one had to wait. Where the file system cannot tell (FUSE, and so sshfs and most network
// mounts, answers EOPNOTSUPP), the time the plain read takes tells instead: one as long as a
// network round trip or a seek waited, one served from memory did not.
bool readUpTo(int fd, std::int64_t at, std::uint8_t* buffer, std::size_t want,
              std::size_t& length, bool& fromDevice) {
  while (length < want) {
    iovec piece{buffer + length, want - length};
    const off_t offset = at == kAtPosition ? -1 : static_cast<off_t>(at + std::int64_t(length));
    ssize_t got = ::preadv2(fd, &piece, 1, offset, fromDevice ? 0 : RWF_NOWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !fromDevice && errno == EAGAIN) {
      fromDevice = true;
      continue;
    }
    if (got < 0 && !fromDevice && (errno == EOPNOTSUPP || errno == EINVAL)) {
      const auto start = std::chrono::steady_clock::now();
      do {
        got = ::preadv2(fd, &piece, 1, offset, 0);
      } while (got < 0 && errno == EINTR);
      if (std::chrono::steady_clock::now() - start >= kSlowRead) fromDevice = true;
    }
    if (got < 0) return false;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads n bytes at `at` without moving the descriptor; false when they cannot all be read.
bool readAt(int fd, std::uint64_t at, std::uint8_t* buffer, std::size_t n, bool& fromDevice) {
  std::size_t length = 0;
  return readUpTo(fd, static_cast<std::int64_t>(at), buffer, n, length, fromDevice) &&
         length == n;
}

// Reads ahead the bytes of the tag at the start of a file that a reader with a frame filter needs
// (TagNeeds): the frame headers and the data of the frames it keeps, passing over the data of the
// others (a cover is most of a tag, and the catalogue never looks at it).
class TagWalk : public id3v2::TagNeeds::Memory {
 public:
  // start holds `capacity` bytes, of which file.length are the file's first bytes; it grows up to
  // `limit` bytes (kept or not, a tag's bytes read ahead stay within kOpenedTagBytes).
  TagWalk(FileAhead& ahead, std::size_t capacity, std::size_t limit,
          const id3v2::TagHeader& header)
      : m_file(ahead.file),
        m_fromDevice(ahead.fromDevice),
        m_capacity(capacity),
        m_limit(limit),
        m_tagEnd(header.end()),
        m_used(ahead.file.length) {}

  // False when the walk had to give up (no room for more pieces, a failed read); the pieces are
  // then of no use.
  bool run(id3v2::TagNeeds& needs) {
    for (;;) {
      const id3v2::TagNeeds::Range range = needs.next(*this);
      if (range.empty()) return true;
      if (!have(range.from, range.to)) return false;
    }
  }

  const std::uint8_t* bytesAt(std::uint64_t at, std::size_t n) const override {
    if (at + n <= m_file.length) return m_file.start.get() + at;
    for (std::size_t k = 0; k < m_file.pieceCount; ++k) {
      const id3v2::ReadPiece& p = m_file.pieces[k];
      if (at >= p.at && at + n <= p.at + p.length) return m_file.start.get() + p.offset + (at - p.at);
    }
    return nullptr;
  }

 private:
  // What one read takes at least when more bytes are needed: the frames after a cover are most
  // often a few text frames and padding.
  static constexpr std::uint64_t kPieceBytes = 4096;

  // Makes file bytes [from, to) present in one run of memory; `from` never lies before the start
  // of the last run (the walk goes forward, and a piece begins at a frame header).
  bool have(std::uint64_t from, std::uint64_t to) {
    id3v2::ReadPiece* last = m_file.pieceCount > 0 ? &m_file.pieces[m_file.pieceCount - 1] : nullptr;
    const std::uint64_t runEnd = last ? last->at + last->length : m_file.length;
    if (to <= runEnd) return true;
    const std::uint64_t from2 = from <= runEnd ? runEnd : from;
    std::uint64_t want = std::min(std::max(to, from2 + kPieceBytes), m_tagEnd);
    if (want - from2 > m_limit - m_used) want = from2 + (m_limit - m_used);
    if (want < to) return false;
    const auto n = static_cast<std::size_t>(want - from2);
    if (m_used + n > m_capacity) {
      // Most tags need a piece or two beyond their first bytes: the buffer grows as they come,
      // instead of taking the size of the whole tag at once.
      m_capacity = std::min(m_limit, std::max(m_used + n, 2 * m_capacity));
      auto larger = std::make_shared_for_overwrite<std::uint8_t[]>(m_capacity);
      std::memcpy(larger.get(), m_file.start.get(), m_used);
      m_file.start = std::move(larger);
    }
    std::uint8_t* into = m_file.start.get() + m_used;
    if (from <= runEnd && last == nullptr) {
      // The first bytes go on through the descriptor, which stays after them.
      std::size_t length = m_file.length;
      if (!readUpTo(m_file.fd.get(), kAtPosition, m_file.start.get(), m_file.length + n, length,
                    m_fromDevice) ||
          length != m_file.length + n) {
        m_file.length = length;
        return false;
      }
      m_file.length = length;
    } else {
      if (from > runEnd && m_file.pieceCount == id3v2::OpenedFile::kMostPieces) return false;
      if (!readAt(m_file.fd.get(), from2, into, n, m_fromDevice)) return false;
      if (from <= runEnd) {
        last->length += static_cast<std::uint32_t>(n);
      } else {
        m_file.pieces[m_file.pieceCount++] = {from2, static_cast<std::uint32_t>(m_used),
                                              static_cast<std::uint32_t>(n)};
      }
    }
    m_used += n;
    return true;
  }

  id3v2::OpenedFile& m_file;
  bool& m_fromDevice;
  std::size_t m_capacity;
  const std::size_t m_limit;
  const std::uint64_t m_tagEnd;
  std::size_t m_used;  // bytes of start in use
};

}  // namespace

std::optional<FileAhead> OpenAhead(const std::string& path, int folder, std::size_t nameAt,
                                   id3v2::FrameFilter keep) {
  FileAhead ahead;
  id3v2::OpenedFile& file = ahead.file;
  file.fd = common::UniqueFd(id3v2::OpenForReading(folder, path, nameAt, file.status));
  if (!file.fd.valid() || !S_ISREG(file.status.stx_mode)) return std::nullopt;
  const std::uint64_t size = file.status.stx_size;
  // The reader's own first read: as many bytes as the file holds, up to kFirstRead.
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(id3v2::kFirstReadBytes, size));
  file.start = std::make_shared_for_overwrite<std::uint8_t[]>(want);
  if (!readUpTo(file.fd.get(), kAtPosition, file.start.get(), want, file.length,
                ahead.fromDevice)) {
    return std::nullopt;
  }
  // Then the rest of the tag its header declares, up to kOpenedTagBytes in all.
  const std::optional<id3v2::TagHeader> header =
      file.length == want ? id3v2::TagHeader::Parse(file.start.get(), file.length) : std::nullopt;
  if (header) {
    const std::uint64_t tagEnd = header->end();
    const std::uint64_t end = std::min({tagEnd, size, std::uint64_t(kOpenedTagBytes)});
    const bool walkable = keep != nullptr && tagEnd <= size && id3v2::TagNeeds::Walkable(*header);
    id3v2::TagNeeds needs(*header, keep);
    if (end > want && walkable &&
        TagWalk(ahead, want, static_cast<std::size_t>(end), *header).run(needs)) {
      file.tagEnd = tagEnd;
    } else if (end > want) {
      file.pieceCount = 0;
      auto whole = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(end));
      std::memcpy(whole.get(), file.start.get(), file.length);
      file.start = std::move(whole);
      want = static_cast<std::size_t>(end);
      if (!readUpTo(file.fd.get(), kAtPosition, file.start.get(), want, file.length,
                    ahead.fromDevice)) {
        return std::nullopt;
      }
    }
  }
  // A file without an ID3v2.3 or 2.4 tag: its last bytes, for the reader's look for an older tag.
  const std::uint8_t* h = file.start.get();
  const bool newerTag = header && (header->major == 3 || header->major == 4);
  if (!newerTag) {
    id3v2::FileTail tail;
    tail.length = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail.bytes.size()));
    if (file.length == size) {
      // The whole file is in hand.
      if (tail.length > 0) std::memcpy(tail.bytes.data(), h + (size - tail.length), tail.length);
      file.tail = tail;
    } else if (readAt(file.fd.get(), size - tail.length, tail.bytes.data(), tail.length,
                        ahead.fromDevice)) {
      file.tail = tail;
    }
  }
  file.path = path;
  return ahead;
}

// Takes descriptors the tag reader is done with, to close them later on a thread of the object.
class ReadAhead::Closer {
 public:
  void close(common::UniqueFd fd) {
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

std::optional<FileAhead> OpenAndAdvise(const std::string& path) {
  // The files of a folder come one after another in the run's list: each thread keeps the folder
  // of its last file open and opens the next file of the same folder relative to it, instead of
  // looking up every folder of the path again. It closes with the thread.
  thread_local struct {
    std::string path;
    common::UniqueFd fd;
  } folder;
  std::optional<FileAhead> file;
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
    file = OpenAhead(path, folder.fd.get(), slash + 1, RecordReadsFrame);
  } else {
    file = OpenAhead(path, AT_FDCWD, 0, RecordReadsFrame);
  }
  // A walked tag has all the reader needs; of another, the rest is asked for.
  if (!file || file->file.tagEnd != 0) return file;
  const std::optional<id3v2::TagHeader> header =
      id3v2::TagHeader::Parse(file->file.start.get(), file->file.length);
  if (!header) return file;
  const std::uint64_t tagEnd = header->end();
  const std::uint64_t end = std::min(tagEnd, kMaxAdvisedBytes);
  for (std::uint64_t at = file->file.length; at < end; at += kAdvicePiece) {
    ::posix_fadvise(file->file.fd.get(), static_cast<off_t>(at),
                    static_cast<off_t>(std::min(kAdvicePiece, end - at)), POSIX_FADV_WILLNEED);
  }
  return file;
}

ReadAhead::ReadAhead(const std::vector<std::string>& files, unsigned threads, std::size_t depth,
                     Open open, unsigned firstThreads, bool complete)
    : m_files(files),
      m_depth(std::max<std::size_t>(depth, 1)),
      m_open(std::move(open)),
      m_threadCount(std::max(firstThreads, 1u), threads, kCalmStretch),
      m_known(files.size()),
      m_complete(complete),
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
    wanted = m_stopping ? 0 : m_threadCount.working();
  }
  while (m_threads.size() < wanted) {
    try {
      const auto number = static_cast<unsigned>(m_threads.size());
      m_threads.emplace_back([this, number] { work(number); });
    } catch (...) {
      // No more threads to be had: the run goes on with those that started, or none.
      std::lock_guard<std::mutex> hold(m_lock);
      m_threadCount.cap(static_cast<unsigned>(m_threads.size()));
      return;
    }
  }
}

unsigned ReadAhead::workingThreads() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_threadCount.working();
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

void ReadAhead::handTo(id3v2::Tid3v2tag& reader, std::size_t index) {
  m_reader = &reader;
  if (common::UniqueFd done = reader.HandBack(); done.valid()) m_closer->close(std::move(done));
  advance(index);
  if (std::optional<id3v2::OpenedFile> file = take(index)) reader.HandOver(std::move(*file));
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
    const bool slow = behind && m_deviceEnd > 0 && m_deviceEnd + m_depth > index;
    more = m_threadCount.waited(slow) && !m_stopping;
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
  if (m_reader != nullptr) m_reader->HandBack();  // the last file's descriptor, closed at once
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
    if (number >= m_threadCount.working()) {
      // Idle until more threads are to work.
      m_rouse.wait(hold, [&] { return m_stopping || number < m_threadCount.working(); });
      continue;
    }
    if (over()) return;
    if (m_next >= m_known) {
      // At the end of what the walk has found so far: until it finds more.
      m_wake.wait(hold,
                  [&] { return over() || number >= m_threadCount.working() || m_next < m_known; });
      continue;
    }
    if (!(m_started && m_next <= m_current + m_depth)) {
      // Waits until the run has taken half the files ahead: the threads wake once for a batch of
      // files, not once for every file the run goes on by.
      ++m_waiting;
      m_wake.wait(hold, [&] {
        return over() || number >= m_threadCount.working() ||
               (m_started && m_next <= m_current + m_depth / 2);
      });
      --m_waiting;
      continue;
    }
    const std::size_t index = m_next++;
    // A copy: the walk may add to the list (and so move its texts) while the file is opened.
    const std::string path = m_files[index];
    Slot& slot = m_slots[index % m_slots.size()];
    // The file a slot held before was never taken (the run had overtaken the threads): closed
    // unread.
    std::optional<id3v2::OpenedFile> stale = std::move(slot.file);
    slot.file.reset();
    slot.index = index;
    slot.state = State::Opening;
    hold.unlock();
    stale.reset();
    std::optional<FileAhead> file;
    try {
      file = m_open(path);
    } catch (...) {
      // No memory for the first bytes: the run opens the file itself.
    }
    hold.lock();
    if (file && file->fromDevice) m_deviceEnd = std::max(m_deviceEnd, index + 1);
    if (file) slot.file = std::move(file->file);
    slot.state = State::Ready;
    m_opened.notify_all();
  }
}

}  // namespace run
