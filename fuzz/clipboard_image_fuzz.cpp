// Images on the clipboard come from any program: any bytes are refused with a message or give
// a bitmap within the paste limits (ClipboardImageFuzzCheck.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ClipboardImageFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fk_fuzz::ClipboardImageCheck(data, size)) std::abort();
  return 0;
}
