// The profile model shared by FKeep and config: actions, the profile, their storage
// (registry and .fkp profile files) and hotkey registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ActionKey.h"
#include "HotkeyService.h"

class TRegistry;
class TMemIniFile;
class TActionKeys;

// Hotkey modifier bits, passed unchanged to the hotkey service.
enum : uint32_t {
  MOD_ALT = 1,
  MOD_CONTROL = 2,
  MOD_SHIFT = 4,
};

extern const char* const DefaultKeyPath;  // "Software\\Torvane\\FKeep"
// The key whose value "Framekeep" starts FKeep at logon (kept as an autostart entry).
extern const char* const RunKeyPath;    // "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
extern const char* const RunValueName;  // "Framekeep"

using TActionKeyPtr = std::shared_ptr<TActionKey>;

// Raised by Items for an index out of range (the list's index error).
class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// How a load meets a damaged profile.
enum class TLoadRule : uint8_t {
  // The programs' rule: a value that cannot be read ends its action (the fields after it
  // keep their creation values), a missing action key leaves an all-zero action, and a
  // global value that cannot be read ends the load with no actions.
  Strict,
  // For a profile that is to be repaired: everything readable is read. A value that cannot
  // be read is taken as absent (its default) and the reading goes on; an action key that
  // does not exist is left out; a Count that cannot be read counts the action keys from
  // Action1 up to the first missing one. The result is false all the same, and LastFailure
  // names the first damage of any kind, an action without a key included.
  Salvage,
};

// A stored Count above this is treated as damage: only this many actions are read and
// the load reports false, instead of building millions of empty actions.
inline constexpr int MaxStoredActions = 10000;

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

  // Releases the hotkeys, then empties the list; the global fields keep their values.
  void Clear();
  bool HasActions() const { return !Actions.empty(); }
  int Count() const { return static_cast<int>(Actions.size()); }
  int Add(TActionKeyPtr action);  // takes a share of the action; returns its index
  void Delete(int index);         // EListError when out of range
  // The action at index (shared: it stays valid for a holder after Clear or Delete).
  const TActionKeyPtr& Items(int index) const;

  // Hotkeys (identifier = index in the list).
  bool EnableHotKey(int index);
  bool DisableHotKey(int index);
  bool EnableHotKeys();
  bool DisableHotKeys();
  void SetHotkeyService(IHotkeyService* service);
  IHotkeyService& HotkeyService() const { return *hotkeys_; }

  // Storage: false when anything failed, an action without a key included. Where the store
  // or a stored value failed, one line on stderr says why.
  bool LoadFromRegistry(TLoadRule rule = TLoadRule::Strict);
  bool LoadFromFile(const std::string& fileName, TLoadRule rule = TLoadRule::Strict);
  // A load reads one version of the store from start to end and never writes it; a save
  // reaches the registry in one replacement (other processes see all of it or none), and a
  // profile file is replaced whole, only when everything could be written.
  bool SaveToRegistry();
  bool SaveToFile(const std::string& fileName);
  // Why the last load or save returned false because the storage failed (a store that
  // cannot be read or written, a value of the wrong type, a damaged Count); empty when it
  // failed for none of these (an action without a hotkey is no storage failure, except to a
  // load under TLoadRule::Salvage).
  std::string LastFailure;
  // Why the last save left the start-up entry other than the two flags ask (no Home to form
  // its command from, or the store refused it); empty when it is as they ask. It does not
  // decide the save.
  std::string StartupFailure;

 private:
  std::vector<TActionKeyPtr> Actions;
  IHotkeyService* hotkeys_;
};

// Reading: the template decides what is read, in which order and with which defaults
// (an action's fields as ActionFields.h describes them); the subclasses supply the five
// storage primitives. The start-up state always comes from the registry, so every reader
// owns one. A failure is printed on stderr once, where it is caught.
class TActionReader {
 public:
  explicit TActionReader(std::string keyPath);
  virtual ~TActionReader();
  TActionReader(const TActionReader&) = delete;
  TActionReader& operator=(const TActionReader&) = delete;

  std::string KeyPath;
  std::unique_ptr<TRegistry> Registry;  // lazy write
  TLoadRule Rule = TLoadRule::Strict;

  // Each read returns the default when the value is absent from the open section.
  virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;
  virtual int32_t ReadInteger(const std::string& name, int32_t defaultValue) = 0;
  virtual bool ReadBool(const std::string& name, bool defaultValue) = 0;
  virtual bool OpenSection(const std::string& path, bool canCreate) = 0;
  virtual void CloseSection() = 0;
  // Whether the section exists (a salvaging read leaves missing action sections out).
  virtual bool SectionExists(const std::string& path) = 0;

  // Fills the global fields and appends the actions; true when everything was read and
  // every action has a key. Raises nothing.
  bool ReadProfile(TActionKeys& profile);
  // Fills one action; true when it was read without error and has a key.
  bool ReadAction(const std::string& path, TActionKey& action);
  // Home and the two start-up flags, always from the registry. May raise.
  bool ReadStartup(TActionKeys& profile);
  // Names the store and the key or section at path, for the messages of failed reads:
  // "the registry, key PATH" unless a subclass says otherwise.
  virtual std::string Place(const std::string& path) const;
};

class TRegActionReader : public TActionReader {
 public:
  explicit TRegActionReader(std::string keyPath);

  std::string ReadString(const std::string& name, const std::string& defaultValue) override;
  int32_t ReadInteger(const std::string& name, int32_t defaultValue) override;
  bool ReadBool(const std::string& name, bool defaultValue) override;
  bool OpenSection(const std::string& path, bool canCreate) override;
  void CloseSection() override;
  bool SectionExists(const std::string& path) override;
};

class TFileActionReader : public TActionReader {
 public:
  TFileActionReader(std::string keyPath, const std::string& fileName);
  ~TFileActionReader() override;

  std::unique_ptr<TMemIniFile> IniFile;  // read once / written in one replacement
  std::string Section;

  std::string ReadString(const std::string& name, const std::string& defaultValue) override;
  int32_t ReadInteger(const std::string& name, int32_t defaultValue) override;
  bool ReadBool(const std::string& name, bool defaultValue) override;
  bool OpenSection(const std::string& path, bool canCreate) override;
  void CloseSection() override;
  bool SectionExists(const std::string& path) override;
  std::string Place(const std::string& path) const override;  // "FILE, section [PATH]"
};

// Writing mirrors reading. The writer's registry writes through at once, so FKeep reloading
// after config's signal sees every value.
class TActionWriter {
 public:
  explicit TActionWriter(std::string keyPath);
  virtual ~TActionWriter();
  TActionWriter(const TActionWriter&) = delete;
  TActionWriter& operator=(const TActionWriter&) = delete;

  std::string KeyPath;
  std::unique_ptr<TRegistry> Registry;  // no lazy write

  // Each write raises when the storage refuses it.
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  virtual void WriteBool(const std::string& name, bool value) = 0;
  virtual bool OpenSection(const std::string& path, bool canCreate) = 0;
  virtual void CloseSection() = 0;

  // Start-up state, global section, every action; true when the global section and every
  // action were written (the start-up part does not count). Raises nothing.
  bool WriteProfile(TActionKeys& profile);
  // The global section and every action, without the start-up state. Raises nothing.
  bool WriteProfileValues(TActionKeys& profile);
  // Writes one action; corrects an out-of-range Quality in the action itself.
  bool WriteAction(const std::string& path, TActionKey& action);
  // Home and the start-up entry, always in the registry. False, with StartupFailure saying
  // why, when the entry is not as the profile's flags ask. Raises nothing.
  bool WriteStartup(const TActionKeys& profile);
  std::string StartupFailure;
  // Names the store and the key or section at path, for the messages of failed writes:
  // "the registry, key PATH" unless a subclass says otherwise.
  virtual std::string Place(const std::string& path) const;
};

class TRegActionWriter : public TActionWriter {
 public:
  explicit TRegActionWriter(std::string keyPath);

  void WriteString(const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  void WriteBool(const std::string& name, bool value) override;
  bool OpenSection(const std::string& path, bool canCreate) override;
  void CloseSection() override;
};

class TFileActionWriter : public TActionWriter {
 public:
  TFileActionWriter(std::string keyPath, const std::string& fileName);
  ~TFileActionWriter() override;

  std::unique_ptr<TMemIniFile> IniFile;  // read once / written in one replacement
  std::string Section;

  void WriteString(const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  void WriteBool(const std::string& name, bool value) override;
  bool OpenSection(const std::string& path, bool canCreate) override;
  void CloseSection() override;
  std::string Place(const std::string& path) const override;  // "FILE, section [PATH]"
};

// Why `fileName` is no profile file for `keyPath`: not a regular file, unreadable, too
// large, or without the profile's own section [keyPath] (then it is not a profile at all,
// whatever else it holds). Empty when it is one; its values may still be odd, and load
// by the reading rules.
std::string ProfileFileProblem(const std::string& fileName, const std::string& keyPath);

// The start-up command for a program directory, as its parts: the program, Home + "/"
// (unless already there) + "FKeep", then the argument "/start" when the hotkeys start too.
std::vector<std::string> StartupArgv(const std::string& home, bool startHotkeys);
// The same as the one text the start-up value holds: "HOME/FKeep" or "HOME/FKeep /start".
std::string StartupCommand(const std::string& home, bool startHotkeys);
// Whether a start-up command starts the hotkeys: its argument after the program is
// "/start" (compared with case). The program ends in "/FKeep" whatever Home holds, so
// that argument is the end of the text; a "/start" inside Home is no argument.
bool StartupStartsHotkeys(const std::string& command);
