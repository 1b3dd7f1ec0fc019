// Profile files (.fkp): INI text read and written with the private-profile rules.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Section and key names compare without regard to case; white space around names and
// values is trimmed; keys are looked up in the first section of a name only, and the
// first of duplicate keys wins; values keep any quotes around them; a value reads up to
// 1023 characters; lines without "=" and comment lines (";") are ignored; LF and CRLF are
// read, CRLF is written. Nothing is read at construction: every call reads the file
// as it is then.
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
