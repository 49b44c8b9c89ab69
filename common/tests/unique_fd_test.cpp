/*
 * Checks that UniqueFd closes its descriptor when the owner it was moved to ends and when close()
 * is called, and never after release().
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace common {
namespace {

// F_GETFD fails on a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverWayItsOwnershipEnds) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    UniqueFd moved(std::move(fd));
    // The moved-from owner holds nothing, so only moved closes the descriptor.
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_FALSE(isOpen(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd fd(raw);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(isOpen(raw));
  EXPECT_EQ(fd.close(), 0);  // nothing left to close

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd kept(raw);
  EXPECT_EQ(kept.release(), raw);
  EXPECT_TRUE(isOpen(raw));
  ::close(raw);
}

}  // namespace
}  // namespace common
