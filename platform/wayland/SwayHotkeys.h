// Global hotkeys on sway: bindings made at run time through its IPC (SWAYSOCK). Each hotkey
// is `bindsym --no-repeat COMBO exec 'PROGRAM' --hotkey ID`; sway runs that on a press and
// the short-lived FKeep hands the id to the running one over the per-user socket
// (NamedEvent). Bindings are removed (`unbindsym`) when released and when the object goes.
//
// sway replaces a binding of the same combination without a word (its reply is plain
// success), so a combination sway's configuration binds (GET_CONFIG: the `bindsym` lines
// outside modes, `set` variables applied) is refused instead, as a grab another client holds
// is on X11. Bindings that other programs make at run time are not seen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "HotkeyService.h"

namespace fk {

// sway's name of the combination ("Ctrl+Shift+F9"); nothing for keys other than 0-9, A-Z,
// F1-F12 and modifier bits other than Alt, Ctrl and Shift.
std::optional<std::string> SwayCombo(uint32_t modifiers, uint32_t virtualKey);
// A combination as sway compares it: modifiers by their canonical names, sorted, then the
// key in lower case ("ctrl+shift+f9"); `$name` variables replaced first.
std::string NormalizedSwayCombo(std::string_view combo,
                                const std::map<std::string, std::string>& vars = {});
// The combinations the default mode of a sway configuration binds with `bindsym`.
std::set<std::string> SwayConfigBindings(std::string_view config);
// `program` as a word of a sway `exec` command that reaches the shell as that very path,
// whatever it holds; nothing for a path that is not absolute or holds control characters.
std::optional<std::string> SwayExecWord(const std::string& program);
// The RUN_COMMAND payloads.
std::string SwayBindCommand(const std::string& combo, const std::string& programWord, int id);
std::string SwayUnbindCommand(const std::string& combo);
// Whether every command of a RUN_COMMAND reply succeeded; `error` gets sway's reason.
bool SwayCommandSucceeded(std::string_view reply, std::string& error);

class SwayHotkeys : public IHotkeyService {
 public:
  // `program`: the FKeep that sway runs on a press (this one's absolute path).
  SwayHotkeys(std::string socketPath, std::string program);
  ~SwayHotkeys() override;  // releases every binding
  SwayHotkeys(const SwayHotkeys&) = delete;
  SwayHotkeys& operator=(const SwayHotkeys&) = delete;

  bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) override;
  bool UnregisterHotKey(int id) override;

 private:
  bool Run(const std::string& command);

  std::string socket_;
  std::string program_;
  std::map<int, std::string> bound_;  // id -> combination as sway was given it
};

inline constexpr uint32_t SwayRunCommand = 0;
inline constexpr uint32_t SwayGetConfig = 9;

}  // namespace fk
