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
// Creates or replaces the entry atomically. `argv` is the program and its arguments, each
// one part whatever it holds (spaces, quotes, "/start" inside a path); the value's text,
// what ReadEntry gives, is CommandText(argv). False when the file already held exactly
// this entry, and nothing was written. Raises ERegistryException on failure or when a
// foreign file of that name is in the way.
bool WriteEntry(const std::string& name, const std::vector<std::string>& argv);
bool RemoveEntry(const std::string& name);

// The command as one text: the parts joined by spaces.
std::string CommandText(const std::vector<std::string>& argv);
// The Exec value (before the desktop-file string escapes) that runs exactly `argv`.
std::string ExecLine(const std::vector<std::string>& argv);
// The whole .desktop file for an entry.
std::string EntryText(const std::string& name, const std::vector<std::string>& argv);

}  // namespace fk::autostart
