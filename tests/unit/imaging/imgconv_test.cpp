// The imgconv tool as tests and benchmarks run it: inputs it reads, outputs checked by
// independent decoders, and a one-line message with a non-zero exit for every bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "encoder_test_support.h"

using namespace encoder_test;

namespace {

const std::string kTool = std::string(FK_BINARY_DIR) + "/bin/imgconv";

struct ToolRun {
  int status;
  std::string err;
};

// `shell` runs first, in the shell that starts the tool (limits, signal dispositions).
ToolRun Imgconv(const std::string& args, const TempDir& dir, const std::string& shell = "") {
  const std::string errFile = dir.File("stderr.txt");
  std::vector<uint8_t> out;
  const int status =
      RunCommand(shell + "exec '" + kTool + "' " + args + " 2>'" + errFile + "'", out);
  const std::vector<uint8_t> err = ReadFile(errFile);
  return {status, std::string(err.begin(), err.end())};
}

void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  WriteFileText(name, std::string(bytes.begin(), bytes.end()));
}

RGBColor Colour(int32_t x, int32_t y) {
  return {uint8_t(x * 29 + y), uint8_t(y * 41 + 3), uint8_t(x * y + 200)};
}

std::vector<uint8_t> Raster(int32_t w, int32_t h) {
  std::vector<uint8_t> r;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const RGBColor c = Colour(x, y);
      r.insert(r.end(), {c.r, c.g, c.b});
    }
  return r;
}

std::vector<uint8_t> Ppm(const std::string& header, const std::vector<uint8_t>& raster) {
  std::vector<uint8_t> f(header.begin(), header.end());
  f.insert(f.end(), raster.begin(), raster.end());
  return f;
}

void Put(std::vector<uint8_t>& f, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A plain BMP of 24 or 32 bits, bottom-up unless topDown.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, int bits, bool topDown, uint32_t compression = 0) {
  const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
  std::vector<uint8_t> f(54 + stride * size_t(h), 0);
  f[0] = 'B';
  f[1] = 'M';
  Put(f, 2, uint32_t(f.size()), 4);
  Put(f, 10, 54, 4);
  Put(f, 14, 40, 4);
  Put(f, 18, uint32_t(w), 4);
  Put(f, 22, uint32_t(topDown ? -h : h), 4);
  Put(f, 26, 1, 2);
  Put(f, 28, uint32_t(bits), 2);
  Put(f, 30, compression, 4);
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = 54 + stride * size_t(topDown ? y : h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      const RGBColor c = Colour(x, y);
      uint8_t* p = &f[row + size_t(x) * size_t(bits / 8)];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (bits == 32) p[3] = 0x7F;  // whatever lies there is not colour
    }
  }
  return f;
}

struct Good {
  const char* name;
  const char* input;  // "ppm", "bmp24", "bmp32"
  const char* output;
  const char* options;
  const char* decoder;
};

void PrintTo(const Good& g, std::ostream* os) {
  *os << g.name;
}

const Good kGood[] = {
    {"PpmToBmp", "ppm", "out.bmp", "", "bmptopnm {}"},
    {"PpmToTif", "ppm", "out.TIF", "", "tifftopnm {}"},
    {"PpmToTga", "ppm", "out.tga", "", "convert {} -depth 8 ppm:-"},
    {"BottomUpBmp24ToBmp", "bmp24", "out.bmp", "", "convert {} -depth 8 ppm:-"},
    {"TopDownBmp32ToTif", "bmp32", "out.tif", "", "tifftopnm {}"},
    {"PpmTo32BitBmp", "ppm", "out.bmp", "--pixel-format 7", "convert {} -depth 8 ppm:-"},
    {"PpmToPng", "ppm", "out.png", "", "pngtopnm {}"},
    {"TopDownBmp32ToPng", "bmp32", "out.PNG", "", "convert {} -depth 8 ppm:-"},
};

class ImgconvConverts : public ::testing::TestWithParam<Good> {};

// 24-bit outputs hold exactly the input's pixels.
TEST_P(ImgconvConverts, KeepsEveryPixel) {
  const Good& g = GetParam();
  TempDir dir;
  const int32_t w = 13, h = 7;
  const std::string in = dir.File("in");
  if (std::string(g.input) == "ppm")
    // Comments and assorted white space in the header, as netpbm allows.
    WriteBytes(in,
               Ppm("P6\n# made by a test\n13\t # width\n 7\r\n#maxval next\n255\n", Raster(w, h)));
  else
    WriteBytes(
        in, Bmp(w, h, std::string(g.input) == "bmp24" ? 24 : 32, std::string(g.input) == "bmp32"));
  const std::string out = dir.File(g.output);
  const ToolRun r = Imgconv(std::string(g.options) + " '" + in + "' '" + out + "'", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectDecodesTo(g.decoder, out, w, h, Colour);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImgconvConverts, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// Large rasters are read from the file in several mapped windows, rows that need padding in
// the bitmap included; pipes are read as a stream instead.
struct Source {
  const char* name;
  int32_t w, h;
  bool pipe;
};

class ImgconvReadsPpm : public ::testing::TestWithParam<Source> {};

TEST_P(ImgconvReadsPpm, FromEveryKindOfSource) {
  const Source& s = GetParam();
  TempDir dir;
  const std::string in = dir.File("in.ppm"), out = dir.File("out.bmp");
  WriteBytes(in, Ppm("P6 " + std::to_string(s.w) + " " + std::to_string(s.h) + " 255\n",
                     Raster(s.w, s.h)));
  std::vector<uint8_t> ignored;
  const std::string tool = "'" + kTool + "' ";
  const int status =
      s.pipe ? RunCommand("cat '" + in + "' | " + tool + "/dev/stdin '" + out + "'", ignored)
             : RunCommand(tool + "'" + in + "' '" + out + "'", ignored);
  ASSERT_EQ(status, 0);
  ExpectDecodesTo("bmptopnm {}", out, s.w, s.h, Colour);
}

const Source kSources[] = {
    {"SmallFile", 5, 3, false},
    {"FileOfSeveralWindowsWithPaddedRows", 1501, 1100, false},
    {"Pipe", 1501, 1100, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, ImgconvReadsPpm, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Imgconv, PixelFormatAndQualityOptionsReachTheWriters) {
  TempDir dir;
  const std::string in = dir.File("in.ppm");
  WriteBytes(in, Ppm("P6 40 30 255\n", Raster(40, 30)));
  // 8 bits: every decoded colour is a halftone colour.
  ASSERT_EQ(Imgconv("--pixel-format 3 '" + in + "' '" + dir.File("o.bmp") + "'", dir).status, 0);
  const std::vector<uint8_t> bmp = ReadFile(dir.File("o.bmp"));
  ASSERT_GT(bmp.size(), 30u);
  EXPECT_EQ(Get16(bmp, 28), 8);
  const Decoded d = RunPpmDecoder("bmptopnm '" + dir.File("o.bmp") + "'");
  ASSERT_EQ(d.error, "");
  for (const RGBColor& c : d.pixels)
    ASSERT_NE(std::find(HalftonePalette().begin(), HalftonePalette().end(), c),
              HalftonePalette().end());
  // PNG writes the palette of an 8-bit bitmap (colour type 3, byte 25).
  ASSERT_EQ(Imgconv("--pixel-format 3 '" + in + "' '" + dir.File("o.png") + "'", dir).status, 0);
  EXPECT_EQ(ReadFile(dir.File("o.png")).at(25), 3);
  EXPECT_EQ(RunPpmDecoder("pngtopnm '" + dir.File("o.png") + "'").pixels, d.pixels);
  // PCX from 24 bits goes through 8 bits; JPEG quality changes the size.
  ASSERT_EQ(Imgconv("'" + in + "' '" + dir.File("o.pcx") + "'", dir).status, 0);
  EXPECT_EQ(ReadFile(dir.File("o.pcx")).at(3), 8);
  ASSERT_EQ(Imgconv("--quality 5 '" + in + "' '" + dir.File("lo.jpg") + "'", dir).status, 0);
  ASSERT_EQ(Imgconv("'" + in + "' '" + dir.File("hi.jpg") + "'", dir).status, 0);
  EXPECT_LT(ReadFile(dir.File("lo.jpg")).size(), ReadFile(dir.File("hi.jpg")).size());
  EXPECT_EQ(RunPpmDecoder("djpeg -ppm '" + dir.File("hi.jpg") + "'").width, 40);
}

// Pipes are written as they are: a FIFO, and standard output reached through a link (the
// output's name must carry the extension).
TEST(Imgconv, WritesIntoPipes) {
  const struct {
    const char* name;
    const char* command;  // {tool}, {in}, {out}, {got}
  } cases[] = {
      {"Fifo", "cat {out} > {got} & {tool} {in} {out}; status=$?; wait; exit $status"},
      {"LinkToStdout", "ln -s /dev/stdout {out} && {tool} {in} {out} | cat > {got}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.File("in.ppm"), out = dir.File("out.bmp"), got = dir.File("got");
    WriteBytes(in, Ppm("P6 33 17 255\n", Raster(33, 17)));
    if (std::string(c.name) == "Fifo") {
      ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    }
    std::string command = c.command;
    const std::pair<const char*, std::string> fields[] = {
        {"{tool}", kTool}, {"{in}", in}, {"{out}", out}, {"{got}", got}};
    for (const auto& [field, value] : fields)
      for (size_t at; (at = command.find(field)) != std::string::npos;)
        command.replace(at, std::strlen(field), "'" + value + "'");
    std::vector<uint8_t> ignored;
    ASSERT_EQ(RunCommand(command, ignored), 0);
    ExpectDecodesTo("bmptopnm {}", got, 33, 17, Colour);
    EXPECT_EQ(Listing(dir.String()), (std::vector<std::string>{"got", "in.ppm", "out.bmp"}));
  }
}

// A write that fails half-way (a file-size limit, as a full disk) leaves an existing output
// as it was, and no temporary file beside it.
TEST(Imgconv, FailedWriteKeepsTheOldOutput) {
  TempDir dir;
  const std::string in = dir.File("in.ppm"), out = dir.File("out.bmp");
  WriteBytes(in, Ppm("P6 100 100 255\n", Raster(100, 100)));
  const std::string old(50000, 'o');
  WriteFileText(out, old);
  const ToolRun r = Imgconv("'" + in + "' '" + out + "'", dir, "ulimit -f 16; trap '' XFSZ; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "imgconv: Cannot write " + out + ": File too large\n");
  EXPECT_EQ(dir.Read("out.bmp"), old);
  EXPECT_EQ(Listing(dir.String()), (std::vector<std::string>{"in.ppm", "out.bmp", "stderr.txt"}));
}

// Only quality and force-baseline are set over libjpeg's defaults, which is exactly what
// cjpeg -baseline -quality Q does: the files are the same byte for byte. A file's rows are
// read by a second thread while the encoder takes those already in (the large input spans
// several of the reader's mapped windows); a pipe's are read first.
TEST(Imgconv, JpegEqualsCjpegBaselineAtTheSameQuality) {
  // Odd sizes and sizes at the edges of the 16-pixel units and of the vector steps, a
  // single row and column, and an image of many block rows.
  for (const auto& [w, h, q] :
       {std::tuple{45, 31, 1}, std::tuple{45, 31, 75}, std::tuple{45, 31, 100},
        std::tuple{1, 1, 75}, std::tuple{7, 3, 100}, std::tuple{16, 16, 75}, std::tuple{17, 33, 75},
        std::tuple{33, 17, 100}, std::tuple{640, 1, 75}, std::tuple{1, 480, 75},
        std::tuple{1501, 1100, 90}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TempDir dir;
    const std::string in = dir.File("in.ppm");
    WriteBytes(in,
               Ppm("P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n", Raster(w, h)));
    const std::string theirs = dir.File("theirs.jpg");
    std::vector<uint8_t> ignored;
    ASSERT_EQ(RunCommand("cjpeg -baseline -quality " + std::to_string(q) + " -outfile '" + theirs +
                             "' '" + in + "'",
                         ignored),
              0);
    // The planes made on a second thread and in line, as the machine's load decides.
    for (const char* thread : {"1", "0"}) {
      const std::string ours = dir.File(std::string("ours") + thread + ".jpg");
      ASSERT_EQ(Imgconv("--quality " + std::to_string(q) + " '" + in + "' '" + ours + "'", dir,
                        std::string("export FK_JPEG_PLANE_THREAD=") + thread + "; ")
                    .status,
                0);
      EXPECT_TRUE(ReadFile(ours) == ReadFile(theirs)) << "quality " << q << ", thread " << thread;
    }
    const std::string piped = dir.File("piped.jpg");
    ASSERT_EQ(RunCommand("cat '" + in + "' | '" + kTool + "' --quality " + std::to_string(q) +
                             " /dev/stdin '" + piped + "'",
                         ignored),
              0);
    EXPECT_TRUE(ReadFile(piped) == ReadFile(theirs)) << "quality " << q;
  }
}

struct Bad {
  const char* name;
  std::vector<uint8_t> input;
  const char* args;  // {in} and {out} stand for the files
  int status;
  const char* message;  // part of the one line on stderr
};

void PrintTo(const Bad& b, std::ostream* os) {
  *os << b.name;
}

std::vector<uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> f, size_t drop) {
  f.erase(f.end() - std::ptrdiff_t(std::min(drop, f.size())), f.end());
  return f;
}

std::vector<uint8_t> Eight(std::vector<uint8_t> f, int bits) {
  Put(f, 28, uint32_t(bits), 2);
  return f;
}

const std::vector<Bad>& BadCases() {
  static const std::vector<Bad> cases = {
      {"NotAnImage", Text("hello world\n"), "{in} {out}.bmp", 1, "not a binary PPM or BMP"},
      {"EmptyFile", {}, "{in} {out}.bmp", 1, "not a binary PPM or BMP"},
      {"PlainPpm", Text("P3 1 1 255 0 0 0\n"), "{in} {out}.bmp", 1, "not a binary PPM"},
      {"TruncatedPpm", Truncated(Ppm("P6 5 5 255\n", Raster(5, 5)), 1), "{in} {out}.bmp", 1,
       "truncated"},
      {"TruncatedPpmToJpeg", Truncated(Ppm("P6 5 5 255\n", Raster(5, 5)), 1), "{in} {out}.jpg", 1,
       "truncated"},
      {"TruncatedLargePpmToJpeg", Truncated(Ppm("P6 1501 1100 255\n", Raster(1501, 1100)), 7),
       "{in} {out}.jpg", 1, "truncated"},
      {"TruncatedPpmToPng", Truncated(Ppm("P6 5 5 255\n", Raster(5, 5)), 1), "{in} {out}.png", 1,
       "truncated"},
      {"PpmHeaderOnly", Text("P6 5 5"), "{in} {out}.bmp", 1, "bad PPM header"},
      {"PpmMaxval16Bit", Ppm("P6 1 1 65535\n", {0, 0, 0, 0, 0, 0}), "{in} {out}.bmp", 1, "maxval"},
      {"PpmZeroWidth", Text("P6 0 5 255\n"), "{in} {out}.bmp", 1, "no pixels"},
      {"PpmTooWide", Ppm("P6 70000 1 255\n", {}), "{in} {out}.bmp", 1, "too large"},
      {"PpmTooManyPixels", Ppm("P6 65535 65535 255\n", {}), "{in} {out}.bmp", 1, "too large"},
      {"PpmHugeNumber", Text("P6 99999999999999999999 1 255\n"), "{in} {out}.bmp", 1,
       "bad PPM header"},
      {"TruncatedBmp", Truncated(Bmp(6, 4, 24, false), 5), "{in} {out}.tga", 1, "truncated"},
      {"BmpHeaderOnly", Truncated(Bmp(1, 1, 24, false), 20), "{in} {out}.tga", 1, "header"},
      {"Bmp8Bit", Eight(Bmp(4, 4, 24, false), 8), "{in} {out}.tga", 1, "24- and 32-bit"},
      {"BmpRle", Bmp(4, 4, 24, false, 1), "{in} {out}.tga", 1, "compressed"},
      {"BmpTooTall",
       [] {
         auto f = Bmp(1, 1, 24, false);
         Put(f, 22, 100000, 4);
         return f;
       }(),
       "{in} {out}.tga", 1, "too large"},
      {"MissingInput", Text(""), "{in}.nothere {out}.bmp", 1, "cannot open"},
      {"UnknownExtension", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in} {out}.gif", 1,
       "Image format not specified."},
      {"FourLetterJpeg", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in} {out}.jpeg", 1,
       "Image format not specified."},
      {"UnwritableOutput", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in} {out}/no/such.bmp", 1,
       "Cannot create"},
      {"PixelFormat8", Ppm("P6 1 1 255\n", {1, 2, 3}), "--pixel-format 8 {in} {out}.bmp", 2,
       "usage"},
      {"PixelFormat0", Ppm("P6 1 1 255\n", {1, 2, 3}), "--pixel-format 0 {in} {out}.bmp", 2,
       "usage"},
      {"Quality0", Ppm("P6 1 1 255\n", {1, 2, 3}), "--quality 0 {in} {out}.jpg", 2, "usage"},
      {"QualityText", Ppm("P6 1 1 255\n", {1, 2, 3}), "--quality high {in} {out}.jpg", 2, "usage"},
      {"UnknownOption", Ppm("P6 1 1 255\n", {1, 2, 3}), "--fast {in} {out}.bmp", 2, "usage"},
      {"OneFile", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in}", 2, "usage"},
      {"ThreeFiles", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in} {in} {out}.bmp", 2, "usage"},
      {"MissingOptionValue", Ppm("P6 1 1 255\n", {1, 2, 3}), "{in} {out}.bmp --quality", 2,
       "usage"},
  };
  return cases;
}

class ImgconvRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(ImgconvRefuses, WithOneLineAndNonZeroExit) {
  const Bad& b = GetParam();
  TempDir dir;
  const std::string in = dir.File("in"), out = dir.File("out");
  WriteBytes(in, b.input);
  std::string args = b.args;
  for (size_t at; (at = args.find("{in}")) != std::string::npos;) args.replace(at, 4, in);
  for (size_t at; (at = args.find("{out}")) != std::string::npos;) args.replace(at, 5, out);
  const ToolRun r = Imgconv(args, dir);
  EXPECT_EQ(r.status, b.status) << r.err;
  EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  // Nothing is written: no output, no temporary file.
  EXPECT_EQ(Listing(dir.String()), (std::vector<std::string>{"in", "stderr.txt"}));
  if (std::string(b.message) == "Image format not specified.") {
    EXPECT_EQ(r.err, "Image format not specified.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImgconvRefuses, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
