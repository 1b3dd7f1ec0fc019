// How both programs write an action's hotkey and grab method: FKeep's conflict list, its
// `--list` and its first-start tip, and the configuration program's lists. Free of Qt.
#pragma once

#include <cstdint>
#include <string>

namespace fkui {

// A hotkey as the conflict report writes it: "Alt+", "Ctrl+", "Shift+" (in that order) and
// the key's name ("0".."9", "A".."Z", "F1".."F12"; nothing for any other code).
std::string HotkeyText(int32_t modifiers, int32_t virtualKey);

// The configuration program's list text of a grab method, or its number.
std::string GrabMethodText(uint8_t grabMethod);

}  // namespace fkui
