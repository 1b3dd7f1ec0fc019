// Sound files are whatever the user picked: any bytes either are refused or give a sound whose
// samples lie inside the file and read back the same from a plain file (WavFuzzCheck.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "WavFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fk_fuzz::WavCheck(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  return 0;
}
