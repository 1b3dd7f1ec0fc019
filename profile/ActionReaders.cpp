// Reading a profile from the registry or from a profile file.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ActionFields.h"
#include "HKeys.h"
#include "IniFile.h"
#include "ProfileReport.h"
#include "Registry.h"

namespace {

const char* const kCannotRead = "cannot read the profile from";

// The registry key that is open, else the given one.
std::string OpenKeyOr(const TRegistry& registry, const std::string& path) {
  return registry.CurrentPath().empty() ? path : registry.CurrentPath();
}

// One stored value through the reader's primitives, the field's default when absent.
TActionFieldValue ReadValue(TActionReader& reader, const TActionField& field) {
  return std::visit(
      [&](const auto& defaultValue) -> TActionFieldValue {
        using T = std::decay_t<decltype(defaultValue)>;
        if constexpr (std::is_same_v<T, std::string>)
          return reader.ReadString(field.Name, defaultValue);
        else if constexpr (std::is_same_v<T, bool>)
          return reader.ReadBool(field.Name, defaultValue);
        else
          return reader.ReadInteger(field.Name, defaultValue);
      },
      DefaultFieldValue(field));
}

std::string ActionPath(const std::string& keyPath, int n) {
  return keyPath + "\\Action" + std::to_string(n);
}

// Runs one read of a value in the section at path. A salvaging reader reports a read that
// raises and answers false, so that the caller takes the value's default and goes on; the
// strict one lets the error end the reading.
template <class Read>
bool ReadOrSalvage(const TActionReader& reader, const std::string& path, Read read) {
  if (reader.Rule != TLoadRule::Salvage) {
    read();
    return true;
  }
  try {
    read();
    return true;
  } catch (const std::exception&) {
    ReportProfileFailure(kCannotRead, reader.Place(path), CurrentExceptionText());
    return false;
  }
}

}  // namespace

TActionReader::TActionReader(std::string keyPath)
    : KeyPath(std::move(keyPath)), Registry(std::make_unique<TRegistry>(true)) {}

TActionReader::~TActionReader() {
  if (Registry) Registry->CloseKey();
}

bool TActionReader::ReadStartup(TActionKeys& profile) {
  if (!Registry->OpenKey(KeyPath, true)) return false;
  if (Registry->ValueExists("Home")) {
    try {
      profile.Home = Registry->ReadString("Home");
    } catch (const ERegistryException&) {
      profile.Home = "./";
    }
  } else {
    profile.Home.clear();
  }
  Registry->CloseKey();

  if (!Registry->OpenKey(RunKeyPath, false)) {
    profile.StartOnStartup = false;
    profile.ShowIconOnStartup = false;
    return true;
  }
  if (Registry->ValueExists(RunValueName)) {
    // Read first: a value of the wrong type leaves both flags as they were.
    const std::string command = Registry->ReadString(RunValueName);
    profile.ShowIconOnStartup = true;
    profile.StartOnStartup = StartupStartsHotkeys(command);
  } else {
    profile.StartOnStartup = false;
    profile.ShowIconOnStartup = false;
  }
  Registry->CloseKey();
  return true;
}

bool TActionReader::ReadProfile(TActionKeys& profile) {
  const bool salvage = Rule == TLoadRule::Salvage;
  bool result = false;
  int32_t count = 0;
  bool countRead = true, globalsRead = true;
  bool startupRead = false;
  try {
    result = ReadStartup(profile);
    startupRead = true;
    if (!OpenSection(KeyPath, false)) {
      ReportProfileFailure(kCannotRead, Place(KeyPath), "the key does not exist");
      CloseSection();
      return false;
    }
    countRead = ReadOrSalvage(*this, KeyPath, [&] { count = ReadInteger("Count", 0); });
    if (!ReadOrSalvage(*this, KeyPath,
                       [&] { profile.TargetDir = ReadString("TargetDir", "./"); })) {
      profile.TargetDir = "./";
      globalsRead = false;
    }
    if (!ReadOrSalvage(*this, KeyPath,
                       [&] { profile.DefaultSound = ReadString("DefaultSound", ""); })) {
      profile.DefaultSound.clear();
      globalsRead = false;
    }
    CloseSection();
  } catch (const std::exception&) {
    // The start-up state comes from the registry whatever the profile's own store is.
    if (startupRead)
      ReportProfileFailure(kCannotRead, Place(KeyPath), CurrentExceptionText());
    else
      ReportProfileFailure("cannot read the start-up state from",
                           RegistryPlace(OpenKeyOr(*Registry, KeyPath)), CurrentExceptionText());
    CloseSection();
    return false;
  }
  if (!result)
    ReportProfileFailure("cannot read the start-up state from", RegistryPlace(KeyPath),
                         "the key cannot be opened or created");
  result = result && globalsRead;

  if (count > MaxStoredActions) {
    ReportProfileFailure(kCannotRead, Place(KeyPath),
                         "Count " + std::to_string(count) + " is damaged; only the first " +
                             std::to_string(MaxStoredActions) + " actions are read");
    count = MaxStoredActions;
    result = false;
  }
  // Without a Count, a salvaging read takes the action keys up to the first missing one.
  const bool countKeys = !countRead;
  if (countKeys) {
    count = MaxStoredActions;
    result = false;
  }
  bool missingSaid = false, keylessSaid = false;
  std::string path;
  try {
    for (int n = 1; n <= count; ++n) {
      path = ActionPath(KeyPath, n);
      if (salvage && !SectionExists(path)) {
        if (countKeys) break;
        // Said once: a damaged Count may name thousands.
        if (!missingSaid)
          ReportProfileFailure(kCannotRead, Place(path),
                               "it does not exist, though Count is " + std::to_string(count));
        missingSaid = true;
        result = false;
        continue;
      }
      // Added before it is read, so it stays in the list whatever the outcome.
      auto action = std::make_shared<TActionKey>();
      profile.Add(action);
      const bool read = ReadAction(path, *action);
      if (salvage && action->VirtualKey == 0 && !keylessSaid) {
        ReportProfileFailure(kCannotRead, Place(path), "the action has no key (VirtualKey is 0)");
        keylessSaid = true;
      }
      result = read && result;
    }
  } catch (const std::exception&) {
    ReportProfileFailure(kCannotRead, Place(path), CurrentExceptionText());
    return false;
  }
  return result;
}

bool TActionReader::ReadAction(const std::string& path, TActionKey& action) {
  bool result = false;
  try {
    if (OpenSection(path, false)) {
      // Field by field into the action: RecHeight and RecWidth follow the GrabMethod just
      // read, and after a failure the fields read so far keep their values, the rest stay
      // as they were.
      bool damaged = false;
      for (const TActionField& field : ActionFields) {
        if (!IsStored(field, action)) continue;
        if (!ReadOrSalvage(*this, path,
                           [&] { SetFieldValue(action, field, ReadValue(*this, field)); })) {
          SetFieldValue(action, field, DefaultFieldValue(field));
          damaged = true;
        }
        CorrectField(action, field);
      }
      result = !damaged && action.VirtualKey != 0;
    }
  } catch (const std::exception&) {
    ReportProfileFailure(kCannotRead, Place(path), CurrentExceptionText());
    result = false;
  }
  CloseSection();
  return result;
}

std::string TActionReader::Place(const std::string& path) const {
  return RegistryPlace(path);
}

// Registry.

TRegActionReader::TRegActionReader(std::string keyPath) : TActionReader(std::move(keyPath)) {}

std::string TRegActionReader::ReadString(const std::string& name, const std::string& defaultValue) {
  if (!Registry->ValueExists(name)) return defaultValue;
  std::string text = Registry->ReadString(name);
  // A stored text ends at its first zero character.
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

int32_t TRegActionReader::ReadInteger(const std::string& name, int32_t defaultValue) {
  if (!Registry->ValueExists(name)) return defaultValue;
  return Registry->ReadInteger(name);
}

bool TRegActionReader::ReadBool(const std::string& name, bool defaultValue) {
  if (!Registry->ValueExists(name)) return defaultValue;
  return Registry->ReadInteger(name) != 0;
}

bool TRegActionReader::OpenSection(const std::string& path, bool canCreate) {
  // Full access first; a store we may not write can still be read.
  return Registry->OpenKey(path, canCreate) || Registry->OpenKeyReadOnly(path);
}

void TRegActionReader::CloseSection() {
  Registry->CloseKey();
}

bool TRegActionReader::SectionExists(const std::string& path) {
  return Registry->KeyExists(path);
}

// Profile files.

TFileActionReader::TFileActionReader(std::string keyPath, const std::string& fileName)
    : TActionReader(std::move(keyPath)), IniFile(std::make_unique<TMemIniFile>(fileName)) {}

TFileActionReader::~TFileActionReader() {
  IniFile.reset();
}

std::string TFileActionReader::ReadString(const std::string& name,
                                          const std::string& defaultValue) {
  return IniFile->ReadString(Section, name, defaultValue);
}

int32_t TFileActionReader::ReadInteger(const std::string& name, int32_t defaultValue) {
  return IniFile->ReadInteger(Section, name, defaultValue);
}

bool TFileActionReader::ReadBool(const std::string& name, bool defaultValue) {
  return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

bool TFileActionReader::OpenSection(const std::string& path, bool /*canCreate*/) {
  Section = path;
  return true;
}

void TFileActionReader::CloseSection() {
  Section.clear();
}

bool TFileActionReader::SectionExists(const std::string& path) {
  return IniFile->SectionExists(path);
}

std::string TFileActionReader::Place(const std::string& path) const {
  return FilePlace(IniFile->FileName(), path);
}
