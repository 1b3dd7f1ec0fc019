// Where encoders write: a file or memory. Every failure raises ImageIOError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class ImageIOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, size_t size) = 0;
  virtual void Seek(uint64_t position) = 0;
  virtual uint64_t Position() const = 0;
};

class MemorySink : public ByteSink {
 public:
  void Write(const void* data, size_t size) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return pos_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Creates (or truncates) the file at construction; writes through a large buffer.
// Close() flushes and reports a failure; the destructor closes quietly.
class FileSink : public ByteSink {
 public:
  explicit FileSink(const std::string& fileName);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void Write(const void* data, size_t size) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return pos_; }
  void Close();

 private:
  void Flush();
  std::string name_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t pos_ = 0;
};
