// Unit tvmmsys: the program's sound player. One player serves the whole program, chosen once
// at its start: ALSA's library bound at run time, or, where that cannot be done, a silent
// player, so FKeep works the same on a machine without sound.
#pragma once

#include <memory>
#include <string>

#include "AlsaLibrary.h"
#include "Services.h"

namespace fkeep {

// Plays a sound file to its end and returns when the sound has finished. Never raises and
// reports nothing: a sound that cannot be played is simply not heard.
class TTvMMSystem : public ISoundPlayer {
 public:
  void Play(const std::string& fileName) override = 0;
};

// Plays WAV files through ALSA's "default" device. The constructor binds the library
// ($FK_ALSA_LIBRARY, else libasound.so.2) and raises fk::SoundLibraryError, "Can't load dll"
// or "Can't link to function", when it cannot; the destructor frees the library.
class TTvMMSystemInitialized final : public TTvMMSystem {
 public:
  TTvMMSystemInitialized() = default;
  void Play(const std::string& fileName) override;

 private:
  fk::AlsaLibrary FLibrary;
};

// The player where no sound library could be bound: plays nothing.
class TTvMMSystemUnInitialized final : public TTvMMSystem {
 public:
  void Play(const std::string&) override {}
};

// A TTvMMSystemInitialized, or a TTvMMSystemUnInitialized when that raises. The error is not
// reported: a missing sound library is no fault of the user's.
std::unique_ptr<TTvMMSystem> CreateMMSystem();

// The program's one player, made by CreateMMSystem on the first call (call it at start) and
// freed at the program's end. Never empty; callers never own it.
TTvMMSystem& MMSystem();

}  // namespace fkeep
