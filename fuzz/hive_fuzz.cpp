// The hive file may be damaged or hand-edited: any bytes either parse or raise the parse
// error, and whatever parses is written back to text that parses to the same hive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fk::Hive hive;
  try {
    hive = fk::ParseHive(text, "fuzz.reg");
  } catch (const fk::HiveParseError&) {
    return 0;
  }
  const std::string written = fk::SerializeHive(hive);
  fk::Hive again;
  try {
    again = fk::ParseHive(written, "written.reg");
  } catch (const fk::HiveParseError&) {
    std::abort();  // we wrote something we cannot read
  }
  if (!(again == hive)) std::abort();
  if (fk::SerializeHive(again) != written) std::abort();
  return 0;
}
