#include "IniParser.h"

#include "Text.h"

namespace fk {

namespace {

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

IniDocument::Line IniDocument::Classify(std::string text) {
  Line line;
  const std::string_view t = Trim(text);
  if (!t.empty() && t.front() == '[') {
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
  line.text = std::move(text);
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.push_back(Classify(std::string(line)));
    pos = end + 1;
  }
  return doc;
}

bool IniDocument::FindSection(std::string_view section, size_t& header, size_t& end) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::kSection || !EqualsNoCase(lines_[i].name, section)) continue;
    header = i;
    end = i + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::kSection) ++end;
    return true;
  }
  return false;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  size_t header, end;
  if (!FindSection(section, header, end)) return std::nullopt;
  for (size_t i = header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::kKey || !EqualsNoCase(line.name, key)) continue;
    std::string_view value = Trim(std::string_view(line.text).substr(line.text.find('=') + 1));
    return std::string(value.substr(0, kMaxValue));
  }
  return std::nullopt;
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
  size_t header, end;
  if (!FindSection(section, header, end)) {
    lines_.push_back(Classify("[" + std::string(section) + "]"));
    lines_.push_back(Classify(text));
    return true;
  }
  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind != Kind::kKey) continue;
    if (EqualsNoCase(lines_[i].name, key)) {
      lines_[i] = Classify(lines_[i].name + "=" + std::string(value));
      return true;
    }
    insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), Classify(text));
  return true;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

}  // namespace fk
