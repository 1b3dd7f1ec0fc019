// The program's sound player (unit tvmmsys): which player the program gets, and what it plays,
// through ALSA's file plugin as the default device (../SoundTestSupport.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "../SoundTestSupport.h"
#include "tvmmsys.h"

namespace {

using fk_test::Bytes;
using fk_test::PcmWav;
using fkeep::TTvMMSystem;
using fkeep::TTvMMSystemInitialized;
using fkeep::TTvMMSystemUnInitialized;

static_assert(std::is_abstract_v<TTvMMSystem>);
static_assert(std::is_base_of_v<fkeep::ISoundPlayer, TTvMMSystem>);

constexpr const char* kMissingLibrary = "/nonexistent/libasound.so.2";

std::string ConstructionError(const char* library) {
  fk_test::ScopedEnv env(fk::kAlsaLibraryVariable, library);
  try {
    TTvMMSystemInitialized player;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "constructed";
}

TEST(TvMMSystemInitialized, RaisesWhenTheLibraryCannotBeBound) {
  EXPECT_EQ(ConstructionError(kMissingLibrary), "Can't load dll");
  EXPECT_EQ(ConstructionError(FK_NOT_ALSA_LIBRARY), "Can't link to function");
  EXPECT_EQ(ConstructionError("libasound.so.2"), "constructed");
}

struct Choice {
  const char* name;
  std::optional<std::string> library;  // FK_ALSA_LIBRARY
  bool initialized;
};

void PrintTo(const Choice& c, std::ostream* os) {
  *os << c.name;
}

class CreateMMSystem : public testing::TestWithParam<Choice> {};

TEST_P(CreateMMSystem, BindsALSAOrFallsBackToSilence) {
  const Choice& c = GetParam();
  fk_test::ScopedEnv env(fk::kAlsaLibraryVariable, c.library);
  const std::unique_ptr<TTvMMSystem> player = fkeep::CreateMMSystem();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(dynamic_cast<TTvMMSystemInitialized*>(player.get()) != nullptr, c.initialized);
  EXPECT_EQ(dynamic_cast<TTvMMSystemUnInitialized*>(player.get()) != nullptr, !c.initialized);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, CreateMMSystem,
    testing::Values(Choice{"Default", std::nullopt, true}, Choice{"EmptyMeansDefault", "", true},
                    Choice{"Missing", kMissingLibrary, false},
                    Choice{"WithoutTheEntryPoints", FK_NOT_ALSA_LIBRARY, false}),
    [](const testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

// MMSystem() chooses once per process, so each case runs in a child process of its own;
// the child exits 0 when all it checked held.
TEST(MMSystemDeathTest, WithoutTheLibraryItIsTheSilentPlayer) {
  fk_test::AlsaFileDevices devices;
  const std::string sound = devices.Write("sound.wav", PcmWav(1, 8000, 8, "abc"));
  EXPECT_EXIT(
      {
        ::setenv(fk::kAlsaLibraryVariable, kMissingLibrary, 1);
        TTvMMSystem& player = fkeep::MMSystem();
        player.Play(sound);
        player.Wait();
        const bool silent = dynamic_cast<TTvMMSystemUnInitialized*>(&player) != nullptr;
        std::exit(silent && &fkeep::MMSystem() == &player ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(devices.Played(), std::nullopt);
}

TEST(MMSystemDeathTest, WithTheLibraryItPlaysThroughALSA) {
  fk_test::AlsaFileDevices devices;
  const std::string sound = devices.Write("sound.wav", PcmWav(1, 8000, 8, "abc"));
  EXPECT_EXIT(
      {
        ::unsetenv(fk::kAlsaLibraryVariable);
        TTvMMSystem& player = fkeep::MMSystem();
        player.Play(sound);
        player.Wait();
        const bool alsa = dynamic_cast<TTvMMSystemInitialized*>(&player) != nullptr;
        std::exit(alsa && &fkeep::MMSystem() == &player ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(devices.Played(), "abc");
}

// The devices come first: HOME must point at them when ALSA first reads its configuration.
class PlayerTest : public testing::Test {
 protected:
  fk_test::AlsaFileDevices devices;
  TTvMMSystemInitialized player;
};

struct Sound {
  const char* name;
  uint16_t channels;
  uint16_t bits;
  std::string samples;
};

void PrintTo(const Sound& c, std::ostream* os) {
  *os << c.name;
}

class PlaysToTheEnd : public PlayerTest, public testing::WithParamInterface<Sound> {};

// 24-bit samples go as ALSA's S24_3LE, three bytes each, as they lie in the file.
TEST_P(PlaysToTheEnd, TheDeviceHasEverySampleOfTheFileWhenWaitReturns) {
  const Sound& c = GetParam();
  player.Play(devices.Write("sound.wav", PcmWav(c.channels, 22050, c.bits, c.samples)));
  player.Wait();
  EXPECT_EQ(devices.Played(), c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlaysToTheEnd,
    testing::Values(
        Sound{"Pcm8Mono", 1, 8, Bytes({0x00, 0x80, 0xFF})},
        Sound{"Pcm8Stereo", 2, 8, Bytes({0x00, 0xFF, 0x80, 0x80, 0x01, 0xFE})},
        Sound{"Pcm16Mono", 1, 16, Bytes({0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12})},
        Sound{"Pcm16Stereo", 2, 16, Bytes({0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF})},
        Sound{"Pcm24Mono", 1, 24, Bytes({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12})},
        Sound{"Pcm24Stereo", 2, 24,
              Bytes({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00})}),
    [](const testing::TestParamInfo<Sound>& info) { return std::string(info.param.name); });

struct Unplayable {
  const char* name;
  std::string file;  // written to sound.wav; empty: no file at all
};

void PrintTo(const Unplayable& c, std::ostream* os) {
  *os << c.name;
}

class PlaysNothing : public PlayerTest, public testing::WithParamInterface<Unplayable> {};

// Nothing raises, so the capture before the sound still counts as delivered.
TEST_P(PlaysNothing, NoSampleReachesTheDeviceAndNothingRaises) {
  const Unplayable& c = GetParam();
  const std::string path =
      c.file.empty() ? devices.File("sound.wav") : devices.Write("sound.wav", c.file);
  EXPECT_NO_THROW(player.Play(path));
  player.Wait();
  EXPECT_EQ(devices.Played(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlaysNothing,
    testing::Values(Unplayable{"Missing", ""},
                    Unplayable{"CutInTheHeader", PcmWav(1, 8000, 16, "abcd").substr(0, 30)},
                    Unplayable{"LyingFmtSize", "RIFF" + fk_test::Le32(36) + "WAVEfmt " +
                                                   fk_test::Le32(0xFFFFFF00) +
                                                   fk_test::FmtBody(1, 1, 8000, 16)},
                    Unplayable{"Compressed",
                               fk_test::RiffWave(fk_test::FmtChunk(2, 1, 8000, 4, 256) +
                                                 fk_test::Chunk("data", "abcd"))},
                    Unplayable{"Garbage", "this is no sound"}),
    [](const testing::TestParamInfo<Unplayable>& info) { return std::string(info.param.name); });

// A sound that takes ten minutes on a device that plays in real time: Play returns at once,
// a new sound cuts the long one off, and Wait returns once the new one has played.
TEST(PlayerOnARealTimeDevice, ANewSoundCutsALongOneOffAndWaitWaitsForItsEnd) {
  fk_test::AlsaFileDevices devices;
  fk_test::RealTimeFifo device(devices.File("default.raw"), 8000);
  TTvMMSystemInitialized player;
  std::string minutes(8000 * 600, '\0');
  for (size_t i = 0; i < minutes.size(); ++i) minutes[i] = char(i % 251);
  player.Play(devices.Write("long.wav", PcmWav(1, 8000, 8, minutes)));
  ASSERT_TRUE(device.WaitFor(
      [](const auto& streams, size_t) { return !streams.empty() && streams[0].size() >= 800; }));
  player.Play(devices.Write("short.wav", PcmWav(1, 8000, 8, "the newest sound")));
  device.Hurry();
  player.Wait();
  // The second sound may follow the first in the same stream: the pipe's reader sees an end
  // only where no writer has it open.
  auto heard = [](const std::vector<std::string>& streams) {
    std::string all;
    for (const std::string& s : streams) all += s;
    return all;
  };
  const std::string newest = "the newest sound";
  ASSERT_TRUE(device.WaitFor([&](const auto& streams, size_t) {
    const std::string all = heard(streams);
    return all.size() >= newest.size() &&
           all.compare(all.size() - newest.size(), newest.size(), newest) == 0;
  }));
  const std::string all = heard(device.Streams());
  const std::string first = all.substr(0, all.size() - newest.size());
  EXPECT_GE(first.size(), 800u);
  EXPECT_LT(first.size(), minutes.size() / 10);
  EXPECT_EQ(first, minutes.substr(0, first.size()));
}

}  // namespace
