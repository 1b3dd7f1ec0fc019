// A private X server for tests: Xvfb on a free display (optionally with openbox), killed
// with its whole process group when the object goes.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

struct XcbConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionDeleter>;

class XServer {
 public:
  struct Options {
    int width = 320;
    int height = 240;
    int depth = 24;
    bool windowManager = false;  // openbox
  };
  explicit XServer(const Options& options);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& Display() const { return display_; }
  // A fresh client connection; fails the test when the server cannot be reached.
  XcbConnection Connect() const;
  // Runs a program (looked up in PATH) against this display and waits; its exit status,
  // or -1 when it could not run.
  int Run(const std::vector<std::string>& argv) const;
  // Starts a program (looked up in PATH) against this display and leaves it running; it
  // ends, with its process group, when the server does.
  pid_t Start(const std::vector<std::string>& argv);

 private:
  pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1) const;
  fk_test::TempDir home_{"x11-test"};  // private HOME and XDG folders for the window manager
  std::string display_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
  std::vector<pid_t> started_;
};

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
