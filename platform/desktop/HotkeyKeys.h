// How a hotkey's virtual-key code and modifier bits translate to X11 terms. Pure logic,
// free of Qt and X11 headers, so it is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace HotkeyKeys {

// The profile's modifier bits.
constexpr uint32_t kAlt = 1, kCtrl = 2, kShift = 4;

// X core modifier masks.
constexpr uint16_t kShiftMask = 1 << 0, kLockMask = 1 << 1, kControlMask = 1 << 2,
                   kMod1Mask = 1 << 3;
// Modifier bits of a key event's state (the mouse buttons' bits above them are not).
constexpr uint16_t kAllModifiers = 0xff;

// The keysym a virtual-key code stands for: 0x30-0x39 the digits, 0x41-0x5A the letters
// (their lower-case keysyms, which is what the keyboard map lists first), 0x70-0x7B F1-F12.
// Any other code has none: nullopt (registrations of such keys are refused).
std::optional<uint32_t> KeysymForVirtualKey(uint32_t virtualKey);

// The X modifier mask of the profile's modifier bits; nullopt when a bit other than Alt,
// Ctrl and Shift is set.
std::optional<uint16_t> ModifierMask(uint32_t modifiers);

// Every combination of the lock modifiers (NumLock, CapsLock, ScrollLock) that a grab must
// cover so the hotkey works whatever lock is on. A mask of 0 (a lock the keyboard map does
// not have) adds nothing; the result has no duplicates and starts with 0.
std::vector<uint16_t> LockCombinations(uint16_t numLock, uint16_t capsLock, uint16_t scrollLock);

// True for the keysyms that make the server switch virtual terminals (XF86Switch_VT_1..12).
bool IsVtSwitchKeysym(uint32_t keysym);

// True when the server keeps the combination to itself and a client never sees it: Ctrl+Alt
// (without Shift, which selects another level of the key) on a key one of whose keysyms
// switches virtual terminals.
bool ServerKeepsCombination(uint32_t modifiers, const std::vector<uint32_t>& keysymsOfKey);

// The modifiers of a key event that decide which hotkey it is: the lock modifiers and the
// mouse buttons do not count.
uint16_t SignificantState(uint16_t state, uint16_t lockMasks);

}  // namespace HotkeyKeys
