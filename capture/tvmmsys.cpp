#include "tvmmsys.h"

namespace fkeep {

void TTvMMSystemInitialized::Play(const std::string& fileName) {
  try {
    FLibrary.PlayFile(fileName);
  } catch (...) {
    // Out of memory for a large sound: it is not heard, and the capture goes on.
  }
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
