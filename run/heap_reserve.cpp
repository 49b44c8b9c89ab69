#include "run/heap_reserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace run {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// The largest block the heap hands out from its own pages once the threshold is raised.
constexpr std::size_t kPiece = 16 << 20;
// Where the C library starts both thresholds (it then adapts them).
constexpr int kDefaultThreshold = 128 * 1024;

}  // namespace

void LimitHeapArenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

HeapReserve::HeapReserve(std::size_t files) {
#if defined(__GLIBC__)
  if (files == 0) return;
  const std::size_t bytes = files > kMaxBytes / kBytesPerFile ? kMaxBytes : files * kBytesPerFile;
  if (bytes < kMinBytes) return;
  // The blocks must come from the heap itself (the C library maps larger blocks apart, and at
  // most 32 MiB can be asked for from the heap at once) and stay there when they are freed, so
  // that the run's allocations find their pages present.
  m_tuned = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPiece + (1 << 20))) == 1 &&
            ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMaxBytes)) == 1;
  if (!m_tuned) return;
  std::array<void*, kMaxBytes / kPiece> pieces{};
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t asked = 0;
  for (void*& piece : pieces) {
    if (asked >= bytes) break;
    const std::size_t size = std::min(kPiece, bytes - asked);
    piece = std::malloc(size);
    if (piece == nullptr) break;
    asked += size;
    const auto at = reinterpret_cast<std::uintptr_t>(piece);
    const std::uintptr_t start = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + size) & ~(page - 1);
    if (end <= start ||
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0) {
      break;  // a kernel before 5.14: the pages come one fault at a time, as without this
    }
    m_bytes += end - start;
  }
  for (void* piece : pieces) std::free(piece);
#else
  (void)files;
#endif
}

HeapReserve::~HeapReserve() {
#if defined(__GLIBC__)
  // The C library's own thresholds again: the heap shrinks as the run's memory is freed.
  if (m_tuned) {
    ::mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
    ::mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
  }
#endif
}

}  // namespace run
