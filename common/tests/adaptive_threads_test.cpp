#include "common/adaptive_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

// A sequence of waits ('s' slow, 'r' ready; a digit n: the system gave no more than n threads)
// and the threads working after each.
struct WaitCase {
  const char* name;
  unsigned fewest, most;
  std::size_t calmStretch;
  std::string waits;
  std::vector<unsigned> working;
  std::string grew;  // 'y' where waited() asked for more threads
};

const WaitCase kWaitCases[] = {
    {"slow waits double up to the most", 1, 6, 3, "ssss", {2, 4, 6, 6}, "yyy-"},
    {"a calm stretch gives one back", 1, 8, 3, "sssrrrrrr", {2, 4, 8, 8, 8, 7, 7, 7, 6}, "yyy------"},
    {"a slow wait starts the stretch again", 1, 8, 3, "ssrrsrrrr", {2, 4, 4, 4, 8, 8, 8, 7, 7},
     "yy--y----"},
    {"never below the fewest", 2, 8, 2, "rrrrsrrrr", {2, 2, 2, 2, 4, 4, 3, 3, 2}, "----y----"},
    {"the fewest are at most the most", 4, 2, 1, "rs", {2, 2}, "--"},
    {"capped: the most from then on", 1, 16, 2, "ss4srr", {2, 4, 4, 4, 4, 3}, "yy----"},
    {"capped at none: no thread ever", 1, 16, 2, "0srrs", {0, 0, 0, 0, 0}, "-----"},
};

TEST(AdaptiveThreads, FollowsTheWaits) {
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.name);
    AdaptiveThreads threads(c.fewest, c.most, c.calmStretch);
    std::vector<unsigned> working;
    std::string grew;
    for (const char w : c.waits) {
      bool more = false;
      if (w >= '0' && w <= '9') {
        threads.cap(unsigned(w - '0'));
      } else {
        more = threads.waited(w == 's');
      }
      working.push_back(threads.working());
      grew += more ? 'y' : '-';
    }
    EXPECT_EQ(working, c.working);
    EXPECT_EQ(grew, c.grew);
  }
}

}  // namespace
}  // namespace common
