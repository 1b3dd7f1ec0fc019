// A hotkey service that grants each combination once, as the X11 layer does: a combination
// held by another program (HeldElsewhere), or by this one under another identifier, is
// refused, and so is an identifier that is already registered. Every call is logged
// ("reg ID MOD+VK", "unreg ID"); a test may log into the same record to check the order of
// events. Free of Qt, for every suite.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HotkeyService.h"

namespace fakes {

class Hotkeys : public IHotkeyService {
 public:
  using Combo = std::pair<uint32_t, uint32_t>;  // modifiers, virtual key

  Hotkeys() = default;
  Hotkeys(const Hotkeys&) = delete;  // the short names below refer to this object's own data
  Hotkeys& operator=(const Hotkeys&) = delete;

  std::set<Combo> HeldElsewhere;
  std::map<int, Combo> Registered;  // by identifier
  std::vector<std::string> log;
  // The same records under the profile tests' names.
  std::set<Combo>& taken = HeldElsewhere;
  std::map<int, Combo>& held = Registered;

  bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) override {
    log.push_back("reg " + std::to_string(id) + " " + std::to_string(modifiers) + "+" +
                  std::to_string(virtualKey));
    const Combo combo{modifiers, virtualKey};
    if (HeldElsewhere.count(combo) || Registered.count(id)) return false;
    for (const auto& [other, c] : Registered)
      if (c == combo) return false;
    Registered[id] = combo;
    return true;
  }
  bool UnregisterHotKey(int id) override {
    log.push_back("unreg " + std::to_string(id));
    return Registered.erase(id) > 0;
  }

  // The combinations registered now.
  std::set<Combo> Combos() const {
    std::set<Combo> combos;
    for (const auto& [id, c] : Registered) combos.insert(c);
    return combos;
  }
};

}  // namespace fakes
