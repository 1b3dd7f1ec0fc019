// Profile files (.fkp): INI text read and written with the private-profile rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace fk {
class IniDocument;
}

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only regular files up to this size are read; anything else reads as unreadable.
inline constexpr size_t kMaxIniFileBytes = size_t(32) << 20;

// Section and key names compare without regard to case; white space around names and
// values is trimmed; keys are looked up in the first section of a name only, and the
// first of duplicate keys wins; values keep any quotes around them; a value reads up to
// 1023 characters; lines without "=" and comment lines (";") are ignored; LF and CRLF are
// read, CRLF is written. Nothing is read at construction: every call reads the file
// as it is then. Only a regular file of at most kMaxIniFileBytes is read: a folder, FIFO or
// device never blocks a read, which gives the defaults, and a write refuses it.
class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // Decimal, or hexadecimal with "0x"/"0X" (more than two characters) or "$";
  // anything else gives the default.
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  // Creates the file, the section or the key as needed and keeps everything else in
  // place. Raises EIniFileException naming the file when the write fails.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

 private:
  std::string fileName_;
};

// The same rules over a copy held in memory: the file is read once, at construction (a
// missing file is an empty one), so every read sees one version of it however long the
// file is; writes change the copy, and UpdateFile() replaces the file with it in one step
// (a temporary file renamed over it; a symbolic link keeps pointing at the replaced file;
// an existing file keeps its mode). Nothing reaches the file before UpdateFile().
class TMemIniFile {
 public:
  explicit TMemIniFile(std::string fileName);
  ~TMemIniFile();
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }
  // Why the file could not be read ("not a regular file", "larger than 32 MiB", the
  // system's text); empty when it was read or does not exist.
  const std::string& LoadError() const { return loadError_; }
  bool Exists() const { return exists_; }
  bool SectionExists(const std::string& section) const;

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  // Raises EIniFileException naming the file when the names or the value cannot be stored.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // Forgets the copy: UpdateFile() then writes only what was written since (over a
  // regular file even if it could not be read; never over anything else).
  void Clear();
  // Replaces the file with the copy. Raises EIniFileException naming the file when the
  // file could not be read (it is not replaced then) or written; the old file stays whole.
  void UpdateFile();

 private:
  std::string fileName_;
  std::string loadError_;
  bool exists_ = false;
  std::unique_ptr<fk::IniDocument> doc_;
};
