// The configuration-changed event: datagrams to the running instance's socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "NamedEvent.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

class EventTest : public ::testing::Test {
 protected:
  // Counts callbacks from the watcher thread and lets the test wait for a count.
  void OnSignalled() {
    std::lock_guard<std::mutex> lock(m_);
    ++calls_;
    cv_.notify_all();
  }
  bool WaitForCalls(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  std::function<void()> Callback() {
    return [this] { OnSignalled(); };
  }

  fk_test::TempDir dir_{"event"};
  std::string path_ = dir_.File("config-changed.sock");
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
};

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Leaves a socket file behind with nobody listening, as a killed instance does.
void LeaveStaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace

TEST_F(EventTest, SignalsBeforeTheWatcherDrainsGiveOneCallback) {
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(NamedEvent::Set(path_));
  ASSERT_TRUE(event.StartWatcher(Callback()));
  ASSERT_TRUE(WaitForCalls(1));
  // The next signal makes exactly one more: the five above were drained together.
  EXPECT_TRUE(NamedEvent::Set(path_));
  ASSERT_TRUE(WaitForCalls(2));
  event.StopWatcher();
  EXPECT_EQ(Calls(), 2);
}

TEST_F(EventTest, FullQueueCountsAsSet) {
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  // Far more than the kernel queues for one datagram socket.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(NamedEvent::Set(path_)) << i;
  ASSERT_TRUE(event.StartWatcher(Callback()));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_TRUE(NamedEvent::Set(path_));
  ASSERT_TRUE(WaitForCalls(2));
  event.StopWatcher();
  EXPECT_EQ(Calls(), 2);
}

TEST_F(EventTest, SetWithoutListenerDoesNothing) {
  EXPECT_FALSE(NamedEvent::Set(path_));  // no socket file
  EXPECT_FALSE(fs::exists(path_));
  LeaveStaleSocket(path_);
  EXPECT_FALSE(NamedEvent::Set(path_));  // connection refused
  EXPECT_FALSE(NamedEvent::Set(""));
  EXPECT_FALSE(NamedEvent::Set(dir_.File(std::string(200, 'x'))));  // too long to address
}

TEST_F(EventTest, StaleSocketIsReplacedByTheListener) {
  LeaveStaleSocket(path_);
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  ASSERT_TRUE(event.StartWatcher(Callback()));
  EXPECT_TRUE(NamedEvent::Set(path_));
  EXPECT_TRUE(WaitForCalls(1));
}

TEST_F(EventTest, OtherFileAtThePathIsNotRemoved) {
  std::ofstream(path_) << "not ours";
  NamedEvent event(path_);
  EXPECT_FALSE(event.Listen());
  EXPECT_TRUE(fs::is_regular_file(path_));
  EXPECT_FALSE(event.StartWatcher(Callback()));
}

TEST_F(EventTest, CloseStopsTheWatcherAndRemovesTheSocket) {
  auto event = std::make_unique<NamedEvent>(path_);
  ASSERT_TRUE(event->Listen());
  EXPECT_TRUE(IsSocket(path_));
  ASSERT_TRUE(event->StartWatcher(Callback()));
  event.reset();  // must not hang on the idle watcher
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(NamedEvent::Set(path_));
  EXPECT_EQ(Calls(), 0);
}

TEST_F(EventTest, WatcherCanBeStoppedAndStartedAgain) {
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  ASSERT_TRUE(event.StartWatcher(Callback()));
  event.StopWatcher();
  // A signal while nobody watches waits in the queue for the next watcher.
  EXPECT_TRUE(NamedEvent::Set(path_));
  ASSERT_TRUE(event.StartWatcher(Callback()));
  EXPECT_TRUE(WaitForCalls(1));
}

// Sends one signal as the user "nobody"; true when it was sent.
bool SetAsOtherUser(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(NamedEvent::Set(path) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(EventTest, SignalsFromAnotherUserAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  // Let the other user reach the socket, so only the credential check stands in its way.
  chmod(dir_.String().c_str(), 0755);
  chmod(path_.c_str(), 0666);
  EXPECT_FALSE(event.TakeSignals());  // nothing pending
  ASSERT_TRUE(SetAsOtherUser(path_));
  EXPECT_FALSE(event.TakeSignals());
  ASSERT_TRUE(SetAsOtherUser(path_));
  EXPECT_TRUE(NamedEvent::Set(path_));
  EXPECT_TRUE(event.TakeSignals());
  EXPECT_FALSE(event.TakeSignals());  // drained
}

TEST(NamedEventMessageTest, HotkeyDatagramsAreTheirOwnKind) {
  for (int id : {0, 1, 255, 256, 70000, INT32_MAX}) {
    const std::string d = NamedEventMessage::Hotkey(id);
    EXPECT_EQ(d.size(), 5u);
    EXPECT_EQ(NamedEventMessage::HotkeyOf(d), id);
  }
  // The reload's datagram, and everything that is not exactly a hotkey, means a reload.
  for (std::string_view d :
       {std::string_view("\x01", 1), std::string_view(""), std::string_view("H\x01\x00\x00", 4),
        std::string_view("H\x01\x00\x00\x00\x00", 6), std::string_view("h\x01\x00\x00\x00", 5),
        std::string_view("H\xff\xff\xff\xff", 5)})
    EXPECT_EQ(NamedEventMessage::HotkeyOf(d), std::nullopt) << testing::PrintToString(d);
}

TEST_F(EventTest, HotkeysAndReloadsStayApart) {
  NamedEvent event(path_);
  ASSERT_TRUE(event.Listen());
  std::vector<int> pressed;
  event.OnHotkey([&](int id) {
    std::lock_guard<std::mutex> lock(m_);
    pressed.push_back(id);
  });
  EXPECT_TRUE(NamedEvent::SendHotkey(path_, 3));
  EXPECT_TRUE(NamedEvent::SendHotkey(path_, 0));
  EXPECT_FALSE(event.TakeSignals());  // presses only: no reload
  EXPECT_EQ(pressed, (std::vector<int>{3, 0}));
  EXPECT_TRUE(NamedEvent::Set(path_));
  EXPECT_TRUE(NamedEvent::SendHotkey(path_, 7));
  EXPECT_TRUE(event.TakeSignals());
  EXPECT_EQ(pressed, (std::vector<int>{3, 0, 7}));
  event.Close();
  EXPECT_FALSE(NamedEvent::SendHotkey(path_, 1));  // nobody listens
}
