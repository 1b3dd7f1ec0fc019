// A private session bus with the real xdg-desktop-portal on it and our fake desktop behind it
// (fake_portal.py), for the portal clients' tests. The bus (session.conf) starts nothing on
// demand, so what a test does not start is really missing. While the session lives,
// DBUS_SESSION_BUS_ADDRESS names its bus.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

struct sd_bus;

class PortalSession {
 public:
  // Why these tests cannot run here (a program or Python module missing), or nullopt.
  static std::optional<std::string> Unavailable();

  // The bus alone (no portal) when `fakeConfig` is nullopt; else the fake desktop with that
  // JSON configuration ("dir" and "png" are added: Pictures() and the PNG at PngPath()),
  // and the portal over it. Raises std::runtime_error when a part does not come up.
  explicit PortalSession(std::optional<std::string> fakeConfig, const std::string& png = "");
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // The desktop's screenshot folder, and where a test puts the PNG the fake hands over.
  std::string Pictures() const { return dir_.File("Pictures"); }
  std::string PngPath() const { return dir_.File("shot.png"); }

  // Calls the fake's control method `method` (org.framekeep.FakePortal) with a session path
  // and a shortcut id, or without arguments; returns its string or number reply as text.
  std::string Control(const char* method, const char* session = nullptr,
                      const char* shortcut = nullptr);

 private:
  // Starts a program in a process group of its own; its stderr into `log` when given.
  pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log = "");
  void WaitForName(const char* name, pid_t owner);

  fk_test::TempDir dir_{"portal"};
  std::vector<pid_t> children_;
  std::optional<fk_test::ScopedEnv> address_;
  sd_bus* bus_ = nullptr;
};
