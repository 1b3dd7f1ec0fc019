/*
 * Finds the HTML page for a help file and opens it in the browser at a topic. ShowHelpTopic drives
 * the rest: FindHelpHtml looks beside the program and then in the installed folder,
 * WriteHelpRedirect leaves a small page in the runtime folder that leads to the topic, and
 * xdg-open gets that page. If the redirect cannot be written, the help page's own URL is opened
 * instead.
 */
#include "HelpFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Process.h"
#include "RuntimeDir.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteWhole(const std::string& path, const std::string& text) {
  // Write beside, then rename, so a browser never reads half a page.
  std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close is checked too, because some file systems report a failed write only then; the page is
  // renamed into place only after it succeeds.
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string HelpHtmlPath(const std::string& dir, const std::string& helpFile) {
  std::string name = helpFile;
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/FKeep" keeps its name and becomes
  // "v1.2/FKeep.html".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  name += ".html";
  std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::string exact = base + name;
  // The search below reads a single folder, so a name with a slash in it gets the exact path only.
  if (IsFile(exact) || name.find('/') != std::string::npos) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return exact;
  while (dirent* e = readdir(d.get())) {
    // IsFile is asked again because a folder may bear the matching name. If several files differ
    // only in case, the first one readdir returns is taken.
    if (strcasecmp(e->d_name, name.c_str()) == 0 && IsFile(base + e->d_name)) {
      return base + e->d_name;
    }
  }
  return exact;
}

std::string FindHelpHtml(const std::string& programDir, const std::string& helpFile) {
  const std::string beside = HelpHtmlPath(programDir, helpFile);
  if (IsFile(beside)) return beside;
  // lexically_normal folds any ".." by text alone, without looking at the disk or following links.
  const std::filesystem::path installed = std::filesystem::path(programDir) / HelpDirFromProgramDir;
  const std::string there = HelpHtmlPath(installed.lexically_normal().string(), helpFile);
  return IsFile(there) ? there : beside;
}

std::string FileUrl(const std::string& absolutePath, const std::string& topic) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Taking the bytes as unsigned keeps c >> 4 within the hex table for bytes above 0x7F. UTF-8 is
  // encoded byte by byte: "ü" becomes %C3%BC, and a "#" in a file name becomes %23, so it cannot
  // start the anchor.
  for (unsigned char c : absolutePath) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  if (!topic.empty()) url += "#" + topic;
  return url;
}

// The page carries the URL three times: as a refresh, as a script and as a link to click should
// neither of those act.
std::string HelpRedirectPage(const std::string& url) {
  // The URL is percent-encoded apart from its "#", so it is safe inside quotes as it is.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         url +
         "\">\n<title>Framekeep Help</title>\n"
         "<script>location.replace(\"" +
         url + "\");</script>\n</head><body>\n<p><a href=\"" + url +
         "\">Framekeep Help</a></p>\n</body></html>\n";
}

std::string WriteHelpRedirect(const std::string& folder, const std::string& htmlPath,
                              const std::string& topic) {
  if (folder.empty()) return {};
  // One page per help file, rewritten each time, so nothing piles up in the folder.
  auto slash = htmlPath.rfind('/');
  // "/usr/doc/FKeep.html" gives "help-FKeep.html" in the folder; another topic of the same file
  // overwrites it.
  std::string page =
      folder + "/help-" + (slash == std::string::npos ? htmlPath : htmlPath.substr(slash + 1));
  if (!WriteWhole(page, HelpRedirectPage(FileUrl(htmlPath, topic)))) return {};
  return page;
}

bool ShowHelpTopic(const std::string& helpFile, const std::string& topic) {
  std::string html = FindHelpHtml(ExecutableDir(), helpFile);
  // FindHelpHtml returns a path even when it found nothing, so the file is checked before anything
  // is started.
  if (!IsFile(html)) return false;
  std::string redirect = WriteHelpRedirect(RuntimeDir(), html, topic);
  return ShellStart("xdg-open", {redirect.empty() ? FileUrl(html, topic) : redirect});
}
