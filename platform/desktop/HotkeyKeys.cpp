/*
 * Translates hotkeys into X11 keysyms and modifier masks, and reduces a key event's state to the
 * bits worth comparing. A grab combines ModifierMask with each entry of LockCombinations;
 * SignificantState strips the locks from the event again, so its result can be compared with the
 * plain mask.
 */
#include "HotkeyKeys.h"

#include <algorithm>

namespace HotkeyKeys {

std::optional<uint32_t> KeysymForVirtualKey(uint32_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return vk;                    // XK_0..XK_9 share the ASCII codes
  if (vk >= 0x41 && vk <= 0x5A) return vk + 0x20;             // XK_a..XK_z
  if (vk >= 0x70 && vk <= 0x7B) return 0xffbe + (vk - 0x70);  // XK_F1..XK_F12
  return std::nullopt;
}

std::optional<uint16_t> ModifierMask(uint32_t modifiers) {
  if (modifiers & ~(kAlt | kCtrl | kShift)) return std::nullopt;
  uint16_t mask = 0;
  if (modifiers & kAlt) mask |= kMod1Mask;
  if (modifiers & kCtrl) mask |= kControlMask;
  if (modifiers & kShift) mask |= kShiftMask;
  return mask;
}

std::vector<uint16_t> LockCombinations(uint16_t numLock, uint16_t capsLock, uint16_t scrollLock) {
  std::vector<uint16_t> out{0};
  for (uint16_t lock : {numLock, capsLock, scrollLock}) {
    if (!lock) continue;
    // The size is fixed before the loop appends, so each lock doubles the list once: masks 0x10, 2
    // and 0 give 0, 0x10, 2, 0x12.
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
      const uint16_t with = out[i] | lock;
      if (std::find(out.begin(), out.end(), with) == out.end()) out.push_back(with);
    }
  }
  return out;
}

bool IsVtSwitchKeysym(uint32_t keysym) {
  return keysym >= 0x1008FE01 && keysym <= 0x1008FE0C;
}

bool ServerKeepsCombination(uint32_t modifiers, const std::vector<uint32_t>& keysymsOfKey) {
  if ((modifiers & (kAlt | kCtrl | kShift)) != (kAlt | kCtrl)) return false;
  return std::any_of(keysymsOfKey.begin(), keysymsOfKey.end(), IsVtSwitchKeysym);
}

uint16_t SignificantState(uint16_t state, uint16_t lockMasks) {
  // With locks 0x12, state 0x114 becomes 0x04, plain Ctrl.
  return uint16_t(state & kAllModifiers & ~lockMasks);
}

}  // namespace HotkeyKeys
