#include "IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Files.h"
#include "IniParser.h"

using fk::IniDocument;

namespace {

// The file as it is now; a missing file is an empty document. False when it exists but
// cannot be read.
bool Load(const std::string& fileName, IniDocument& doc) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    doc = IniDocument();
    return errno == ENOENT;
  }
  std::string text;
  const bool ok = fk::ReadWholeFile(fd, text);
  ::close(fd);
  doc = IniDocument::Parse(text);
  return ok;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

bool ParseDigits(std::string_view s, int base, uint64_t limit, uint64_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    out = out * uint64_t(base) + uint64_t(v);
    if (out > limit) return false;
  }
  return true;
}

// Decimal with an optional sign, or hexadecimal after "0x"/"0X" or "$" (up to 32 bits,
// taken as the signed 32-bit pattern). Anything else, trailing garbage included, fails.
bool ParseInteger(std::string_view s, int32_t& value) {
  uint64_t v;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (!ParseDigits(s.substr(2), 16, 0xFFFFFFFFu, v)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (!s.empty() && s[0] == '$') {
    if (!ParseDigits(s.substr(1), 16, 0xFFFFFFFFu, v)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!ParseDigits(s, 10, negative ? 0x80000000u : 0x7FFFFFFFu, v)) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  IniDocument doc;
  Load(fileName_, doc);
  return doc.Get(section, key).value_or(defaultValue);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  int32_t value;
  IniDocument doc;
  Load(fileName_, doc);
  const auto text = doc.Get(section, key);
  return text && ParseInteger(*text, value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  IniDocument doc;
  if (!Load(fileName_, doc))
    throw EIniFileException("Unable to write to " + fileName_ + ": " + std::strerror(errno));
  if (!doc.Set(section, key, value))
    throw EIniFileException("Unable to write to " + fileName_ +
                            ": the name or value cannot be stored in a profile file");
  // Replace the file a symbolic link points to, not the link; keep an existing file's mode.
  std::string target = fileName_;
  if (char* real = ::realpath(fileName_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st;
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
  if (!fk::WriteFileAtomic(target, doc.Serialize(), mode, false))
    throw EIniFileException("Unable to write to " + fileName_ + ": " + std::strerror(errno));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}
