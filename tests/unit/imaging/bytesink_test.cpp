#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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
    // Large writes end on a page boundary of the file and keep the bytes past it for what
    // comes next: ends in small spans, then a reservation, a seek back into what was
    // written and large spans over it, and a seek to the end.
    {"BytesPastAPageBoundaryWaitForWhatFollows",
     {{Step::kWrite, {54}},
      {Step::kSpans, Repeat(70, 1001)},
      {Step::kReserve, {5000, 4999}},
      {Step::kSpans, {65536, 3, 2, 1}},
      {Step::kSeek, {}, 4000},
      {Step::kSpans, {70000, 1}},
      {Step::kSeek, {}, 140665},
      {Step::kWrite, {5}}}},
    {"SeekBackOverwritesInPlace",
     {{Step::kWrite, {100}},
      {Step::kSeek, {}, 10},
      {Step::kReserve, {50, 20}},
      {Step::kSpans, {5, 6}},
      {Step::kSeek, {}, 100},
      {Step::kWrite, {3}}}},
};

class Sinks : public ::testing::TestWithParam<SinkCase> {};

// A file sink replaces an existing file, so each case also runs over an older file that is
// longer than the new content and over one that is shorter.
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

// A sink given up without Close (its writer failed) leaves no trace: an older file keeps
// its bytes, a new name stays free, a reserved name is removed again, and no temporary file
// is left beside them. The bytes go through the buffer and around it.
TEST(FileSinkTest, SinkGivenUpLeavesNoTrace) {
  const struct {
    const char* what;
    bool old;
    bool reserved;  // the caller created the file (CreateNewImageFile) and hands it over
  } cases[] = {
      {"over an older file", true, false},
      {"a new name", false, false},
      {"a reserved name", false, true},
  };
  const std::string old(3 * kMiB, 'o');
  const std::vector<uint8_t> head(2 * kMiB + 5, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir.File("img.bin");
    if (c.old) WriteFileText(name, old);
    {
      std::unique_ptr<FileSink> file;
      if (c.reserved) {
        fk::UniqueFd fd = CreateNewImageFile(name);
        ASSERT_TRUE(fd.Valid());
        file = std::make_unique<FileSink>(std::move(fd), name);
      } else {
        file = std::make_unique<FileSink>(name);
      }
      file->Write(head.data(), 10);
      file->Write(head.data() + 10, head.size() - 10);
    }
    EXPECT_EQ(Listing(dir.String()),
              c.old ? std::vector<std::string>{"img.bin"} : std::vector<std::string>{});
    if (c.old) {
      EXPECT_EQ(dir.Read("img.bin"), old);
    }
  }
}

// A replacement takes the old file's place only when complete, with the old file's
// permissions; through a symbolic link it replaces the link's target and the link stays.
TEST(FileSinkTest, ReplacesAnOldFileOrALinksTargetKeepingItsMode) {
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "through a link" : "the file itself");
    TempDir dir;
    const std::string target = dir.Write("sub/target.bmp", std::string(5000, 'o'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string name = viaLink ? dir.File("link.bmp") : target;
    if (viaLink) {
      ASSERT_EQ(::symlink("sub/target.bmp", name.c_str()), 0);
    }
    {
      FileSink file(name);
      file.Write("new", 3);
      EXPECT_EQ(dir.Read("sub/target.bmp"), std::string(5000, 'o')) << "replaced too early";
      file.Close();
    }
    EXPECT_EQ(dir.Read("sub/target.bmp"), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(dir.File("sub")), std::vector<std::string>{"target.bmp"});
    if (viaLink) {
      ASSERT_EQ(::lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

// A link to nothing is not followed: its target could lie anywhere.
// Space set aside for a longer stream is no part of the file: it holds what was written, a
// new file and a replaced one alike, also when the hint was far too large.
TEST(FileSinkTest, ASizeHintLeavesTheFileAsWritten) {
  TempDir dir;
  const std::string name = dir.File("hinted.bin");
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    FileSink file(name);
    file.SizeHint(64 << 20);
    file.Write("0123456789", 10);
    file.Close();
    EXPECT_EQ(ReadFile(name),
              (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  }
}

TEST(FileSinkTest, RefusesALinkToNothing) {
  TempDir dir;
  const std::string name = dir.File("dangling.bmp");
  ASSERT_EQ(::symlink("nowhere.bmp", name.c_str()), 0);
  try {
    FileSink file(name);
    ADD_FAILURE() << "no exception";
  } catch (const ImageIOError& e) {
    EXPECT_EQ(e.Error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{"dangling.bmp"});
}

// Only a name nothing has can be created: a file, a folder and links of either kind count.
TEST(CreateNewImageFile, OnlyWhereNothingHasTheName) {
  TempDir dir;
  dir.Write("file", "keep");
  std::filesystem::create_directory(dir.File("folder"));
  ASSERT_EQ(::symlink("file", dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.File("dangling").c_str()), 0);
  for (const char* taken : {"file", "folder", "link", "dangling"}) {
    errno = 0;
    EXPECT_FALSE(CreateNewImageFile(dir.File(taken)).Valid()) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  EXPECT_EQ(dir.Read("file"), "keep");
  EXPECT_FALSE(Exists(dir.File("nowhere")));
  EXPECT_TRUE(CreateNewImageFile(dir.File("free")).Valid());
  EXPECT_EQ(dir.Read("free"), "");
  errno = 0;
  EXPECT_FALSE(CreateNewImageFile(dir.File("missing/x")).Valid());
  EXPECT_EQ(errno, ENOENT);
}

// A device is written as it is, with no length to cut.
TEST(FileSinkTest, WritesToANonRegularFile) {
  FileSink file("/dev/null");
  const std::vector<uint8_t> bytes(3 * kMiB, 1);
  file.Write(bytes.data(), bytes.size());
  EXPECT_NO_THROW(file.Close());
}

// A pipe too: its reader gets every byte, and no file appears beside it.
TEST(FileSinkTest, WritesIntoAFifo) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> bytes(3 * kMiB + 7);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
  std::vector<uint8_t> received;
  std::thread reader([&] { received = ReadFile(fifo); });
  {
    FileSink file(fifo);
    file.Write(bytes.data(), 100);
    file.Write(bytes.data() + 100, bytes.size() - 100);
    file.Close();
  }
  reader.join();
  EXPECT_TRUE(received == bytes);
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{"pipe"});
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
