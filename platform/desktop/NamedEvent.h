// The "configuration changed" event between config and the running FKeep: a Unix
// datagram socket in the runtime folder. Setting the event sends one datagram; the
// listener's watcher thread wakes, drains every pending datagram (several signals make
// one reload) and calls its callback once.
//
// The same socket carries hotkey presses that a compositor reports by running
// `FKeep --hotkey N` (sway's bindings): a datagram of its own kind, so a press is never
// taken for a reload. Any other datagram from the user is a "configuration changed", as
// it always was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// What a datagram on the socket means.
namespace NamedEventMessage {
// A hotkey press: this byte, then the hotkey's id as 4 bytes, little-endian.
constexpr char HotkeyKind = 'H';
std::string Hotkey(int id);
// The hotkey's id when `datagram` is a hotkey press (ids are never negative); nothing for
// every other datagram, which means "configuration changed".
std::optional<int> HotkeyOf(std::string_view datagram);
}  // namespace NamedEventMessage

class NamedEvent {
 public:
  explicit NamedEvent(std::string socketPath);
  ~NamedEvent();  // stops the watcher and closes the socket
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Binds the socket, replacing a file left at the path by an instance that died. Only
  // the holder of the single-instance lock may call this. False when it cannot bind.
  bool Listen();
  bool Listening() const { return fd_ >= 0; }

  // Starts the thread that waits for signals and calls `onSignalled` on that thread
  // once per wake-up. Needs Listen first. False when the thread cannot be started.
  bool StartWatcher(std::function<void()> onSignalled);
  // Stops and joins the watcher thread; it may be started again.
  void StopWatcher();
  // StopWatcher, then closes the socket and removes its file.
  void Close();

  // Sets the event: one datagram to the listener at `socketPath`, without waiting. True
  // when it was delivered or the listener's queue is full (a reload is pending anyway);
  // false, silently, when nobody listens.
  static bool Set(const std::string& socketPath);
  // Sends the hotkey press `id` to the listener at `socketPath`. False when nobody listens
  // or its queue is full (a press is not worth waiting for).
  static bool SendHotkey(const std::string& socketPath, int id);

  // Called on the watcher thread for each hotkey press from this user, in order; set it
  // before StartWatcher.
  void OnHotkey(std::function<void(int id)> onHotkey) { onHotkey_ = std::move(onHotkey); }

  // Reads every pending datagram without waiting; true when one from this user said the
  // configuration changed. Hotkey presses go to OnHotkey's callback meanwhile. The watcher
  // does this on each wake-up.
  bool TakeSignals();

  const std::string& Path() const { return path_; }

 private:
  void Run();
  static bool Send(const std::string& socketPath, std::string_view datagram, bool fullIsDelivered);

  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::function<void()> onSignalled_;
  std::function<void(int)> onHotkey_;
};

// "config-changed.sock" in the runtime folder; empty when there is no usable runtime folder.
std::string ConfigChangedSocketPath();
