// The registry hive in memory and its .reg text form (the format regedit exports), parsed
// from and written to buffers so tests and fuzzers can feed raw bytes.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Text.h"

namespace fk {

// Value types as the registry numbers them.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

struct HiveValue {
  std::string name;  // "" is the key's default value ("@" in the file)
  uint32_t type = kRegSz;
  // Text of REG_SZ / REG_EXPAND_SZ (UTF-8, no NUL), raw bytes of any other type. A
  // REG_DWORD keeps its number in `dword` and no data; one of another size than four
  // bytes (hand-made) keeps its raw bytes and is no integer.
  std::string data;
  uint32_t dword = 0;
  bool IsDword() const { return type == kRegDword && data.empty(); }
  bool operator==(const HiveValue&) const = default;
};

struct HiveKey {
  std::string path;               // relative to HKEY_CURRENT_USER, "\"-separated, case as created
  std::vector<HiveValue> values;  // in the order they were first written
  const HiveValue* Find(std::string_view name) const;
  HiveValue* Find(std::string_view name);
  bool operator==(const HiveKey&) const = default;
};

// Turns a key path given by a caller into canonical form: leading and trailing "\" dropped.
// False for paths that cannot be stored (empty components, line breaks, NUL).
bool NormalizeKeyPath(std::string_view in, std::string& out);

class Hive {
 public:
  // "" is the root (HKEY_CURRENT_USER itself), which always exists.
  bool HasKey(std::string_view path) const;
  const HiveKey* FindKey(std::string_view path) const;
  HiveKey* FindKey(std::string_view path);
  HiveKey& CreateKey(std::string_view path);  // with any missing parents
  bool DeleteKey(std::string_view path);      // with all subkeys
  std::vector<std::string> SubKeyNames(std::string_view path) const;
  bool HasSubKeys(std::string_view path) const;
  void SetValue(std::string_view path, HiveValue value);  // creates the key
  bool DeleteValue(std::string_view path, std::string_view name);
  const std::map<std::string, HiveKey>& Keys() const { return keys_; }
  bool operator==(const Hive&) const = default;

 private:
  std::map<std::string, HiveKey> keys_;  // by folded path
};

class HiveParseError : public std::runtime_error {
 public:
  HiveParseError(const std::string& file, int line, const std::string& what);
  std::string file;
  int line;
};

// Parses .reg text; raises HiveParseError naming the file and line. An empty buffer is an
// error (a hive file always has its header line); a missing file is the caller's business.
Hive ParseHive(std::string_view text, const std::string& fileName);
std::string SerializeHive(const Hive& hive);

}  // namespace fk
