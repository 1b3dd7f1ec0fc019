// The profile a fresh account starts with, so that the first start of FKeep captures
// something: full screen, the active window and a dragged rectangle to numbered files in
// the user's pictures folder, and the full screen to the clipboard, on Ctrl+Shift+F9..F12.
#pragma once

#include <string>

#include "HKeys.h"

// The starter's file actions write PNG: lossless, small, read by everything.
inline constexpr const char* StarterExtension = ".png";
// Their folder inside the pictures folder.
inline constexpr const char* StarterFolderName = "Framekeep";

// The pictures folder as `xdg-user-dir PICTURES` finds it: the last XDG_PICTURES_DIR line
// of user-dirs.dirs (`userDirs`, its text) that gives "$HOME/..." or an absolute path,
// else `environment` (the variable XDG_PICTURES_DIR) when absolute, else HOME/Pictures;
// never HOME itself unless the user named it so. Trailing slashes are dropped.
std::string PicturesDirFrom(const std::string& userDirs, const std::string& environment,
                            const std::string& home);
// The same for this user now, from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config) and
// the environment. Empty when no home folder is known.
std::string UserPicturesDir();

// Replaces `profile`'s actions with the starter's, their captures going to `targetDir`
// (the profile's TargetDir; the actions name none of their own).
void FillStarterProfile(TActionKeys& profile, const std::string& targetDir);

enum class TStarterResult {
  Written,        // the key was absent; the starter profile is stored and its folder made
  ProfileExists,  // the key exists (perhaps just made by another process): nothing written
  Failed,         // the store refused, or no home folder: a line on stderr says why
};

// Writes the starter profile under `keyPath` when the key is absent, in one transaction
// whose commit checks the absence again under the store's lock, so two programs starting
// at once on a fresh account never write over each other or over a profile just saved.
// Then creates its capture folder. `targetDir`, when given, gets that folder.
TStarterResult WriteStarterProfile(const std::string& keyPath, std::string* targetDir = nullptr);
