// The "configuration changed" event between config and the running FKeep: a Unix
// datagram socket in the runtime folder. Setting the event sends one datagram; the
// listener's watcher thread wakes, drains every pending datagram (several signals make
// one reload) and calls its callback once.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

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

  // Reads every pending datagram without waiting; true when one came from this user.
  // The watcher does this on each wake-up.
  bool TakeSignals();

  const std::string& Path() const { return path_; }

 private:
  void Run();

  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::function<void()> onSignalled_;
};

// "config-changed.sock" in the runtime folder; empty when there is no usable runtime folder.
std::string ConfigChangedSocketPath();
