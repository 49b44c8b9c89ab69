#pragma once
// Memory for a run. The rows, texts and workbook of a catalogue take about a kilobyte a file,
// allocated piece by piece as the run goes; every new page of heap then costs a page fault of its
// own, and on a virtual machine a fault costs as much as reading a small file (some 14 µs of CPU:
// a fifth of a whole warm run). Once the walk has counted the files, the heap is grown in one step
// by what the run will need and all its pages are made present with one system call, for a
// fraction of that cost. The heap gives memory back again, as usual, once the object is gone and
// the run's memory is freed.

#include <cstddef>

namespace run {

// The run's threads (the walk's helper, the read-ahead) share two heaps instead of each taking a
// heap of its own: a tag buffer allocated on one thread and freed on another otherwise leaves
// free memory stranded in up to sixteen heaps, which doubled the peak memory of a large run
// without making it any faster. Called once by each program's main, before any thread starts.
void LimitHeapArenas();

class HeapReserve {
 public:
  // Heap for `files` files: kBytesPerFile each, at most kMaxBytes; nothing below kMinBytes.
  static constexpr std::size_t kBytesPerFile = 1280;
  static constexpr std::size_t kMinBytes = 4 << 20;
  static constexpr std::size_t kMaxBytes = 512 << 20;

  explicit HeapReserve(std::size_t files);
  ~HeapReserve();
  HeapReserve(const HeapReserve&) = delete;
  HeapReserve& operator=(const HeapReserve&) = delete;

  // Bytes made present (0 where the system or the C library cannot do it).
  std::size_t bytes() const { return m_bytes; }

 private:
  std::size_t m_bytes = 0;
  bool m_tuned = false;
};

}  // namespace run
