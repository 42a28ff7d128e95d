/*
 * Checks that the default share level and overwrite flag follow the scoped overrides and fall back
 * to kShareLevelUnset and true. The defaults are process-wide, so the tests close their overrides
 * in inner blocks and read the values again afterwards, which leaves nothing changed for the next
 * test.
 */
#include "tessel/api/overrides.h"

#include <gtest/gtest.h>

namespace tessel {
namespace prefs {
namespace {

TEST(OverridesTest, DefaultsHoldWhileNoOverrideIsActive) {
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

TEST(OverridesTest, ShareLevelOverridesNestAndRestoreInReverseOrder) {
  {
    ShareLevelOverride outer(kWindowsOnly);
    EXPECT_EQ(GetDefaultShareLevel(), kWindowsOnly);
    {
      ShareLevelOverride inner(kMacOnly);
      EXPECT_EQ(GetDefaultShareLevel(), kMacOnly);
    }
    EXPECT_EQ(GetDefaultShareLevel(), kWindowsOnly);
  }
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);
}

TEST(OverridesTest, OverwriteOverridesNestAndRestoreInReverseOrder) {
  {
    OverwriteOverride outer(false);
    EXPECT_FALSE(GetDefaultOverwriteFlag());
    {
      // The inner value equals the idle default, so the false read after this block proves that
      // the outer value came back, not the default.
      OverwriteOverride inner(true);
      EXPECT_TRUE(GetDefaultOverwriteFlag());
    }
    EXPECT_FALSE(GetDefaultOverwriteFlag());
  }
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

TEST(OverridesTest, OutOfRangeLevelIsKeptAsGivenAndRestored) {
  {
    // The enum's underlying type is fixed as std::int32_t, so the cast of -1 is well defined.
    ShareLevelOverride odd(static_cast<EShareLevel>(-1));
    EXPECT_EQ(GetDefaultShareLevel(), static_cast<EShareLevel>(-1));
  }
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);
}

// Assignment only takes over what the other override will restore; the
// current default stays until the assigned-to object ends.
TEST(OverridesTest, CopyAssignmentTakesOverOnlyTheValueToRestore) {
  {
    ShareLevelOverride first(kMacOnly);  // restores 7
    {
      ShareLevelOverride second(kWebOnly);  // would restore 3
      // From here second restores 7 instead of 3, so its end already undoes first, which is still
      // alive.
      second = first;
      EXPECT_EQ(GetDefaultShareLevel(), kWebOnly);
    }
    EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);
  }
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);

  {
    OverwriteOverride first(false);  // restores true
    {
      OverwriteOverride second(false);  // would restore false
      second = first;
      EXPECT_FALSE(GetDefaultOverwriteFlag());
    }
    // first still lives here; the true is the value that second took over from it.
    EXPECT_TRUE(GetDefaultOverwriteFlag());
  }
  EXPECT_TRUE(GetDefaultOverwriteFlag());
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
