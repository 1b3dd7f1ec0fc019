#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "RemoveOnSignal.h"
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
// its bytes, a new name stays free, a numbered file gets no number, and no temporary file
// is left beside them, whichever way new files are made. The bytes go through the buffer
// and around it.
TEST(FileSinkTest, SinkGivenUpLeavesNoTrace) {
  const struct {
    const char* what;
    bool old;
    bool numbered;
  } cases[] = {
      {"over an older file", true, false},
      {"a new name", false, false},
      {"a numbered name", false, true},
  };
  const std::string old(3 * kMiB, 'o');
  const std::vector<uint8_t> head(2 * kMiB + 5, 'n');
  for (bool named : {false, true}) {
    FileSink::UseNamedTemporaries(named);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary" : ", unnamed file"));
      TempDir dir;
      const std::string name = dir.File("img.bin");
      if (c.old) WriteFileText(name, old);
      {
        std::unique_ptr<FileSink> file;
        if (c.numbered) {
          file = std::make_unique<FileSink>(
              [&](uint64_t n) { return dir.File("img" + std::to_string(n) + ".bin"); }, name);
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
  FileSink::UseNamedTemporaries(false);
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

// What may stand at a name a new file is published under.
enum class Taker { None, File, Folder, Link, Dangling };

// Puts `taker` at `name`. A link points at dir/victim (a file that must keep its bytes), a
// dangling one at dir/planted (which must never be made).
void Place(const TempDir& dir, const std::string& name, Taker taker) {
  switch (taker) {
    case Taker::None:
      break;
    case Taker::File:
      WriteFileText(name, "keep");
      break;
    case Taker::Folder:
      std::filesystem::create_directory(name);
      break;
    case Taker::Link:
      ASSERT_EQ(::symlink(dir.File("victim").c_str(), name.c_str()), 0);
      break;
    case Taker::Dangling:
      ASSERT_EQ(::symlink(dir.File("planted").c_str(), name.c_str()), 0);
      break;
  }
}

// Whether `taker` is still at `name` as it was placed.
bool StillThere(const std::string& name, Taker taker) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return taker == Taker::None;
  switch (taker) {
    case Taker::None:
      return false;
    case Taker::File:
      return S_ISREG(st.st_mode) && ReadFile(name) == std::vector<uint8_t>{'k', 'e', 'e', 'p'};
    case Taker::Folder:
      return S_ISDIR(st.st_mode);
    case Taker::Link:
    case Taker::Dangling:
      return S_ISLNK(st.st_mode);
  }
  return false;
}

struct PublishCase {
  const char* name;
  bool numbered;              // numbered names, else the one name n0
  std::vector<Taker> before;  // at names 0, 1, ... when the sink is made
  std::vector<Taker> during;  // ... put there while it writes
  std::vector<int> freed;     // names emptied while it writes
  int published;              // the name it gets; -1: Close refuses with EEXIST
};

// Names are n0, n1, ... in the test's folder.
class Publishing : public ::testing::TestWithParam<std::tuple<PublishCase, bool>> {};

// A new file appears under its name only complete, never in place of anything: whatever
// has a name by the time it is complete (a file, a folder, a link to a file or to nothing)
// is passed over (numbered) or refuses it (one name), and stays as it was; no link is
// written through. Both ways of making new files: unnamed (O_TMPFILE) and a named
// temporary beside the name.
TEST_P(Publishing, OnlyCompleteAndNeverInPlaceOfAnything) {
  const auto& [c, named] = GetParam();
  FileSink::UseNamedTemporaries(named);
  TempDir dir;
  WriteFileText(dir.File("victim"), "victim");
  auto nameOf = [&](uint64_t n) { return dir.File("n" + std::to_string(n)); };
  const size_t count = std::max({c.before.size(), c.during.size(), size_t(c.published + 1)});
  for (size_t i = 0; i < c.before.size(); ++i) Place(dir, nameOf(i), c.before[i]);
  std::vector<Taker> expected(count + 1, Taker::None);
  std::copy(c.before.begin(), c.before.end(), expected.begin());
  const std::vector<std::string> listingBefore = Listing(dir.String());

  std::vector<uint8_t> bytes(3 * kMiB + 11);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
  std::unique_ptr<FileSink> sink;
  if (c.numbered) {
    sink = std::make_unique<FileSink>(nameOf, nameOf(0));
  } else {
    sink = std::make_unique<FileSink>(nameOf(0));
  }
  sink->Write(bytes.data(), bytes.size());
  // Under way: nothing has a name yet but a named temporary, beside the first name.
  std::vector<std::string> listing = Listing(dir.String());
  if (named) {
    ASSERT_EQ(listing.size(), listingBefore.size() + 1);
    const auto temp = std::find_if(listing.begin(), listing.end(), [](const std::string& n) {
      return n.rfind("n0.tmp", 0) == 0 && n.size() == 12;
    });
    ASSERT_NE(temp, listing.end());
  } else {
    EXPECT_EQ(listing, listingBefore);
  }
  for (size_t i = 0; i < c.during.size(); ++i) {
    Place(dir, nameOf(i), c.during[i]);
    if (c.during[i] != Taker::None) expected[i] = c.during[i];
  }
  for (int i : c.freed) {
    std::filesystem::remove(nameOf(uint64_t(i)));
    expected[size_t(i)] = Taker::None;
  }

  if (c.published < 0) {
    try {
      sink->Close();
      ADD_FAILURE() << "published over what has the name";
    } catch (const ImageIOError& e) {
      EXPECT_EQ(e.Error(), EEXIST) << e.what();
    }
  } else {
    sink->Close();
    EXPECT_EQ(sink->Name(), nameOf(uint64_t(c.published)));
    EXPECT_TRUE(ReadFile(nameOf(uint64_t(c.published))) == bytes);
    struct stat st;
    ASSERT_EQ(::stat(nameOf(uint64_t(c.published)).c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
  sink.reset();
  FileSink::UseNamedTemporaries(false);
  for (size_t i = 0; i < expected.size(); ++i) {
    if (int(i) == c.published) continue;
    EXPECT_TRUE(StillThere(nameOf(i), expected[i])) << "n" << i;
  }
  EXPECT_EQ(ReadFile(dir.File("victim")), (std::vector<uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
  EXPECT_FALSE(Exists(dir.File("planted")));
  // No temporary is left: the folder holds the takers, the victim and the new file.
  size_t things = 1 + (c.published >= 0 ? 1 : 0);
  for (Taker t : expected) things += t != Taker::None;
  EXPECT_EQ(Listing(dir.String()).size(), things);
}

using T = Taker;
const PublishCase kPublishCases[] = {
    {"NumberedFirstName", true, {}, {}, {}, 0},
    {"NumberedPassesOverEveryKind", true, {T::File, T::Folder, T::Link, T::Dangling}, {}, {}, 4},
    {"NumberedFillsAGap", true, {T::File, T::None, T::File}, {}, {}, 1},
    {"NumberedNameTakenWhileWriting", true, {}, {T::File}, {}, 1},
    {"NumberedLinksPlantedWhileWriting", true, {}, {T::Dangling, T::Link}, {}, 2},
    {"NumberedNameFreedWhileWriting", true, {T::File, T::File}, {}, {0}, 0},
    {"NewName", false, {}, {}, {}, 0},
    {"NewNameTakenByAFileWhileWriting", false, {}, {T::File}, {}, -1},
    {"NewNameTakenByAFolderWhileWriting", false, {}, {T::Folder}, {}, -1},
    {"NewNameTakenByALinkWhileWriting", false, {}, {T::Dangling}, {}, -1},
};

INSTANTIATE_TEST_SUITE_P(Names, Publishing,
                         ::testing::Combine(::testing::ValuesIn(kPublishCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_NamedTemporary" : "_Unnamed");
                         });

// A folder that cannot hold the file ends the save at once, named as the caller asked.
TEST(FileSinkTest, AFolderThatCannotHoldTheFileIsTold) {
  TempDir dir;
  WriteFileText(dir.File("plain"), "a file, no folder");
  const struct {
    const char* folder;
    int error;
  } cases[] = {{"missing/", ENOENT}, {"plain/sub/", ENOTDIR}};
  for (bool named : {false, true}) {
    FileSink::UseNamedTemporaries(named);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.folder) + (named ? ", named temporary" : ", unnamed file"));
      const std::string first = dir.File(c.folder) + "Shot0.jpg";
      try {
        FileSink sink([&](uint64_t n) { return dir.File(c.folder) + "Shot" + std::to_string(n); },
                      first);
        ADD_FAILURE() << "no exception";
      } catch (const ImageIOError& e) {
        EXPECT_EQ(e.Error(), c.error);
        EXPECT_NE(std::string(e.what()).find(first), std::string::npos) << e.what();
      }
    }
  }
  FileSink::UseNamedTemporaries(false);
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{"plain"});
}

struct Kill {
  const char* name;
  int signal;
  bool named;
  int ignored;  // a signal ignored when the program starts (0: none), which stays ignored
};

class KilledSave : public ::testing::TestWithParam<Kill> {};

// A process ended by SIGTERM, SIGINT or SIGHUP while it writes a new file leaves nothing in
// the folder: an unnamed file goes with the process, a named temporary with the handler of
// RemoveKeptFilesOnFatalSignals. The process still ends by the signal.
TEST_P(KilledSave, LeavesNothingBehind) {
  const Kill& k = GetParam();
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, sig == k.ignored ? SIG_IGN : SIG_DFL);
    fk::RemoveKeptFilesOnFatalSignals();
    FileSink::UseNamedTemporaries(k.named);
    FileSink sink([&](uint64_t n) { return dir.File("Shot" + std::to_string(n) + ".bmp"); },
                  dir.File("Shot0.bmp"));
    const std::vector<uint8_t> bytes(3 * kMiB, 'x');
    sink.Write(bytes.data(), bytes.size());
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(Listing(dir.String()).size(), k.named ? 1u : 0u);
  if (k.ignored) ::kill(pid, k.ignored);
  ::kill(pid, k.signal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), k.signal);
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledSave,
                         ::testing::Values(Kill{"TermUnnamed", SIGTERM, false, 0},
                                           Kill{"TermNamed", SIGTERM, true, 0},
                                           Kill{"IntUnnamed", SIGINT, false, 0},
                                           Kill{"IntNamed", SIGINT, true, 0},
                                           Kill{"HupNamed", SIGHUP, true, 0},
                                           Kill{"IgnoredIntStaysIgnored", SIGTERM, true, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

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
