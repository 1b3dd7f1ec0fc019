// Sounds played on a thread of their own, one at a time, so that whoever asks for one (the
// capture program's main thread) is never held up by it: a six-hour file plays on while the
// tray menu opens, a reload is taken and a SIGTERM ends the program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace fk {

class SoundThread {
 public:
  // Plays the file at `path` to its end, or until `stop` is set (it should look at the flag
  // often: a stop waits for it). Runs on the sound thread only, one call at a time.
  using PlayFunction = std::function<void(const std::string& path, const std::atomic<bool>& stop)>;

  // How long a stop waits at most (the destructor) for the sound to give up: a device that
  // blocks (a pipe nobody reads, a hung sound server) never holds the program's end up.
  static constexpr int kStopWaitMs = 100;

  explicit SoundThread(PlayFunction play);
  // Stops the sound and waits up to kStopWaitMs for the thread to end. A thread still busy
  // then is left to finish on its own, with everything it uses kept alive until the process
  // ends (nothing is torn down under it).
  ~SoundThread();
  SoundThread(const SoundThread&) = delete;
  SoundThread& operator=(const SoundThread&) = delete;

  // Plays `path` from now on and returns at once. A sound still playing is cut off for it:
  // the newest capture's sound is the one heard. The thread starts with the first sound.
  void Play(const std::string& path);
  // Returns once nothing plays and nothing waits to be played.
  void Wait();

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace fk
