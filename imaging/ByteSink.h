// Where encoders write: a file or memory. Every failure raises ImageIOError.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "RemoveOnSignal.h"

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

// The names a numbered new file may take, in order of preference (a capture's automatic
// names: Shot0.bmp, Shot1.bmp, ...); all lie in one folder.
using NumberedName = std::function<std::string(uint64_t number)>;

// A file written through a large buffer, so that no reader ever meets half an image and a
// failed save never costs an older one:
//   - a name nothing has yet: the bytes go to a file without a name (O_TMPFILE) in the
//     folder, or, where the file system has no such files, to a temporary one beside the
//     name ("NAME.tmpXXXXXX"); Close() gives the complete file its name without replacing
//     anything (EEXIST when something took the name meanwhile). A save that fails or is
//     killed leaves nothing under the name: an unnamed file vanishes with its descriptor,
//     and a named temporary is removed again (also by RemoveKeptFilesOnFatalSignals);
//   - a numbered new file (a capture's automatic name): the same, published at Close() under
//     the first of names(0), names(1), ... that nothing has by then, so simultaneous saves
//     into one folder get a file each and a link planted at a name is passed over;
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
  // A numbered new file; messages name it `messageName` (the name it would take now) until
  // Close() has given it its own.
  FileSink(NumberedName names, const std::string& messageName);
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
  // The file's name: after Close(), the name it was given (a numbered file's number).
  const std::string& Name() const { return name_; }

  // Makes new files as on a file system without unnamed files (O_TMPFILE): a temporary
  // beside the name. For tests of that way.
  static void UseNamedTemporaries(bool named);

 private:
  enum class Kind { Device, Replacement, New, Numbered };
  void Open();
  void OpenReplacement(mode_t mode);
  // A new file in `folder`: unnamed where the file system allows, else `base`.tmpXXXXXX.
  void CreateNew(const std::string& folder, const std::string& base);
  // Creates `base`.tmpXXXXXX (kept for removal on a fatal signal from before it exists).
  void CreateTemporary(const std::string& base, mode_t mode);
  void Adopt(int fd, const std::string& made);
  // Gives the complete new file `name` unless something has it: 0, or the errno (EEXIST
  // when the name is taken). The file's descriptor is still open when it is unnamed.
  int Publish(const std::string& name);
  int PublishTemporary(const std::string& name);
  // Publishes at name_ (Kind::New) or the first free number; on failure, raises.
  void PublishNew();
  void Flush();
  // Writes the first `bytes` of the spans (pos_ is the caller's to keep).
  void WriteAll(const Span* spans, size_t count, uint64_t bytes);
  void CheckOpen() const;
  // Closes the file and removes what this sink created, after a failure.
  void Abandon();
  std::string name_;  // the name the caller gave, for messages; the final one after Close
  Kind kind_ = Kind::Device;
  NumberedName names_;    // Kind::Numbered
  bool unnamed_ = false;  // the new file is an O_TMPFILE (made_ is empty)
  std::string made_;      // a named file this sink created (the temporary), until it is kept
  std::unique_ptr<fk::RemoveOnSignal> keep_;  // made_ on the list a fatal signal removes
  std::string replaces_;  // the file `made_` takes the place of at Close (Kind::Replacement)
  dev_t madeDev_ = 0;     // which file this sink made, so only that file is ever removed
  ino_t madeIno_ = 0;
  int fd_ = -1;
  // Not value-initialised: pages never written (a BMP's rows bypass it) cost nothing.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t pos_ = 0;
};
