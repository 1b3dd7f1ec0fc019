#include "HKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Files.h"
#include "IniFile.h"
#include "IniParser.h"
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
  // All in one step, so a desktop that asks the user about new shortcuts asks once.
  std::vector<THotkeyBinding> bindings;
  for (int index = 0; index < Count(); ++index) {
    const TActionKey& action = *Items(index);
    bindings.push_back({index, static_cast<uint32_t>(action.Modifiers),
                        static_cast<uint32_t>(action.VirtualKey), action.Name});
  }
  bool result = true;
  hotkeys_->RegisterHotKeys(bindings, [&](size_t index) {
    result = false;
    if (OnConflict && index < size_t(Count())) {
      // Keep a share so the report stays valid even if the handler misbehaves.
      TActionKeyPtr action = Items(int(index));
      OnConflict(*action);
    }
  });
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
bool TActionKeys::LoadFromRegistry(TLoadRule rule) {
  ClearProfileFailure();
  bool result = false;
  try {
    // One snapshot for the whole load. The one thing a load may write is the profile key
    // when it is missing.
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      ClearProfileFailure();
      Clear();
      TRegActionReader reader(KeyPath);
      reader.Rule = rule;
      result = reader.ReadProfile(*this);
      reader.Registry->CloseKey();
      return true;
    });
  } catch (...) {
    ReportProfileFailure("cannot read the profile from", RegistryPlace(KeyPath),
                         CurrentExceptionText());
    result = false;
  }
  LastFailure = ProfileFailure();
  return result;
}

// Empty when fileName names a regular file, else why it does not.
static std::string NotAFile(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

std::string ProfileFileProblem(const std::string& fileName, const std::string& keyPath) {
  std::string text;
  fk::FileReadError error;
  if (!fk::ReadRegularFile(fileName, kMaxIniFileBytes, text, error)) return error.why;
  // Profile lines end in LF or CRLF; with lone CRs the whole file would read as one line.
  for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n')
      return "its lines end in a bare carriage return, which profile files do not use";
  if (!fk::IniDocument::Parse(text).HasSection(keyPath))
    return "it has no [" + keyPath + "] section, so it is no Framekeep profile";
  return {};
}

bool TActionKeys::LoadFromFile(const std::string& fileName, TLoadRule rule) {
  ClearProfileFailure();
  bool result = false;
  try {
    if (const std::string why = NotAFile(fileName); !why.empty()) {
      ReportProfileFailure("cannot read the profile from", FilePlace(fileName, ""), why);
    } else {
      TRegistryTransaction::Run([&](TRegistryTransaction&) {
        ClearProfileFailure();
        Clear();
        TFileActionReader reader(KeyPath, fileName);
        reader.Rule = rule;
        if (!reader.IniFile->LoadError().empty())
          ReportProfileFailure("cannot read the profile from", FilePlace(fileName, ""),
                               reader.IniFile->LoadError());
        result = reader.ReadProfile(*this) && reader.IniFile->LoadError().empty();
        reader.Registry->CloseKey();
        return true;
      });
    }
  } catch (...) {
    ReportProfileFailure("cannot read the profile from", FilePlace(fileName, KeyPath),
                         CurrentExceptionText());
    result = false;
  }
  LastFailure = ProfileFailure();
  return result;
}

bool TActionKeys::SaveToRegistry() {
  ClearProfileFailure();
  StartupFailure.clear();
  bool result = false;
  try {
    // What could be written is written, also when an action failed.
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      ClearProfileFailure();
      TRegActionWriter writer(KeyPath);
      result = writer.WriteProfile(*this);
      StartupFailure = writer.StartupFailure;
      writer.Registry->CloseKey();
      return true;
    });
  } catch (...) {
    ReportProfileFailure("cannot write the profile to", RegistryPlace(KeyPath),
                         CurrentExceptionText());
    result = false;
  }
  LastFailure = ProfileFailure();
  return result;
}

bool TActionKeys::SaveToFile(const std::string& fileName) {
  ClearProfileFailure();
  StartupFailure.clear();
  bool result = false;
  try {
    // Home and the start-up entry go to the registry in one step with the file.
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      ClearProfileFailure();
      TFileActionWriter writer(KeyPath, fileName);
      result = writer.WriteProfile(*this);
      StartupFailure = writer.StartupFailure;
      // A save that failed part-way leaves the old file as it was.
      if (result) writer.IniFile->UpdateFile();
      writer.Registry->CloseKey();
      return true;
    });
  } catch (...) {
    ReportProfileFailure("cannot write the profile to", FilePlace(fileName, KeyPath),
                         CurrentExceptionText());
    result = false;
  }
  LastFailure = ProfileFailure();
  return result;
}
