#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ByteSink.h"
#include "encoder_test_support.h"

using namespace encoder_test;

namespace {

// One step applied to a sink: a plain write, a batch of spans, a reservation filled and
// partly committed, or a seek.
struct Step {
  enum Kind { kWrite, kSpans, kReserve, kSeek } kind;
  std::vector<size_t> sizes;  // kWrite: {n}; kSpans: each span; kReserve: {reserved, committed}
  uint64_t position = 0;      // kSeek
};

struct SinkCase {
  const char* name;
  std::vector<Step> steps;
};

// Distinct-looking bytes, so a block written twice, skipped or misplaced shows.
uint8_t Pattern(size_t i) {
  return uint8_t((i * 131 + (i >> 8) * 7 + (i >> 16)) & 0xFF);
}

// Runs the steps on `sink` and on a plain model of the file; returns the model.
std::vector<uint8_t> RunSteps(ByteSink& sink, const std::vector<Step>& steps) {
  std::vector<uint8_t> model;
  uint64_t pos = 0;
  size_t counter = 0;
  auto produce = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = Pattern(counter++);
    return v;
  };
  auto put = [&](const std::vector<uint8_t>& v) {
    if (pos + v.size() > model.size()) model.resize(pos + v.size());
    std::copy(v.begin(), v.end(), model.begin() + long(pos));
    pos += v.size();
  };
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kWrite: {
        const auto v = produce(s.sizes[0]);
        sink.Write(v.data(), v.size());
        put(v);
        break;
      }
      case Step::kSpans: {
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<ByteSink::Span> spans;
        for (size_t n : s.sizes) blocks.push_back(produce(n));
        for (const auto& b : blocks) spans.push_back({b.data(), b.size()});
        sink.WriteSpans(spans.data(), spans.size());
        for (const auto& b : blocks) put(b);
        break;
      }
      case Step::kReserve: {
        const auto v = produce(s.sizes[0]);
        uint8_t* p = sink.Reserve(v.size());
        std::memcpy(p, v.data(), v.size());
        sink.Commit(s.sizes[1]);
        put(std::vector<uint8_t>(v.begin(), v.begin() + long(s.sizes[1])));
        break;
      }
      case Step::kSeek:
        sink.Seek(s.position);
        pos = s.position;
        break;
    }
    EXPECT_EQ(sink.Position(), pos);
  }
  return model;
}

std::vector<size_t> Repeat(size_t count, size_t size) {
  return std::vector<size_t>(count, size);
}

const size_t kMiB = size_t(1) << 20;

const SinkCase kCases[] = {
    {"SmallBlocksStayBuffered",
     {{Step::kWrite, {10}},
      {Step::kSpans, {5, 0, 7}},
      {Step::kReserve, {100, 40}},
      {Step::kWrite, {3}}}},
    // Bitmap rows at 4K: more than the buffer holds, so they go around it.
    {"RowsLargerThanTheBuffer",
     {{Step::kWrite, {54}},
      {Step::kSpans, Repeat(300, 11520)},
      {Step::kWrite, {10}},
      {Step::kSpans, {0, 11520, 0, 2 * kMiB, 1}},
      {Step::kWrite, {3}}}},
    // More blocks than one gathered kernel call takes.
    {"ManySmallSpans", {{Step::kWrite, {1}}, {Step::kSpans, Repeat(3000, 1000)}}},
    {"ReservationsAcrossAndBeyondTheBuffer",
     {{Step::kWrite, {7}},
      {Step::kReserve, {kMiB - 3, kMiB - 3}},
      {Step::kReserve, {20, 20}},
      {Step::kReserve, {3 * kMiB, 3 * kMiB - 5}},
      {Step::kReserve, {10, 0}},
      {Step::kWrite, {9}}}},
    {"SeekBackOverwritesInPlace",
     {{Step::kWrite, {100}},
      {Step::kSeek, {}, 10},
      {Step::kReserve, {50, 20}},
      {Step::kSpans, {5, 6}},
      {Step::kSeek, {}, 100},
      {Step::kWrite, {3}}}},
};

class Sinks : public ::testing::TestWithParam<SinkCase> {};

// A file sink rewrites an existing file in place, so each case also runs over an older file
// that is longer than the new content and over one that is shorter.
TEST_P(Sinks, FileAndMemoryHoldExactlyWhatWasWrittenInOrder) {
  const SinkCase& c = GetParam();
  MemorySink memory;
  const std::vector<uint8_t> expected = RunSteps(memory, c.steps);
  EXPECT_TRUE(memory.Bytes() == expected) << "memory sink differs";

  TempDir dir;
  const struct {
    const char* what;
    size_t oldSize;  // SIZE_MAX: no file yet
  } olds[] = {
      {"new file", SIZE_MAX}, {"over a longer file", 8 * kMiB + 3}, {"over a 1-byte file", 1}};
  for (const auto& old : olds) {
    SCOPED_TRACE(old.what);
    const std::string name = dir.File("out.bin");
    std::remove(name.c_str());
    if (old.oldSize != SIZE_MAX) WriteFileText(name, std::string(old.oldSize, '\xEE'));
    {
      FileSink file(name);
      EXPECT_TRUE(RunSteps(file, c.steps) == expected);
      file.Close();
    }
    const std::vector<uint8_t> onDisk = ReadFile(name);
    ASSERT_EQ(onDisk.size(), expected.size());
    EXPECT_TRUE(onDisk == expected) << "file differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, Sinks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that fails gives its sink up without Close: what reached the file stays, and
// nothing of the older, longer file is left behind it.
TEST(FileSinkTest, SinkGivenUpLeavesOnlyWhatWasWritten) {
  TempDir dir;
  const std::string name = dir.File("abandoned.bin");
  WriteFileText(name, std::string(3 * kMiB, 'o'));
  const std::vector<uint8_t> head(2 * kMiB + 5, 'n');
  {
    FileSink file(name);
    file.Write(head.data(), 10);
    file.Write(head.data() + 10, head.size() - 10);
  }
  EXPECT_TRUE(ReadFile(name) == head);

  // Nothing written at all: an empty file, as after truncation.
  { FileSink file(name); }
  EXPECT_EQ(ReadFile(name).size(), 0u);
}

// A device is written as it is, with no length to cut.
TEST(FileSinkTest, WritesToANonRegularFile) {
  FileSink file("/dev/null");
  const std::vector<uint8_t> bytes(3 * kMiB, 1);
  file.Write(bytes.data(), bytes.size());
  EXPECT_NO_THROW(file.Close());
}

TEST(FileSinkTest, WritingAfterCloseIsRefused) {
  TempDir dir;
  FileSink file(dir.File("closed.bin"));
  file.Close();
  const uint8_t b[4] = {};
  const ByteSink::Span span{b, sizeof b};
  EXPECT_THROW(file.Write(b, sizeof b), ImageIOError);
  EXPECT_THROW(file.WriteSpans(&span, 1), ImageIOError);
  EXPECT_THROW(file.Reserve(4), ImageIOError);
}

}  // namespace
