#include "StarterProfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "Files.h"
#include "ProfileReport.h"
#include "Registry.h"
#include "UserPaths.h"

namespace {

constexpr int32_t VK_F9 = 0x78;
// The screen's own format: the PNG writer stores it as 8-bit RGB (a palette on an 8-bit
// screen) without a conversion first.
constexpr uint8_t PfDevice = 0;

struct StarterAction {
  const char* Name;
  int32_t VirtualKey;
  uint8_t GrabMethod;
  uint8_t SaveTo;
};

constexpr StarterAction StarterActions[] = {
    {"Full screen", VK_F9, gmFullScreen, stFile},
    {"Active window", VK_F9 + 1, gmTopWindow, stFile},
    {"Rectangle", VK_F9 + 2, gmArbitraryRect, stFile},
    {"Full screen to clipboard", VK_F9 + 3, gmFullScreen, stClipboard},
};

std::string DropTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder one user-dirs.dirs line gives for XDG_PICTURES_DIR, as the shell that
// xdg-user-dir sources the file with would read it: a double-quoted value, "$HOME" or
// "${HOME}" at its start, backslash escapes. Empty when the line sets no such folder, or
// its value needs an expansion we do not do, or is not absolute.
std::string PicturesLine(std::string_view line, const std::string& home) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  constexpr std::string_view name = "XDG_PICTURES_DIR=\"";
  if (line.substr(0, name.size()) != name) return {};
  const std::string_view v = line.substr(name.size());
  std::string out;
  size_t k = 0;
  for (std::string_view h : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
    if (v.substr(0, h.size()) == h && h.size() < v.size() &&
        (v[h.size()] == '/' || v[h.size()] == '"')) {
      if (home.empty()) return {};
      out = home;
      k = h.size();
      break;
    }
  }
  for (; k < v.size(); ++k) {
    const char c = v[k];
    if (c == '"') {
      const std::string_view rest = v.substr(k + 1);
      const size_t more = rest.find_first_not_of(" \t\r");
      if (more != std::string_view::npos && rest[more] != '#') return {};
      return out.empty() || out.front() != '/' ? std::string() : DropTrailingSlashes(out);
    }
    if (c == '\\' && k + 1 < v.size() && std::strchr("\"\\$`", v[k + 1])) {
      out += v[++k];
      continue;
    }
    if (c == '$' || c == '`') return {};
    out += c;
  }
  return {};  // no closing quote
}

}  // namespace

std::string PicturesDirFrom(const std::string& userDirs, const std::string& environment,
                            const std::string& home) {
  // Sourcing the file, the last assignment wins.
  std::string found;
  size_t pos = 0;
  while (pos < userDirs.size()) {
    size_t end = userDirs.find('\n', pos);
    if (end == std::string::npos) end = userDirs.size();
    const std::string_view line(userDirs.data() + pos, end - pos);
    if (std::string dir = PicturesLine(line, home); !dir.empty()) found = std::move(dir);
    pos = end + 1;
  }
  if (!found.empty()) return found;
  if (!environment.empty() && environment.front() == '/') return DropTrailingSlashes(environment);
  if (home.empty()) return {};
  return DropTrailingSlashes(home) + "/Pictures";
}

std::string UserPicturesDir() {
  std::string text;
  fk::FileReadError error;
  // A file of the usual few lines; a huge one is no settings file.
  if (!fk::ReadRegularFile(fk::ConfigHome() + "/user-dirs.dirs", 64 * 1024, text, error))
    text.clear();
  const char* environment = std::getenv("XDG_PICTURES_DIR");
  return PicturesDirFrom(text, environment ? environment : "", fk::UserHome());
}

void FillStarterProfile(TActionKeys& profile, const std::string& targetDir) {
  profile.Clear();
  profile.TargetDir = targetDir;
  profile.DefaultSound.clear();
  for (const StarterAction& s : StarterActions) {
    auto action = std::make_shared<TActionKey>();
    action->Name = s.Name;
    action->Modifiers = MOD_CONTROL | MOD_SHIFT;
    action->VirtualKey = s.VirtualKey;
    action->SaveTo = s.SaveTo;
    action->GrabMethod = s.GrabMethod;
    action->Extension = StarterExtension;
    action->PixelFormat = PfDevice;
    action->Quality = 100;
    profile.Add(std::move(action));
  }
}

TStarterResult WriteStarterProfile(const std::string& keyPath, std::string* targetDir) {
  const std::string pictures = UserPicturesDir();
  if (pictures.empty()) {
    ReportProfileFailure("cannot write the starter profile to", RegistryPlace(keyPath),
                         "no home folder is known");
    return TStarterResult::Failed;
  }
  const std::string folder = (pictures == "/" ? "" : pictures) + "/" + StarterFolderName;
  try {
    // Written only while there is no profile key, checked again under the store's lock: a
    // profile another program saved meanwhile makes the step run again, and find it.
    TStarterResult outcome = TStarterResult::Written;
    TRegistryTransaction::Run([&](TRegistryTransaction& write) {
      TRegActionWriter writer(keyPath);
      if (writer.Registry->KeyExists(keyPath)) {
        outcome = TStarterResult::ProfileExists;
        return false;
      }
      write.RequireKeyAbsent(keyPath);
      TActionKeys starter(keyPath);
      FillStarterProfile(starter, folder);
      const bool written = writer.WriteProfileValues(starter);
      writer.Registry->CloseKey();
      outcome = written ? TStarterResult::Written : TStarterResult::Failed;  // the writer said why
      return written;
    });
    if (outcome != TStarterResult::Written) return outcome;
  } catch (const std::exception&) {
    ReportProfileFailure("cannot write the starter profile to", RegistryPlace(keyPath),
                         CurrentExceptionText());
    return TStarterResult::Failed;
  }
  // The profile stands even when the folder cannot be made: each capture then says where
  // it could not write.
  if (!fk::MakeDirs(folder, 0755))
    ReportProfileFailure("cannot create the captures' folder", folder, std::strerror(errno));
  if (targetDir) *targetDir = folder;
  return TStarterResult::Written;
}
