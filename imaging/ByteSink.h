// Where encoders write: a file or memory. Every failure raises ImageIOError.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"

class ImageIOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // A failure the system reported; `error` is its errno value.
  ImageIOError(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
  // The errno value behind the failure, 0 when it was none of the system's.
  int Error() const { return error_; }

 private:
  int error_ = 0;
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
  // The stream will end about `bytes` from its start: a file sink sets the space aside at
  // once. Only a hint; nothing comes of a sink that cannot.
  virtual void SizeHint(uint64_t bytes) { (void)bytes; }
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

// Creates `fileName` for a new image, only when nothing at all has that name yet (not even
// a symbolic link, dangling or not): two writers never share a file, and a link planted in a
// shared folder is never written through. Invalid, with errno set (EEXIST when the name is
// taken), when it cannot.
fk::UniqueFd CreateNewImageFile(const std::string& fileName);

// A file written through a large buffer, so that a failed save never costs an older image:
//   - a name nothing has yet: the file is created (CreateNewImageFile) and removed again when
//     the save fails;
//   - an existing regular file, or one a symbolic link points to (the link stays): the bytes
//     go to a temporary file beside it ("NAME.tmpXXXXXX", with the old file's permissions),
//     which takes the old file's place at Close(), complete; a failure removes it and leaves
//     the old file as it was;
//   - a device, a pipe or a socket: written as it is.
// A link to nothing is refused (ENOENT). Close() completes the file and reports a failure; a
// sink given up without Close (after an error) removes whatever it created.
class FileSink : public ByteSink {
 public:
  explicit FileSink(const std::string& fileName);
  // Into a file the caller has just created as `fileName` (CreateNewImageFile: an automatic
  // name reserved by creating it), from its start; removed again when the save fails.
  FileSink(fk::UniqueFd fd, const std::string& fileName);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void Write(const void* data, size_t size) override;
  void WriteSpans(const Span* spans, size_t count) override;
  uint8_t* Reserve(size_t size) override;
  void Commit(size_t size) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return pos_; }
  // fallocate, the file's size left to what is written: the file system then does its
  // block bookkeeping once instead of for every block as it is written (measured faster).
  void SizeHint(uint64_t bytes) override;
  void Close();

 private:
  void Open();
  void OpenReplacement(mode_t mode);
  void Adopt(int fd, const std::string& made);
  void Flush();
  // Writes the first `bytes` of the spans (pos_ is the caller's to keep).
  void WriteAll(const Span* spans, size_t count, uint64_t bytes);
  void CheckOpen() const;
  // Closes the file and removes what this sink created, after a failure.
  void Abandon();
  std::string name_;      // the name the caller gave, for messages
  std::string made_;      // a file this sink created (new, or the temporary), until it is kept
  std::string replaces_;  // the file `made_` takes the place of at Close (empty for a new one)
  dev_t madeDev_ = 0;     // which file `made_` is, so only that file is ever removed
  ino_t madeIno_ = 0;
  int fd_ = -1;
  // Not value-initialised: pages never written (a BMP's rows bypass it) cost nothing.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t pos_ = 0;
};
