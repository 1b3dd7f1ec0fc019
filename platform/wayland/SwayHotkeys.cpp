/*
 * Provides global hotkeys by having sway start the program with "--hotkey" and the hotkey's
 * number. RegisterHotKey() translates the keys, quotes the program's path, looks for the
 * combination among its own bindings and in sway's config, and only then binds it. Combinations
 * are compared in normalized form, but sent to sway and kept in `bound_` as SwayCombo() spells
 * them, so that the unbind command repeats the bind's text. Failures of sway or its socket are
 * printed to stderr and returned as false.
 */
#include "SwayHotkeys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CompositorWindows.h"
#include "HotkeyKeys.h"

namespace fk {

namespace {

using json = nlohmann::json;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower() is undefined for negative values, which a plain char
  // above 0x7f can be.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// sway's modifier names and their aliases, as sway's own parser takes them.
std::optional<std::string> ModifierName(const std::string& lower) {
  static const std::pair<const char*, const char*> names[] = {
      {"shift", "shift"}, {"lock", "lock"},  {"ctrl", "ctrl"}, {"control", "ctrl"},
      {"mod1", "mod1"},   {"alt", "mod1"},   {"mod2", "mod2"}, {"mod3", "mod3"},
      {"mod4", "mod4"},   {"super", "mod4"}, {"mod5", "mod5"}};
  for (const auto& [name, canonical] : names)
    if (lower == name) return std::string(canonical);
  return std::nullopt;
}

// Splits at whitespace only and gives no empty words. Quotes have no meaning here.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The names in `vars` include their "$". With both $m and $mod set, "$mod+x" takes the value of
// $mod. Inserted text is not searched again, and a "$" that begins no known name is copied as it
// is.
std::string ReplaceVars(std::string_view text, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$') {
      // The longest variable that matches, as sway picks it.
      const std::pair<const std::string, std::string>* best = nullptr;
      for (const auto& var : vars)
        if (text.substr(i, var.first.size()) == var.first &&
            (!best || var.first.size() > best->first.size()))
          best = &var;
      if (best) {
        out += best->second;
        i += best->first.size();
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

// Only digits, letters and F1 to F12 have a name here; other keys give nothing, as do modifiers
// that ModifierMask() turns down. Control and shift with 0x73 give "Ctrl+Shift+F4".
std::optional<std::string> SwayCombo(uint32_t modifiers, uint32_t vk) {
  if (!HotkeyKeys::ModifierMask(modifiers)) return std::nullopt;
  std::string key;
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
    key = char(std::tolower(int(vk)));
  else if (vk >= 0x70 && vk <= 0x7B)
    key = "F" + std::to_string(vk - 0x70 + 1);
  else
    return std::nullopt;
  std::string combo;
  if (modifiers & HotkeyKeys::kCtrl) combo += "Ctrl+";
  if (modifiers & HotkeyKeys::kAlt) combo += "Mod1+";
  if (modifiers & HotkeyKeys::kShift) combo += "Shift+";
  return combo + key;
}

// Gives equal text for combinations that differ in case, alias or order of modifiers:
// "Shift+Control+K" and "ctrl+shift+k" both become "ctrl+shift+k". A part that is no modifier is
// kept in lower case among them, and the last part is the key.
std::string NormalizedSwayCombo(std::string_view combo,
                                const std::map<std::string, std::string>& vars) {
  const std::string text = ReplaceVars(combo, vars);
  std::vector<std::string> mods;
  std::string key;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size()) plus = std::string::npos;
    std::string part =
        Lower(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    if (auto m = ModifierName(part))
      mods.push_back(*m);
    else
      mods.push_back(part);
    start = plus + 1;
  }
  std::sort(mods.begin(), mods.end());
  mods.erase(std::unique(mods.begin(), mods.end()), mods.end());
  std::string out;
  for (const auto& m : mods) out += m + "+";
  return out + key;
}

// Collects the combinations the default mode binds with bindsym, in normalized form. Lines are
// taken in order, so a variable counts only from the line that sets it.
std::set<std::string> SwayConfigBindings(std::string_view config) {
  std::set<std::string> bindings;
  std::map<std::string, std::string> vars;
  // The open blocks: true for a `bindsym {` block of the default mode, whose lines are
  // "COMBO COMMAND"; a mode's bindings apply only in that mode.
  std::vector<bool> blocks;
  // The first word that is no "--" option is the combination: "bindsym --release $mod+Return exec
  // foot" with $mod as Mod4 adds "mod4+return".
  auto bind = [&](const std::vector<std::string>& words, size_t from) {
    for (size_t i = from; i < words.size(); ++i)
      if (words[i].rfind("--", 0) != 0) {
        bindings.insert(NormalizedSwayCombo(words[i], vars));
        return;
      }
  };
  size_t pos = 0;
  // A last line without a newline ends at the text's size, and `pos` then goes one past it, which
  // stops the loop.
  while (pos <= config.size()) {
    size_t end = config.find('\n', pos);
    if (end == std::string_view::npos) end = config.size();
    const auto words = Words(config.substr(pos, end - pos));
    pos = end + 1;
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "}") {
      if (!blocks.empty()) blocks.pop_back();
      continue;
    }
    if (words.back() == "{") {
      // Only an outermost bindsym block is marked true. Other blocks, and those nested in them,
      // are pushed as false so that each "}" still closes the right one.
      blocks.push_back(blocks.empty() && words[0] == "bindsym");
      continue;
    }
    if (!blocks.empty()) {
      if (blocks.size() == 1 && blocks.back()) bind(words, 0);
      continue;
    }
    if (words[0] == "set" && words.size() >= 3 && words[1][0] == '$') {
      std::string value;
      for (size_t i = 2; i < words.size(); ++i) value += (i > 2 ? " " : "") + words[i];
      // Variables in the value are replaced now, so setting one of them anew later does not alter
      // this one.
      vars[words[1]] = ReplaceVars(value, vars);
    } else if (words[0] == "bindsym") {
      bind(words, 1);
    }
  }
  return bindings;
}

// Turns an absolute path into one word that survives both sway and the shell. For example,
// /opt/it's;x becomes /'opt/it'\''s'\;'x'. Control characters, newline among them, are refused;
// bytes from 0x80 up pass, so UTF-8 names work.
std::optional<std::string> SwayExecWord(const std::string& program) {
  if (program.size() < 2 || program[0] != '/') return std::nullopt;
  for (unsigned char c : program)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  // A word that starts with a quote has its quotes taken off by bindsym, so the first "/"
  // stays outside them. Within single quotes the shell takes everything literally, and so
  // does sway's splitting into words; but sway 1.7 splits a command list on ";" and ","
  // minding only double quotes and backslashes, and a backslash escapes for sway even
  // within single quotes. So those characters and the quotes are written outside the
  // quotes, each after a backslash: sway does not split there and the shell takes the
  // backslash off. sway replaces "$$" by "$" when it binds and again when it runs the command.
  std::string word = "/'";
  for (size_t i = 1; i < program.size(); ++i) {
    const char c = program[i];
    if (c == '\'' || c == '\\' || c == '"' || c == ';' || c == ',')
      word += std::string("'\\") + c + "'";
    else if (c == '$')
      word += "$$$$";
    else
      word += c;
  }
  return word + "'";
}

std::string SwayBindCommand(const std::string& combo, const std::string& programWord, int id) {
  return "bindsym --no-repeat " + combo + " exec " + programWord + " --hotkey " +
         std::to_string(id);
}

std::string SwayUnbindCommand(const std::string& combo) {
  return "unbindsym --no-repeat " + combo;
}

// Succeeds only when the reply is a non-empty array whose entries all report success. An entry
// without "success" counts as failed, and the first failure supplies `error`.
bool SwayCommandSucceeded(std::string_view reply, std::string& error) {
  const json results = json::parse(reply, nullptr, false);
  if (!results.is_array() || results.empty()) {
    error = "sway's reply is not a command's result";
    return false;
  }
  for (const auto& r : results) {
    if (!r.is_object() || !r.value("success", false)) {
      error = r.is_object() ? r.value("error", std::string("failed")) : "failed";
      return false;
    }
  }
  return true;
}

SwayHotkeys::SwayHotkeys(std::string socketPath, std::string program)
    : socket_(std::move(socketPath)), program_(std::move(program)) {}

// Run() turns a failed exchange into false, so one refused unbind does not keep the rest from
// being sent.
SwayHotkeys::~SwayHotkeys() {
  for (const auto& [id, combo] : bound_) Run(SwayUnbindCommand(combo));
}

bool SwayHotkeys::Run(const std::string& command) {
  try {
    std::string error;
    if (SwayCommandSucceeded(SwayIpcRequest(socket_, SwayRunCommand, command), error)) return true;
    std::fprintf(stderr, "FKeep: sway refused \"%s\": %s\n", command.c_str(), error.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: sway's IPC: %s\n", e.what());
  }
  return false;
}

// The tests that need no socket come first. A negative number, or one already bound, is refused,
// so a binding has to be unregistered before its number is used again.
bool SwayHotkeys::RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) {
  const auto combo = SwayCombo(modifiers, virtualKey);
  const auto word = SwayExecWord(program_);
  if (!combo || !word || id < 0 || bound_.count(id)) return false;
  // Two numbers cannot share a combination: unbinding one would take the other's binding away.
  const std::string key = NormalizedSwayCombo(*combo);
  for (const auto& held : bound_)
    if (NormalizedSwayCombo(held.second) == key) return false;
  try {
    // The config is fetched at every registration. When it cannot be read or already binds the
    // combination, nothing is bound, so the user's own binding stays in force.
    const json reply = json::parse(SwayIpcRequest(socket_, SwayGetConfig, ""), nullptr, false);
    if (!reply.is_object() || !reply.contains("config") || !reply["config"].is_string())
      return false;
    if (SwayConfigBindings(reply["config"].get<std::string>()).count(key)) return false;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: sway's IPC: %s\n", e.what());
    return false;
  }
  if (!Run(SwayBindCommand(*combo, *word, id))) return false;
  // Recorded only after sway accepted the binding, so the destructor unbinds nothing that was
  // never bound here.
  bound_[id] = *combo;
  return true;
}

bool SwayHotkeys::UnregisterHotKey(int id) {
  auto it = bound_.find(id);
  if (it == bound_.end()) return false;
  // Copied because erase() destroys the stored text. The entry goes even if sway then refuses the
  // unbind, which frees the number and keeps the destructor from trying again.
  const std::string combo = it->second;
  bound_.erase(it);
  return Run(SwayUnbindCommand(combo));
}

}  // namespace fk
