// Per-user folders after the XDG base-directory rules. Read from the environment at every
// call, so tests (and a changed environment) take effect at once.
#pragma once

#include <sys/types.h>
#include <string>

namespace fk {

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
std::string ConfigHome();
// ConfigHome()/framekeep: the registry hive and its lock file.
std::string FramekeepConfigDir();
// ConfigHome()/autostart: start-at-logon entries.
std::string AutostartDir();

// mkdir -p; folders it creates get `mode`. False (errno set) when one cannot be made.
bool MakeDirs(const std::string& path, mode_t mode);

// fsync of the folder holding a renamed file, so the rename itself survives a crash.
void SyncDir(const std::string& dir);

// Writes `data` to `path` atomically: a temporary file in the same folder, fsync, rename
// over, and with `durable` an fsync of the folder so the rename itself survives a crash
// (without it a crash leaves the old or the new file, both complete). False (errno set)
// on failure; the old file stays intact. With keepFd, the new file stays open there.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     bool durable = true, int* keepFd = nullptr);

// Whole-file read; false (errno set) when it cannot be opened or read.
bool ReadWholeFile(int fd, std::string& out);

}  // namespace fk
