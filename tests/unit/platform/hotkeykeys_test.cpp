/*
 * Checks the pure arithmetic behind global hotkeys on X11, with no server needed. Windows key
 * codes and modifier bits are turned into keysyms and X masks, or into none where there is no
 * match. The lock combinations give the masks to grab, and the significant state strips the same
 * locks from an event so that it can be compared with the wanted mask.
 */
#include "HotkeyKeys.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace HotkeyKeys;

TEST(HotkeyKeys, VirtualKeysMapToKeysyms) {
  struct Case {
    uint32_t vk;
    std::optional<uint32_t> keysym;
  };
  // Digits keep their code, letters go to the lower-case keysym (0x41 to 0x61) and 0x70 to 0x7B
  // become F1 to F12. The others lie mostly just outside these ranges.
  const Case cases[] = {
      {0x30, 0x30},         {0x39, 0x39},         {0x41, 0x61},          {0x5A, 0x7a},
      {0x70, 0xffbe},       {0x7B, 0xffc9},       {0x00, std::nullopt},  {0x2F, std::nullopt},
      {0x3A, std::nullopt}, {0x40, std::nullopt}, {0x5B, std::nullopt},  {0x61, std::nullopt},
      {0x6F, std::nullopt}, {0x7C, std::nullopt}, {0x1FF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeysymForVirtualKey(c.vk), c.keysym) << "vk " << c.vk;
}

TEST(HotkeyKeys, ModifierBitsMapToXMasks) {
  EXPECT_EQ(ModifierMask(0), 0);
  EXPECT_EQ(ModifierMask(kAlt), kMod1Mask);
  EXPECT_EQ(ModifierMask(kCtrl), kControlMask);
  EXPECT_EQ(ModifierMask(kShift), kShiftMask);
  EXPECT_EQ(ModifierMask(7), kMod1Mask | kControlMask | kShiftMask);
  EXPECT_EQ(ModifierMask(8), std::nullopt);  // no Windows key here
  // One unknown bit refuses the whole value, even though the low bits, 3, are valid.
  EXPECT_EQ(ModifierMask(0x4003), std::nullopt);
}

TEST(HotkeyKeys, LockCombinationsCoverEveryStateOnce) {
  // Only the place of the plain combination, 0, is fixed; the rest is compared in sorted order.
  auto sorted = [](std::vector<uint16_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // X matches a grab's modifiers exactly, so three locks need all 2 x 2 x 2 = 8 subsets. A lock
  // mask of 0 means that no modifier carries it and adds none.
  EXPECT_EQ(sorted(LockCombinations(0x10, kLockMask, 0x20)),
            (std::vector<uint16_t>{0, 2, 0x10, 0x12, 0x20, 0x22, 0x30, 0x32}));
  EXPECT_EQ(LockCombinations(0x10, kLockMask, 0x20).front(), 0);
  EXPECT_EQ(sorted(LockCombinations(0x10, kLockMask, 0)),
            (std::vector<uint16_t>{0, 2, 0x10, 0x12}));
  EXPECT_EQ(LockCombinations(0, 0, 0), (std::vector<uint16_t>{0}));
  // NumLock and ScrollLock on the same modifier: no grab twice.
  EXPECT_EQ(sorted(LockCombinations(0x10, kLockMask, 0x10)),
            (std::vector<uint16_t>{0, 2, 0x10, 0x12}));
}

TEST(HotkeyKeys, ServerKeepsCtrlAltOnVtSwitchKeys) {
  // Each list holds the keysyms of one key, and the VT switch keysym may stand at any position in
  // it.
  const std::vector<uint32_t> f1{0xffbe, 0xffbe, 0xffbe, 0xffbe, 0x1008FE01};
  const std::vector<uint32_t> f12{0xffc9, 0, 0x1008FE0C};
  const std::vector<uint32_t> plain{0xffbe};
  EXPECT_TRUE(ServerKeepsCombination(kCtrl | kAlt, f1));
  EXPECT_TRUE(ServerKeepsCombination(kCtrl | kAlt, f12));
  EXPECT_FALSE(ServerKeepsCombination(kCtrl | kAlt | kShift, f1));
  EXPECT_FALSE(ServerKeepsCombination(kCtrl, f1));
  EXPECT_FALSE(ServerKeepsCombination(kAlt, f1));
  EXPECT_FALSE(ServerKeepsCombination(kCtrl | kAlt, plain));
  // The range is 0x1008FE01 to 0x1008FE0C; these are its two outer neighbours.
  EXPECT_FALSE(IsVtSwitchKeysym(0x1008FE00));
  EXPECT_FALSE(IsVtSwitchKeysym(0x1008FE0D));
}

TEST(HotkeyKeys, SignificantStateDropsLocksAndButtons) {
  const uint16_t locks = kLockMask | 0x10 | 0x20;
  EXPECT_EQ(SignificantState(kControlMask | kMod1Mask | 0x10 | kLockMask | 0x100, locks),
            kControlMask | kMod1Mask);
  EXPECT_EQ(SignificantState(0x40 | kShiftMask, locks), 0x40 | kShiftMask);  // Mod4 counts
}
