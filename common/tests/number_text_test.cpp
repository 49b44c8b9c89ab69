/*
 * Checks that groupedDigits puts a comma before each group of three digits counted from the right,
 * from zero up to the largest 64-bit unsigned value.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(GroupedDigits, CommaBetweenGroupsOfThree) {
  EXPECT_EQ(groupedDigits(0), "0");
  EXPECT_EQ(groupedDigits(999), "999");
  EXPECT_EQ(groupedDigits(1000), "1,000");
  EXPECT_EQ(groupedDigits(65535), "65,535");
  EXPECT_EQ(groupedDigits(1048576), "1,048,576");
  EXPECT_EQ(groupedDigits(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace common
