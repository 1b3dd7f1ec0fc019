// The Wayland clipboard's parts that need no compositor: the hand-over to the keeper (read
// with limits, refused when it is not whole), the pastes served side by side on
// non-blocking descriptors, and the message for a compositor without clipboard control.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WaylandClipboard.h"

namespace {

using fk::ClipboardForms;
using fk::PasteWriters;

// `text` written into a pipe and closed; the read end.
int PipeWith(const std::string& text) {
  // p[0] is the end to read from and p[1] the end to write to, here and in the tests below.
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Nobody reads yet, so the text has to fit into the pipe's buffer or this write would wait for
  // ever. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(::write(p[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(p[1]);
  // The caller owns this descriptor and has to close it.
  return p[0];
}

// Passes a hand-over text through a real pipe, whose write end is already closed, so that the
// reader meets the end of the data where the text stops.
std::optional<ClipboardForms> Read(const std::string& text) {
  const int fd = PipeWith(text);
  auto forms = fk::ReadHandOver(fd);
  ::close(fd);
  return forms;
}

TEST(ClipboardHandOver, WhatIsWrittenIsReadBack) {
  // The zero byte and the newline inside the first form show that the bytes are taken by their
  // count and not up to a line's end.
  ClipboardForms forms{{"image/png", {0x89, 'P', 'N', 'G', 0, '\n'}},
                       {"image/bmp", std::vector<uint8_t>(3000, 0xAB)}};
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Written in full before anything is read, which works because both forms together stay well
  // below a pipe's usual 64 KiB.
  ASSERT_TRUE(fk::WriteHandOver(p[1], forms));
  ::close(p[1]);
  auto read = fk::ReadHandOver(p[0]);
  ::close(p[0]);
  ASSERT_TRUE(read);
  // Ends the test on a wrong count, as the loop below indexes both lists up to 2.
  ASSERT_EQ(read->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*read)[i].Mime, forms[i].Mime);
    EXPECT_EQ((*read)[i].Bytes, forms[i].Bytes);
  }
}

class RefusedHandOver : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

TEST_P(RefusedHandOver, IsNothing) {
  EXPECT_FALSE(Read(GetParam().second)) << GetParam().first;
}

// An entry is a type, a blank, a size and a newline, followed by that many bytes; here the single
// byte is x. The next entry starts right behind it, with no separator.
std::string Forms(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "image/png 1\nx";
  return s;
}

// Several cases lie just past a limit: 1073741825 is 1 GiB plus one byte, the type has 101
// characters, and nine forms are one more than the eight accepted below. In "no end" the form
// itself is complete and only the END line is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedHandOver,
    ::testing::Values(
        std::pair<const char*, std::string>{"empty", ""},
        std::pair<const char*, std::string>{"other magic", "FKCLIP 2\nEND\n"},
        std::pair<const char*, std::string>{"no end", "FKCLIP 1\nimage/png 2\nab"},
        std::pair<const char*, std::string>{"cut short", "FKCLIP 1\nimage/png 5\nab"},
        std::pair<const char*, std::string>{"bytes after the end", "FKCLIP 1\nEND\nx"},
        std::pair<const char*, std::string>{"over 1 GiB", "FKCLIP 1\nimage/png 1073741825\nEND\n"},
        std::pair<const char*, std::string>{"eleven digits", "FKCLIP 1\nimage/png 00000000001\n"},
        std::pair<const char*, std::string>{"sign", "FKCLIP 1\nimage/png -1\n"},
        std::pair<const char*, std::string>{"no size", "FKCLIP 1\nimage/png \n"},
        std::pair<const char*, std::string>{"no type", "FKCLIP 1\n 1\nx"},
        std::pair<const char*, std::string>{"control character",
                                            "FKCLIP 1\nimage/\x01png 1\nxEND\n"},
        std::pair<const char*, std::string>{"type too long",
                                            "FKCLIP 1\n" + std::string(101, 'a') + " 1\nxEND\n"},
        std::pair<const char*, std::string>{"nine forms", "FKCLIP 1\n" + Forms(9) + "END\n"}));

// Seven forms and the empty one make the eight that are still allowed. A size of 0 is followed at
// once by the next line.
TEST(ClipboardHandOver, EightFormsAndAnEmptyOneAreTaken) {
  auto forms = Read("FKCLIP 1\n" + Forms(7) + "text/plain 0\nEND\n");
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->size(), 8u);
  EXPECT_TRUE(forms->back().Bytes.empty());
}

// Serves until `done` holds, polling as the keeper does.
template <typename Done>
void ServeUntil(PasteWriters& writers, Done done) {
  // The bound on turns makes a writer that never gets done fail the test instead of hanging it.
  for (int turn = 0; turn < 100000 && !done(); ++turn) {
    std::vector<pollfd> fds;
    writers.AppendPollFds(fds);
    // A timeout of 10 seconds returns 0 and fails here. ASSERT leaves only this function, so the
    // calling test goes on after the failure.
    ASSERT_GE(::poll(fds.data(), fds.size(), 10000), 1);
    // The list was empty before the writers appended to it, so their entries start at 0.
    writers.Serve(fds, 0);
  }
  ASSERT_TRUE(done());
}

// Reads up to the end of the data or an error. On a blocking descriptor it returns only once the
// write end is closed, so getting an answer at all shows that the writer let go.
std::string Drain(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  return out;
}

class PasteWritersTest : public ::testing::Test {
 protected:
  // A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole test program.
  // Ignored, it leaves the write to fail with EPIPE. The earlier handler is put back after each
  // test.
  void SetUp() override { old_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_); }
  sighandler_t old_;
};

TEST_F(PasteWritersTest, AReaderThatTakesNothingHoldsUpNoOther) {
  const std::vector<uint8_t> bytes(4 << 20, 0x5A);  // far beyond a pipe's buffer
  int stalled[2], reader[2];
  // Opened without O_NONBLOCK, so the pipe would hold up the whole loop if the writers left the
  // descriptor as it is.
  ASSERT_EQ(::pipe2(stalled, O_CLOEXEC), 0);
  // Non-blocking, because the loop's condition reads from it on every turn and must return when
  // the pipe is empty.
  ASSERT_EQ(::pipe2(reader, O_CLOEXEC | O_NONBLOCK), 0);
  PasteWriters writers;
  writers.Add(stalled[1], bytes);
  writers.Add(reader[1], bytes);
  std::string got;
  // The condition does the reading too: it empties the pipe between turns, which makes room for
  // the next part. One pending paste means that just the stalled one is left.
  ServeUntil(writers, [&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader[0], buffer, sizeof buffer)) > 0;)
      got.append(buffer, size_t(n));
    return writers.Pending() == 1;
  });
  // The finished paste is closed: its reader sees the end after every byte.
  ::fcntl(reader[0], F_SETFL, 0);
  // The descriptor was switched back to blocking above, so this waits for the real end instead of
  // stopping at an empty pipe.
  got += Drain(reader[0]);
  EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
  // The stalled one's reader goes: dropped, no signal.
  ::close(stalled[0]);
  // With the reading end closed, poll reports an error on the write end and so wakes up, although
  // nothing can be written.
  ServeUntil(writers, [&] { return writers.Pending() == 0; });
  ::close(reader[0]);
}

TEST_F(PasteWritersTest, PastesBeyondTheLimitAndEmptyFormsEndAtOnce) {
  const std::vector<uint8_t> bytes(1 << 20, 1), none;
  std::vector<int> readers;
  PasteWriters writers;
  // The <= adds one paste more than the limit; the last reader belongs to that one.
  for (size_t i = 0; i <= PasteWriters::MaxPastes; ++i) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    writers.Add(p[1], bytes);
    readers.push_back(p[0]);
  }
  int empty[2];
  ASSERT_EQ(::pipe2(empty, O_CLOEXEC), 0);
  writers.Add(empty[1], none);
  // Neither the paste beyond the limit nor the empty one is counted as waiting.
  EXPECT_EQ(writers.Pending(), PasteWriters::MaxPastes);
  EXPECT_EQ(Drain(readers.back()), "");  // closed: the end, at once
  EXPECT_EQ(Drain(empty[0]), "");
  writers.DropAll();
  // Empty because Serve was never called: adding a paste sends nothing yet, and DropAll closes the
  // pipe without sending it.
  EXPECT_EQ(Drain(readers.front()), "");
  for (int fd : readers) ::close(fd);
  ::close(empty[0]);
}

TEST(ClipboardControl, AMissingOneIsNamed) {
  EXPECT_FALSE(fk::MissingClipboardControl([](const char*) { return true; }));
  std::string asked;
  // The callback stands for the compositor: it is asked whether an interface of this name is
  // offered. Answering no must give a message, answering yes gives none.
  auto message = fk::MissingClipboardControl([&](const char* name) {
    asked = name;
    return false;
  });
  ASSERT_TRUE(message);
  EXPECT_EQ(asked, "zwlr_data_control_manager_v1");
  EXPECT_NE(message->find("zwlr_data_control_manager_v1"), std::string::npos) << *message;
  EXPECT_NE(message->find("clipboard"), std::string::npos) << *message;
}

}  // namespace
