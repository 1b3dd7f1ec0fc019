/*
 * Side check that the PCX and PNG writers run before creating a file; a zero side passes, so empty
 * bitmaps get through.
 */
#include "ImageLimits.h"

#include <string>

#include "ByteSink.h"

void CheckImageSides(int32_t width, int32_t height, const char* format) {
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide)
    throw ImageIOError("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is too large for " + format + " (at most " +
                       std::to_string(kMaxImageSide) + " in each direction)");
}
