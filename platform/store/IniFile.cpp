/*
 * Gives typed access to INI profile files, leaving parsing and layout to IniDocument. TMemIniFile
 * loads the file into a document once; its reads and writes work on that copy, and UpdateFile()
 * must follow for changes to reach the disk. TIniFile keeps just the path and builds a short-lived
 * TMemIniFile for each read or write. A failed load is remembered in loadError_, which blocks
 * UpdateFile() until Clear() lifts it.
 */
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

// The umask can be read only by setting it, so it is swapped and put straight back. A mask of 022
// gives new files mode 0644.
mode_t NewFileMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// The limit is checked after each digit, so with 32-bit limits the 64-bit total cannot overflow.
// On failure `out` may hold a partial number.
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
  // A bare "0x" is too short for this branch; it falls through to the decimal one and is refused
  // at the "x".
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
  // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not. The
  // negation is done in 64 bits because that magnitude does not fit in int32_t.
  if (!ParseDigits(s, 10, negative ? 0x80000000u : 0x7FFFFFFFu, v)) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName)
    : fileName_(std::move(fileName)), doc_(std::make_unique<IniDocument>()) {
  std::string text;
  fk::FileReadError error;
  exists_ = fk::ReadRegularFile(fileName_, kMaxIniFileBytes, text, error);
  // A missing file records no error, so UpdateFile() may create it. After any other failure the
  // document stays empty and reads give their defaults.
  if (!exists_ && !error.missing) {
    loadError_ = error.why;
    exists_ = true;  // something is there, even if it is no profile file
  }
  if (loadError_.empty()) *doc_ = IniDocument::Parse(text);
}

TMemIniFile::~TMemIniFile() = default;

bool TMemIniFile::SectionExists(const std::string& section) const {
  return doc_->HasSection(section);
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
  return doc_->Get(section, key).value_or(defaultValue);
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& key,
                                 int32_t defaultValue) const {
  int32_t value;
  const auto text = doc_->Get(section, key);
  // `value` is uninitialised until ParseInteger() succeeds, so the parse has to be tested before
  // it is used.
  return text && ParseInteger(*text, value) ? value : defaultValue;
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& key,
                           bool defaultValue) const {
  // The default travels as 1 or 0: text such as "true" is no integer and gives the default, while
  // any nonzero number, "-1" for instance, is true.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  if (!doc_->Set(section, key, value))
    throw EIniFileException("Unable to write to " + fileName_ +
                            ": the name or value cannot be stored in a profile file");
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::Clear() {
  *doc_ = IniDocument();
  // A regular file that could not be read may still be replaced; a folder, FIFO or device
  // in its place never is.
  struct stat st;
  if (::stat(fileName_.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode))
    loadError_.clear();
}

void TMemIniFile::UpdateFile() {
  // After a failed load the copy lacks what the file holds, so writing it would wipe out the
  // unread content.
  if (!loadError_.empty())
    throw EIniFileException("Unable to write to " + fileName_ + ": " + loadError_);
  std::string target;
  if (!fk::ReplacementTarget(fileName_, target))
    throw EIniFileException("Unable to write to " + fileName_ + ": " + std::strerror(errno));
  struct stat st;
  // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky bits.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
  if (!fk::WriteFileAtomic(target, doc_->Serialize(), mode, false))
    throw EIniFileException("Unable to write to " + fileName_ + ": " + std::strerror(errno));
  exists_ = true;
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  return TMemIniFile(fileName_).ReadString(section, key, defaultValue);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
  return TMemIniFile(fileName_).ReadInteger(section, key, defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// Each call rereads and replaces the whole file; TMemIniFile can gather several writes into one
// replacement. A refused name or value raises before UpdateFile(), leaving the file untouched.
void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  TMemIniFile file(fileName_);
  file.WriteString(section, key, value);
  file.UpdateFile();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}
