// Reading a profile from the registry or from a profile file.
#include <exception>
#include <utility>

#include "HKeys.h"
#include "IniFile.h"
#include "Registry.h"

namespace {

// Stored as 32-bit integers, held in a byte: the low 8 bits count.
uint8_t LowByte(int32_t value) {
  return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
}

std::string ActionPath(const std::string& keyPath, int n) {
  return keyPath + "\\Action" + std::to_string(n);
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
    profile.StartOnStartup = command.find("/start") != std::string::npos;
  } else {
    profile.StartOnStartup = false;
    profile.ShowIconOnStartup = false;
  }
  Registry->CloseKey();
  return true;
}

bool TActionReader::ReadProfile(TActionKeys& profile) {
  bool result = false;
  int32_t count = 0;
  try {
    result = ReadStartup(profile);
    if (!OpenSection(KeyPath, false)) {
      CloseSection();
      return false;
    }
    count = ReadInteger("Count", 0);
    profile.TargetDir = ReadString("TargetDir", "./");
    profile.DefaultSound = ReadString("DefaultSound", "");
    CloseSection();
  } catch (const std::exception&) {
    CloseSection();
    return false;
  }

  if (count > MaxStoredActions) {
    count = MaxStoredActions;
    result = false;
  }
  try {
    for (int n = 1; n <= count; ++n) {
      // Added before it is read, so it stays in the list whatever the outcome.
      auto action = std::make_shared<TActionKey>();
      profile.Add(action);
      result = ReadAction(ActionPath(KeyPath, n), *action) && result;
    }
  } catch (const std::exception&) {
    return false;
  }
  return result;
}

bool TActionReader::ReadAction(const std::string& path, TActionKey& action) {
  bool result = false;
  try {
    if (OpenSection(path, false)) {
      action.Name = ReadString("Name", "");
      action.Modifiers = ReadInteger("Modifiers", 0);
      action.VirtualKey = ReadInteger("VirtualKey", 0);
      action.SaveTo = LowByte(ReadInteger("SaveTo", 0));
      action.TargetDir = ReadString("TargetDir", "");
      action.QuerryFName = ReadBool("QuerryFName", false);
      action.Quit = ReadBool("Quit", false);
      action.GrabMethod = LowByte(ReadInteger("GrabMethod", 0));
      if (action.GrabMethod == gmPredefinedRect) {
        action.RecHeight = ReadInteger("RecHeight", 200);
        action.RecWidth = ReadInteger("RecWidth", 250);
      }
      action.Extension = ReadString("Extension", ".bmp");
      action.Quality = ReadInteger("Quality", 100);
      if (action.Quality < 1 || action.Quality > 100) action.Quality = 100;
      action.PixelFormat = LowByte(ReadInteger("PixelFormat", 0));
      action.Prevent15bit = ReadBool("Prevent15bit", false);
      action.Prevent16bit = ReadBool("Prevent16bit", false);
      action.Prevent32bit = ReadBool("Prevent32bit", false);
      action.Sound = ReadString("Sound", "");
      result = action.VirtualKey != 0;
    }
  } catch (const std::exception&) {
    // The fields read so far keep their values; the rest keep their creation values.
    result = false;
  }
  CloseSection();
  return result;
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

// Profile files.

TFileActionReader::TFileActionReader(std::string keyPath, const std::string& fileName)
    : TActionReader(std::move(keyPath)), IniFile(std::make_unique<TIniFile>(fileName)) {}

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
