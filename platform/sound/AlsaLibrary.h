// ALSA's libasound, bound at run time: FKeep must start and work where it is missing, so
// nothing links it and its few types and constants are our own (AlsaLibrary.cpp). Sounds
// go to ALSA's "default" device, which PipeWire and PulseAudio provide through their ALSA
// plugins on today's desktops.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "Wav.h"

namespace fk {

// Raised when the library cannot be bound. what() is "Can't load dll" when it cannot be
// loaded and "Can't link to function" when an entry point is missing.
class SoundLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Names another library to load instead of libasound.so.2; tests point it at a missing
// library or at one without ALSA's entry points.
inline constexpr const char* kAlsaLibraryVariable = "FK_ALSA_LIBRARY";
inline constexpr const char* kAlsaLibraryName = "libasound.so.2";

// What became of a sound. Only Played means it was heard to its end.
enum class SoundPlayResult {
  Played,         // every frame reached the device, and the device played them (or none to play)
  Unreadable,     // no regular file of at most kMaxWavFileBytes at that path
  NotASound,      // the file is no WAV file that ParseWav accepts
  NoDevice,       // the device cannot be opened (missing, or busy)
  FormatRefused,  // the device takes neither the sound's format nor signed 16 bits
  DeviceFailed,   // the device failed while playing; some of the sound may have been heard
  Stopped,        // the stop flag was set before the sound had played to its end
};

class AlsaLibrary {
 public:
  // Loads the library named by $FK_ALSA_LIBRARY, or libasound.so.2, and binds its entry
  // points; silences ALSA's own error printing (it would write to stderr). Raises
  // SoundLibraryError; after a missing entry point the library is released again.
  AlsaLibrary();
  explicit AlsaLibrary(const std::string& name);
  // Frees ALSA's global configuration (and the plugin modules it keeps), then the library.
  ~AlsaLibrary();
  AlsaLibrary(const AlsaLibrary&) = delete;
  AlsaLibrary& operator=(const AlsaLibrary&) = delete;

  // $FK_ALSA_LIBRARY when set and not empty, else libasound.so.2.
  static std::string DefaultName();

  // Plays `sound` on the PCM `device` and returns once the device has played its last frame
  // (drain). The samples go as they are when the device takes their format, else as signed
  // 16 bits. A device that is busy refuses at once rather than making us wait. `stop` (from
  // another thread) is looked at between writes of about 20 ms of sound each: once it is
  // set, the sound is cut off and the device closed. Raises nothing but std::bad_alloc.
  SoundPlayResult Play(const WavSound& sound, const char* device = "default",
                       const std::atomic<bool>* stop = nullptr) const;

  // Reads the file at `path` (regular files only, up to kMaxWavFileBytes, so a FIFO, a
  // folder or a huge file costs no waiting) and plays it. Raises nothing but std::bad_alloc.
  SoundPlayResult PlayFile(const std::string& path, const char* device = "default",
                           const std::atomic<bool>* stop = nullptr) const;

 private:
  struct Api;
  struct LibraryCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, LibraryCloser> handle_;
  std::unique_ptr<Api> api_;
};

}  // namespace fk
