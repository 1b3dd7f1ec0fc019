// Start-at-logon entries: the values of the Run key live as XDG autostart files,
// $XDG_CONFIG_HOME/autostart/NAME.desktop, one per value. Only files that carry our own
// X-Framekeep-Command key count as values; other .desktop files are never touched.
#pragma once

#include <string>
#include <vector>

namespace fk::autostart {

// Value names are file names: no "/", no NUL or line breaks, not "." or "..", not empty.
bool IsValidName(const std::string& name);

std::vector<std::string> EntryNames();
bool ReadEntry(const std::string& name, std::string& command);
// Creates or replaces the entry atomically; raises ERegistryException on failure or when a
// foreign file of that name is in the way.
void WriteEntry(const std::string& name, const std::string& command);
bool RemoveEntry(const std::string& name);

// The command split into program and arguments: a quoted program ("..."), else the
// longest space-separated prefix naming an existing file, else the text without its
// trailing switches ("/start", "-x").
std::vector<std::string> SplitCommand(const std::string& command);
// The Exec value (before the desktop-file string escapes) for those arguments.
std::string ExecLine(const std::vector<std::string>& argv);
// The whole .desktop file for an entry.
std::string EntryText(const std::string& name, const std::string& command);

}  // namespace fk::autostart
