// ALSA's library bound at run time, playing into files: ALSA's file plugin stands in for the
// default device (SoundTestSupport.h), so what the device was handed is compared byte for byte.
// Needs libasound2 at run time, and no sound card.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AlsaLibrary.h"
#include "SoundTestSupport.h"

namespace {

using fk::SoundPlayResult;
using fk_test::Bytes;
using fk_test::Chunk;
using fk_test::FmtChunk;
using fk_test::Le16;
using fk_test::PcmWav;
using fk_test::RiffWave;

// Binds `library` and gives back the text of the error, or "bound" when the constructor did not
// throw. The object dies before the function returns, so the probe itself leaves no library bound.
std::string BindingError(const std::string& library) {
  try {
    fk::AlsaLibrary alsa(library);
  } catch (const fk::SoundLibraryError& e) {
    return e.what();
  }
  return "bound";
}

// RTLD_NOLOAD loads nothing: dlopen gives a handle only for a library already in the process. Such
// a handle still adds a reference, so it must be closed again, or the probe would itself keep the
// library loaded and spoil later checks.
bool Loaded(const char* library) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(AlsaBinding, AMissingLibraryCannotBeLoaded) {
  EXPECT_EQ(BindingError("/nonexistent/libasound.so.2"), "Can't load dll");
}

TEST(AlsaBinding, ALibraryWithoutTheEntryPointsIsReleasedAgain) {
  // Shows that the library is not held by something else, without which the last check could not
  // tell whether the failed binding let it go.
  ASSERT_FALSE(Loaded(FK_NOT_ALSA_LIBRARY));
  // This text, unlike "Can't load dll", means that loading worked and a symbol lookup failed, so
  // there is a loaded library to release.
  EXPECT_EQ(BindingError(FK_NOT_ALSA_LIBRARY), "Can't link to function");
  EXPECT_FALSE(Loaded(FK_NOT_ALSA_LIBRARY));
}

TEST(AlsaBinding, TheLibraryIsHeldWhileTheObjectLivesAndFreedWithIt) {
  ASSERT_FALSE(Loaded(fk::kAlsaLibraryName));
  {
    fk::AlsaLibrary alsa(fk::kAlsaLibraryName);
    EXPECT_TRUE(Loaded(fk::kAlsaLibraryName));
  }
  EXPECT_FALSE(Loaded(fk::kAlsaLibraryName));
}

TEST(AlsaBinding, TheEnvironmentMayNameAnotherLibrary) {
  {
    fk_test::ScopedEnv unset(fk::kAlsaLibraryVariable, std::nullopt);
    EXPECT_EQ(fk::AlsaLibrary::DefaultName(), "libasound.so.2");
  }
  {
    // A variable that is set but empty counts as unset.
    fk_test::ScopedEnv empty(fk::kAlsaLibraryVariable, "");
    EXPECT_EQ(fk::AlsaLibrary::DefaultName(), "libasound.so.2");
  }
  fk_test::ScopedEnv other(fk::kAlsaLibraryVariable, "/nonexistent/libasound.so.2");
  EXPECT_EQ(fk::AlsaLibrary::DefaultName(), "/nonexistent/libasound.so.2");
  // The default constructor takes its name from DefaultName(), so `other` must still be in scope
  // here.
  EXPECT_THROW(fk::AlsaLibrary(), fk::SoundLibraryError);
}

// The devices come first: HOME must point at them when ALSA first reads its configuration.
class AlsaPlayback : public testing::Test {
 protected:
  fk_test::AlsaFileDevices devices;
  // Being the last member, the library is freed first, before the devices and their configuration
  // go.
  fk::AlsaLibrary alsa{fk::kAlsaLibraryName};
};

struct Sound {
  const char* name;
  std::string file;
  std::string samples;  // what the device is handed: the file's samples, as they are
};

// GoogleTest finds this by argument-dependent lookup and shows a failing parameter by its name;
// without it the struct would be dumped as raw bytes.
void PrintTo(const Sound& c, std::ostream* os) {
  *os << c.name;
}

class AlsaPlaysAsIs : public AlsaPlayback, public testing::WithParamInterface<Sound> {};

TEST_P(AlsaPlaysAsIs, TheDeviceGetsExactlyTheSamplesBeforePlayReturns) {
  const Sound& c = GetParam();
  EXPECT_EQ(alsa.PlayFile(devices.Write("sound.wav", c.file)), SoundPlayResult::Played);
  // Read with no wait in between: PlayFile must have handed over and flushed everything by the
  // time it returns.
  EXPECT_EQ(devices.Played(), c.samples);
}

// Starts 0, 37, 74 and repeats only every 251 bytes (i = 7 gives 259 % 251 = 8). As 251 is prime,
// blocks of a power-of-two size never line up with the period, so a block lost, doubled or swapped
// shows in the comparison.
std::string Pattern(size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = char(i * 37 % 251);
  return s;
}

// The lowest and the highest signed 32-bit value, little-endian: one stereo frame. The same eight
// bytes serve as a single 64-bit float, where they form a NaN; only the bytes are compared.
const std::string s32 = Bytes({0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F});
const std::string f32 = Bytes({0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF});  // 0.5, -1

// The truncated case claims 1000 bytes but has five: two whole 16-bit frames play and the odd
// fifth byte is dropped. Pattern(36) is three frames of six 16-bit samples.
INSTANTIATE_TEST_SUITE_P(
    Formats, AlsaPlaysAsIs,
    testing::Values(
        Sound{"Pcm32Stereo", PcmWav(2, 48000, 32, s32), s32},
        Sound{"Float32Stereo", RiffWave(FmtChunk(3, 2, 44100, 32) + Chunk("data", f32)), f32},
        Sound{"Float64Mono", RiffWave(FmtChunk(3, 1, 8000, 64) + Chunk("data", s32)), s32},
        Sound{"SixChannels16", PcmWav(6, 48000, 16, Pattern(36)), Pattern(36)},
        // Several of the chunks handed to ALSA at a time, the last one short.
        Sound{"TenThousandStereoFrames", PcmWav(2, 44100, 16, Pattern(40000)), Pattern(40000)},
        Sound{"TruncatedDataPlaysWhatIsThere",
              RiffWave(FmtChunk(1, 1, 8000, 16) + fk_test::ChunkHeader("data", 1000) +
                       Bytes({1, 2, 3, 4, 5})),
              Bytes({1, 2, 3, 4})}),
    [](const testing::TestParamInfo<Sound>& info) { return std::string(info.param.name); });

// A device that takes integer formats only: floats go as signed 16 bits, rounded.
TEST_F(AlsaPlayback, FloatsGoAsSigned16BitsToADeviceThatRefusesThem) {
  fk::WavSound sound;
  const std::string file = RiffWave(FmtChunk(3, 1, 8000, 32) + Chunk("data", f32));
  ASSERT_EQ(fk::ParseWav(file, sound), fk::WavError::None);
  EXPECT_EQ(alsa.Play(sound, "fk_s16_only"), SoundPlayResult::Played);
  // The scale is 32767: 0.5 gives 16383.5, rounded to 16384, and -1 gives -32767, not -32768.
  EXPECT_EQ(devices.Played("s16.raw"), Le16(16384) + Le16(uint16_t(-32767)));

  const std::string doubles =
      RiffWave(FmtChunk(3, 2, 8000, 64) +
               Chunk("data", Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF})));
  ASSERT_EQ(fk::ParseWav(doubles, sound), fk::WavError::None);
  EXPECT_EQ(alsa.Play(sound, "fk_s16_only"), SoundPlayResult::Played);
  // The doubles are 1.0 and -0.25; the latter gives -8191.75, rounded to -8192, where cutting off
  // would give -8191. Only these two samples are expected, as the second opening starts s16.raw
  // afresh.
  EXPECT_EQ(devices.Played("s16.raw"), Le16(32767) + Le16(uint16_t(-8192)));
  // The refusal of floats must be met by converting, not by turning to the default device.
  EXPECT_EQ(devices.Played(), std::nullopt);
}

TEST_F(AlsaPlayback, AMissingDeviceIsNoDevice) {
  fk::WavSound sound;
  ASSERT_EQ(fk::ParseWav(PcmWav(1, 8000, 8, "abc"), sound), fk::WavError::None);
  EXPECT_EQ(alsa.Play(sound, "fk_no_such_device"), SoundPlayResult::NoDevice);
}

TEST_F(AlsaPlayback, ASoundWithoutFramesOpensNoDevice) {
  // A 16-bit stereo frame takes four bytes and the data chunk claims three, so there is no whole
  // frame; the pad byte after it does not count. Having nothing to play is still a success.
  EXPECT_EQ(alsa.PlayFile(devices.Write("empty.wav", PcmWav(2, 8000, 16, "abc"))),
            SoundPlayResult::Played);
  EXPECT_EQ(devices.Played(), std::nullopt);
}

// A sound file of exactly `bytes` bytes (even, at least 64) that plays the two samples "hi":
// the room before them is one sparse chunk, so the file costs no disk.
std::string WriteSparseWav(const std::string& path, uint64_t bytes) {
  // The filler's size is what remains after 36 bytes of RIFF header and "fmt " chunk, its own
  // 8-byte header and the 10-byte tail: for 64 bytes, 10. An odd size would need a pad byte, hence
  // the even total. The RIFF size counts only the "fmt " chunk, so the samples are found only by a
  // parser that walks on past it.
  const std::string head = RiffWave(FmtChunk(1, 1, 8000, 8)) +
                           fk_test::ChunkHeader("pad ", uint32_t(bytes - 36 - 8 - 10));
  const std::string tail = Chunk("data", "hi");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Writing at two offsets leaves a hole between them, which reads as zeros and forms the filler's
  // body.
  if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != ssize_t(head.size()) ||
      ::pwrite(fd, tail.data(), tail.size(), off_t(bytes - tail.size())) != ssize_t(tail.size()))
    throw std::runtime_error("cannot write " + path);
  ::close(fd);
  return path;
}

TEST_F(AlsaPlayback, AFileOfExactlyTheLimitPlays) {
  // The limit is inclusive; the "OneByteOverTheLimit" case below tests the other side.
  EXPECT_EQ(alsa.PlayFile(WriteSparseWav(devices.File("limit.wav"), fk::kMaxWavFileBytes)),
            SoundPlayResult::Played);
  EXPECT_EQ(devices.Played(), "hi");
}

TEST_F(AlsaPlayback, AStopSetBeforehandOpensNoDevice) {
  fk::WavSound sound;
  const std::string file = PcmWav(1, 8000, 8, "abc");
  ASSERT_EQ(fk::ParseWav(file, sound), fk::WavError::None);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(alsa.Play(sound, "default", &stop), SoundPlayResult::Stopped);
  EXPECT_EQ(devices.Played(), std::nullopt);
}

// A device that plays in real time takes a minute for a minute of sound: a stop set while
// it plays cuts the sound off, and Play returns with the rest never handed over.
TEST(AlsaStop, AStopCutsALongSoundOff) {
  fk_test::AlsaFileDevices devices;
  // The FIFO must exist before ALSA opens default.raw, or the file plugin would create an ordinary
  // file there and take the whole minute at once.
  fk_test::RealTimeFifo device(devices.File("default.raw"), 8000);
  fk::AlsaLibrary alsa(fk::kAlsaLibraryName);
  const std::string minute = Pattern(8000 * 60);
  const std::string file = PcmWav(1, 8000, 8, minute);
  fk::WavSound sound;
  ASSERT_EQ(fk::ParseWav(file, sound), fk::WavError::None);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    // 800 bytes are a tenth of a second of sound, proof that playing has begun. Should the wait
    // time out, the stop is set all the same, so Play is not left running.
    device.WaitFor(
        [](const auto& streams, size_t) { return !streams.empty() && streams[0].size() >= 800; });
    stop = true;
  });
  EXPECT_EQ(alsa.Play(sound, "default", &stop), SoundPlayResult::Stopped);
  stopper.join();
  // Only after Play has returned: a hurried reader would take the sound faster than real time and
  // void the length check. Now it just empties the pipe and reaches the end of the stream.
  device.Hurry();
  ASSERT_TRUE(device.WaitFor([](const auto&, size_t ended) { return ended >= 1; }));
  const std::vector<std::string> streams = device.Streams();
  ASSERT_EQ(streams.size(), 1u);
  // A quarter of the minute is 120000 bytes, 15 seconds, which leaves ample room for buffering and
  // a slow machine.
  EXPECT_LT(streams[0].size(), minute.size() / 4);
  EXPECT_EQ(streams[0], minute.substr(0, streams[0].size()));
}

struct Refusal {
  const char* name;
  // A function and not a path, because the parameters are built before the fixture has made its
  // folder.
  std::function<std::string(const fk_test::TempDir&)> make;  // returns the path to play
  SoundPlayResult result;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class AlsaRefuses : public AlsaPlayback, public testing::WithParamInterface<Refusal> {};

// Refused at once: a FIFO or a huge file would otherwise hold the program up.
TEST_P(AlsaRefuses, NothingReachesTheDevice) {
  const Refusal& c = GetParam();
  EXPECT_EQ(alsa.PlayFile(c.make(devices)), c.result);
  EXPECT_EQ(devices.Played(), std::nullopt);
}

// Unreadable covers paths turned down whatever they contain; NotASound covers files that were read
// but hold no playable WAV.
INSTANTIATE_TEST_SUITE_P(
    Files, AlsaRefuses,
    testing::Values(
        Refusal{"Missing", [](const fk_test::TempDir& d) { return d.File("missing.wav"); },
                SoundPlayResult::Unreadable},
        Refusal{"EmptyName", [](const fk_test::TempDir&) { return std::string(); },
                SoundPlayResult::Unreadable},
        Refusal{"Folder",
                [](const fk_test::TempDir& d) {
                  // On Linux a folder can be opened for reading, so a successful open alone does
                  // not prove there is a file to read.
                  std::filesystem::create_directory(d.File("folder.wav"));
                  return d.File("folder.wav");
                },
                SoundPlayResult::Unreadable},
        Refusal{"Fifo",
                [](const fk_test::TempDir& d) {
                  // Nobody ever writes to this FIFO, so a plain blocking open for reading would
                  // never return.
                  if (::mkfifo(d.File("fifo.wav").c_str(), 0600) != 0)
                    throw std::runtime_error("mkfifo");
                  return d.File("fifo.wav");
                },
                SoundPlayResult::Unreadable},
        Refusal{"OneByteOverTheLimit",
                [](const fk_test::TempDir& d) {
                  const std::string path = WriteSparseWav(d.File("big.wav"), fk::kMaxWavFileBytes);
                  // The extra byte follows a complete sound that plays at the limit, so size is
                  // the only ground for refusal.
                  std::filesystem::resize_file(path, fk::kMaxWavFileBytes + 1);
                  return path;
                },
                SoundPlayResult::Unreadable},
        Refusal{"TwoGigabytes",
                [](const fk_test::TempDir& d) {
                  // Widened before the shift, since 2 << 30 does not fit a signed 32-bit int.
                  return WriteSparseWav(d.File("huge.wav"), uint64_t(2) << 30);
                },
                SoundPlayResult::Unreadable},
        Refusal{"EmptyFile", [](const fk_test::TempDir& d) { return d.Write("empty.wav", ""); },
                SoundPlayResult::NotASound},
        Refusal{"TruncatedHeader",
                [](const fk_test::TempDir& d) {
                  // 30 bytes are the 12 of the RIFF header, the 8 of the chunk header and only 10
                  // of the 16 in the "fmt " body.
                  return d.Write("cut.wav", PcmWav(1, 8000, 16, "abcd").substr(0, 30));
                },
                SoundPlayResult::NotASound},
        Refusal{"Compressed",
                [](const fk_test::TempDir& d) {
                  // The block align is given because the default would be 0: 4 / 8 in whole
                  // numbers.
                  return d.Write("adpcm.wav",
                                 RiffWave(FmtChunk(2, 1, 8000, 4, 256) + Chunk("data", "abcd")));
                },
                SoundPlayResult::NotASound},
        Refusal{"NotASoundAtAll",
                [](const fk_test::TempDir& d) { return d.Write("text.wav", "just some text\n"); },
                SoundPlayResult::NotASound}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
