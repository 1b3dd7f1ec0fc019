// Every saved fuzzer input (seeds and inputs that once broke a parser) runs through the
// same checks as in the fuzzers, as an ordinary test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../../fuzz/WavFuzzCheck.h"
#include "Hive.h"
#include "IniParser.h"

namespace {

std::vector<std::filesystem::path> Inputs(const char* folder) {
  std::vector<std::filesystem::path> files;
  // FK_SOURCE_DIR comes from the build, so the fixtures are found whatever the working directory
  // is.
  const std::filesystem::path dir =
      std::filesystem::path(FK_SOURCE_DIR) / "tests/fixtures/fuzz" / folder;
  // A missing folder makes the iterator throw, which fails the test. The order of the entries is
  // unspecified.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  return files;
}

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FuzzReplay, HiveInputsParseOrFailCleanlyAndRoundTrip) {
  const auto files = Inputs("hive");
  // With no inputs the loop would pass without checking anything.
  EXPECT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    fk::Hive hive;
    // Only HiveParseError counts as a proper refusal; an exception of another type escapes and
    // fails the test.
    try {
      hive = fk::ParseHive(Read(file), file.string());
    } catch (const fk::HiveParseError& e) {
      EXPECT_EQ(e.file, file.string());
      continue;
    }
    const std::string written = fk::SerializeHive(hive);
    // Hives are compared, not texts, since an input may spell the same value in another form.
    EXPECT_EQ(fk::ParseHive(written, "written.reg"), hive);
  }
}

TEST(FuzzReplay, IniInputsParseAndKeepTheirValuesThroughAWrite) {
  const auto files = Inputs("ini");
  EXPECT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    fk::IniDocument doc = fk::IniDocument::Parse(Read(file));
    const std::string once = doc.Serialize();
    // The first write may change line ends, so the fixed point is checked from the second.
    EXPECT_EQ(fk::IniDocument::Parse(once).Serialize(), once);
    const auto before = doc.Get("S", "K");
    // Set may refuse, and then there is nothing to compare. Otherwise S/K must read as before,
    // also when it was absent.
    if (doc.Set("Software\\Torvane\\FKeep", "Count", "42")) {
      const fk::IniDocument again = fk::IniDocument::Parse(doc.Serialize());
      EXPECT_EQ(again.Get("software\\torvane\\fkeep", "count"), std::string("42"));
      EXPECT_EQ(again.Get("S", "K"), before);
    }
  }
}

TEST(FuzzReplay, WavInputsAreRefusedOrGiveSamplesInsideTheFile) {
  const auto files = Inputs("wav");
  EXPECT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(fk_fuzz::WavCheck(Read(file)));
  }
}

}  // namespace
