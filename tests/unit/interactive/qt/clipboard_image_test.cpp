// Images other programs put on the clipboard: PNG, JPEG and BMP files made by netpbm,
// libjpeg's cjpeg and ImageMagick decode to what independent decoders (pngtopnm, djpeg,
// bmptopnm) read from them, pixel for pixel; sizes over the limits and damaged files (cut
// short, a wrong CRC or zlib checksum, a broken JPEG scan), damaged here from good ones,
// are refused with the user's message; in pieces, as an owner sends them, every file gives
// what it gives whole, and a source that fails part way is refused with its own words;
// every saved fuzzer input keeps the fuzzer's rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../fuzz/ClipboardImageFuzzCheck.h"
#include "ClipboardImage.h"
#include "QtClipboardImage.h"

using namespace fkeep;

namespace {

const std::filesystem::path Fixtures =
    std::filesystem::path(FK_SOURCE_DIR) / "tests/fixtures/fuzz/clipboard";

std::vector<uint8_t> Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  return {bytes.begin(), bytes.end()};
}

struct Raster {
  int width = 0, height = 0;
  std::vector<RGBColor> pixels;
};

// Runs `command` and reads the binary PPM or PGM it prints (maxval 255 or 65535; 16-bit
// samples keep their high byte, as the decoder does).
Raster RunDecoder(const std::string& command) {
  Raster r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return r;
  std::istringstream in(out);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  const int channels = magic == "P6" ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
  for (int i = 0; i < r.width * r.height; ++i) {
    uint8_t s[3];
    for (int c = 0; c < channels; ++c) {
      s[c] = uint8_t(in.get());
      if (bytes == 2) in.get();
    }
    r.pixels.push_back(channels == 3 ? RGBColor{s[0], s[1], s[2]} : RGBColor{s[0], s[0], s[0]});
  }
  return r;
}

struct DecodeCase {
  const char* file;
  const char* decoder;  // "{}" stands for the file
  int tolerance = 0;    // how far each channel may be from the decoder's
};

class Decodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decodes, AsAnIndependentDecoderReadsIt) {
  const std::filesystem::path file = Fixtures / GetParam().file;
  const std::vector<uint8_t> bytes = Read(file);
  const Bitmap image = DecodeClipboardImage(bytes.data(), bytes.size());
  std::string command = GetParam().decoder;
  command.replace(command.find("{}"), 2, "'" + file.string() + "'");
  const Raster expected = RunDecoder(command + " 2>/dev/null");
  ASSERT_EQ(expected.width, 13) << command;
  EXPECT_EQ(image.PixelFormat(), PixelFormats::pf32bit);
  ASSERT_EQ(image.Width(), expected.width);
  ASSERT_EQ(image.Height(), expected.height);
  const int tolerance = GetParam().tolerance;
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) {
      const RGBColor got = image.GetPixel(x, y);
      const RGBColor want = expected.pixels[size_t(y) * expected.width + x];
      if (tolerance == 0) {
        ASSERT_EQ(got, want) << "at " << x << "," << y;
      } else {
        ASSERT_NEAR(got.r, want.r, tolerance) << "at " << x << "," << y;
        ASSERT_NEAR(got.g, want.g, tolerance) << "at " << x << "," << y;
        ASSERT_NEAR(got.b, want.b, tolerance) << "at " << x << "," << y;
      }
    }
}

// Transparent parts come out over white.
INSTANTIATE_TEST_SUITE_P(
    Files, Decodes,
    ::testing::Values(
        DecodeCase{"rgb8.png", "pngtopnm {}"}, DecodeCase{"interlaced.png", "pngtopnm {}"},
        DecodeCase{"grey8.png", "pngtopnm {}"}, DecodeCase{"rgb16.png", "pngtopnm {}"},
        DecodeCase{"palette.png", "pngtopnm {}"}, DecodeCase{"bw.png", "pngtopnm {} | ppmtoppm"},
        DecodeCase{"alpha.png", "pngtopnm -mix -background white {}"},
        DecodeCase{"keyed.png", "pngtopnm -mix -background white {}"},
        DecodeCase{"baseline.jpg", "djpeg -pnm {}"}, DecodeCase{"progressive.jpg", "djpeg -pnm {}"},
        DecodeCase{"grey.jpg", "djpeg -pnm {}"}, DecodeCase{"bgr24.bmp", "bmptopnm {}"},
        DecodeCase{"index8.bmp", "bmptopnm {}"}, DecodeCase{"index4.bmp", "bmptopnm {}"},
        DecodeCase{"mono1.bmp", "bmptopnm {} | ppmtoppm"},
        DecodeCase{"core-os2.bmp", "bmptopnm {}"},
        // Qt widens 5 and 6 bits by shifting them up, netpbm by scaling: at most 7 apart.
        DecodeCase{"rgb565.bmp", "bmptopnm {}", 7},
        DecodeCase{"argb32.bmp", "convert {} -alpha off ppm:-"},
        // bmptopnm refuses ImageMagick's run-length rows (a run that ends at the row's end).
        DecodeCase{"rle8.bmp", "convert {} ppm:-"}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

struct RefusalCase {
  const char* file;
  std::string message;
};

using fk_fuzz::DecodeOutcome;
using fk_fuzz::Outcome;
using fk_fuzz::PiecesOf;

DecodeOutcome WholeOutcome(const std::vector<uint8_t>& bytes) {
  return Outcome([&] { return DecodeClipboardImage(bytes.data(), bytes.size()); });
}

DecodeOutcome OutcomeInPieces(const std::vector<uint8_t>& bytes, std::vector<size_t> sizes) {
  PiecesOf pieces(bytes.data(), bytes.size(), std::move(sizes));
  return Outcome([&] { return DecodeClipboardImage(pieces); });
}

// The bytes are refused with this message for the user and a detail for stderr, whole and
// alike in pieces.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& message) {
  const DecodeOutcome whole = WholeOutcome(bytes);
  EXPECT_EQ(whole.message, message);
  EXPECT_FALSE(whole.detail.empty());
  EXPECT_TRUE(OutcomeInPieces(bytes, {1}) == whole) << "in pieces of one byte";
  EXPECT_TRUE(OutcomeInPieces(bytes, {7, 1000}) == whole) << "in pieces of 7 and 1000 bytes";
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, WithTheUsersMessage) {
  ExpectRefused(Read(Fixtures / GetParam().file), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    ::testing::Values(RefusalCase{"wide.png", ClipboardImageTooLarge(70000, 1)},
                      RefusalCase{"many-pixels.png", ClipboardImageTooLarge(8192, 8193)},
                      RefusalCase{"wide.bmp", ClipboardImageTooLarge(65536, 7)},
                      RefusalCase{"cut-rgb8.png", MsgClipboardImageUnreadable},
                      RefusalCase{"cut-bgr24.bmp", MsgClipboardImageUnreadable},
                      RefusalCase{"cut-baseline.jpg", MsgClipboardImageUnreadable},
                      RefusalCase{"lying-offset.bmp", MsgClipboardImageUnreadable},
                      RefusalCase{"not-an-image.txt", MsgClipboardImageUnreadable},
                      RefusalCase{"empty", MsgClipboardImageUnreadable}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// ---- Damage done here to good files

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A chunk with its CRC computed.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  PutBe32(out, uint32_t(body.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, uint32_t(crc32(0, out.data() + typeAt, uInt(out.size() - typeAt))));
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> body;
};

std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(&png[at]);
    chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                      {png.begin() + long(at) + 8, png.begin() + long(at) + 8 + length}});
    at += 12 + length;
  }
  return chunks;
}

// The same chunks written out again, their CRCs right.
std::vector<uint8_t> Png(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) PutChunk(png, c.type.c_str(), c.body);
  return png;
}

// The image's data as one zlib stream with its last byte (of the Adler-32 checksum) changed,
// in one IDAT chunk, or with the checksum in an IDAT chunk of its own.
void WrongChecksum(std::vector<uint8_t>& png, bool ownChunk) {
  std::vector<Chunk> chunks = Chunks(png), out;
  std::vector<uint8_t> data;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") data.insert(data.end(), c.body.begin(), c.body.end());
  ASSERT_GT(data.size(), 4u);
  data[data.size() - 1] ^= 0x5A;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") continue;
    if (c.type == "IEND") {
      if (ownChunk) {
        out.push_back({"IDAT", {data.begin(), data.end() - 4}});
        out.push_back({"IDAT", {data.end() - 4, data.end()}});
      } else {
        out.push_back({"IDAT", data});
      }
    }
    out.push_back(c);
  }
  png = Png(out);
}

size_t Find(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> what) {
  const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  EXPECT_NE(at, bytes.end());
  return size_t(at - bytes.begin());
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

struct DamageCase {
  const char* name;
  const char* file;
  std::function<void(std::vector<uint8_t>&)> damage;
  std::string message;
};

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsRefusedWithTheUsersMessage) {
  std::vector<uint8_t> bytes = Read(Fixtures / GetParam().file);
  // Whole, the file decodes.
  EXPECT_NO_THROW(DecodeClipboardImage(bytes.data(), bytes.size()));
  GetParam().damage(bytes);
  ExpectRefused(bytes, GetParam().message);
}

auto CutTo(double share) {
  return [share](std::vector<uint8_t>& b) { b.resize(size_t(double(b.size()) * share)); };
}

// Cut halfway between the first scan's start and the end: libjpeg warns "Premature end of
// JPEG file" and would fill the rest with grey.
void CutInScan(std::vector<uint8_t>& jpeg) {
  jpeg.resize((Find(jpeg, {0xFF, 0xDA}) + jpeg.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Damaged,
    ::testing::Values(
        DamageCase{"PngCutShort", "rgb8.png", CutTo(0.6), MsgClipboardImageUnreadable},
        DamageCase{"PngCutAfterItsData", "rgb8.png",
                   [](std::vector<uint8_t>& b) { b.erase(b.end() - 12, b.end()); },
                   MsgClipboardImageUnreadable},
        DamageCase{"PngWrongDataCrc", "rgb8.png",
                   [](std::vector<uint8_t>& b) {
                     const size_t type = Find(b, {'I', 'D', 'A', 'T'});
                     b[type + 4 + Be32(&b[type - 4])] ^= 1;  // its CRC's first byte
                   },
                   MsgClipboardImageUnreadable},
        DamageCase{"PngWrongCrcOfATextAfterTheImage", "rgb8.png",
                   [](std::vector<uint8_t>& b) {
                     std::vector<Chunk> chunks = Chunks(b);
                     chunks.insert(chunks.end() - 1, Chunk{"tEXt", {'a', 0, 'b'}});
                     b = Png(chunks);
                     b[b.size() - 12 - 1] ^= 1;  // the text's CRC, just before IEND
                   },
                   MsgClipboardImageUnreadable},
        DamageCase{"PngWrongZlibChecksum", "rgb8.png",
                   [](std::vector<uint8_t>& b) { WrongChecksum(b, false); },
                   MsgClipboardImageUnreadable},
        DamageCase{"PngWrongZlibChecksumInAChunkOfItsOwn", "interlaced.png",
                   [](std::vector<uint8_t>& b) { WrongChecksum(b, true); },
                   MsgClipboardImageUnreadable},
        DamageCase{"PngOverTheMemoryBudget", "rgb8.png",
                   [](std::vector<uint8_t>& b) {
                     std::vector<Chunk> chunks = Chunks(b);
                     std::vector<uint8_t> size;
                     PutBe32(size, 8193);
                     PutBe32(size, 8192);
                     std::copy(size.begin(), size.end(), chunks[0].body.begin());
                     b = Png(chunks);
                   },
                   ClipboardImageTooLarge(8193, 8192)},
        DamageCase{"JpegCutInItsScan", "baseline.jpg", CutInScan, MsgClipboardImageUnreadable},
        DamageCase{"ProgressiveJpegCutShort", "progressive.jpg", CutInScan,
                   MsgClipboardImageUnreadable},
        DamageCase{"JpegWithAMarkerInItsScan", "baseline.jpg",
                   [](std::vector<uint8_t>& b) {
                     const size_t at = (Find(b, {0xFF, 0xDA}) + b.size()) / 2;
                     b.insert(b.begin() + long(at), {0xFF, 0xD0});
                   },
                   MsgClipboardImageUnreadable},
        DamageCase{"JpegOverTheMemoryBudget", "baseline.jpg",
                   [](std::vector<uint8_t>& b) {
                     const size_t frame = Find(b, {0xFF, 0xC0});
                     b[frame + 5] = 9000 >> 8;  // height
                     b[frame + 6] = 9000 & 0xFF;
                     b[frame + 7] = 9000 >> 8;  // width
                     b[frame + 8] = 9000 & 0xFF;
                   },
                   ClipboardImageTooLarge(9000, 9000)},
        DamageCase{"BmpOneByteShort", "bgr24.bmp", [](std::vector<uint8_t>& b) { b.pop_back(); },
                   MsgClipboardImageUnreadable},
        DamageCase{"IndexedBmpCutShort", "index8.bmp", CutTo(0.95), MsgClipboardImageUnreadable},
        DamageCase{"RunLengthBmpCutShort", "rle8.bmp", CutTo(0.95), MsgClipboardImageUnreadable},
        DamageCase{"BmpOverTheMemoryBudget", "bgr24.bmp",
                   [](std::vector<uint8_t>& b) {
                     PutLe32(b, 18, 8193);  // width
                     PutLe32(b, 22, 8193);  // height
                   },
                   ClipboardImageTooLarge(8193, 8193)}),
    [](const auto& info) { return std::string(info.param.name); });

// libjpeg's fatal errors come back as a refusal that says what libjpeg said.
TEST(ClipboardImage, AJpegLibjpegCannotReadIsRefusedWithItsMessage) {
  std::vector<uint8_t> bytes = Read(Fixtures / "baseline.jpg");
  const uint8_t frame[2] = {0xFF, 0xC0};
  const auto at = std::search(bytes.begin(), bytes.end(), frame, frame + 2);
  ASSERT_NE(at, bytes.end());
  at[4] = 9;  // the sample precision: 9 bits is no baseline JPEG's
  try {
    DecodeClipboardImage(bytes.data(), bytes.size());
    FAIL() << "decoded";
  } catch (const ClipboardImageError& e) {
    EXPECT_EQ(e.what(), std::string(MsgClipboardImageUnreadable));
    EXPECT_NE(e.Detail().find("precision 9"), std::string::npos) << e.Detail();
  }
}

TEST(ClipboardImage, TheLimitsAreASideOf65535AndSixtyFourMebipixels) {
  EXPECT_NO_THROW(CheckPasteSize(65535, 1));
  EXPECT_NO_THROW(CheckPasteSize(8192, 8192));
  EXPECT_THROW(CheckPasteSize(65536, 1), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(1, 65536), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(8192, 8193), ClipboardImageError);
}

// An 8-bit RGBA PNG of the given size whose image data is a zlib stream of one stored block
// of `stored` zero bytes that goes on no further.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, uint16_t stored) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, width);
  PutBe32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  std::vector<uint8_t> data = {0x78,
                               0x01,
                               0x00,
                               uint8_t(stored),
                               uint8_t(stored >> 8),
                               uint8_t(~stored),
                               uint8_t(~stored >> 8)};
  data.resize(data.size() + stored, 0);
  PutChunk(png, "IDAT", data);
  PutChunk(png, "IEND", {});
  return png;
}

// Runs `body` in a child process whose address space may grow by `room` bytes at most (the
// kernel refuses larger mappings); the child's exit code, or -1 when it did not exit.
template <typename Body>
int InChildWithAddressSpace(size_t room, Body body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) ::_exit(3);
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A few bytes claiming 8192 x 8192 pixels (256 MiB as a bitmap) cannot fill that much: they
// are refused before the memory is taken, so a process that may take only 64 MiB more refuses
// them with the user's message (0), not with a failed allocation (2).
TEST(ClipboardImage, APngWithTooLittleDataForItsSizeIsRefusedBeforeItsMemoryIsTaken) {
  const std::vector<uint8_t> png = PngClaiming(8192, 8192, 16);
  const int code = InChildWithAddressSpace(size_t(64) << 20, [&] {
    try {
      DecodeClipboardImage(png.data(), png.size());
      return 1;
    } catch (const ClipboardImageError& e) {
      return e.what() == std::string(MsgClipboardImageUnreadable) ? 0 : 1;
    } catch (...) {
      return 2;
    }
  });
  EXPECT_EQ(code, 0);
}

// Deflate's greatest expansion is near 1032:1; what a real encoder makes at its best comes
// close to it and still decodes.
TEST(ClipboardImage, AFlatPngAtTheBestCompressionDecodes) {
  std::vector<uint8_t> png;
  FILE* p = ::popen("ppmmake rgb:ff/ff/ff 2048 2048 | pnmtopng -compression 9", "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) png.insert(png.end(), buf, buf + n);
  ASSERT_EQ(::pclose(p), 0);
  // 2048 rows of 257 bytes (one bit a pixel) in about a 990th of that.
  ASSERT_LT(png.size(), 700u);
  const Bitmap image = DecodeClipboardImage(png.data(), png.size());
  ASSERT_EQ(image.Width(), 2048);
  ASSERT_EQ(image.Height(), 2048);
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x)
      ASSERT_EQ(image.GetPixel(x, y), (RGBColor{255, 255, 255})) << "at " << x << "," << y;
}

// ---- The data as it arrives, in pieces

std::vector<uint8_t> Output(const char* command) {
  std::vector<uint8_t> out;
  FILE* p = ::popen(command, "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  if (::pclose(p) != 0) out.clear();
  return out;
}

// A 24-bit BMP whose pixels lie 70000 bytes beyond its headers (the file header's offset says
// so): a reader of the data as it arrives skips forward, past what it keeps for seeks back.
std::vector<uint8_t> BmpWithAGap(std::vector<uint8_t> bmp) {
  const uint32_t offset = uint32_t(bmp[10]) | uint32_t(bmp[11]) << 8 | uint32_t(bmp[12]) << 16;
  bmp.insert(bmp.begin() + offset, 70000, 0xA5);
  PutLe32(bmp, 2, uint32_t(bmp.size()));
  PutLe32(bmp, 10, offset + 70000);
  return bmp;
}

struct SplitCase {
  const char* name;
  std::vector<size_t> sizes;  // cycled
};

class InPieces : public ::testing::TestWithParam<SplitCase> {};

// Every saved file (good, damaged, over the limits), a BMP with a gap before its pixels and a
// flat PNG whose size is accepted only once enough of its data has come: in pieces as whole.
TEST_P(InPieces, EveryFileGivesWhatItGivesWhole) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (const auto& e : std::filesystem::directory_iterator(Fixtures))
    if (e.is_regular_file()) inputs.emplace_back(e.path().filename(), Read(e.path()));
  inputs.emplace_back("gap.bmp", BmpWithAGap(Read(Fixtures / "bgr24.bmp")));
  inputs.emplace_back("flat.png",
                      Output("ppmmake rgb:ff/ff/ff 2048 2048 | pnmtopng -compression 9"));
  ASSERT_GT(inputs.back().second.size(), 100u);
  int decoded = 0;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const DecodeOutcome whole = WholeOutcome(bytes);
    const DecodeOutcome pieces = OutcomeInPieces(bytes, GetParam().sizes);
    EXPECT_EQ(pieces.message, whole.message);
    EXPECT_EQ(pieces.detail, whole.detail);
    EXPECT_TRUE(pieces == whole) << "the pixels differ";
    decoded += whole.message.empty();
  }
  EXPECT_GT(decoded, 18);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, InPieces,
    ::testing::Values(SplitCase{"OneByteEach", {1}}, SplitCase{"SevenBytes", {7}},
                      SplitCase{"Ragged", {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 4099}},
                      SplitCase{"OneByteThenTheRest", {1, SIZE_MAX}},
                      SplitCase{"ALargeFirstPiece", {20000, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// A source that fails after `good` bytes, as a transfer whose owner stops sending.
class FailingAfter final : public IClipboardBytes {
 public:
  FailingAfter(const std::vector<uint8_t>& bytes, size_t good) : bytes_(bytes), good_(good) {}
  std::span<const uint8_t> Next() override {
    if (at_ >= good_)
      throw ClipboardImageError(MsgClipboardImageUnreadable, "the owner stopped sending");
    const size_t n = std::min<size_t>(good_ - at_, 100);
    at_ += n;
    return {bytes_.data() + at_ - n, n};
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t good_, at_ = 0;
};

class SourceFails : public ::testing::TestWithParam<const char*> {};

// The source's own error comes through, wherever it fails (not "the data ends early").
TEST_P(SourceFails, WithItsOwnWords) {
  const std::vector<uint8_t> bytes = Read(Fixtures / GetParam());
  for (const size_t good : {size_t(0), size_t(5), bytes.size() / 2, bytes.size() * 9 / 10}) {
    SCOPED_TRACE(good);
    FailingAfter source(bytes, good);
    const DecodeOutcome outcome = Outcome([&] { return DecodeClipboardImage(source); });
    EXPECT_EQ(outcome.message, MsgClipboardImageUnreadable);
    EXPECT_EQ(outcome.detail, "the owner stopped sending");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SourceFails,
                         ::testing::Values("rgb8.png", "interlaced.png", "baseline.jpg",
                                           "progressive.jpg", "bgr24.bmp", "rle8.bmp"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(FuzzReplay, ClipboardInputsAreRefusedOrDecodeWithinTheLimits) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(Fixtures)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    const std::vector<uint8_t> bytes = Read(e.path());
    EXPECT_TRUE(fk_fuzz::ClipboardImageCheck(bytes.data(), bytes.size()));
    ++count;
  }
  EXPECT_GT(count, 20);
}

}  // namespace
