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
  struct Span {
    const void* data;
    size_t size;
  };

  virtual ~ByteSink() = default;
  virtual void Write(const void* data, size_t size) = 0;
  // Several blocks in order, as one Write each; a file sink hands large ones to the kernel
  // together instead of copying them through its buffer (rows straight from a bitmap).
  virtual void WriteSpans(const Span* spans, size_t count);
  // Space for `size` bytes at Position(), for an encoder to produce them in place instead of
  // copying them in. Commit(n) (n <= size) then appends the first n; nothing else may be
  // called in between.
  virtual uint8_t* Reserve(size_t size) = 0;
  virtual void Commit(size_t size) = 0;
  virtual void Seek(uint64_t position) = 0;
  virtual uint64_t Position() const = 0;
};

class MemorySink : public ByteSink {
 public:
  void Write(const void* data, size_t size) override;
  uint8_t* Reserve(size_t size) override;
  void Commit(size_t size) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return pos_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> scratch_;
  bool inScratch_ = false;
  size_t sizeBeforeReserve_ = 0;
  uint64_t pos_ = 0;
};

// Creates the file at construction, or opens an existing one to rewrite it; writes through a
// large buffer. Close() flushes, cuts an existing file to the length written and reports a
// failure; the destructor does the same quietly, so a sink given up after an error leaves
// just the bytes written before it.
class FileSink : public ByteSink {
 public:
  explicit FileSink(const std::string& fileName);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void Write(const void* data, size_t size) override;
  void WriteSpans(const Span* spans, size_t count) override;
  uint8_t* Reserve(size_t size) override;
  void Commit(size_t size) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return pos_; }
  void Close();

 private:
  void Flush();
  void CheckOpen() const;
  bool CutToLength();
  std::string name_;
  int fd_ = -1;
  // Not value-initialised: pages never written (a BMP's rows bypass it) cost nothing.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;      // the furthest position written to, before a seek back
  bool regular_ = false;  // only a regular file has a length to cut
};
