/*
 * Splits a filter list at "|" into name and pattern parts, then each pattern part at ";", and
 * derives dialog texts and default extensions from the resulting entries.
 */
#include "FileFilter.h"

#include "Text.h"

namespace fkui {

namespace {

// Empty parts are kept, so "a||b" gives three: ParseFileFilter pairs names and patterns by
// position, and a dropped part would shift every later pair.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));  // to the end when there is no separator
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::vector<TFileFilter> ParseFileFilter(const std::string& filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<TFileFilter> filters;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFileFilter entry{parts[i], {}};
    for (const std::string& raw : Split(parts[i + 1], ';')) {
      std::string pattern(fk::Trim(raw));
      if (pattern.empty()) continue;
      entry.Patterns.push_back(pattern == "*.*" ? "*" : pattern);
    }
    filters.push_back(std::move(entry));
  }
  return filters;
}

std::string NameWithPatterns(const TFileFilter& filter) {
  std::string text = filter.Name + " (";
  for (size_t i = 0; i < filter.Patterns.size(); ++i) {
    if (i > 0) text += ' ';
    text += filter.Patterns[i];
  }
  return text + ")";
}

std::string DefaultSuffix(const TFileFilter& filter) {
  // Searching back from position 0 tests only the start: "*.tar.gz" gives "tar.gz", while "*"
  // gives nothing.
  if (filter.Patterns.empty() || filter.Patterns[0].rfind("*.", 0) != 0) return {};
  return filter.Patterns[0].substr(2);
}

}  // namespace fkui
