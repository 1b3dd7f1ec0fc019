// The per-user registry store: one hive file, $XDG_CONFIG_HOME/framekeep/registry.reg,
// in the .reg text format, shared safely by several processes. The key
// Software\Microsoft\Windows\CurrentVersion\Run is kept as XDG autostart entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RegistryError.h"

struct RegistryState;

// One version of the store for a whole load or save. While a scope is open on a thread,
// every TRegistry that thread creates reads the snapshot taken at the scope's first read
// (plus the scope's own changes) and never re-reads, and every change is gathered instead
// of written: Commit() writes them all in one replacement of the hive, so other processes
// see all of them or none, and only onto the very version the scope read. A scope left
// without Commit() drops what it gathered. Scopes nest: an inner one joins the outer,
// whose Commit() writes. Start-up entries (the Run key) are separate files and are written
// at once, as outside a scope; a scope that changed one replaces the hive at its commit
// all the same, so that it counts as a change of the store.
class TRegistryTransaction {
 public:
  // How often Run() tries a step before it gives up.
  static constexpr int kRunAttempts = 8;

  // The way to change the store as one step: runs `step` in a new scope and commits what
  // it gathered when it returns true (false: nothing is written). When another process
  // changed the store after the step's first read, nothing is written and the whole step
  // runs again, in a fresh scope on the store as it is then; after kRunAttempts tries
  // ERegistryException says so. So the store holds exactly one step's result, never a
  // merge of two. Inside an open scope the step runs once and joins it: the outermost
  // Run() redoes everything. The step must be safe to run again (it starts from what it
  // reads, not from what an earlier try left in memory). Exceptions pass through, with
  // nothing written. Returns what the step returned.
  static bool Run(const std::function<bool(TRegistryTransaction&)>& step);

  TRegistryTransaction();
  ~TRegistryTransaction();
  TRegistryTransaction(const TRegistryTransaction&) = delete;
  TRegistryTransaction& operator=(const TRegistryTransaction&) = delete;

  // The commit writes only while `key` is absent: checked on the snapshot by the caller,
  // and again here under the store's lock when the changes are written, so a key another
  // process created meanwhile makes Commit() write nothing. The check joins the outermost
  // scope, like the changes.
  void RequireKeyAbsent(const std::string& key);

  // True when the gathered changes were written (or there were none, or an outer scope
  // writes them); false when the hive is no longer the version the scope read (another
  // process wrote it) or a requirement no longer held, and nothing was written: the scope
  // then reads the store as it is now. Raises ERegistryException when the store refuses
  // the write; nothing is written then.
  bool Commit();

  // The state registry objects share inside the scope of this thread; null outside one.
  static std::shared_ptr<RegistryState> CurrentState();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger };

// Keys are paths relative to HKEY_CURRENT_USER, components separated by "\".
// Names of keys and values are compared without regard to case and keep their case.
class TRegistry {
 public:
  // lazyWrite true: changes reach the disk when the key is closed (or the object dies);
  // false: every change reaches the disk at once. Either way a close flushes.
  explicit TRegistry(bool lazyWrite = true);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  bool LazyWrite = true;

  // Opens the key, creating it and any missing parents when canCreate. Closes the key
  // that was open first. False when the key is absent (and not created) or the store
  // cannot be written.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();  // flushes pending changes; raises nothing
  bool KeyExists(const std::string& key);
  const std::string& CurrentPath() const;

  bool ValueExists(const std::string& name);
  TRegDataType GetDataType(const std::string& name);
  // Text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); ERegistryException otherwise.
  std::string ReadString(const std::string& name);
  // A REG_DWORD value; ERegistryException otherwise.
  int32_t ReadInteger(const std::string& name);
  bool ReadBool(const std::string& name) { return ReadInteger(name) != 0; }
  // Writes raise ERegistryException when the store refuses them (no key open, read-only,
  // the disk refuses).
  void WriteString(const std::string& name, const std::string& value);
  // A command line: the program, then its arguments, each one part whatever it holds. The
  // value's text (what ReadString gives) is the parts joined by spaces. In the Run key the
  // start-up entry runs exactly these parts; plain text written there with WriteString is
  // taken as the program alone.
  void WriteCommand(const std::string& name, const std::vector<std::string>& argv);
  void WriteExpandString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
  bool DeleteValue(const std::string& name);

  bool HasSubKeys();
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();
  // Deletes the key (relative to HKEY_CURRENT_USER) with all its subkeys.
  bool DeleteKey(const std::string& key);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
