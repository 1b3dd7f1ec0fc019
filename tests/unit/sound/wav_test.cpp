// The WAV reader from byte buffers: what it plays, exactly, and what it refuses, and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundTestSupport.h"
#include "Wav.h"

namespace {

using fk::WavError;
using fk::WavSampleFormat;
using fk_test::Bytes;
using fk_test::Chunk;
using fk_test::ChunkHeader;
using fk_test::ExtensibleFmtChunk;
using fk_test::FmtChunk;
using fk_test::Le16;
using fk_test::Le32;
using fk_test::PcmWav;
using fk_test::RiffWave;

// One file the reader must accept and all it must report for it. `frames` counts one sample of
// every channel together, so the eight bytes of Pcm16Stereo are 2 frames of 4 bytes. `samples`
// holds the sound's raw bytes in file order, without headers, padding or a half frame at the end.
struct Valid {
  // Becomes the test's name through the lambda at the end of the table, so it must be unique there
  // and made of letters, digits and underscores; gtest refuses others.
  const char* name;
  std::string file;
  WavSampleFormat format;
  uint32_t channels;
  uint32_t rate;
  uint64_t frames;
  std::string samples;
};

// Found by gtest through the type's namespace, so it has to stay beside the struct. Without it a
// failure would print the bytes of the whole struct instead of the case's name.
void PrintTo(const Valid& c, std::ostream* os) {
  *os << c.name;
}

class WavValid : public testing::TestWithParam<Valid> {};

TEST_P(WavValid, GivesTheFormatAndExactlyTheSamples) {
  const Valid& c = GetParam();
  fk::WavSound sound;
  // Stops the test on a refusal, since the fields compared below say nothing about a file that was
  // not read.
  ASSERT_EQ(fk::ParseWav(c.file, sound), WavError::None);
  EXPECT_EQ(sound.Format, c.format);
  EXPECT_EQ(sound.Channels, c.channels);
  EXPECT_EQ(sound.SampleRate, c.rate);
  EXPECT_EQ(sound.Frames, c.frames);
  EXPECT_EQ(std::string(sound.Samples), c.samples);
  // Ties the two sizes to each other: Pcm24Mono has 3 frames of 3 bytes and so 9 bytes,
  // Pcm24Stereo 1 frame of 6.
  EXPECT_EQ(sound.Samples.size(), sound.Frames * sound.FrameBytes());
}

// As 16-bit little-endian values these are 1, 2, -1 and -32768. The same eight bytes serve as two
// stereo frames or four mono ones at 16 bits, and as one stereo frame at 32 bits, so a change of
// their length changes the frame counts of many cases.
const std::string s16x2 = Bytes({0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x80});
// Nine bytes are three mono samples of 24 bits; the stereo cases take the first six, which make
// one frame.
const std::string s24x3 = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
// A chunk the reader has to step over. The explicit length of 6 keeps the closing zero byte, which
// a string made from the bare literal would lose.
const std::string list = Chunk("LIST", "INFOINAM" + Le32(6) + std::string("Shots\0", 6));

// In the extensible cases the last two numbers are the container's bits and the valid bits within
// it. The container picks the format: 24 valid bits in 32 are read as S32, 20 in 24 as S24, and 0
// valid bits are accepted. Frames are rounded down: TruncatedDataPlaysWholeFrames claims 400 bytes
// and holds 7, which at 4 bytes a frame gives 1 frame and 4 bytes of samples.
// StreamedDataSizeUnknown claims 0xFFFFFFFF and gives the 8 bytes present, 4 mono frames. Where
// two fmt chunks come before the data, the first one decides.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavValid,
    testing::Values(
        Valid{"Pcm8MonoOddDataPadded", PcmWav(1, 8000, 8, Bytes({0x00, 0x80, 0xFF})),
              WavSampleFormat::U8, 1, 8000, 3, Bytes({0x00, 0x80, 0xFF})},
        Valid{"Pcm8Stereo", PcmWav(2, 11025, 8, Bytes({0x10, 0x20, 0x30, 0x40})),
              WavSampleFormat::U8, 2, 11025, 2, Bytes({0x10, 0x20, 0x30, 0x40})},
        Valid{"Pcm16Stereo", PcmWav(2, 44100, 16, s16x2), WavSampleFormat::S16, 2, 44100, 2, s16x2},
        Valid{"Pcm24Mono", PcmWav(1, 48000, 24, s24x3), WavSampleFormat::S24, 1, 48000, 3, s24x3},
        Valid{"Pcm24Stereo", PcmWav(2, 96000, 24, s24x3.substr(0, 6)), WavSampleFormat::S24, 2,
              96000, 1, s24x3.substr(0, 6)},
        Valid{"Pcm32Stereo", PcmWav(2, 48000, 32, s16x2), WavSampleFormat::S32, 2, 48000, 1, s16x2},
        Valid{"Float32Mono",
              RiffWave(FmtChunk(3, 1, 22050, 32) +
                       Chunk("data", Bytes({0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF}))),
              WavSampleFormat::Float32, 1, 22050, 2,
              Bytes({0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF})},
        Valid{"Float64Mono",
              RiffWave(FmtChunk(3, 1, 8000, 64) +
                       Chunk("data", Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}))),
              WavSampleFormat::Float64, 1, 8000, 1, Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        Valid{"SixChannels16", PcmWav(6, 48000, 16, std::string(24, '\x07')), WavSampleFormat::S16,
              6, 48000, 2, std::string(24, '\x07')},
        Valid{"EightChannelsAt384k", PcmWav(8, 384000, 8, std::string(8, '\x42')),
              WavSampleFormat::U8, 8, 384000, 1, std::string(8, '\x42')},
        Valid{"LowestRate", PcmWav(1, 1000, 8, "a"), WavSampleFormat::U8, 1, 1000, 1, "a"},
        Valid{"ExtensiblePcm24Stereo",
              RiffWave(ExtensibleFmtChunk(1, 2, 48000, 24, 24) + Chunk("data", s24x3.substr(0, 6))),
              WavSampleFormat::S24, 2, 48000, 1, s24x3.substr(0, 6)},
        Valid{"Extensible20BitsIn24",
              RiffWave(ExtensibleFmtChunk(1, 1, 48000, 24, 20) + Chunk("data", s24x3)),
              WavSampleFormat::S24, 1, 48000, 3, s24x3},
        Valid{"Extensible24BitsIn32",
              RiffWave(ExtensibleFmtChunk(1, 2, 44100, 32, 24) + Chunk("data", s16x2)),
              WavSampleFormat::S32, 2, 44100, 1, s16x2},
        Valid{"ExtensibleFloat32",
              RiffWave(ExtensibleFmtChunk(3, 2, 44100, 32, 32) + Chunk("data", s16x2)),
              WavSampleFormat::Float32, 2, 44100, 1, s16x2},
        Valid{"ExtensibleValidBitsZero",
              RiffWave(ExtensibleFmtChunk(1, 1, 8000, 16, 0) + Chunk("data", s16x2)),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"FmtWithEmptyExtension",
              RiffWave(Chunk("fmt ", fk_test::FmtBody(1, 1, 8000, 16) + Le16(0)) +
                       Chunk("data", s16x2)),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"OddChunkBeforeData",
              RiffWave(FmtChunk(1, 1, 8000, 16) + Chunk("junk", "abc") + Chunk("data", s16x2)),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"ListChunksAroundFmt",
              RiffWave(list + FmtChunk(1, 2, 8000, 16) + list + Chunk("data", s16x2) + list),
              WavSampleFormat::S16, 2, 8000, 2, s16x2},
        Valid{"FirstFmtCounts",
              RiffWave(FmtChunk(1, 1, 8000, 16) + FmtChunk(1, 2, 44100, 8) + Chunk("data", s16x2)),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"EmptyData", PcmWav(1, 8000, 16, ""), WavSampleFormat::S16, 1, 8000, 0, ""},
        // Data that claims more than the file holds: the whole frames that are there.
        Valid{"TruncatedDataPlaysWholeFrames",
              RiffWave(FmtChunk(1, 2, 8000, 16) + ChunkHeader("data", 400) + s16x2.substr(0, 7)),
              WavSampleFormat::S16, 2, 8000, 1, s16x2.substr(0, 4)},
        Valid{"StreamedDataSizeUnknown",
              RiffWave(FmtChunk(1, 1, 8000, 16) + ChunkHeader("data", 0xFFFFFFFF) + s16x2),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"HalfFrameDropped", PcmWav(2, 8000, 16, s16x2.substr(0, 6)), WavSampleFormat::S16, 2,
              8000, 1, s16x2.substr(0, 4)},
        // The RIFF size is not used: too small, zero and too large all read the same.
        Valid{"RiffSizeTooSmall", "RIFF" + Le32(4) + PcmWav(1, 8000, 16, s16x2).substr(8),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"RiffSizeTooLarge", "RIFF" + Le32(0xFFFFFFFF) + PcmWav(1, 8000, 16, s16x2).substr(8),
              WavSampleFormat::S16, 1, 8000, 4, s16x2},
        Valid{"BytesAfterTheSoundIgnored", PcmWav(1, 8000, 16, s16x2) + "trailing",
              WavSampleFormat::S16, 1, 8000, 4, s16x2}),
    [](const testing::TestParamInfo<Valid>& info) { return std::string(info.param.name); });

// One file the reader must turn down and the error it must give. Most cases are a good file with
// one thing changed, so that the error can be traced to a single check.
struct Refused {
  const char* name;
  std::string file;
  // Where several things are wrong, this also fixes the order of the checks: the Mp3 case has 0
  // bits a sample as well, yet it must be Compressed and not BadSampleSize, so the codec is judged
  // before the sample size.
  WavError error;
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

class WavRefused : public testing::TestWithParam<Refused> {};

TEST_P(WavRefused, NamesTheProblemAndGivesNoSound) {
  const Refused& c = GetParam();
  fk::WavSound sound;
  // A value left over from an earlier sound. It shows that a refusal clears what the caller passed
  // in; a field that was zero from the start would pass even if ParseWav never touched it.
  sound.Frames = 99;
  // The text added to a failure is that of the expected error, not of the one that came back.
  EXPECT_EQ(fk::ParseWav(c.file, sound), c.error) << fk::WavErrorText(c.error);
  EXPECT_EQ(sound.Frames, 0u);
  EXPECT_EQ(sound.Channels, 0u);
  EXPECT_TRUE(sound.Samples.empty());
}

// Built from s16x2, which must stay defined above it: objects at namespace scope are initialised
// in the order they stand in the file.
const std::string data = Chunk("data", s16x2);

// A chunk running past the end is BrokenChunk, unlike a data chunk, which may be cut short. Three
// stray bytes after the fmt chunk are too few for a chunk header and count as the end of the file,
// so they give NoData. TruncatedFmt keeps 30 bytes: 12 of RIFF header, 8 of chunk header and 10 of
// the 16 the format needs. ExtensibleCbSizeTooSmall has the 22 extension bytes but declares 0, and
// the declared size decides. ExtensibleForeignGuid begins like PCM, but the other 14 bytes of its
// GUID differ. BlockAlignOneFrameShort says 3 where two 16-bit channels take 4.
INSTANTIATE_TEST_SUITE_P(
    Files, WavRefused,
    testing::Values(
        Refused{"Empty", "", WavError::NotWave},
        Refused{"ShorterThanTheHeader", "RIFF" + Le32(4) + "WAV", WavError::NotWave},
        Refused{"BigEndianRifx", "RIFX" + PcmWav(1, 8000, 16, s16x2).substr(4), WavError::NotWave},
        Refused{"NotWave", "RIFF" + Le32(4) + "AVI ", WavError::NotWave},
        Refused{"NoChunks", RiffWave(""), WavError::NoFormat},
        Refused{"NoFmt", RiffWave(data), WavError::NoFormat},
        Refused{"FmtAfterData", RiffWave(data + FmtChunk(1, 1, 8000, 16)), WavError::NoFormat},
        Refused{"OnlyOtherChunks", RiffWave(list + list), WavError::NoFormat},
        Refused{"NoData", RiffWave(FmtChunk(1, 1, 8000, 16) + list), WavError::NoData},
        Refused{"TruncatedChunkHeaderAfterFmt", RiffWave(FmtChunk(1, 1, 8000, 16) + "dat"),
                WavError::NoData},
        Refused{"TruncatedFmt", RiffWave(FmtChunk(1, 1, 8000, 16)).substr(0, 30),
                WavError::BrokenChunk},
        Refused{"FmtSizeLies",
                RiffWave(ChunkHeader("fmt ", 0x7FFFFFF0) + fk_test::FmtBody(1, 1, 8000, 16) + data),
                WavError::BrokenChunk},
        Refused{"ChunkBeforeDataRunsPastTheEnd",
                RiffWave(FmtChunk(1, 1, 8000, 16) + ChunkHeader("LIST", 0xFFFFFFF0) + data),
                WavError::BrokenChunk},
        Refused{"FmtTooShort",
                RiffWave(Chunk("fmt ", fk_test::FmtBody(1, 1, 8000, 16).substr(0, 14)) + data),
                WavError::ShortFormat},
        Refused{"ExtensibleWithoutExtension",
                RiffWave(Chunk("fmt ", fk_test::FmtBody(0xFFFE, 1, 8000, 16) + Le16(0)) + data),
                WavError::ShortFormat},
        Refused{"ExtensibleCbSizeTooSmall",
                RiffWave(Chunk("fmt ", fk_test::FmtBody(0xFFFE, 1, 8000, 16) + Le16(0) +
                                           std::string(22, '\0')) +
                         data),
                WavError::ShortFormat},
        Refused{"Adpcm", RiffWave(FmtChunk(2, 1, 8000, 4, 256) + data), WavError::Compressed},
        Refused{"ALaw", RiffWave(FmtChunk(6, 1, 8000, 8) + data), WavError::Compressed},
        Refused{"MuLaw", RiffWave(FmtChunk(7, 1, 8000, 8) + data), WavError::Compressed},
        Refused{"Mp3", RiffWave(FmtChunk(0x55, 2, 44100, 0, 1) + data), WavError::Compressed},
        Refused{"ExtensibleAdpcm", RiffWave(ExtensibleFmtChunk(2, 1, 8000, 16, 16) + data),
                WavError::Compressed},
        Refused{"ExtensibleInsideExtensible",
                RiffWave(ExtensibleFmtChunk(0xFFFE, 1, 8000, 16, 16) + data), WavError::Compressed},
        Refused{"ExtensibleForeignGuid",
                RiffWave(Chunk("fmt ", fk_test::FmtBody(0xFFFE, 1, 8000, 16) + Le16(22) + Le16(16) +
                                           Le32(4) + Le16(1) + std::string(14, 'x')) +
                         data),
                WavError::Compressed},
        Refused{"ZeroChannels", RiffWave(FmtChunk(1, 0, 8000, 16, 2) + data),
                WavError::BadChannels},
        Refused{"NineChannels", RiffWave(FmtChunk(1, 9, 8000, 16) + data), WavError::BadChannels},
        Refused{"RateZero", RiffWave(FmtChunk(1, 1, 0, 16) + data), WavError::BadSampleRate},
        Refused{"Rate999", RiffWave(FmtChunk(1, 1, 999, 16) + data), WavError::BadSampleRate},
        Refused{"Rate384001", RiffWave(FmtChunk(1, 1, 384001, 16) + data), WavError::BadSampleRate},
        Refused{"RateAbsurd", RiffWave(FmtChunk(1, 1, 0xFFFFFFFF, 16) + data),
                WavError::BadSampleRate},
        Refused{"PcmZeroBits", RiffWave(FmtChunk(1, 1, 8000, 0, 2) + data),
                WavError::BadSampleSize},
        Refused{"Pcm12Bits", RiffWave(FmtChunk(1, 1, 8000, 12, 2) + data), WavError::BadSampleSize},
        Refused{"Pcm64Bits", RiffWave(FmtChunk(1, 1, 8000, 64) + data), WavError::BadSampleSize},
        Refused{"Float16", RiffWave(FmtChunk(3, 1, 8000, 16) + data), WavError::BadSampleSize},
        Refused{"Float24", RiffWave(FmtChunk(3, 1, 8000, 24) + data), WavError::BadSampleSize},
        Refused{"ExtensibleValidBitsAboveContainer",
                RiffWave(ExtensibleFmtChunk(1, 1, 8000, 16, 24) + data), WavError::BadSampleSize},
        Refused{"BlockAlignZero", RiffWave(FmtChunk(1, 2, 8000, 16, 0) + data),
                WavError::BadBlockAlign},
        Refused{"BlockAlignOneFrameShort", RiffWave(FmtChunk(1, 2, 8000, 16, 3) + data),
                WavError::BadBlockAlign},
        Refused{"BlockAlignHuge", RiffWave(FmtChunk(1, 1, 8000, 16, 0xFFFF) + data),
                WavError::BadBlockAlign}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Every prefix of a good file is refused or gives a prefix of its samples: a file cut short
// anywhere never reads past its end nor invents samples.
TEST(WavTruncated, EveryPrefixIsRefusedOrGivesTheFramesThatAreThere) {
  // Three stereo frames of 4 bytes. All the bytes differ, so samples taken from a wrong offset
  // cannot match by chance.
  const std::string samples = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // The LIST chunk in front lets the cuts fall inside a skipped chunk too, not just inside the
  // RIFF header, the format and the data.
  const std::string file = RiffWave(list + FmtChunk(1, 2, 8000, 16) + Chunk("data", samples));
  // Holds because the samples are the last thing in the file: their count is even, so no pad byte
  // follows them.
  const size_t dataStart = file.size() - samples.size();
  // Runs from the empty file up to and including the whole one, hence the <=.
  for (size_t n = 0; n <= file.size(); ++n) {
    // Adds the length of the prefix to each failure message below, which would otherwise not tell
    // which cut it came from.
    SCOPED_TRACE(n);
    // A string of its own with just n bytes, so the rest of the file does not lie behind the cut
    // where a read too far would go unnoticed.
    const std::string prefix = file.substr(0, n);
    fk::WavSound sound;
    const WavError error = fk::ParseWav(prefix, sound);
    // Which error comes depends on where the cut falls, so here it only has to be one.
    if (n < dataStart) {
      EXPECT_NE(error, WavError::None);
    } else {
      ASSERT_EQ(error, WavError::None);
      // The data chunk still claims 12 bytes, but what is there counts. With 7 bytes present, 7 /
      // 4 gives 1 frame, and 1 * 4 gives the 4 bytes compared below. At n == dataStart the file is
      // accepted with 0 frames.
      EXPECT_EQ(sound.Frames, (n - dataStart) / 4);
      EXPECT_EQ(std::string(sound.Samples), samples.substr(0, (n - dataStart) / 4 * 4));
    }
  }
}

// Samples of one format and the 16-bit values they must become. They are mono, so frames and
// samples are the same count.
struct Conversion {
  const char* name;
  WavSampleFormat format;
  std::string samples;
  // Needs at least one value: the test makes a second buffer of size() - 1, which would wrap round
  // to a huge number for an empty list.
  std::vector<int16_t> s16;
};

void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.name;
}

class WavToS16 : public testing::TestWithParam<Conversion> {};

TEST_P(WavToS16, KeepsTheTopSixteenBitsOrScalesTheFloats) {
  const Conversion& c = GetParam();
  // Filled by hand rather than by ParseWav, so that the conversion is tested apart from the
  // reader.
  fk::WavSound sound;
  sound.Format = c.format;
  sound.Channels = 1;
  sound.SampleRate = 8000;
  sound.Frames = c.s16.size();
  sound.Samples = c.samples;
  // Checks the table itself before the conversion relies on it: the S24 row must have 4 * 3 = 12
  // bytes. With fewer, the frame count set above would promise samples that are not there.
  ASSERT_EQ(c.samples.size(), c.s16.size() * fk::WavBytesPerSample(c.format));
  // The filler is a value no row expects, so a slot the conversion leaves unwritten shows up as a
  // difference.
  std::vector<int16_t> out(c.s16.size(), 0x5555);
  fk::WavSamplesToS16(sound, 0, out.size(), out.data());
  EXPECT_EQ(out, c.s16);
  // From the middle: the second sample on.
  std::vector<int16_t> tail(c.s16.size() - 1, 0x5555);
  // A start other than 0 shows that the first frame is turned into a byte offset by the sample's
  // size: for S24, frame 1 begins at byte 3.
  fk::WavSamplesToS16(sound, 1, tail.size(), tail.data());
  EXPECT_EQ(tail, std::vector<int16_t>(c.s16.begin() + 1, c.s16.end()));
}

// U8 has its zero at 128: 0xFF gives (255 - 128) * 256 = 32512 and 0x81 gives 256. Wider integers
// lose their low bytes without rounding, so 0x123456 becomes 0x1234 and a 24-bit -1 stays -1. The
// float rows fit a scale of 32767 with rounding: 0.5 gives 16383.5 and so 16384, 0.25 gives
// 8191.75 and so 8192. Values beyond 1.0 are clamped, -2.0 to -32767 and not -32768, and a NaN
// becomes silence.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavToS16,
    testing::Values(
        Conversion{
            "U8", WavSampleFormat::U8, Bytes({0x00, 0x80, 0xFF, 0x81}), {-32768, 0, 32512, 256}},
        Conversion{"S16",
                   WavSampleFormat::S16,
                   Bytes({0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}),
                   {-32768, 32767, 1}},
        Conversion{"S24",
                   WavSampleFormat::S24,
                   Bytes({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF}),
                   {-32768, 32767, 0x1234, -1}},
        Conversion{"S32",
                   WavSampleFormat::S32,
                   Bytes({0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 1, 0}),
                   {-32768, 32767, 1}},
        // 0.5, -0.5, 2.0, -2.0 and a NaN.
        Conversion{
            "Float32",
            WavSampleFormat::Float32,
            Bytes({0, 0, 0, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0xC0, 0x7F}),
            {16384, -16384, 32767, -32767, 0}},
        // 1.0, -1.0 and 0.25.
        Conversion{"Float64",
                   WavSampleFormat::Float64,
                   Bytes({0, 0, 0,    0,    0, 0, 0xF0, 0x3F, 0, 0, 0,    0,
                          0, 0, 0xF0, 0xBF, 0, 0, 0,    0,    0, 0, 0xD0, 0x3F}),
                   {32767, -32767, 8192}}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

}  // namespace
