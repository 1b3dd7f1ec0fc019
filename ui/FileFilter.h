// The one parser of the file dialogs' filter lists ("Name|pattern|Name|pattern"): FKeep's
// save and profile dialogs and the configuration program's open and save dialogs. Free of Qt.
#pragma once

#include <string>
#include <vector>

namespace fkui {

// One entry of a file dialog's filter list "Name|patterns|Name|patterns|...": the name as
// the user sees it, and its patterns (separated by ";" in the list, trimmed, empty ones
// dropped). In that notation "*.*" means every file, so it becomes "*": a name without a
// dot matches too. A name without patterns at the end of the list is ignored.
struct TFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;
  friend bool operator==(const TFileFilter&, const TFileFilter&) = default;
};
std::vector<TFileFilter> ParseFileFilter(const std::string& filter);

// The entry with its patterns appended, "Name (p1 p2)", which is how Qt's file dialogs take
// a name filter.
std::string NameWithPatterns(const TFileFilter& filter);

// The extension the entry gives a bare file name: "bmp" for a first pattern "*.bmp"; empty
// when the first pattern is not of that form.
std::string DefaultSuffix(const TFileFilter& filter);

}  // namespace fkui
