// Writing a profile to the registry or to a profile file, and the start-up entry.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ActionFields.h"
#include "Autostart.h"
#include "HKeys.h"
#include "IniFile.h"
#include "ProfileReport.h"
#include "Registry.h"
#include "UserPaths.h"

namespace {

const char* const kCannotWrite = "cannot write the profile to";

// One value through the writer's primitives: text, integer (bytes zero-extended) or flag.
void WriteValue(TActionWriter& writer, const TActionField& field, const TActionFieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>)
          writer.WriteString(field.Name, v);
        else if constexpr (std::is_same_v<T, bool>)
          writer.WriteBool(field.Name, v);
        else
          writer.WriteInteger(field.Name, v);
      },
      value);
}

}  // namespace

namespace {
const char* const kStartOption = "/start";
}  // namespace

std::vector<std::string> StartupArgv(const std::string& home, bool startHotkeys) {
  std::string program = home;
  if (program.empty() || program.back() != '/') program += '/';
  program += "FKeep";
  std::vector<std::string> argv{program};
  if (startHotkeys) argv.emplace_back(kStartOption);
  return argv;
}

std::string StartupCommand(const std::string& home, bool startHotkeys) {
  return fk::autostart::CommandText(StartupArgv(home, startHotkeys));
}

bool StartupStartsHotkeys(const std::string& command) {
  return command.ends_with(std::string(" ") + kStartOption);
}

TActionWriter::TActionWriter(std::string keyPath)
    : KeyPath(std::move(keyPath)), Registry(std::make_unique<TRegistry>(false)) {}

TActionWriter::~TActionWriter() {
  if (Registry) Registry->CloseKey();
}

bool TActionWriter::WriteStartup(const TActionKeys& profile) {
  StartupFailure.clear();
  try {
    if (!Registry->OpenKey(KeyPath, true)) {
      StartupFailure = "the key " + KeyPath + " cannot be opened or created";
      return false;
    }
    Registry->WriteString("Home", profile.Home);
    Registry->CloseKey();

    const bool wanted = profile.ShowIconOnStartup || profile.StartOnStartup;
    // Without a Run key the entry stays as it was; that is no failure of the save, but a
    // wanted entry is missed.
    if (!Registry->OpenKey(RunKeyPath, true)) {
      if (wanted) StartupFailure = "the folder " + fk::AutostartDir() + " cannot be created";
      return !wanted;
    }
    if (profile.Home.empty()) {
      // No command can be formed: an entry that is wanted stays as it was rather than being
      // removed for want of one.
      if (!wanted) Registry->DeleteValue(RunValueName);
      Registry->CloseKey();
      if (wanted) StartupFailure = "the folder of FKeep (Home) is not known";
      return !wanted;
    }
    // Replaced in one step, never removed first: a reader in between would take a missing
    // entry for start-up switched off. The program and its argument stay apart down to the
    // entry's Exec, so no path is ever split anew.
    if (wanted) {
      Registry->WriteCommand(RunValueName, StartupArgv(profile.Home, profile.StartOnStartup));
    } else if (!Registry->DeleteValue(RunValueName) && Registry->ValueExists(RunValueName)) {
      StartupFailure = std::string("the entry ") + RunValueName + " in " + fk::AutostartDir() +
                       " cannot be removed";
    }
    Registry->CloseKey();
    return StartupFailure.empty();
  } catch (const std::exception&) {
    // The save goes on without the start-up state, so this is the only word of it.
    const std::string key =
        Registry->CurrentPath().empty() ? KeyPath : std::string(Registry->CurrentPath());
    StartupFailure = CurrentExceptionText();
    ReportProfileFailure("cannot write the start-up state to", RegistryPlace(key), StartupFailure);
    Registry->CloseKey();
    return false;
  }
}

bool TActionWriter::WriteProfile(TActionKeys& profile) {
  WriteStartup(profile);  // its outcome does not decide the save
  return WriteProfileValues(profile);
}

bool TActionWriter::WriteProfileValues(TActionKeys& profile) {
  try {
    if (!OpenSection(KeyPath, true)) {
      ReportProfileFailure(kCannotWrite, Place(KeyPath), "the key cannot be opened or created");
      CloseSection();
      return false;
    }
    WriteInteger("Count", profile.Count());
    WriteString("TargetDir", profile.TargetDir);
    WriteString("DefaultSound", profile.DefaultSound);
    CloseSection();
  } catch (const std::exception&) {
    ReportProfileFailure(kCannotWrite, Place(KeyPath), CurrentExceptionText());
    try {
      CloseSection();
    } catch (...) {
    }
    return false;
  }

  bool result = true;
  std::string path;
  try {
    for (int n = 1; n <= profile.Count(); ++n) {
      path = KeyPath + "\\Action" + std::to_string(n);
      result = WriteAction(path, *profile.Items(n - 1)) && result;
    }
  } catch (const std::exception&) {
    ReportProfileFailure(kCannotWrite, Place(path), CurrentExceptionText());
    return false;
  }
  return result;
}

bool TActionWriter::WriteAction(const std::string& path, TActionKey& action) {
  bool result = false;
  std::string failure;
  try {
    if (OpenSection(path, true)) {
      // Each field is corrected in the action itself just before it is written; a later
      // failure does not undo that.
      for (const TActionField& field : ActionFields) {
        if (!IsStored(field, action)) continue;
        CorrectField(action, field);
        WriteValue(*this, field, GetFieldValue(action, field));
      }
      result = true;
    } else {
      failure = "the key cannot be opened or created";
    }
  } catch (const std::exception&) {
    failure = CurrentExceptionText();
    result = false;
  }
  try {
    CloseSection();
  } catch (const std::exception&) {
    if (failure.empty()) failure = CurrentExceptionText();
    result = false;
  }
  if (!failure.empty()) ReportProfileFailure(kCannotWrite, Place(path), failure);
  return result;
}

std::string TActionWriter::Place(const std::string& path) const {
  return RegistryPlace(path);
}

// Registry.

TRegActionWriter::TRegActionWriter(std::string keyPath) : TActionWriter(std::move(keyPath)) {}

void TRegActionWriter::WriteString(const std::string& name, const std::string& value) {
  Registry->WriteString(name, value);
}

void TRegActionWriter::WriteInteger(const std::string& name, int32_t value) {
  Registry->WriteInteger(name, value);
}

void TRegActionWriter::WriteBool(const std::string& name, bool value) {
  Registry->WriteInteger(name, value ? 1 : 0);
}

bool TRegActionWriter::OpenSection(const std::string& path, bool canCreate) {
  return Registry->OpenKey(path, canCreate);
}

void TRegActionWriter::CloseSection() {
  Registry->CloseKey();
}

// Profile files.

TFileActionWriter::TFileActionWriter(std::string keyPath, const std::string& fileName)
    : TActionWriter(std::move(keyPath)), IniFile(std::make_unique<TMemIniFile>(fileName)) {
  // The file will hold this profile and nothing else.
  IniFile->Clear();
}

TFileActionWriter::~TFileActionWriter() {
  IniFile.reset();
}

void TFileActionWriter::WriteString(const std::string& name, const std::string& value) {
  IniFile->WriteString(Section, name, value);
}

void TFileActionWriter::WriteInteger(const std::string& name, int32_t value) {
  IniFile->WriteString(Section, name, std::to_string(value));
}

void TFileActionWriter::WriteBool(const std::string& name, bool value) {
  IniFile->WriteString(Section, name, value ? "1" : "0");
}

bool TFileActionWriter::OpenSection(const std::string& path, bool /*canCreate*/) {
  Section = path;
  return true;
}

void TFileActionWriter::CloseSection() {
  Section.clear();
}

std::string TFileActionWriter::Place(const std::string& path) const {
  return FilePlace(IniFile->FileName(), path);
}
