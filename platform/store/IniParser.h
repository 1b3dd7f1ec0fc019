// Profile (INI) text with the private-profile rules, parsed from a buffer. The document
// keeps every line as it was so that a write changes one line and nothing else. Lookups
// and writes cost the same however long the document is, so reading or writing a whole
// profile takes time linear in its size.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fk {

class IniDocument {
 public:
  static constexpr size_t kMaxValue = 1023;

  static IniDocument Parse(std::string_view text);

  // The value in the first section of that name (names compare without regard to case),
  // from the first line of that key, trimmed, at most kMaxValue characters.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;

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
  // A section header and the lines up to the next one; the first block holds the lines
  // before any section and has no header.
  struct Block {
    std::optional<Line> header;
    std::vector<Line> body;
    std::unordered_map<std::string, size_t> keys;  // folded key name -> first line in body
    size_t afterLastKey = 0;                       // where a new key goes
  };
  static Line Classify(std::string text);
  void Append(Line line);
  const Block* FindBlock(std::string_view section) const;

  std::vector<Block> blocks_{Block{}};
  std::unordered_map<std::string, size_t> sections_;  // folded name -> first block
};

}  // namespace fk
