/*
 * Keeps a user's start-up programs as desktop files in the autostart folder, one per entry name.
 * Writing builds the whole text first, then looks for a file that already carries the name, and
 * replaces it only if it holds this program's own command key. Reading, listing and removing rest
 * on the same key, so files of other programs are neither reported nor deleted. The command is
 * stored twice: quoted for launchers in Exec, and as plain joined text under the own key, which is
 * what gets read back. Nothing is cached, so each call looks at the folder afresh.
 */
#include "Autostart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "Files.h"
#include "RegistryError.h"
#include "Text.h"
#include "UserPaths.h"

namespace fk::autostart {

namespace {

// Doubles as the mark of ownership: a file without this key in its main group counts as foreign.
// Changing the name would orphan the entries already written.
constexpr std::string_view kCommandKey = "X-Framekeep-Command";
constexpr std::string_view kSuffix = ".desktop";

// The string escapes of desktop files (\s \n \t \r \\), applied to every value we write.
std::string EscapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      // One escaped space at each end is enough, since trimming stops at the backslash: two spaces
      // and "a" become "\s a".
      case ' ':
        // Readers may trim spaces at either end of a value.
        out += (i == 0 || i + 1 == s.size()) ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      // An unknown escape keeps its backslash, so "\x" reads back as "\x" and no character is
      // lost.
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ReadWholeFile(fd, text);
  ::close(fd);
  return ok;
}

// The raw command from our key in the [Desktop Entry] group; false for foreign files.
bool CommandFromText(std::string_view text, std::string& command) {
  bool inMain = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches this off again, so the key counts only in the main group,
      // even if a later group repeats it.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key != kCommandKey) continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    command = UnescapeValue(value);
    // The first matching key wins; later ones are not looked at.
    return true;
  }
  return false;
}

struct Found {
  std::string path;
  bool ours = false;
};

// The entry file for `name` (names compare without regard to case, as registry names do).
bool FindEntry(const std::string& name, Found& found) {
  const std::string dir = AutostartDir();
  const std::string exact = dir + "/" + name + std::string(kSuffix);
  std::string text, command;
  // An exact match settles it without a scan, even when the file is foreign. One that cannot be
  // read is treated as foreign too, so WriteEntry refuses to replace it.
  if (FileExists(exact)) {
    found.path = exact;
    found.ours = ReadFile(exact, text) && CommandFromText(text, command);
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string file = e->d_name;
    // A file called just ".desktop" would leave an empty name, so it is passed over.
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    if (!EqualsNoCase(std::string_view(file).substr(0, file.size() - kSuffix.size()), name))
      continue;
    const std::string path = dir + "/" + file;
    text.clear();
    const bool ours = ReadFile(path, text) && CommandFromText(text, command);
    // The first match stands unless a later one is ours: with a foreign Foo.desktop met before our
    // FOO.desktop, ours is returned.
    if (!any || (ours && !found.ours)) found = Found{path, ours};
    any = true;
  }
  ::closedir(d);
  return any;
}

// Characters that make an Exec argument need quotes: the Desktop Entry list, and control
// characters, which some launchers split at.
bool IsReserved(char c) {
  // The cast keeps UTF-8 bytes from 0x80 up from looking negative, and so like control characters,
  // where char is signed. NUL is caught by the first test, before strchr could match it to the
  // list's terminator.
  return static_cast<unsigned char>(c) < 0x20 || std::strchr(" \"'\\><~|&;$*?#()`", c) != nullptr;
}

}  // namespace

bool IsValidName(const std::string& name) {
  // The name becomes a file name, so a slash would lead out of the folder and a NUL would cut the
  // path short. The explicit length 4 makes the NUL part of the searched set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\n\r\0", 4)) == std::string::npos;
}

std::vector<std::string> EntryNames() {
  std::vector<std::string> names;
  const std::string dir = AutostartDir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string file = e->d_name;
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    std::string text, command;
    if (ReadFile(dir + "/" + file, text) && CommandFromText(text, command))
      names.push_back(file.substr(0, file.size() - kSuffix.size()));
  }
  ::closedir(d);
  return names;
}

bool ReadEntry(const std::string& name, std::string& command) {
  if (!IsValidName(name)) return false;
  Found found;
  std::string text;
  return FindEntry(name, found) && found.ours && ReadFile(found.path, text) &&
         CommandFromText(text, command);
}

bool WriteEntry(const std::string& name, const std::vector<std::string>& argv) {
  if (!IsValidName(name)) throw ERegistryException("invalid start-up entry name: " + name);
  if (argv.empty() || argv.front().empty())
    throw ERegistryException("a start-up entry needs a program: " + name);
  const std::string text = EntryText(name, argv);
  // Desktop files are UTF-8 text; launchers skip files that are not.
  if (!IsValidUtf8(name) || !IsValidUtf8(text))
    throw ERegistryException("a start-up entry must be UTF-8 text: " + name);
  const std::string dir = AutostartDir();
  std::string path = dir + "/" + name + std::string(kSuffix);
  Found found;
  if (FindEntry(name, found)) {
    if (!found.ours)
      throw ERegistryException(found.path + " belongs to another program; not replaced");
    // Keeps the spelling of the file found, so writing "Foo" over foo.desktop updates that file
    // and does not add a second.
    path = found.path;
    std::string old;
    // False means the file already held exactly this text and was left untouched; failures throw
    // instead.
    if (ReadFile(path, old) && old == text) return false;
  }
  if (!MakeDirs(dir, 0755))
    throw ERegistryException("cannot create the folder " + dir + ": " + std::strerror(errno));
  if (!WriteFileAtomic(path, text, 0644))
    throw ERegistryException("cannot write " + path + ": " + std::strerror(errno));
  return true;
}

bool RemoveEntry(const std::string& name) {
  if (!IsValidName(name)) return false;
  Found found;
  if (!FindEntry(name, found) || !found.ours) return false;
  if (::unlink(found.path.c_str()) != 0) return false;
  SyncDir(AutostartDir());
  return true;
}

std::string CommandText(const std::vector<std::string>& argv) {
  // Joined without quoting, so the argument borders are lost: "a b" with "c" and "a" with "b c"
  // both give "a b c".
  std::string text;
  for (const std::string& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

std::string ExecLine(const std::vector<std::string>& argv) {
  std::vector<std::string> run;
  // A literal % must be written %%, but GLib looks the program up by the Exec text as it
  // is written, before %% becomes %, and then finds no such file. The shell, which GLib
  // finds, is given such a program as an argument and runs it with the others.
  if (!argv.empty() && argv.front().find('%') != std::string::npos)
    run = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};
  // After the shell's script the program's path becomes $0 and the remaining arguments "$@", so
  // exec runs it with its arguments intact.
  run.insert(run.end(), argv.begin(), argv.end());
  std::string out;
  for (const std::string& arg : run) {
    if (!out.empty()) out += ' ';
    // An empty argument must be written as "" or it would vanish from the line.
    bool quote = arg.empty();
    for (char c : arg) quote = quote || IsReserved(c);
    if (quote) out += '"';
    for (char c : arg) {
      if (c == '%') {
        out += "%%";  // a lone % would start a field code
        continue;
      }
      // This is the Exec quoting only; EscapeValue later doubles each backslash. The argument a$b
      // becomes "a\$b" here and "a\\$b" in the file, and a reader undoes the two layers in
      // reverse.
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
      out += c;
    }
    if (quote) out += '"';
  }
  return out;
}

std::string EntryText(const std::string& name, const std::vector<std::string>& argv) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=" + EscapeValue(name) + "\n";
  t += "Comment=Started at logon by Framekeep\n";
  // Escaping also turns line breaks inside an argument into \n, so an argument cannot start a new
  // key or group.
  t += "Exec=" + EscapeValue(ExecLine(argv)) + "\n";
  t += "Terminal=false\n";
  t += std::string(kCommandKey) + "=" + EscapeValue(CommandText(argv)) + "\n";
  return t;
}

}  // namespace fk::autostart
