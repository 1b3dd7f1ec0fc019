#include "HKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "IniFile.h"
#include "ProfileReport.h"
#include "Registry.h"

const char* const DefaultKeyPath = "Software\\Torvane\\FKeep";
const char* const RunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const RunValueName = "Framekeep";

TActionKeys::TActionKeys(std::string keyPath, IHotkeyService* hotkeys)
    : KeyPath(std::move(keyPath)), hotkeys_(hotkeys ? hotkeys : &NullHotkeyService::Instance()) {}

TActionKeys::~TActionKeys() {
  try {
    Clear();
  } catch (...) {
    // A hotkey service failing while we go away must not take the program with it.
  }
}

void TActionKeys::Clear() {
  DisableHotKeys();
  // Holders of an action (the capture engine mid-drag) keep their share.
  Actions.clear();
}

int TActionKeys::Add(TActionKeyPtr action) {
  if (!action) throw std::invalid_argument("TActionKeys::Add: no action");
  Actions.push_back(std::move(action));
  return Count() - 1;
}

static void CheckIndex(int index, int count) {
  if (index < 0 || index >= count)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TActionKeys::Delete(int index) {
  CheckIndex(index, Count());
  Actions.erase(Actions.begin() + index);
}

const TActionKeyPtr& TActionKeys::Items(int index) const {
  CheckIndex(index, Count());
  return Actions[static_cast<size_t>(index)];
}

void TActionKeys::SetHotkeyService(IHotkeyService* service) {
  hotkeys_ = service ? service : &NullHotkeyService::Instance();
}

bool TActionKeys::EnableHotKey(int index) {
  const TActionKey& action = *Items(index);
  return hotkeys_->RegisterHotKey(index, static_cast<uint32_t>(action.Modifiers),
                                  static_cast<uint32_t>(action.VirtualKey));
}

bool TActionKeys::DisableHotKey(int index) {
  return hotkeys_->UnregisterHotKey(index);
}

bool TActionKeys::EnableHotKeys() {
  bool result = true;
  for (int index = 0; index < Count(); ++index) {
    const bool ok = EnableHotKey(index);
    if (!ok && OnConflict) {
      // Keep a share so the report stays valid even if the handler misbehaves.
      TActionKeyPtr action = Items(index);
      OnConflict(*action);
    }
    result = result && ok;
  }
  Started = true;
  return result;
}

bool TActionKeys::DisableHotKeys() {
  bool result = true;
  for (int index = 0; index < Count(); ++index) result = DisableHotKey(index) && result;
  Started = false;
  return result;
}

// Failures the readers and writers catch are reported where they are caught; these
// catch only what happens around them (the hotkey service on Clear, setting up a store).
bool TActionKeys::LoadFromRegistry() {
  try {
    Clear();
    TRegActionReader reader(KeyPath);
    return reader.ReadProfile(*this);
  } catch (...) {
    ReportProfileFailure("cannot read the profile from", RegistryPlace(KeyPath),
                         CurrentExceptionText());
    return false;
  }
}

// Empty when fileName names a regular file, else why it does not.
static std::string NotAFile(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

bool TActionKeys::LoadFromFile(const std::string& fileName) {
  try {
    if (const std::string why = NotAFile(fileName); !why.empty()) {
      ReportProfileFailure("cannot read the profile from", FilePlace(fileName, ""), why);
      return false;
    }
    Clear();
    TFileActionReader reader(KeyPath, fileName);
    return reader.ReadProfile(*this);
  } catch (...) {
    ReportProfileFailure("cannot read the profile from", FilePlace(fileName, KeyPath),
                         CurrentExceptionText());
    return false;
  }
}

bool TActionKeys::SaveToRegistry() {
  try {
    TRegActionWriter writer(KeyPath);
    return writer.WriteProfile(*this);
  } catch (...) {
    ReportProfileFailure("cannot write the profile to", RegistryPlace(KeyPath),
                         CurrentExceptionText());
    return false;
  }
}

bool TActionKeys::SaveToFile(const std::string& fileName) {
  try {
    // The written file must hold nothing but this profile. unlink, not remove: a name
    // that turns out to be a directory is left alone (the write then fails and says so).
    if (NotAFile(fileName).empty()) ::unlink(fileName.c_str());
    TFileActionWriter writer(KeyPath, fileName);
    return writer.WriteProfile(*this);
  } catch (...) {
    ReportProfileFailure("cannot write the profile to", FilePlace(fileName, KeyPath),
                         CurrentExceptionText());
    return false;
  }
}
