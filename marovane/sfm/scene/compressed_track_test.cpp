/*
 * Checks how a track's array grows, what happens past the limit, and what removal returns and
 * leaves behind. Each test builds its own tracks, so they share no state.
 */
#include "marovane/sfm/scene/compressed_track.h"

#include <gtest/gtest.h>

using namespace marovane;

TEST(CompressedTrack, ReserveDoublesFromFourStopsAtTheLimitAndHoldsWhatIsNeeded) {
  struct Case {
    int start, needed, limit, expected;
  } cases[] = {
      {0, 5, 3, 5}, {0, 9, 100, 16}, {0, 1, 100, 4}, {0, 9, 10, 10}, {16, 9, 100, 16}, {4, 5, 8, 8}, {8, 3, 2, 8},
  };
  for (const Case& c : cases) {
    CompressedTrack track;
    // A starting capacity comes out exact only for 4, 8, 16 and so on, since the huge limit does
    // not cap the doubling here.
    if (c.start > 0) track.Reserve(c.start, 1 << 20);
    track.Reserve(c.needed, c.limit);
    EXPECT_EQ(track.capacity, c.expected) << c.start << " " << c.needed << " " << c.limit;
  }
}

TEST(CompressedTrack, GrowingKeepsEntriesAndAppendsPastTheLimit) {
  CompressedTrack track;
  const float xy[2] = {1.5f, -2.5f};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(track.Append(i, 10 + i, xy, 6));
  // The fifth append doubles 4 to 8, which the limit cuts to 6.
  EXPECT_EQ(track.capacity, 6);
  // A reader keeping duplicate measurements appends more than the image count.
  EXPECT_TRUE(track.Append(5, 16, xy, 6));
  ASSERT_EQ(track.count, 7);
  // Seven are needed, so the capacity passes the limit by just one.
  EXPECT_EQ(track.capacity, 7);
  EXPECT_EQ(track.entries[6].feature, 16);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(track.entries[i].image, i);
    EXPECT_EQ(track.entries[i].feature, 10 + i);
    EXPECT_EQ(track.entries[i].y, -2.5f);
  }
}

TEST(CompressedTrack, RemoveImage) {
  const float xy[2] = {0, 0};
  CompressedTrack track;
  for (int i = 0; i < 4; ++i) track.Append(i, 100 + i, xy, 10);
  EXPECT_EQ(track.RemoveImage(3), 103);  // the last entry is dropped
  EXPECT_EQ(track.count, 3);
  EXPECT_EQ(track.RemoveImage(9), -1);
  EXPECT_EQ(track.RemoveImage(0), 100);  // the last entry takes its place
  ASSERT_EQ(track.count, 2);
  // Entry 2 moved into slot 0, so the order is now 2, 1.
  EXPECT_EQ(track.entries[0].image, 2);
  EXPECT_EQ(track.entries[1].image, 1);
  EXPECT_EQ(track.RemoveImage(1), -1);  // two entries: the track goes
  EXPECT_EQ(track.count, 0);
}
