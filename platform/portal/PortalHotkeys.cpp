/*
 * Keeps a set of numbered hotkeys bound through one desktop portal session and passes their
 * activations on. Each registration merges the new bindings with those held in bound_, opens a
 * session if session_ is empty, sends the merged list in one request and rebuilds bound_ from the
 * answer. Activations come back as bus signals to static callbacks, which find the object through
 * the data pointer and use session_, bound_ and binding_ to decide whether onPress runs. Portal
 * errors during registration end up in failure_ and do not leave RegisterHotKeys.
 */
#include "PortalHotkeys.h"

#include <systemd/sd-bus.h>

#include <charconv>
#include <cstring>
#include <set>

#include "HotkeyKeys.h"

namespace fkeep {

namespace {

constexpr const char* Interface = "org.freedesktop.portal.GlobalShortcuts";

}  // namespace

// The result is both what the portal is sent and the key by which RegisterHotKeys spots a
// combination already in use, so equal combinations have to give equal strings.
std::optional<std::string> PortalTrigger(uint32_t modifiers, uint32_t virtualKey) {
  using namespace HotkeyKeys;
  if (!ModifierMask(modifiers) || !KeysymForVirtualKey(virtualKey)) return std::nullopt;
  // The key by its XKB keysym name, as the XDG shortcuts syntax has it: digits, lower-case
  // letters, F1-F12.
  std::string key;
  // The ranges are tested from the highest down, so each needs only its lower bound; this relies
  // on the check above having turned other keys away. 0x73 gives "F" and 0x73 - 0x70 + 1 = 4, so
  // "F4"; 0x43 gives 'a' + 2, so "c"; 0x35 gives "5".
  if (virtualKey >= 0x70)
    key = "F" + std::to_string(virtualKey - 0x70 + 1);
  else if (virtualKey >= 0x41)
    key = char('a' + (virtualKey - 0x41));
  else
    key = char('0' + (virtualKey - 0x30));
  std::string trigger;
  // The order is fixed, whatever the caller's flags: Shift and Ctrl with F4 is "CTRL+SHIFT+F4".
  if (modifiers & kCtrl) trigger += "CTRL+";
  if (modifiers & kAlt) trigger += "ALT+";
  if (modifiers & kShift) trigger += "SHIFT+";
  return trigger + key;
}

PortalHotkeys::PortalHotkeys(std::chrono::milliseconds deadline) : deadline_(deadline) {}

PortalHotkeys::~PortalHotkeys() {
  // The slots go first: their callbacks hold a pointer to this object.
  sd_bus_slot_unref(activated_);
  sd_bus_slot_unref(closed_);
  if (!session_.empty()) {
    sd_bus_call_method_async(bus_.Bus(), nullptr, PortalService, session_.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
    // The call above is only queued and nobody waits for a reply; the flush sends it while bus_
    // still exists, since members are destroyed after this body.
    sd_bus_flush(bus_.Bus());
  }
}

// The callbacks are static because sd-bus takes plain function pointers; `this` travels as the
// data argument given when subscribing. Both return 0, which lets other handlers see the message
// too.
struct ShortcutActivated {
  static int On(sd_bus_message* m, void* data, sd_bus_error*);
  // The desktop ended our session: nothing is bound any more.
  static int Closed(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalHotkeys*>(data);
    // An empty session_ makes the next registration open a new session. The slot in closed_ stays
    // until OpenSession replaces it.
    self->session_.clear();
    self->bound_.clear();
    self->failure_ = "The desktop ended Framekeep's global shortcuts session.";
    return 0;
  }
};

int ShortcutActivated::On(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<PortalHotkeys*>(data);
  const char* session = nullptr;
  const char* shortcut = nullptr;
  // The subscription covers the whole interface, so the session path is compared here. Only the
  // first two arguments are read; a failed read ends the test before `session` is used.
  if (sd_bus_message_read(m, "os", &session, &shortcut) < 0 || self->session_ != session) return 0;
  int id = 0;
  const char* end = shortcut + std::strlen(shortcut);
  // The whole text must be a number: "12" gives 12, while "12x" stops early and "" yields an
  // error, and both are dropped.
  const auto [at, ec] = std::from_chars(shortcut, end, id);
  // Only what is registered now: a shortcut released since may still be bound there.
  if (ec == std::errc() && at == end && !self->binding_ && self->bound_.count(id) && self->onPress)
    self->onPress(id);
  return 0;
}

// Sets session_ as its last step, so a throw on the way leaves it empty and the next registration
// starts over. The subscription in activated_ survives that and is not made twice.
void PortalHotkeys::OpenSession() {
  // Activations of this session: subscribed before it exists, so none is missed.
  if (!activated_)
    Check(sd_bus_match_signal(bus_.Bus(), &activated_, nullptr, PortalObject, Interface,
                              "Activated", ShortcutActivated::On, this),
          "subscribe");
  TPortalResponse response = bus_.Request(
      Interface, "CreateSession", "global shortcuts",
      [](sd_bus_message* m, const char* token) {
        Check(sd_bus_message_open_container(m, 'a', "{sv}"), "call");
        AppendOption(m, "handle_token", token);
        // One token can serve twice because it names two different objects, the request and the
        // session.
        AppendOption(m, "session_handle_token", token);
        Check(sd_bus_message_close_container(m), "call");
      },
      deadline_);
  if (response.code != 0)
    throw PortalError("The desktop refused a global shortcuts session to Framekeep.");
  std::string session;
  ReadOptions(response.results, [&](const char* key, sd_bus_message* m) {
    if (std::strcmp(key, "session_handle") != 0) return false;
    // A string in the portal's own answer, an object path in the documentation: either.
    const char* contents = nullptr;
    char type = 0;
    // The variant is entered without naming its content type, which is looked up next.
    Check(sd_bus_message_enter_container(m, 'v', nullptr), "session");
    Check(sd_bus_message_peek_type(m, &type, &contents), "session");
    const char* value = nullptr;
    Check(sd_bus_message_read_basic(m, type == 'o' ? 'o' : 's', &value), "session");
    // Copied, since `value` points into the message.
    session = value;
    Check(sd_bus_message_exit_container(m), "session");
    return true;
  });
  if (session.empty()) throw PortalError("The desktop's global shortcuts portal made no session.");
  // Unref returns null, so the old session's subscription is dropped and the field is ready for
  // the new one. On the first session there is nothing to drop.
  closed_ = sd_bus_slot_unref(closed_);
  Check(sd_bus_match_signal(bus_.Bus(), &closed_, nullptr, session.c_str(),
                            "org.freedesktop.portal.Session", "Closed", ShortcutActivated::Closed,
                            this),
        "subscribe");
  session_ = session;
}

// A batch of one: `taken` stays true unless the callback reports a refusal. The hotkeys registered
// earlier are sent again with it.
bool PortalHotkeys::RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) {
  bool taken = true;
  RegisterHotKeys({{id, modifiers, virtualKey, "Framekeep hotkey " + std::to_string(id)}},
                  [&](size_t) { taken = false; });
  return taken;
}

bool PortalHotkeys::UnregisterHotKey(int id) {
  // The portal has no way to unbind one shortcut: the next binding leaves it out, and
  // activations of an id no longer registered are dropped until then.
  return bound_.erase(id) > 0;
}

void PortalHotkeys::RegisterHotKeys(const std::vector<THotkeyBinding>& bindings,
                                    const std::function<void(size_t index)>& refused) {
  failure_.clear();
  // As on X11: an id registered already, or a combination this program holds, is refused
  // here; so is a key the portal's syntax has no name for.
  std::map<int, Bound> wanted = bound_;
  // Seeded with the combinations already held, so a new binding is compared with them as well as
  // with the others in its batch.
  std::set<std::string> triggers;
  for (const auto& [id, b] : bound_) triggers.insert(b.trigger);
  // Kept by index because ids may repeat: if two entries share id 5 and the first is bound, bound_
  // holds 5, yet the second must still be reported as refused.
  std::vector<bool> asked(bindings.size(), false);
  for (size_t i = 0; i < bindings.size(); ++i) {
    const THotkeyBinding& b = bindings[i];
    const std::optional<std::string> trigger = PortalTrigger(b.modifiers, b.virtualKey);
    // The order matters: the trigger is inserted only after the id has passed, so an entry refused
    // for its id does not reserve its combination for nothing.
    if (!trigger || wanted.count(b.id) || !triggers.insert(*trigger).second) continue;
    wanted[b.id] = Bound{*trigger, b.description};
    asked[i] = true;
  }
  std::set<std::string> bound;
  struct Binding {
    // Refers to binding_ itself: the initialiser `binding_ = true` sets the flag and yields the
    // reference. The destructor clears it on each way out, after bound_ has been rebuilt, so On
    // never looks up an id in a half-built map.
    bool& flag;
    ~Binding() { flag = false; }
  } during{binding_ = true};
  try {
    if (session_.empty()) OpenSession();
    TPortalResponse response = bus_.Request(
        Interface, "BindShortcuts", "global shortcuts",
        [&](sd_bus_message* m, const char* token) {
          // The arguments must follow the method's signature: session, shortcuts, parent window,
          // options.
          Check(sd_bus_message_append(m, "o", session_.c_str()), "call");
          Check(sd_bus_message_open_container(m, 'a', "(sa{sv})"), "call");
          // The earlier hotkeys are in `wanted` too and go out again with the new ones.
          for (const auto& [id, b] : wanted) {
            Check(sd_bus_message_open_container(m, 'r', "sa{sv}"), "call");
            Check(sd_bus_message_append(m, "s", std::to_string(id).c_str()), "call");
            Check(sd_bus_message_open_container(m, 'a', "{sv}"), "call");
            AppendOption(m, "description", b.description.c_str());
            AppendOption(m, "preferred_trigger", b.trigger.c_str());
            // Closes the options array, then the struct around it; containers close in reverse
            // order of opening.
            Check(sd_bus_message_close_container(m), "call");
            Check(sd_bus_message_close_container(m), "call");
          }
          Check(sd_bus_message_close_container(m), "call");
          Check(sd_bus_message_append(m, "s", ""), "call");  // no parent window
          Check(sd_bus_message_open_container(m, 'a', "{sv}"), "call");
          AppendOption(m, "handle_token", token);
          Check(sd_bus_message_close_container(m), "call");
        },
        deadline_);
    if (response.code != 0)
      throw PortalError(response.code == 1
                            ? "Binding Framekeep's hotkeys was cancelled on the desktop."
                            : "The desktop refused to bind Framekeep's hotkeys.");
    ReadOptions(response.results, [&](const char* key, sd_bus_message* m) {
      if (std::strcmp(key, "shortcuts") != 0) return false;
      Check(sd_bus_message_enter_container(m, 'v', "a(sa{sv})"), "shortcuts");
      Check(sd_bus_message_enter_container(m, 'a', "(sa{sv})"), "shortcuts");
      int r;
      // Entering gives a positive value for an element, 0 at the end of the array and a negative
      // one on error, so the check after the loop tells the last two apart.
      while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
        const char* id = nullptr;
        Check(sd_bus_message_read(m, "s", &id), "shortcuts");
        bound.insert(id);
        // Has to be stepped over even though it is unused: a container can be left only when its
        // contents have been consumed.
        Check(sd_bus_message_skip(m, "a{sv}"), "shortcuts");
        Check(sd_bus_message_exit_container(m), "shortcuts");
      }
      Check(r, "shortcuts");
      Check(sd_bus_message_exit_container(m), "shortcuts");
      Check(sd_bus_message_exit_container(m), "shortcuts");
      return true;
    });
  } catch (const PortalError& e) {
    failure_ = e.what();
  }
  // What the desktop bound is registered; everything else is not, the earlier ones too.
  bound_.clear();
  // Walks `wanted`, not the answer, so an id the desktop names but nobody asked for is ignored.
  for (auto& [id, b] : wanted)
    if (bound.count(std::to_string(id))) bound_[id] = std::move(b);
  // Runs last, when bound_ is final. After a refused request bound_ is empty and each index is
  // reported.
  for (size_t i = 0; i < bindings.size(); ++i)
    if (!asked[i] || !bound_.count(bindings[i].id)) refused(i);
}

}  // namespace fkeep
