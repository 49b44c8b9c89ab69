#include "run/heap_reserve.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <vector>

namespace run {
namespace {

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Touches `bytes` of new heap in blocks of the sizes a run allocates; the page faults it took.
long faultsForAllocations(std::size_t bytes, std::vector<std::unique_ptr<char[]>>& keep) {
  const long before = minorFaults();
  for (std::size_t done = 0; done < bytes; done += 200) {
    keep.push_back(std::make_unique<char[]>(200));
    std::memset(keep.back().get(), 1, 200);
  }
  return minorFaults() - before;
}

// The memory of a run of 10,000 files is present before the run allocates it: filling it costs
// almost no page faults (a page each without the reserve).
TEST(HeapReserve, RunMemoryIsPresentBeforeItIsAllocated) {
  std::vector<std::unique_ptr<char[]>> keep;
  {
    HeapReserve small(10);
    EXPECT_EQ(small.bytes(), 0u);  // below the smallest reserve
  }
  std::size_t reserved = 0;
  long faults = 0;
  {
    HeapReserve heap(10000);
    reserved = heap.bytes();
    if (reserved == 0) GTEST_SKIP() << "this C library or kernel makes no pages present at once";
    EXPECT_GE(reserved, 10000 * HeapReserve::kBytesPerFile - (1 << 16));
    faults = faultsForAllocations(8 << 20, keep);
  }
  EXPECT_LT(faults, 200) << "of some 2,000 pages";
}

}  // namespace
}  // namespace run
