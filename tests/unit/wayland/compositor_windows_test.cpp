// The active window from the compositors' replies, and their sockets, against fakes: a sway
// IPC server and a Hyprland socket on private folders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "CompositorWindows.h"
#include "TempDir.h"

namespace {

using fk::ActiveWindow;

// sway 1.7's shape: "rect" below the title bar, "deco_rect" the title bar, "window_rect"
// relative to "rect"; the focused view floats on a workspace beside a tiled one.
const char* const SwayTree = R"({"id":1,"type":"root","focused":false,"nodes":[
  {"id":3,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
    {"id":4,"type":"workspace","focused":false,"nodes":[
      {"id":5,"type":"con","focused":false,"app_id":"other","rect":{"x":0,"y":25,"width":640,"height":455},
       "window_rect":{"x":2,"y":0,"width":636,"height":453},"deco_rect":{"x":0,"y":0,"width":640,"height":25},"nodes":[]}],
     "floating_nodes":[
      {"id":6,"type":"floating_con","focused":true,"app_id":"fk","pid":42,
       "rect":{"x":60,"y":65,"width":200,"height":125},"window_rect":{"x":2,"y":0,"width":196,"height":123},
       "deco_rect":{"x":60,"y":40,"width":200,"height":25},"nodes":[],"floating_nodes":[]}]}]}]})";

// TRect holds left, top, right and bottom. The frame starts at the title bar's top, 40, and ends
// at the bottom of "rect", 65 + 125 = 190. The client area adds "window_rect" to the corner of
// "rect": 60 + 2 = 62 and 65 + 0 = 65, then 62 + 196 = 258 and 65 + 123 = 188.
TEST(SwayTree, FrameHoldsTheTitleBarAndClientIsTheSurface) {
  std::string error;
  auto w = fk::SwayFocusedWindow(SwayTree, error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->Frame, (TRect{60, 40, 260, 190}));
  EXPECT_EQ(w->Client, (TRect{62, 65, 258, 188}));
}

TEST(SwayTree, RefusesWhatNamesNoWindow) {
  // The key says what is wrong with the tree and is printed on a failure. The last tree is focused
  // and has both rectangles, so its negative width is what must refuse it.
  const std::map<std::string, std::string> cases = {
      {"workspace focused", R"({"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})"},
      {"nothing focused", R"({"nodes":[{"type":"con","app_id":"a","focused":false}]})"},
      {"rect missing", R"({"nodes":[{"type":"con","app_id":"a","focused":true}]})"},
      {"not JSON", R"({"nodes":[)"},
      {"absurd size", R"({"focused":true,"pid":1,"rect":{"x":0,"y":0,"width":-5,"height":1},)"
                      R"("window_rect":{"x":0,"y":0,"width":1,"height":1}})"}};
  for (const auto& [what, tree] : cases) {
    // New for each case, so that a message left by the one before cannot satisfy the check for a
    // text.
    std::string error;
    EXPECT_FALSE(fk::SwayFocusedWindow(tree, error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

TEST(HyprlandReply, AtAndSizeForBoth) {
  std::string error;
  auto w = fk::HyprlandActiveWindow(R"({"address":"0x1","at":[10,20],"size":[300,200]})", error);
  ASSERT_TRUE(w) << error;
  // The right and bottom edges are position plus size: 10 + 300 and 20 + 200. The reply has one
  // rectangle, so frame and client area are equal.
  EXPECT_EQ(w->Frame, (TRect{10, 20, 310, 220}));
  EXPECT_EQ(w->Client, w->Frame);
  EXPECT_FALSE(fk::HyprlandActiveWindow("{}", error));
  EXPECT_FALSE(fk::HyprlandActiveWindow("Invalid", error));
}

// A stream socket at `path` answering one connection with what `serve` makes of it.
class FakeServer {
 public:
  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  FakeServer(const std::string& path, std::function<void(int)> serve) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct starts zeroed and its last byte is left alone, which keeps the path terminated,
    // as strncpy adds no zero when it fills its limit.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0)
      throw std::runtime_error("cannot listen on " + path);
    // `serve` is copied into the thread, since the parameter is gone once the constructor returns.
    // What it refers to itself must outlive the server.
    thread_ = std::thread([this, serve] {
      const int client = accept(fd_, nullptr, nullptr);
      if (client >= 0) {
        serve(client);
        close(client);
      }
    });
  }
  // Joins first, because the thread still uses fd_ in accept. This waits for the one connection to
  // be served, so a server nobody connects to would never be destroyed.
  ~FakeServer() {
    thread_.join();
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

// A stream may hand over fewer bytes than asked for, hence the loop. If the other side closes
// early or an error comes, the result is shorter than n.
std::string ReadN(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, s.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  s.resize(got);
  return s;
}

// The header is 6 bytes of magic and two 4-byte numbers in the machine's own byte order, 14 in
// all. The length is passed apart from the payload so that a test can announce a size it does not
// send.
std::string SwayMessage(uint32_t type, const std::string& payload, uint32_t length) {
  std::string m = "i3-ipc";
  m.append(reinterpret_cast<const char*>(&length), 4);
  m.append(reinterpret_cast<const char*>(&type), 4);
  return m + payload;
}

// Stands in for the process environment, so the desktop the tests run on has no influence. The map
// lives inside the returned function, and the pointers it gives out are good only as long as that
// function exists. An unknown name gives null, as getenv does.
fk::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(SwayIpc, AsksForTheTreeAndReadsTheReply) {
  fk_test::TempDir dir("sway");
  const std::string path = (dir.Path() / "sway.sock").string();
  std::string request;
  {
    // The braces around the server matter: `request` is written by its thread and may be read only
    // after the destructor has joined it.
    FakeServer server(path, [&](int fd) {
      // 14 bytes are the whole request, a header without payload.
      request = ReadN(fd, 14);
      const std::string tree = SwayTree;
      const std::string reply = SwayMessage(fk::SwayGetTree, tree, uint32_t(tree.size()));
      (void)!write(fd, reply.data(), reply.size());
    });
    std::string error;
    auto w = fk::QueryActiveWindow(Env({{"SWAYSOCK", path}}), error);
    ASSERT_TRUE(w) << error;
    EXPECT_EQ(w->Frame, (TRect{60, 40, 260, 190}));
  }
  EXPECT_EQ(request, SwayMessage(fk::SwayGetTree, "", 0));
}

TEST(SwayIpc, AShortOrOversizedReplyIsAnError) {
  fk_test::TempDir dir("sway");
  const std::string path = (dir.Path() / "sway.sock").string();
  // The first length promises 1000 bytes where 10 come before the connection closes; the second is
  // one byte above the largest reply that is accepted.
  for (uint32_t length : {uint32_t(1000), uint32_t(fk::MaxCompositorReply + 1)}) {
    FakeServer server(path, [&](int fd) {
      ReadN(fd, 14);
      const std::string reply = SwayMessage(fk::SwayGetTree, "{\"nodes\":[", length);
      (void)!write(fd, reply.data(), reply.size());
    });
    std::string error;
    EXPECT_FALSE(fk::QueryActiveWindow(Env({{"SWAYSOCK", path}}), error));
    EXPECT_NE(error.find("could not be asked"), std::string::npos) << error;
    // Closing a socket leaves its file behind, and the bind of the next round would fail on a path
    // that exists.
    unlink(path.c_str());
  }
}

TEST(HyprlandSocket, AsksForTheActiveWindow) {
  fk_test::TempDir dir("hypr");
  std::filesystem::create_directories(dir.Path() / "hypr" / "sig1");
  // The path the query must build by itself from the two variables below: the runtime folder,
  // "hypr", the instance's signature and the socket's name.
  const std::string path = (dir.Path() / "hypr" / "sig1" / ".socket.sock").string();
  std::string request;
  {
    FakeServer server(path, [&](int fd) {
      char buf[64];
      // The request has no header that tells its length, so a single read takes the short text. A
      // failed read counts as 0 bytes and leaves the request empty.
      const ssize_t n = read(fd, buf, sizeof buf);
      request.assign(buf, size_t(std::max<ssize_t>(n, 0)));
      const std::string reply = R"({"at":[5,6],"size":[70,80]})";
      (void)!write(fd, reply.data(), reply.size());
    });
    std::string error;
    auto w = fk::QueryActiveWindow(
        Env({{"HYPRLAND_INSTANCE_SIGNATURE", "sig1"}, {"XDG_RUNTIME_DIR", dir.Path().string()}}),
        error);
    ASSERT_TRUE(w) << error;
    // From position and size again: 5 + 70 = 75 and 6 + 80 = 86.
    EXPECT_EQ(w->Client, (TRect{5, 6, 75, 86}));
  }
  EXPECT_EQ(request, "j/activewindow");
}

TEST(NoCompositorInterface, TheMessageNamesTheDesktopAndARectangleAction) {
  std::string error;
  // Neither the sway nor the Hyprland variable is set, so there is no socket to ask, and the name
  // of the desktop is all the message can go by.
  EXPECT_FALSE(fk::QueryActiveWindow(Env({{"XDG_CURRENT_DESKTOP", "GNOME"}}), error));
  EXPECT_NE(error.find("GNOME"), std::string::npos) << error;
  EXPECT_NE(error.find("rectangle action"), std::string::npos) << error;
}

}  // namespace
