/*
 * Checks a keyed store of shared values whose sizes are stated by the caller and held to a byte
 * budget. Finding a key also renews it, so the lookups in these tests change what is dropped next,
 * and their order matters.
 */
#include "tools/render/frame_memory.h"

#include <gtest/gtest.h>

using sfx::cli::FrameMemory;

namespace {

std::shared_ptr<int> value(int v) { return std::make_shared<int>(v); }

}  // namespace

TEST(FrameMemory, KeepsWithinItsBudgetLeastRecentlyUsedFirstOut) {
  FrameMemory<int> m(300);
  m.keep(1, value(10), 100);
  m.keep(2, value(20), 100);
  m.keep(3, value(30), 100);
  EXPECT_EQ(m.bytes(), 300u);
  ASSERT_TRUE(m.find(1));  // 1 is now the most recently used: 2 goes next
  m.keep(4, value(40), 100);
  EXPECT_EQ(m.count(), 3u);
  EXPECT_FALSE(m.find(2));
  EXPECT_EQ(*m.find(1), 10);
  EXPECT_EQ(*m.find(4), 40);
  // A large frame pushes out as many as it needs.
  m.keep(5, value(50), 250);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(m.bytes(), 250u);
  EXPECT_EQ(*m.find(5), 50);
}

TEST(FrameMemory, AFrameLargerThanTheBudgetIsNotKept) {
  FrameMemory<int> m(100);
  m.keep(1, value(1), 60);
  m.keep(2, value(2), 101);
  EXPECT_FALSE(m.find(2));
  EXPECT_TRUE(m.find(1)) << "nothing was pushed out for a frame that cannot stay";
  m.keep(3, value(3), 100);
  EXPECT_TRUE(m.find(3)) << "a frame of exactly the budget stays, alone";
  EXPECT_EQ(m.count(), 1u);
  FrameMemory<int> none(0);
  none.keep(1, value(1), 1);
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(none.capacityFor(16), 0u);
}

TEST(FrameMemory, ReplacesAKeyAndShrinksWithItsBudget) {
  FrameMemory<int> m(300);
  m.keep(1, value(1), 100);
  m.keep(1, value(2), 150);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(m.bytes(), 150u);
  EXPECT_EQ(*m.find(1), 2);
  m.keep(2, value(3), 150);
  // Capacity is the budget divided by the frame size, 300 / 100, although both entries already
  // fill the budget.
  EXPECT_EQ(m.capacityFor(100), 3u);
  m.setBudget(200);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_TRUE(m.find(2)) << "the most recent stays";
  // The 150 bytes left and 100 more would exceed 200, so the last entry has to go.
  m.makeRoomFor(100);
  EXPECT_EQ(m.count(), 0u);
}
