#include "tvmmsys.h"

namespace fkeep {

TTvMMSystemInitialized::TTvMMSystemInitialized()
    : FLibrary(std::make_shared<const fk::AlsaLibrary>()),
      FThread([library = FLibrary](const std::string& path, const std::atomic<bool>& stop) {
        library->PlayFile(path, "default", &stop);
      }) {}

void TTvMMSystemInitialized::Play(const std::string& fileName) {
  try {
    FThread.Play(fileName);
  } catch (...) {
    // No thread to be had (out of resources): the sound is not heard, the capture goes on.
  }
}

void TTvMMSystemInitialized::Wait() {
  FThread.Wait();
}

std::unique_ptr<TTvMMSystem> CreateMMSystem() {
  try {
    return std::make_unique<TTvMMSystemInitialized>();
  } catch (...) {
    return std::make_unique<TTvMMSystemUnInitialized>();
  }
}

TTvMMSystem& MMSystem() {
  static const std::unique_ptr<TTvMMSystem> player = CreateMMSystem();
  return *player;
}

}  // namespace fkeep
