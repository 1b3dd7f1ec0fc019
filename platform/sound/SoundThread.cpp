#include "SoundThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fk {

// What the thread and its owner share. The thread holds it too, so a thread left running
// at the owner's end still has everything it touches.
struct SoundThread::State {
  explicit State(PlayFunction p) : play(std::move(p)) {}
  const PlayFunction play;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> next;  // waiting to be played
  bool playing = false;
  bool quit = false;
  bool ended = false;  // the thread has left its loop
  std::atomic<bool> stop{false};
  std::thread thread;  // started and joined or detached by the owner only
};

namespace {

// States of threads left running at their owner's end. Reachable from here until the
// process ends, so nothing they use is ever freed under them (nor reported as leaked).
std::mutex keptMutex;
std::vector<std::shared_ptr<void>>* kept = nullptr;

void KeepUntilTheEnd(std::shared_ptr<void> state) {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (!kept) kept = new std::vector<std::shared_ptr<void>>;
  kept->push_back(std::move(state));
}

}  // namespace

SoundThread::SoundThread(PlayFunction play) : state_(std::make_shared<State>(std::move(play))) {}

SoundThread::~SoundThread() {
  State& s = *state_;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.thread.joinable()) return;
    s.quit = true;
    s.next.reset();
    s.stop = true;
    s.changed.notify_all();
    ended =
        s.changed.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return s.ended; });
  }
  if (ended) {
    s.thread.join();
  } else {
    s.thread.detach();
    KeepUntilTheEnd(state_);
  }
}

void SoundThread::Play(const std::string& path) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  // First, so a thread that cannot be had (it raises) leaves nothing waiting to be played.
  if (!s.thread.joinable()) s.thread = std::thread(&SoundThread::Run, state_);
  s.next = path;
  if (s.playing) s.stop = true;
  s.changed.notify_all();
}

void SoundThread::Wait() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&] { return !s.playing && !s.next; });
}

void SoundThread::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.quit || s.next; });
    if (s.quit) break;
    const std::string path = std::move(*s.next);
    s.next.reset();
    s.stop = false;
    s.playing = true;
    lock.unlock();
    try {
      s.play(path, s.stop);
    } catch (...) {
      // Out of memory for a large sound: it is not heard.
    }
    lock.lock();
    s.playing = false;
    s.changed.notify_all();
  }
  s.ended = true;
  s.changed.notify_all();
}

}  // namespace fk
