/*
 * Holds registry keys and values in memory and converts them to and from .reg text. Keys sit in
 * one flat map sorted by case-folded full path, so the descendants of a key are a run of entries
 * sharing a prefix, and no tree is linked up. Each key keeps its values in a vector plus an index
 * from folded name to position, and the two must change together. Lookups fold case but do not
 * normalize, so paths have to be in the form NormalizeKeyPath gives. Parsing reads line by line,
 * fills the hive through CreateKey and Set, and throws at the first problem; serializing walks the
 * same map in order.
 */
#include "Hive.h"

#include <algorithm>
#include <cstdio>

namespace fk {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
// Accepted when reading only; SerializeHive writes the version 5 header.
constexpr std::string_view kHeader4 = "REGEDIT4";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes comma-separated pairs of lowercase digits on a single line, without "\" continuations.
// The cast to unsigned matters: a negative char from a byte of 0x80 or more would index before the
// digit table.
void AppendHexBytes(std::string& out, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    const auto v = static_cast<unsigned char>(bytes[i]);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
}

// Escapes just the two characters ParseQuoted knows escapes for. Line breaks would pass through as
// they are, which is why SerializeHive sends data holding them down the hex path.
void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

// Case is kept, and a path of nothing but "\" becomes "", the root. On false, `out` is left
// untouched.
bool NormalizeKeyPath(std::string_view in, std::string& out) {
  while (!in.empty() && in.front() == '\\') in.remove_prefix(1);
  while (!in.empty() && in.back() == '\\') in.remove_suffix(1);
  if (in.find("\\\\") != std::string_view::npos) return false;
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  if (in.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
  // A path has one separator fewer than it has names, so 31 separators (32 names) pass and 32 are
  // refused.
  if (!in.empty() && size_t(std::count(in.begin(), in.end(), '\\')) >= HiveLimits::kMaxDepth)
    return false;
  out.assign(in);
  return true;
}

const HiveValue* HiveKey::Find(std::string_view name) const {
  auto it = index_.find(FoldCase(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

// The pointer leads into the values vector, so a Set that appends or a Remove can leave it
// dangling.
HiveValue* HiveKey::Find(std::string_view name) {
  auto it = index_.find(FoldCase(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

void HiveKey::Set(HiveValue value) {
  // values_.size() is the position the push_back below will fill. For a name already present,
  // try_emplace leaves the stored position alone and the value is replaced in place, keeping its
  // order.
  auto [it, added] = index_.try_emplace(FoldCase(value.name), values_.size());
  if (added) {
    values_.push_back(std::move(value));
    return;
  }
  HiveValue& old = values_[it->second];
  value.name = std::move(old.name);  // the first writer's spelling stays
  old = std::move(value);
}

bool HiveKey::Remove(std::string_view name) {
  auto it = index_.find(FoldCase(name));
  if (it == index_.end()) return false;
  // Copied out first, because erasing the index entry invalidates `it`.
  const size_t at = it->second;
  index_.erase(it);
  values_.erase(values_.begin() + std::ptrdiff_t(at));
  // Values behind the removed one moved down a place, so their positions must follow: after
  // removing position 1 of 0, 1, 2, the entry for 2 becomes 1. This makes removal linear in the
  // number of values.
  for (auto& [folded, position] : index_)
    if (position > at) --position;
  return true;
}

bool Hive::HasKey(std::string_view path) const {
  // The root counts as existing even without a map entry; FindKey("") still gives null until
  // something creates that entry.
  return path.empty() || FindKey(path);
}

const HiveKey* Hive::FindKey(std::string_view path) const {
  auto it = keys_.find(FoldCase(path));
  return it == keys_.end() ? nullptr : &it->second;
}

HiveKey* Hive::FindKey(std::string_view path) {
  auto it = keys_.find(FoldCase(path));
  return it == keys_.end() ? nullptr : &it->second;
}

// Creates the path one prefix at a time: "A\B\C" gives "A", "A\B" and then "A\B\C". Keys already
// there keep their spelling and values, and "" creates the root's own entry, which is needed
// before the root can hold values.
HiveKey& Hive::CreateKey(std::string_view path) {
  // Every ancestor exists whenever a key does: listing subkeys relies on it.
  size_t pos = 0;
  for (;;) {
    const size_t sep = path.find('\\', pos);
    const std::string_view prefix = path.substr(0, sep);
    auto [it, added] = keys_.try_emplace(FoldCase(prefix));
    if (added) it->second.path.assign(prefix);
    if (sep == std::string_view::npos) return it->second;
    pos = sep + 1;
  }
}

// Deleting the root empties the whole hive, and the result tells whether it held anything.
bool Hive::DeleteKey(std::string_view path) {
  if (path.empty()) {
    const bool had = !keys_.empty();
    keys_.clear();
    return had;
  }
  const std::string folded = FoldCase(path);
  auto it = keys_.find(folded);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  // Descendants sort together from their prefix, though not right after the key itself
  // ("a\\b2" sorts before "a\\b\\c").
  const std::string prefix = folded + "\\";
  it = keys_.lower_bound(prefix);
  while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    it = keys_.erase(it);
  return true;
}

// Walks the whole subtree but keeps direct children only. For "A" the prefix is "a\": the entry
// "A\B" leaves "B", which is listed, while "A\B\C" leaves "B\C", which is skipped.
std::vector<std::string> Hive::SubKeyNames(std::string_view path) const {
  std::vector<std::string> names;
  const std::string prefix = path.empty() ? std::string() : FoldCase(path) + "\\";
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // The length of the folded prefix is used to cut the path as spelled, so folding must not
    // change the byte length of a path.
    const std::string_view rest = std::string_view(it->second.path).substr(prefix.size());
    // An empty rest is the root's own entry, met when the root itself is listed.
    if (!rest.empty() && rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

bool Hive::HasSubKeys(std::string_view path) const {
  // A lone entry with an empty path is the root holding its own values, not a subkey.
  if (path.empty()) return !keys_.empty() && !(keys_.size() == 1 && keys_.begin()->first.empty());
  const std::string prefix = FoldCase(path) + "\\";
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void Hive::SetValue(std::string_view path, HiveValue value) {
  CreateKey(path).Set(std::move(value));
}

bool Hive::DeleteValue(std::string_view path, std::string_view name) {
  HiveKey* key = FindKey(path);
  return key && key->Remove(name);
}

size_t Hive::ValueCount() const {
  size_t n = 0;
  for (const auto& [folded, key] : keys_) n += key.Values().size();
  return n;
}

// Reports the first limit passed; a hive exactly at a limit is still accepted. The cheap key count
// comes first, the sum over all keys last.
std::string Hive::LimitProblem() const {
  if (keys_.size() > HiveLimits::kMaxKeys)
    return "more than " + std::to_string(HiveLimits::kMaxKeys) + " keys";
  for (const auto& [folded, key] : keys_)
    if (key.Values().size() > HiveLimits::kMaxValuesPerKey)
      return "more than " + std::to_string(HiveLimits::kMaxValuesPerKey) + " values in one key";
  if (ValueCount() > HiveLimits::kMaxValues)
    return "more than " + std::to_string(HiveLimits::kMaxValues) + " values";
  return std::string();
}

HiveParseError::HiveParseError(const std::string& f, int l, const std::string& what)
    : std::runtime_error(f + ":" + std::to_string(l) + ": " + what), file(f), line(l) {}

namespace {

// Good for one Run, which moves the hive out at the end. It keeps views into the text, so the
// caller's buffer must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const std::string& fileName) : text_(text), file_(fileName) {}

  Hive Run() {
    // Must come before the back() call below, which is undefined on an empty view.
    if (text_.empty()) Fail(1, "empty file, expected \"" + std::string(kHeader5) + "\"");
    if (text_.size() > HiveLimits::kMaxFileBytes)
      Fail(1, "larger than " + std::to_string(HiveLimits::kMaxFileBytes >> 20) + " MiB");
    // No line has been read yet, so lineNo_ is still 0 and the number of the unfinished last line
    // is counted from the text instead.
    if (text_.back() != '\n') Fail(CountLines(), "file ends inside a line (truncated?)");
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    bool headerSeen = false;
    while (NextLine()) {
      std::string_view line = Trim(line_);
      if (line.empty() || line.front() == ';') continue;
      if (!headerSeen) {
        if (line != kHeader5 && line != kHeader4)
          Fail(lineNo_, "expected \"" + std::string(kHeader5) + "\"");
        headerSeen = true;
        continue;
      }
      if (line.front() == '[') {
        // A key header that appears twice returns to the same key, so its later values are merged
        // into the earlier ones.
        current_ = &hive_.CreateKey(ParseKeyHeader(line));
        // Checked after the insertion, since one header can add a key for each missing ancestor;
        // the depth limit bounds the overshoot.
        if (hive_.Keys().size() > HiveLimits::kMaxKeys)
          Fail(lineNo_, "more than " + std::to_string(HiveLimits::kMaxKeys) + " keys");
        continue;
      }
      if (!current_) Fail(lineNo_, "value outside any key");
      ParseValueLine(line);
    }
    if (!headerSeen) Fail(lineNo_, "no header line");
    return std::move(hive_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) {
    throw HiveParseError(file_, line, what);
  }

  int CountLines() const { return int(std::count(text_.begin(), text_.end(), '\n')) + 1; }

  // Also called by ParseHexValue to fetch continuation lines, so lineNo_ in an error is the last
  // line read, not necessarily the one where the value began.
  bool NextLine() {
    if (pos_ >= text_.size()) return false;
    const size_t end = text_.find('\n', pos_);  // the text ends with '\n', checked above
    line_ = text_.substr(pos_, end - pos_);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    pos_ = end + 1;
    ++lineNo_;
    return true;
  }

  // Turns "[HKEY_CURRENT_USER\A\B]" into "A\B", and the bare root into "".
  std::string ParseKeyHeader(std::string_view line) {
    // This also rejects a lone "[", so the size minus 2 below cannot wrap around.
    if (line.back() != ']') Fail(lineNo_, "key line without closing \"]\"");
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') Fail(lineNo_, "key deletion is not supported");
    if (path.size() < kRoot.size() || !EqualsNoCase(path.substr(0, kRoot.size()), kRoot))
      Fail(lineNo_, "key outside HKEY_CURRENT_USER");
    path.remove_prefix(kRoot.size());
    // Without this, a longer name that merely starts with the root's name would pass as the root.
    if (!path.empty() && path.front() != '\\') Fail(lineNo_, "key outside HKEY_CURRENT_USER");
    // The path still has its leading "\", so separators equal names here and the test is ">",
    // where NormalizeKeyPath uses ">=".
    if (size_t(std::count(path.begin(), path.end(), '\\')) > HiveLimits::kMaxDepth)
      Fail(lineNo_,
           "key nested more than " + std::to_string(HiveLimits::kMaxDepth) + " levels deep");
    std::string out;
    // NormalizeKeyPath would silently drop a trailing "\", so "\A\" is refused here; a single "\"
    // still means the root.
    if (!NormalizeKeyPath(path, out) || (path.size() > 1 && path.back() == '\\'))
      Fail(lineNo_, "malformed key path");
    return out;
  }

  // Reads a quoted string starting at s[i] == '"'; leaves i after the closing quote.
  std::string ParseQuoted(std::string_view s, size_t& i) {
    std::string out;
    ++i;
    for (;;) {
      if (i >= s.size()) Fail(lineNo_, "unterminated string");
      const char c = s[i++];
      if (c == '"') return out;
      if (c == '\\') {
        if (i >= s.size()) Fail(lineNo_, "unterminated string");
        const char e = s[i++];
        if (e != '\\' && e != '"') Fail(lineNo_, "unknown escape in string");
        out += e;
      } else {
        out += c;
      }
    }
  }

  // An empty list is valid and gives no bytes. After a comma another byte must follow, so "01,02"
  // gives two bytes while "01," fails on the length test.
  std::string ParseHexList(std::string_view s) {
    std::string out;
    s = Trim(s);
    if (s.empty()) return out;
    size_t i = 0;
    for (;;) {
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i + 2 > s.size()) Fail(lineNo_, "malformed hex byte list");
      const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
      if (hi < 0 || lo < 0) Fail(lineNo_, "malformed hex byte list");
      out += char(hi * 16 + lo);
      i += 2;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i == s.size()) return out;
      if (s[i] != ',') Fail(lineNo_, "malformed hex byte list");
      ++i;
    }
  }

  void ParseValueLine(std::string_view line) {
    HiveValue v;
    size_t i = 0;
    if (line.front() == '@') {
      // The name stays empty, which marks the key's default value.
      i = 1;
    } else if (line.front() == '"') {
      v.name = ParseQuoted(line, i);
    } else {
      Fail(lineNo_, "expected a key in [brackets] or a \"name\"=value line");
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') Fail(lineNo_, "expected \"=\" after the value name");
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::string_view rest = line.substr(i);
    if (rest.empty()) Fail(lineNo_, "missing value data");
    if (rest.front() == '"') {
      size_t j = 0;
      v.type = kRegSz;
      v.data = ParseQuoted(rest, j);
      if (!Trim(rest.substr(j)).empty()) Fail(lineNo_, "text after the closing quote");
      // find gives npos when there is no NUL, and min then keeps the full length.
      v.data.resize(std::min(v.data.size(), v.data.find('\0')));  // text ends at a NUL
    } else if (rest.size() >= 6 && EqualsNoCase(rest.substr(0, 6), "dword:")) {
      const std::string_view digits = Trim(rest.substr(6));
      // Exactly eight digits fill 32 bits, so the loop below cannot overflow; "0000001f" gives 1 *
      // 16 + 15 = 31.
      if (digits.size() != 8) Fail(lineNo_, "dword needs eight hex digits");
      uint32_t d = 0;
      for (char c : digits) {
        const int h = HexDigit(c);
        if (h < 0) Fail(lineNo_, "dword needs eight hex digits");
        d = d * 16 + uint32_t(h);
      }
      v.type = kRegDword;
      // data stays empty, which IsDword relies on.
      v.dword = d;
    } else if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "hex")) {
      ParseHexValue(rest, v);
    } else if (rest == "-") {
      Fail(lineNo_, "value deletion is not supported");
    } else {
      Fail(lineNo_, "unknown value data");
    }
    HiveKey& key = *current_;  // map nodes stay where they are as keys are added
    key.Set(std::move(v));
    if (key.Values().size() > HiveLimits::kMaxValuesPerKey)
      Fail(lineNo_,
           "more than " + std::to_string(HiveLimits::kMaxValuesPerKey) + " values in one key");
    // Counts value lines read, so a name that is repeated and replaced counts each time.
    if (++values_ > HiveLimits::kMaxValues)
      Fail(lineNo_, "more than " + std::to_string(HiveLimits::kMaxValues) + " values");
  }

  void ParseHexValue(std::string_view rest, HiveValue& v) {
    // A long hex list continues on the next line after a trailing "\".
    std::string joined(rest);
    // Pieces are joined before any parsing, so "hex:01,\" followed by "  02" is read as
    // "hex:01,02". A "\" on the last line of the file is an error.
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      if (!NextLine()) Fail(lineNo_, "hex list continues past the end of the file");
      joined += Trim(line_);
    }
    std::string_view s = joined;
    s.remove_prefix(3);
    uint32_t type = kRegBinary;
    if (!s.empty() && s.front() == '(') {
      const size_t close = s.find(')');
      // Refuses "()" and more than eight digits: with "(" at 0, eight digits put ")" at 9, the
      // most a 32-bit type can take.
      if (close == std::string_view::npos || close == 1 || close > 9)
        Fail(lineNo_, "malformed hex(type)");
      type = 0;
      for (char c : s.substr(1, close - 1)) {
        const int h = HexDigit(c);
        if (h < 0) Fail(lineNo_, "malformed hex(type)");
        type = type * 16 + uint32_t(h);
      }
      s.remove_prefix(close + 1);
    }
    if (s.empty() || s.front() != ':') Fail(lineNo_, "expected \":\" after hex");
    const std::string bytes = ParseHexList(s.substr(1));
    v.type = type;
    if (type == kRegSz || type == kRegExpandSz) {
      if (bytes.size() % 2) Fail(lineNo_, "UTF-16 text with an odd number of bytes");
      v.data = Utf16leToText(bytes);
    } else if (type == kRegDword && bytes.size() == 4) {
      // Lowest byte first, so 1f,00,00,00 is 31. Going through unsigned char stops bytes of 0x80
      // and above from being sign-extended over the others.
      v.dword = uint32_t(static_cast<unsigned char>(bytes[0])) |
                uint32_t(static_cast<unsigned char>(bytes[1])) << 8 |
                uint32_t(static_cast<unsigned char>(bytes[2])) << 16 |
                uint32_t(static_cast<unsigned char>(bytes[3])) << 24;
    } else {
      v.data = bytes;
    }
  }

  std::string_view text_;
  std::string file_;
  size_t pos_ = 0;
  int lineNo_ = 0;
  std::string_view line_;
  size_t values_ = 0;
  Hive hive_;
  // Null until the first key header, which is how a value outside any key is noticed. It points
  // into hive_, so it is of no use once Run has moved the hive out.
  HiveKey* current_ = nullptr;
};

}  // namespace

Hive ParseHive(std::string_view text, const std::string& fileName) {
  return Parser(text, fileName).Run();
}

// The output follows the map's order, so a parent comes before its subkeys, and values keep their
// own order within a key. Every line ends with a newline, which the parser insists on.
std::string SerializeHive(const Hive& hive) {
  std::string out(kHeader5);
  out += "\n\n";
  for (const auto& [folded, key] : hive.Keys()) {
    out += '[';
    out += kRoot;
    if (!key.path.empty()) out += '\\' + key.path;
    out += "]\n";
    for (const HiveValue& v : key.Values()) {
      if (v.name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, v.name);
      }
      out += '=';
      if (v.type == kRegSz && v.data.find_first_of("\r\n") == std::string::npos) {
        AppendQuoted(out, v.data);
      } else if (v.type == kRegSz || v.type == kRegExpandSz) {
        // Line breaks cannot stand in a quoted string; regedit keeps such text as UTF-16.
        out += v.type == kRegSz ? "hex(1):" : "hex(2):";
        // The two zero bytes are the UTF-16 terminator that registry text carries.
        AppendHexBytes(out, TextToUtf16le(v.data) + std::string(2, '\0'));
      } else if (v.IsDword()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        out += buf;
      } else {
        // A REG_DWORD that holds raw bytes also lands here and goes out as "hex(4):", so its odd
        // size survives a round trip.
        if (v.type == kRegBinary) {
          out += "hex:";
        } else {
          char buf[24];
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          out += buf;
        }
        AppendHexBytes(out, v.data);
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace fk
