/*
 * Checks that added variables replace entries of the same name, that the input block stays as it
 * was, and that a null block is accepted.
 */
#include "platform/sys/env.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(EnvironmentWithTest, AddsOnTopOfTheCurrentBlockWithoutTouchingIt) {
  const char* current[] = {"HOME=/home/u", "VANTORELIE_RELAUNCH=old", "PATH=/bin:/usr/bin", "EMPTY=", "ODD",
                           nullptr};
  auto block = environment_with(current, {{"VANTORELIE_RELAUNCH", "1"}, {"NEW", "a=b"}});
  // Kept entries stay in their old order; the added ones follow in the map's sorted order, so NEW
  // comes before VANTORELIE_RELAUNCH.
  EXPECT_EQ(block, (std::vector<std::string>{"HOME=/home/u", "PATH=/bin:/usr/bin", "EMPTY=", "ODD",
                                             "NEW=a=b", "VANTORELIE_RELAUNCH=1"}));
  EXPECT_STREQ(current[1], "VANTORELIE_RELAUNCH=old");
  // A name that is only a prefix of another is not the same variable.
  const char* prefixed[] = {"HOMEDIR=/x", nullptr};
  EXPECT_EQ(environment_with(prefixed, {{"HOME", "/y"}}), (std::vector<std::string>{"HOMEDIR=/x", "HOME=/y"}));
  EXPECT_EQ(environment_with(nullptr, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace sys
