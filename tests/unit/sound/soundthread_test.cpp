// Sounds on a thread of their own (fk::SoundThread), over a fake device that plays each sound
// until it is stopped or the test lets it end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SoundThread.h"

namespace {

using namespace std::chrono_literals;

class FakeDevice {
 public:
  // What became of a sound: stopped, or played to its end.
  struct Ended {
    std::string path;
    bool stopped;
    bool operator==(const Ended& o) const { return path == o.path && stopped == o.stopped; }
  };

  explicit FakeDevice(bool heedsStop = true) : heedsStop_(heedsStop) {}

  void Play(const std::string& path, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.push_back(path);
    changed_.notify_all();
    // Plays until let go, or until stopped: the stop is seen within a millisecond, as a
    // device sees it between its writes.
    while (!released_.count(path) && !(heedsStop_ && stop)) changed_.wait_for(lock, 1ms);
    ended_.push_back({path, !released_.count(path)});
    changed_.notify_all();
  }

  fk::SoundThread::PlayFunction Function() {
    return [this](const std::string& path, const std::atomic<bool>& stop) { Play(path, stop); };
  }

  void Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(path);
    changed_.notify_all();
  }

  void WaitStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return started_.size() >= count; }));
  }
  void WaitEnded(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return ended_.size() >= count; }));
  }

  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::vector<Ended> EndedSounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  const bool heedsStop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::vector<Ended> ended_;
  std::set<std::string> released_;
};

// Play returns while its sound plays on (the fake plays until stopped); the next sound cuts
// it off and is the one heard; Wait returns once that one has played to its end.
TEST(SoundThread, ANewSoundCutsTheOneStillPlayingOff) {
  FakeDevice device;
  fk::SoundThread thread(device.Function());
  thread.Play("first");
  device.WaitStarted(1);
  thread.Play("second");
  device.WaitStarted(2);
  EXPECT_EQ(device.Started(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(device.EndedSounds(), (std::vector<FakeDevice::Ended>{{"first", true}}));
  device.Release("second");
  thread.Wait();
  EXPECT_EQ(device.EndedSounds(),
            (std::vector<FakeDevice::Ended>{{"first", true}, {"second", false}}));
}

// Sounds asked for faster than they start: only the newest is played.
TEST(SoundThread, OnlyTheNewestOfSoundsAskedForTogetherPlays) {
  FakeDevice device;
  fk::SoundThread thread(device.Function());
  thread.Play("a");
  device.WaitStarted(1);
  for (const char* path : {"b", "c", "d"}) thread.Play(path);
  device.Release("d");
  thread.Wait();
  const std::vector<std::string> started = device.Started();
  EXPECT_EQ(started.front(), "a");
  EXPECT_EQ(started.back(), "d");
  EXPECT_EQ(device.EndedSounds().back(), (FakeDevice::Ended{"d", false}));
}

TEST(SoundThread, WaitWithoutASoundReturnsAtOnce) {
  FakeDevice device;
  fk::SoundThread thread(device.Function());
  thread.Wait();
  EXPECT_TRUE(device.Started().empty());
}

// The program's end stops the sound playing.
TEST(SoundThread, TheEndStopsTheSoundPlaying) {
  FakeDevice device;
  {
    fk::SoundThread thread(device.Function());
    thread.Play("long");
    device.WaitStarted(1);
  }
  EXPECT_EQ(device.EndedSounds(), (std::vector<FakeDevice::Ended>{{"long", true}}));
}

// A device that does not give up (a pipe nobody reads) does not hold the end up: the thread
// is left to finish on its own, with what it uses kept alive.
TEST(SoundThread, ADeviceThatDoesNotStopDoesNotHoldTheEndUp) {
  auto device = std::make_shared<FakeDevice>(false);
  {
    fk::SoundThread thread([device](const std::string& path, const std::atomic<bool>& stop) {
      device->Play(path, stop);
    });
    thread.Play("stuck");
    device->WaitStarted(1);
  }
  EXPECT_TRUE(device->EndedSounds().empty());
  device->Release("stuck");
  device->WaitEnded(1);
  EXPECT_EQ(device->EndedSounds(), (std::vector<FakeDevice::Ended>{{"stuck", false}}));
}

}  // namespace
