// The HTML help: a help file name such as "FKeep.hlp" names the page "FKeep.html" beside
// the program or in the installed help folder, opened in the desktop's browser at a topic
// anchor.
#pragma once

#include <string>

// The page for `helpFile` in `dir`: the name with its extension replaced by ".html".
// When no file of exactly that name exists, a file whose name differs only in case is
// taken ("Fkeep.hlp" finds "FKeep.html"). Returns the path even when nothing exists.
std::string HelpHtmlPath(const std::string& dir, const std::string& helpFile);

// The page for `helpFile` of a program in `programDir`: beside the program (the build
// tree), else in the installed help folder (HelpDirFromProgramDir); the path beside the
// program when neither has it.
std::string FindHelpHtml(const std::string& programDir, const std::string& helpFile);

// "file://" URL of an absolute path, percent-encoded, with "#topic" when topic is given.
std::string FileUrl(const std::string& absolutePath, const std::string& topic);

// The text of a small page that sends the browser on to `url` (browser launchers drop
// the "#topic" of a file URL on some desktops; a page of our own keeps it).
std::string HelpRedirectPage(const std::string& url);

// Writes the redirect page for `htmlPath`#`topic` into `folder` and returns its path;
// empty when it cannot be written.
std::string WriteHelpRedirect(const std::string& folder, const std::string& htmlPath,
                              const std::string& topic);

// Opens the help page for `helpFile` (FindHelpHtml) at `topic` with xdg-open,
// through a redirect page in the runtime folder. False when nothing could be started;
// callers report nothing.
bool ShowHelpTopic(const std::string& helpFile, const std::string& topic);
