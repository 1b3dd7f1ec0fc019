// Profile (INI) text with the private-profile rules, parsed from a buffer. The document
// keeps every line as it was so that a write changes one line and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fk {

class IniDocument {
 public:
  static constexpr size_t kMaxValue = 1023;

  static IniDocument Parse(std::string_view text);

  // The value in the first section of that name (names compare without regard to case),
  // from the first line of that key, trimmed, at most kMaxValue characters.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Replaces the key's line in place, or appends the key after the last key of the first
  // matching section, or appends the section at the end. False when the names or the
  // value cannot be stored in INI text (line breaks, "=" in a key, "]" in a section ...).
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // Every line ends in CRLF.
  std::string Serialize() const;

 private:
  enum class Kind { kOther, kSection, kKey };
  struct Line {
    std::string text;  // without the line break
    Kind kind = Kind::kOther;
    std::string name;  // section or key name, trimmed
  };
  static Line Classify(std::string text);
  // [first, last) line range of the first section's body, or false.
  bool FindSection(std::string_view section, size_t& header, size_t& end) const;

  std::vector<Line> lines_;
};

}  // namespace fk
