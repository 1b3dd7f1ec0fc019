/*
 * Splits INI text into blocks of classified lines and joins them back into text. Parse() passes
 * each line through Classify() and Append(), which also index case-folded names by position:
 * sections to blocks, keys to lines within a block. Get() and Set() use these indexes instead of
 * scanning, so an edit must keep the stored positions true.
 */
#include "IniParser.h"

#include "Text.h"

namespace fk {

namespace {

// The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

IniDocument::Line IniDocument::Classify(std::string text) {
  Line line;
  const std::string_view t = Trim(text);
  if (!t.empty() && t.front() == '[') {
    // The first "]" ends the name and the rest is ignored; without one, the name runs to the end
    // of the line. "[ A ]x" and "[A" both name section A.
    const size_t close = t.find(']');
    line.kind = Kind::kSection;
    line.name =
        Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (!t.empty() && t.front() != ';') {
    const size_t eq = t.find('=');
    if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
      line.kind = Kind::kKey;
      line.name = Trim(t.substr(0, eq));
    }
  }
  // Moved last, because `t` is a view into `text`.
  line.text = std::move(text);
  return line;
}

void IniDocument::Append(Line line) {
  if (line.kind == Kind::kSection) {
    // A repeated section gets a block of its own, but try_emplace keeps the index on the first.
    sections_.try_emplace(FoldCase(line.name), blocks_.size());
    blocks_.push_back(Block{std::move(line), {}, {}, 0});
    return;
  }
  Block& block = blocks_.back();
  if (line.kind == Kind::kKey) {
    block.keys.try_emplace(FoldCase(line.name), block.body.size());
    // Duplicate keys advance this too, although the index skips them.
    block.afterLastKey = block.body.size() + 1;
  }
  block.body.push_back(std::move(line));
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.Append(Classify(std::string(line)));
    pos = end + 1;
  }
  return doc;
}

// Lines before the first header have no entry in sections_, so no lookup reaches them.
const IniDocument::Block* IniDocument::FindBlock(std::string_view section) const {
  auto it = sections_.find(FoldCase(section));
  return it == sections_.end() ? nullptr : &blocks_[it->second];
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindBlock(section) != nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const Block* block = FindBlock(section);
  if (!block) return std::nullopt;
  auto it = block->keys.find(FoldCase(key));
  if (it == block->keys.end()) return std::nullopt;
  const std::string& text = block->body[it->second].text;
  // The first "=" splits, so "k=a=b" gives "a=b". Classify() guarantees that an indexed line has
  // one.
  const std::string_view value = Trim(std::string_view(text).substr(text.find('=') + 1));
  return std::string(value.substr(0, kMaxValue));
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Anything that would read back as something else is refused rather than written.
  const std::string_view k = Trim(key);
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos ||
      Trim(section) != section || HasLineBreak(key) || k.empty() || k != key ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
      HasLineBreak(value))
    return false;
  const std::string text = std::string(key) + "=" + std::string(value);
  auto found = sections_.find(FoldCase(section));
  if (found == sections_.end()) {
    Append(Classify("[" + std::string(section) + "]"));
    // The header just appended opened the last block, which is where Append() puts this line.
    Append(Classify(text));
    return true;
  }
  Block& block = blocks_[found->second];
  const std::string folded = FoldCase(key);
  if (auto it = block.keys.find(folded); it != block.keys.end()) {
    Line& line = block.body[it->second];
    // The file's spelling of the key stays: setting "width" to 7 over "Width = 5" leaves
    // "Width=7".
    line = Classify(line.name + "=" + std::string(value));
    return true;
  }
  // After the last key: only comments and blank lines move down, so no key's place changes.
  const size_t at = block.afterLastKey;
  // With a body of "a=1" and "; note", `at` is 1: the new key lands between them and afterLastKey
  // becomes 2.
  block.body.insert(block.body.begin() + std::ptrdiff_t(at), Classify(text));
  block.keys.emplace(folded, at);
  block.afterLastKey = at + 1;
  return true;
}

std::string IniDocument::Serialize() const {
  std::string out;
  const auto put = [&out](const Line& line) {
    out += line.text;
    out += "\r\n";
  };
  for (const Block& block : blocks_) {
    if (block.header) put(*block.header);
    for (const Line& line : block.body) put(line);
  }
  return out;
}

}  // namespace fk
