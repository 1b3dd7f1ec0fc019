// Text helpers shared by the stores and parsers: ASCII case folding, blanks around names
// and values, and UTF-8 <-> UTF-16LE as regedit stores text.
#pragma once

#include <string>
#include <string_view>

namespace fk {

// ASCII case folding: names are compared this way throughout the store.
std::string FoldCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Spaces and tabs around a name or value do not count, in the hive as in profile files.
bool IsBlank(char c);
std::string_view Trim(std::string_view s);

// Text <-> UTF-16LE bytes as regedit stores hex(1)/hex(2) values. Bytes that are not valid
// UTF-8 travel as lone low surrogates (U+DC80..U+DCFF) so any byte string round-trips.
std::string TextToUtf16le(std::string_view text);
std::string Utf16leToText(std::string_view bytes);  // stops at the first NUL character
bool IsValidUtf8(std::string_view text);

}  // namespace fk
