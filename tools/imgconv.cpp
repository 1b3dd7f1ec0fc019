// imgconv: converts a binary PPM or an uncompressed 24/32-bit BMP through our own bitmap
// and writers, so tests and benchmarks can drive them from the command line.
//
//   imgconv [--pixel-format N] [--quality Q] INPUT OUTPUT
//
// The output format follows OUTPUT's extension (.bmp, .jpg, .pcx, .tga, .tif, .png).
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "ImageConverter.h"
#include "ImageLimits.h"

using namespace PixelFormats;

namespace {

// Anything larger is refused before allocating: a side must be one every format we write
// takes (kMaxImageSide), and the pixel count keeps a 32-bit bitmap within 4 GiB.
constexpr int64_t kMaxPixels = int64_t(1) << 30;
// How much of the input is mapped at once.
constexpr size_t kWindowBytes = size_t(4) << 20;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InputFile {
 public:
  explicit InputFile(const std::string& name) : name_(name) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) regularSize_ = uint64_t(st.st_size);
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  int Descriptor() const { return fd_; }
  // The size of a regular file (which can be mapped); -1 for pipes and the like.
  int64_t RegularSize() const { return regularSize_; }

  // Reads up to `size` bytes, fewer only at the end of the file.
  size_t Read(void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_, p + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }
  void ReadExactly(void* data, size_t size) {
    if (Read(data, size) != size) throw Failure(name_ + ": truncated image data");
  }
  void SeekTo(uint64_t pos) {
    if (::lseek(fd_, off_t(pos), SEEK_SET) < 0)
      throw Failure("cannot seek in " + name_ + ": " + std::strerror(errno));
  }

 private:
  std::string name_;
  int fd_ = -1;
  int64_t regularSize_ = -1;
};

// A mapped file that shrinks under us (another process truncating it) faults with SIGBUS
// on the pages that are gone. While rows are swapped from a mapping, that fault jumps back
// here and the input counts as truncated instead of killing the program.
sigjmp_buf busJump;
volatile sig_atomic_t busArmed = 0;

void OnBusError(int sig) {
  if (busArmed) siglongjmp(busJump, 1);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Swaps `rows` packed R,G,B rows from `src` into the bitmap from row `y` on. False when the
// mapping lost its pages meanwhile. Nothing here owns a resource, so the jump skips nothing.
bool SwapMappedRows(Bitmap& b, int32_t y, size_t rows, const uint8_t* src, size_t packed) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnBusError;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &old);
  bool ok = true;
  if (sigsetjmp(busJump, 1) == 0) {
    busArmed = 1;
    for (size_t r = 0; r < rows; ++r)
      SwapRedBlue(b.ScanLine(y + int32_t(r)), src + r * packed, size_t(b.Width()));
  } else {
    ok = false;
  }
  busArmed = 0;
  ::sigaction(SIGBUS, &old, nullptr);
  return ok;
}

// A read-only view of part of a regular file, its pages mapped up front. Reading the pixels
// straight from the page cache spares copying them into a buffer first.
class MappedRange {
 public:
  // nullptr from Data() when the system refuses the mapping.
  MappedRange(int fd, uint64_t offset, size_t size) {
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    length_ = size_t(offset - start) + size;
    void* p = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(start));
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    data_ = base_ + (offset - start);
  }
  ~MappedRange() {
    if (base_) ::munmap(base_, length_);
  }
  MappedRange(const MappedRange&) = delete;
  MappedRange& operator=(const MappedRange&) = delete;
  const uint8_t* Data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

void CheckSize(const std::string& name, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) throw Failure(name + ": image has no pixels");
  if (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxPixels)
    throw Failure(name + ": image too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
}

// A PPM header read: the size, and where the raster starts (`pos` into `head`, which holds
// the bytes read so far, from the file's start).
struct PpmHeader {
  int64_t width = 0, height = 0;
  std::string head;
  size_t pos = 0;
};

// Binary PPM by the netpbm rules: "P6", then width, height and maxval as decimal numbers
// separated by white space, where "#" starts a comment up to the end of the line, then one
// white-space byte, then the raster.
PpmHeader ReadPpmHeader(InputFile& in, const uint8_t* start, size_t startSize) {
  std::string head(reinterpret_cast<const char*>(start), startSize);
  size_t pos = 2;
  auto more = [&]() {
    char chunk[4096];
    size_t n = in.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    head.append(chunk, n);
    return true;
  };
  auto byteAt = [&](size_t i) -> int {
    while (i >= head.size())
      if (!more()) return -1;
    return static_cast<unsigned char>(head[i]);
  };
  auto number = [&](const char* what) -> int64_t {
    for (;;) {
      int c = byteAt(pos);
      if (c == '#') {
        while (c != '\n' && c != '\r' && c != -1) c = byteAt(++pos);
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos;
      } else {
        break;
      }
    }
    int c = byteAt(pos);
    if (c < '0' || c > '9') throw Failure(in.Name() + ": bad PPM header (" + what + ")");
    int64_t v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > 1'000'000'000) throw Failure(in.Name() + ": bad PPM header (" + what + ")");
      c = byteAt(++pos);
    }
    return v;
  };
  const int64_t w = number("width");
  const int64_t h = number("height");
  const int64_t maxval = number("maxval");
  const int sep = byteAt(pos);
  if (sep != ' ' && sep != '\t' && sep != '\n' && sep != '\r' && sep != '\v' && sep != '\f')
    throw Failure(in.Name() + ": bad PPM header");
  ++pos;
  if (maxval != 255)
    throw Failure(in.Name() + ": unsupported PPM maxval " + std::to_string(maxval));
  CheckSize(in.Name(), w, h);
  return {w, h, std::move(head), pos};
}

// Whether the raster can be mapped from the file rather than read as a stream.
bool Mappable(const InputFile& in, const PpmHeader& p) {
  // (A size smaller than what was already read, as /proc files report, is not to be trusted.)
  return in.RegularSize() >= int64_t(p.head.size());
}

// The raster's next `bytes` as a stream: first what was read with the header, then the file.
void ReadRasterBytes(InputFile& in, PpmHeader& p, uint8_t* out, size_t bytes) {
  const size_t early = std::min(bytes, p.head.size() - p.pos);
  std::memcpy(out, p.head.data() + p.pos, early);
  p.pos += early;
  in.ReadExactly(out + early, bytes - early);
}

// Fills the 24-bit bitmap `b` with the raster, top row first.
void ReadPpmRaster(InputFile& in, PpmHeader& p, Bitmap& b) {
  const int64_t w = p.width, h = p.height;
  const size_t pos = p.pos;
  const size_t packed = size_t(w) * 3;
  const uint64_t rasterBytes = uint64_t(packed) * uint64_t(h);
  if (Mappable(in, p)) {
    // The header was read from offset 0, so the raster starts at `pos` in the file. Its rows
    // are swapped straight from mapped windows of the file into the bitmap; one window at a
    // time keeps the mapped pages from adding the whole file to the peak memory.
    if (uint64_t(in.RegularSize()) < pos + rasterBytes)
      throw Failure(in.Name() + ": truncated image data");
    const size_t windowRows = std::max<size_t>(1, kWindowBytes / packed);
    bool mapped = true;
    for (int32_t y = 0; y < b.Height();) {
      const size_t rows = std::min(windowRows, size_t(b.Height() - y));
      MappedRange window(in.Descriptor(), pos + uint64_t(y) * packed, rows * packed);
      const uint8_t* src = window.Data();
      if (!src) {
        mapped = false;  // the stream path below starts over
        break;
      }
      if (!SwapMappedRows(b, y, rows, src, packed))
        throw Failure(in.Name() + ": truncated image data");
      y += int32_t(rows);
    }
    if (mapped) return;
  }
  // Rows arrive through a buffer small enough to stay in cache and are copied into the bitmap
  // with red and blue swapped: one pass over the pixels, no second copy of the image.
  const size_t chunkRows = std::max<size_t>(1, (size_t(1) << 20) / packed);
  std::vector<uint8_t> chunk(chunkRows * packed);
  for (int32_t y = 0; y < b.Height();) {
    const size_t rows = std::min(chunkRows, size_t(b.Height() - y));
    const size_t need = rows * packed;
    ReadRasterBytes(in, p, chunk.data(), need);
    for (size_t r = 0; r < rows; ++r)
      SwapRedBlue(b.ScanLine(y + int32_t(r)), chunk.data() + r * packed, size_t(w));
    y += int32_t(rows);
  }
}

Bitmap ReadPpm(InputFile& in, PpmHeader& p) {
  Bitmap b(int32_t(p.width), int32_t(p.height), pf24bit);
  ReadPpmRaster(in, p, b);
  return b;
}

// A PPM to JPEG without a bitmap: the rows are read a block row at a time into one small
// buffer that stays in the cache, on the JPEG writer's second thread, which makes them into
// the planes libjpeg compresses. Reading through the page cache costs less here than
// mapping the file (measured). The file is written once every row is compressed.
void ConvertPpmToJpeg(InputFile& in, PpmHeader& p, const std::string& output, uint8_t quality) {
  const size_t packed = size_t(p.width) * 3;
  std::vector<uint8_t> batch;
  SaveAsJPEG(output,
             TRgbRows{int32_t(p.width), int32_t(p.height),
                      [&](int32_t, int32_t n) {
                        const size_t need = size_t(n) * packed;
                        batch.resize(std::max(batch.size(), need));
                        ReadRasterBytes(in, p, batch.data(), need);
                        return static_cast<const uint8_t*>(batch.data());
                      }},
             quality);
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Uncompressed 24- or 32-bit Windows BMP, bottom-up or top-down.
Bitmap ReadBmp(InputFile& in, const uint8_t* start, size_t startSize) {
  uint8_t h[14 + 124] = {};
  std::memcpy(h, start, std::min(startSize, sizeof h));
  if (startSize < 14 + 40) throw Failure(in.Name() + ": truncated BMP header");
  const uint32_t offset = Get32(h + 10);
  const uint8_t* info = h + 14;
  const uint32_t infoSize = Get32(info);
  if (infoSize < 40 || infoSize > 124 || startSize < 14 + infoSize)
    throw Failure(in.Name() + ": unsupported BMP header");
  const int64_t w = int32_t(Get32(info + 4));
  int64_t hgt = int32_t(Get32(info + 8));
  const bool topDown = hgt < 0;
  if (topDown) hgt = -hgt;
  const uint16_t planes = Get16(info + 12), bits = Get16(info + 14);
  const uint32_t compression = Get32(info + 16);
  if (planes != 1 || (bits != 24 && bits != 32))
    throw Failure(in.Name() + ": only 24- and 32-bit BMP files are supported");
  if (compression == 3 && bits == 32) {
    // Bit fields are fine when they describe the plain B,G,R,X layout.
    uint8_t masks[12];
    if (infoSize >= 52) {
      std::memcpy(masks, info + 40, 12);
    } else {
      if (startSize < 14 + 40 + 12) throw Failure(in.Name() + ": truncated BMP header");
      std::memcpy(masks, h + 14 + 40, 12);
    }
    if (Get32(masks) != 0xFF0000 || Get32(masks + 4) != 0xFF00 || Get32(masks + 8) != 0xFF)
      throw Failure(in.Name() + ": unsupported BMP colour masks");
  } else if (compression != 0) {
    throw Failure(in.Name() + ": compressed BMP files are not supported");
  }
  CheckSize(in.Name(), w, hgt);

  // BMP rows are padded to 4 bytes like ours, so the pixel array reads straight in.
  Bitmap b(int32_t(w), int32_t(hgt), bits == 24 ? pf24bit : pf32bit);
  in.SeekTo(offset);
  in.ReadExactly(b.Bits(), b.SizeBytes());
  const size_t stride = b.Stride();
  if (!topDown) {
    for (int32_t y = 0, z = b.Height() - 1; y < z; ++y, --z)
      std::swap_ranges(b.ScanLine(y), b.ScanLine(y) + stride, b.ScanLine(z));
  }
  if (bits == 32)
    for (size_t i = 3; i < b.SizeBytes(); i += 4) b.Bits()[i] = 0;
  return b;
}

// The first bytes of an input, enough for either format's headers to be told apart.
struct InputStart {
  uint8_t bytes[14 + 124 + 12];
  size_t size = 0;
  bool Ppm() const { return size >= 2 && bytes[0] == 'P' && bytes[1] == '6'; }
  bool Bmp() const { return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }
};

[[noreturn]] void Usage() {
  std::fputs("usage: imgconv [--pixel-format N (1..7)] [--quality Q (1..100)] INPUT OUTPUT\n",
             stderr);
  std::exit(2);
}

int ParseInt(const char* s, int lo, int hi) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end != '\0' || v < lo || v > hi) Usage();
  return int(v);
}

// One line, no embedded line breaks.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int pixelFormat = -1;
  int quality = 100;
  std::string files[2];
  int nFiles = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pixel-format" && i + 1 < argc) {
      pixelFormat = ParseInt(argv[++i], pf1bit, pf32bit);
    } else if (a == "--quality" && i + 1 < argc) {
      quality = ParseInt(argv[++i], 1, 100);
    } else if (a.size() > 1 && a[0] == '-') {
      Usage();
    } else if (nFiles < 2) {
      files[nFiles++] = a;
    } else {
      Usage();
    }
  }
  if (nFiles != 2) Usage();

  const TImageWriter writer = WriterForFileName(files[1]);
  if (writer == TImageWriter::None) {
    std::fputs("Image format not specified.\n", stderr);
    return 1;
  }
  try {
    InputFile in(files[0]);
    InputStart start;
    start.size = in.Read(start.bytes, sizeof start.bytes);
    Bitmap bitmap;
    if (start.Ppm()) {
      PpmHeader p = ReadPpmHeader(in, start.bytes, start.size);
      if (writer == TImageWriter::JPEG && pixelFormat < 0) {
        ConvertPpmToJpeg(in, p, files[1], uint8_t(quality));
        return 0;
      }
      bitmap = ReadPpm(in, p);
    } else if (start.Bmp()) {
      bitmap = ReadBmp(in, start.bytes, start.size);
    } else {
      throw Failure(in.Name() + ": not a binary PPM or BMP image");
    }
    if (pixelFormat >= 0) bitmap.SetPixelFormat(pixelFormat);
    SaveImage(writer, files[1], bitmap, uint8_t(quality));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "imgconv: %s\n", OneLine(e.what()).c_str());
    return 1;
  }
  return 0;
}
