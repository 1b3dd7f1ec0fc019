// Per-user folders after the XDG base-directory rules. Read from the environment at every
// call, so tests (and a changed environment) take effect at once.
#pragma once

#include <string>

namespace fk {

// $HOME when set, else the account's home folder; empty when neither is known.
std::string UserHome();
// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
std::string ConfigHome();
// ConfigHome()/framekeep: the registry hive and its lock file.
std::string FramekeepConfigDir();
// ConfigHome()/autostart: start-at-logon entries.
std::string AutostartDir();

}  // namespace fk
