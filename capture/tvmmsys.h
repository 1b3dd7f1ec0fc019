// Unit tvmmsys: the program's sound player. One player serves the whole program, chosen once
// at its start: ALSA's library bound at run time, or, where that cannot be done, a silent
// player, so FKeep works the same on a machine without sound.
#pragma once

#include <memory>
#include <string>

#include "AlsaLibrary.h"
#include "Services.h"
#include "SoundThread.h"

namespace fkeep {

// Starts playing a sound file and returns at once; the sound plays on a thread of its own,
// one at a time: a new sound cuts off the one still playing. Never raises and reports
// nothing: a sound that cannot be played is simply not heard.
class TTvMMSystem : public ISoundPlayer {
 public:
  void Play(const std::string& fileName) override = 0;
  // Returns once the last sound has played to its end (`FKeep --run` lets it finish).
  virtual void Wait() = 0;
};

// Plays WAV files through ALSA's "default" device. The constructor binds the library
// ($FK_ALSA_LIBRARY, else libasound.so.2) and raises fk::SoundLibraryError, "Can't load dll"
// or "Can't link to function", when it cannot. The destructor stops a sound still playing
// (waiting for that at most fk::SoundThread::kStopWaitMs) and frees the library.
class TTvMMSystemInitialized final : public TTvMMSystem {
 public:
  TTvMMSystemInitialized();
  void Play(const std::string& fileName) override;
  void Wait() override;

 private:
  // Shared with the sound thread, which may outlive this object at the program's end.
  std::shared_ptr<const fk::AlsaLibrary> FLibrary;
  fk::SoundThread FThread;
};

// The player where no sound library could be bound: plays nothing.
class TTvMMSystemUnInitialized final : public TTvMMSystem {
 public:
  void Play(const std::string&) override {}
  void Wait() override {}
};

// A TTvMMSystemInitialized, or a TTvMMSystemUnInitialized when that raises. The error is not
// reported: a missing sound library is no fault of the user's.
std::unique_ptr<TTvMMSystem> CreateMMSystem();

// The program's one player, made by CreateMMSystem on the first call (call it at start) and
// freed at the program's end. Never empty; callers never own it.
TTvMMSystem& MMSystem();

}  // namespace fkeep
