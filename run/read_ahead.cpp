#include "run/read_ahead.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/unique_fd.h"

namespace run {
namespace {

// The most of one file that is warmed: a larger tag is damage or a huge picture, and the run reads
// it through its ring anyway.
constexpr std::uint64_t kMaxWarmBytes = 1 << 20;
// What the run reads of a file before it knows whether a tag is there.
constexpr std::uint64_t kFirstBytes = 64 << 10;
// One request for read-ahead is cut to the device's read-ahead size (often 128 KiB): a larger tag
// is asked for piece by piece.
constexpr std::uint64_t kAdvicePiece = 128 << 10;

// Reads n bytes at offset without waiting for the disk: the count, or -1 with errno EAGAIN when
// the bytes are not in the page cache (or this kernel cannot tell).
ssize_t readIfCached(int fd, void* buffer, std::size_t n, off_t offset) {
  iovec piece{buffer, n};
  const ssize_t got = ::preadv2(fd, &piece, 1, offset, RWF_NOWAIT);
  if (got < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) errno = EAGAIN;
  return got;
}

}  // namespace

Warmth WarmFileStart(const std::string& path) {
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return Warmth::Failed;
  unsigned char header[10];
  ssize_t got = readIfCached(fd.get(), header, sizeof header, 0);
  bool cached = got >= 0;
  if (!cached) {
    if (errno != EAGAIN) return Warmth::Failed;
    // The first bytes are asked for at once, and the header is then waited for (this thread's
    // only wait: the rest of the tag is asked for without waiting).
    ::posix_fadvise(fd.get(), 0, kFirstBytes, POSIX_FADV_WILLNEED);
    do {
      got = ::pread(fd.get(), header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Warmth::Failed;
  }
  if (got < static_cast<ssize_t>(sizeof header)) return cached ? Warmth::Cached : Warmth::Read;
  const bool isHeader = header[0] == 'I' && header[1] == 'D' && header[2] == '3' &&
                        header[6] < 0x80 && header[7] < 0x80 && header[8] < 0x80 &&
                        header[9] < 0x80;
  if (!isHeader) return cached ? Warmth::Cached : Warmth::Read;
  const std::uint64_t size = (std::uint64_t(header[6]) << 21) | (std::uint64_t(header[7]) << 14) |
                             (std::uint64_t(header[8]) << 7) | std::uint64_t(header[9]);
  const std::uint64_t end = std::min(10 + size, kMaxWarmBytes);
  if (cached) {
    // The header alone may be cached (a file read only in part before): the tag's last byte tells.
    unsigned char last;
    if (readIfCached(fd.get(), &last, 1, static_cast<off_t>(end - 1)) >= 0) return Warmth::Cached;
    if (errno != EAGAIN) return Warmth::Failed;
  }
  for (std::uint64_t at = 0; at < end; at += kAdvicePiece) {
    ::posix_fadvise(fd.get(), static_cast<off_t>(at),
                    static_cast<off_t>(std::min(kAdvicePiece, end - at)), POSIX_FADV_WILLNEED);
  }
  return Warmth::Read;
}

ReadAhead::ReadAhead(const std::vector<std::string>& files, unsigned threads, std::size_t depth,
                     Warm warm)
    : m_files(files), m_depth(depth), m_warm(std::move(warm)) {
  m_threads.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
  } catch (...) {
    // No thread to be had: the run goes on with those that started, or none.
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::advance(std::size_t index) {
  bool wake, probing;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = true;
    m_current = index;
    // The run has overtaken the threads (a warm cache): they go on after it.
    m_next = std::max(m_next, index + 1);
    wake = m_waiting > 0 && m_next <= m_current + m_depth / 2;
    // While the files are found cached, one thread is enough to look at them.
    probing = m_cachedInARow >= kProbeAfter;
  }
  if (wake && probing) {
    m_wake.notify_one();
  } else if (wake) {
    m_wake.notify_all();
  }
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_threads) {
    if (t.joinable()) t.join();
  }
  m_threads.clear();
}

void ReadAhead::work() {
  std::unique_lock<std::mutex> hold(m_lock);
  const auto over = [this] { return m_stopping || m_next >= m_files.size(); };
  for (;;) {
    if (!over() && !(m_started && m_next <= m_current + m_depth)) {
      // Waits until the run has taken half the files ahead: the threads wake once for a batch of
      // files, not once for every file the run goes on by.
      ++m_waiting;
      m_wake.wait(hold, [&] { return over() || (m_started && m_next <= m_current + m_depth / 2); });
      --m_waiting;
    }
    if (over()) return;
    const std::size_t index = m_next;
    // On a warm cache one file in kProbeStride is looked at; the rest the run finds cached.
    m_next += m_cachedInARow >= kProbeAfter ? kProbeStride : 1;
    hold.unlock();
    const Warmth warmth = m_warm(m_files[index]);
    hold.lock();
    if (warmth == Warmth::Cached) {
      ++m_cachedInARow;
    } else if (warmth == Warmth::Read) {
      m_cachedInARow = 0;
    }
  }
}

}  // namespace run
