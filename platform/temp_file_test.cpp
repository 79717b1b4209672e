/*
 * Holds two files with the same suffix at once, compares them, then checks that leaving the scope
 * removed both.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(TemporaryFile, UniqueEmptyAndRemoved) {
  // Copies of the paths, needed after the objects are gone.
  std::string first, second;
  {
    platform::TemporaryFile a(".pgm"), b(".pgm");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(first.rfind(platform::TemporaryFolder(), 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), ".pgm");
    EXPECT_EQ(std::filesystem::file_size(first), 0u);
    auto permissions = std::filesystem::status(first).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
}

}  // namespace
