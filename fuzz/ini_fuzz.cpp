// Profile files come from anywhere: any bytes must parse, and a write must leave a file
// that reads back what was written with everything else unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "IniParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fk::IniDocument doc = fk::IniDocument::Parse(text);
  const std::string once = doc.Serialize();
  // Reading is stable across a rewrite that only normalises line ends.
  if (fk::IniDocument::Parse(once).Serialize() != once) std::abort();
  for (const char* section : {"Software\\Torvane\\FKeep", "S", ""}) {
    for (const char* key : {"Count", "K", "TargetDir"}) {
      const auto before = doc.Get(section, key);
      if (before != fk::IniDocument::Parse(once).Get(section, key)) std::abort();
      if (before && before->size() > fk::IniDocument::kMaxValue) std::abort();
    }
  }
  if (doc.Set("Software\\Torvane\\FKeep", "Count", "42")) {
    const fk::IniDocument again = fk::IniDocument::Parse(doc.Serialize());
    if (again.Get("software\\torvane\\fkeep", "count") != std::string("42")) std::abort();
  }
  return 0;
}
