// The portal's trigger of a profile hotkey, in the XDG shortcuts syntax.
#include <gtest/gtest.h>

#include "PortalHotkeys.h"

namespace {

struct TriggerCase {
  uint32_t modifiers;
  uint32_t key;
  const char* trigger;  // nullptr: none
};

class PortalTriggerTest : public testing::TestWithParam<TriggerCase> {};

TEST_P(PortalTriggerTest, NamesTheCombination) {
  const auto trigger = fkeep::PortalTrigger(GetParam().modifiers, GetParam().key);
  if (GetParam().trigger) {
    // Stops here when there is no trigger, since the next line dereferences it.
    ASSERT_TRUE(trigger);
    EXPECT_EQ(*trigger, GetParam().trigger);
  } else {
    EXPECT_FALSE(trigger) << *trigger;
  }
}

// Modifier bits add up, 1 for ALT, 2 for CTRL and 4 for SHIFT, and are written in the order CTRL,
// ALT, SHIFT, so 7 gives all three. Letters come out in lower case. Bit 8 spoils even a valid key,
// and 0x7C, just past F12, and 0x2F, just before 0, have no trigger.
INSTANTIATE_TEST_SUITE_P(
    Keys, PortalTriggerTest,
    testing::Values(TriggerCase{2 | 1, 0x72, "CTRL+ALT+F3"},
                    TriggerCase{2 | 4, 0x7B, "CTRL+SHIFT+F12"}, TriggerCase{1, 0x41, "ALT+a"},
                    TriggerCase{4, 0x5A, "SHIFT+z"}, TriggerCase{7, 0x30, "CTRL+ALT+SHIFT+0"},
                    TriggerCase{0, 0x70, "F1"}, TriggerCase{0, 0, nullptr},
                    TriggerCase{8, 0x41, nullptr}, TriggerCase{0, 0x7C, nullptr},
                    TriggerCase{0, 0x2F, nullptr}));

}  // namespace
