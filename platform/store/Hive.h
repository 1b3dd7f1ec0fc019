// The registry hive in memory and its .reg text form (the format regedit exports), parsed
// from and written to buffers so tests and fuzzers can feed raw bytes.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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

class HiveKey {
 public:
  std::string path;  // relative to HKEY_CURRENT_USER, "\"-separated, case as created

  // In the order they were first written.
  const std::vector<HiveValue>& Values() const { return values_; }
  const HiveValue* Find(std::string_view name) const;
  HiveValue* Find(std::string_view name);
  // Replaces the value of that name (the first spelling of the name stays) or appends it.
  void Set(HiveValue value);
  bool Remove(std::string_view name);
  bool operator==(const HiveKey& o) const { return path == o.path && values_ == o.values_; }

 private:
  std::vector<HiveValue> values_;
  std::unordered_map<std::string, size_t> index_;  // folded name -> position in values_
};

// What a hive may hold. A file beyond these is refused as damaged instead of being parsed
// at any cost; a profile of the most actions the programs keep stays far below them.
struct HiveLimits {
  static constexpr size_t kMaxFileBytes = size_t(32) << 20;
  static constexpr size_t kMaxKeys = 65536;
  static constexpr size_t kMaxDepth = 32;  // key names in a path
  static constexpr size_t kMaxValuesPerKey = 65536;
  static constexpr size_t kMaxValues = size_t(1) << 20;
};

// Turns a key path given by a caller into canonical form: leading and trailing "\" dropped.
// False for paths that cannot be stored (empty components, line breaks, NUL, more than
// HiveLimits::kMaxDepth names).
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
  size_t ValueCount() const;
  // What makes the hive exceed HiveLimits, in words; empty when it does not.
  std::string LimitProblem() const;
  bool operator==(const Hive& o) const { return keys_ == o.keys_; }

 private:
  std::map<std::string, HiveKey> keys_;  // by folded path
};

class HiveParseError : public std::runtime_error {
 public:
  HiveParseError(const std::string& file, int line, const std::string& what);
  std::string file;
  int line;
};

// Parses .reg text in time and memory linear in its size; raises HiveParseError naming the
// file and line, also for text beyond HiveLimits. An empty buffer is an error (a hive file
// always has its header line); a missing file is the caller's business.
Hive ParseHive(std::string_view text, const std::string& fileName);
std::string SerializeHive(const Hive& hive);

}  // namespace fk
