/*
 * Turns an action's stored numbers into display text, with a defined result for values outside the
 * known ranges too.
 */
#include "ActionTexts.h"

#include "HKeys.h"

namespace fkui {

std::string HotkeyText(int32_t modifiers, int32_t virtualKey) {
  std::string text;
  if (modifiers & MOD_ALT) text += "Alt+";
  if (modifiers & MOD_CONTROL) text += "Ctrl+";
  if (modifiers & MOD_SHIFT) text += "Shift+";
  // Digit and letter key codes equal their ASCII codes, so the cast yields the character; 0x74
  // takes the other branch and gives "F5".
  if ((virtualKey >= 0x30 && virtualKey <= 0x39) || (virtualKey >= 0x41 && virtualKey <= 0x5A))
    text += static_cast<char>(virtualKey);
  else if (virtualKey >= 0x70 && virtualKey <= 0x7B)
    text += "F" + std::to_string(virtualKey - 0x70 + 1);
  return text;
}

std::string GrabMethodText(uint8_t grabMethod) {
  static const char* const texts[] = {"Full Screen", "Top Window", "Top Window's Client Area",
                                      "Rectangle with predefined size", "Arbitrary Rectangle"};
  // Keep this bound equal to the table's length.
  if (grabMethod < 5) return texts[grabMethod];
  return std::to_string(grabMethod);
}

}  // namespace fkui
