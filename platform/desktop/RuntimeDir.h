// The per-user runtime folder that holds the single-instance lock and the
// configuration-changed socket: $XDG_RUNTIME_DIR/framekeep, or /tmp/framekeep-UID when
// no runtime directory is set. Both are private (0700) and must belong to the user.
#pragma once

#include <string>

// The folder for this user, created when missing; empty when it cannot be created or
// is not safe to use (not a directory, a symbolic link, or owned by someone else).
// With `problem`, says why it is empty ("/tmp/framekeep-1000 belongs to another user").
std::string RuntimeDir(std::string* problem = nullptr);

// The same rule with its inputs given: `xdgRuntimeDir` as read from the environment
// (may be empty), `fallbackParent` the folder that holds "framekeep-UID".
std::string RuntimeDirFrom(const std::string& xdgRuntimeDir, const std::string& fallbackParent,
                           std::string* problem = nullptr);

// A folder path made private: created 0700 when missing; when it exists it must be a
// real directory owned by the user, and its mode is narrowed to 0700. False otherwise.
// With `problem`, says why not.
bool MakePrivateDir(const std::string& path, std::string* problem = nullptr);
