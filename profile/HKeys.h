// The profile model shared by FKeep and config: actions, the profile, their storage
// (registry and .fkp profile files) and hotkey registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HotkeyService.h"

class TRegistry;
class TIniFile;

enum TGrabMethod : uint8_t {
  gmFullScreen = 0,
  gmTopWindow = 1,
  gmTopWindowClient = 2,
  gmPredefinedRect = 3,
  gmArbitraryRect = 4,
  gmNone = 5,
};

enum TSaveTarget : uint8_t {
  stNone = 0,
  stFile = 1,
  stClipboard = 2,
};

// Hotkey modifier bits, passed unchanged to the hotkey service.
enum : uint32_t {
  MOD_ALT = 1,
  MOD_CONTROL = 2,
  MOD_SHIFT = 4,
};

extern const char* const DefaultKeyPath;  // "Software\\Torvane\\FKeep"

class TActionKey {
 public:
  std::string Name;
  int32_t Modifiers = 0;
  int32_t VirtualKey = 0;
  uint8_t SaveTo = 0;  // TSaveTarget, any byte value held
  std::string TargetDir;
  bool QuerryFName = false;
  bool Quit = false;
  uint8_t GrabMethod = 0;  // TGrabMethod, any byte value held
  int32_t RecHeight = 0;
  int32_t RecWidth = 0;
  uint8_t PixelFormat = 0;
  bool Prevent15bit = false;
  bool Prevent16bit = false;
  bool Prevent32bit = false;
  std::string Extension;
  int32_t Quality = 0;
  std::string Sound;
};

using TActionKeyPtr = std::shared_ptr<TActionKey>;

// Raised by Items for an index out of range (the list's index error).
class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class TActionKeys {
 public:
  explicit TActionKeys(std::string keyPath, IHotkeyService* hotkeys = nullptr);
  ~TActionKeys();
  TActionKeys(const TActionKeys&) = delete;
  TActionKeys& operator=(const TActionKeys&) = delete;

  bool Started = false;
  std::string KeyPath;
  std::string TargetDir;
  std::string Home;
  bool StartOnStartup = false;
  bool ShowIconOnStartup = false;
  std::function<void(TActionKey&)> OnConflict;
  std::string DefaultSound;

  void Clear();
  bool HasActions() const { return !Actions.empty(); }
  int Count() const { return static_cast<int>(Actions.size()); }
  int Add(TActionKeyPtr action);
  void Delete(int index);
  // The action at index (shared: it stays valid for a holder after Clear or Delete).
  const TActionKeyPtr& Items(int index) const;

  // Hotkeys (identifier = index in the list).
  bool EnableHotKey(int index);
  bool DisableHotKey(int index);
  bool EnableHotKeys();
  bool DisableHotKeys();
  void SetHotkeyService(IHotkeyService* service);
  IHotkeyService& HotkeyService() const { return *hotkeys_; }

  // Storage.
  bool LoadFromRegistry();
  bool LoadFromFile(const std::string& fileName);
  bool SaveToRegistry();
  bool SaveToFile(const std::string& fileName);

 private:
  std::vector<TActionKeyPtr> Actions;
  IHotkeyService* hotkeys_;
};
