/*
 * Checks that a new LineBuffer is empty and holds 4096 bytes.
 */
#include "line_buffer.h"

#include <gtest/gtest.h>

TEST(LineBuffer, HoldsOneFullReceive) {
  const LineBuffer buffer;
  EXPECT_EQ(buffer.len, 0U);
  EXPECT_EQ(buffer.data.size(), 4096U);
}
