#include "Registry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Autostart.h"
#include "Files.h"
#include "Hive.h"
#include "HiveStore.h"
#include "UserPaths.h"

using namespace fk;

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// One pending change. Replayed onto whatever the file holds when it is written, so two
// processes that change different values never undo each other.
struct Op {
  enum Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey, kRequireAbsent } kind;
  std::string path;
  HiveValue value;  // kSetValue; kDeleteValue uses value.name
};

// `enforce`: the hive is the file about to be replaced, so requirements are checked; one
// that no longer holds writes nothing.
void Apply(Hive& hive, const Op& op, bool enforce = false) {
  switch (op.kind) {
    case Op::kRequireAbsent:
      if (enforce && hive.HasKey(op.path)) throw HiveChanged{};
      break;
    case Op::kCreateKey:
      hive.CreateKey(op.path);
      break;
    case Op::kSetValue:
      hive.SetValue(op.path, op.value);
      break;
    case Op::kDeleteValue:
      hive.DeleteValue(op.path, op.value.name);
      break;
    case Op::kDeleteKey:
      hive.DeleteKey(op.path);
      break;
  }
}

// Whether the store's folder could be written: it exists and is writable, or the nearest
// existing ancestor is a writable folder.
bool StoreWritable() {
  std::string dir = FramekeepConfigDir();
  for (;;) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
      return S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) == 0;
    if (errno != ENOENT) return false;
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    dir.resize(slash);
  }
}

std::string UpToNul(const std::string& s) {
  return s.substr(0, s.find('\0'));
}

}  // namespace

// What a TRegistry reads from and writes to: the hive as last read plus the changes not yet
// on disk. Every registry object has its own, except inside a transaction, where all of
// the thread's registry objects share the transaction's: one pinned snapshot, and changes
// gathered for one commit.
struct RegistryState {
  Hive base;  // the file's version we last read or wrote
  Hive view;  // base with the pending changes applied
  HiveVersion version;
  bool loaded = false;
  std::vector<Op> journal;  // changes not yet on disk
  bool folderUnsynced = false;
  bool pinned = false;  // inside a transaction: no re-reads, no writes until the commit
  // Inside a transaction: a start-up entry (a file of its own, written at once) changed.
  // The commit then replaces the hive even with no value changed, so that a step elsewhere
  // that read the old entry on this version of the hive is made to run again.
  bool entriesChanged = false;

  void Rebuild() {
    view = base;
    for (const Op& op : journal) Apply(view, op);
  }

  // Picks up another process's writes: cheap when the file has not changed.
  void Refresh() {
    if (loaded && (pinned || HiveStore::IsCurrent(version))) return;
    base = HiveStore::Load(&version);
    loaded = true;
    Rebuild();
  }

  // Writes the pending changes; on failure they stay pending. A flush that is not
  // `durable` leaves the folder sync to the key's close: other processes see the change
  // at once, and a crash before the close keeps the old or the new file. Outside a
  // transaction the changes are replayed onto whatever the file holds then, so writers of
  // different values never undo each other; a transaction's commit is `exact`: it writes
  // only onto the version it read, else raises HiveChanged. Raises nothing else.
  bool Flush(std::string* error = nullptr, bool durable = true, bool exact = false) {
    if (pinned) return true;  // the transaction's commit writes
    if (journal.empty() && !exact) {
      if (durable && folderUnsynced) HiveStore::SyncFolder();
      folderUnsynced = folderUnsynced && !durable;
      return true;
    }
    try {
      // A scope that never read the hive made no change against any version of it.
      const HiveVersion* expected = exact && loaded ? &version : nullptr;
      base = HiveStore::Update(
          [this](Hive& h) {
            for (const Op& op : journal) Apply(h, op, true);
          },
          &version, durable, expected);
      folderUnsynced = !durable;
      loaded = true;
      journal.clear();
      view = base;
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  // Records one change; written at once unless lazy (or inside a transaction). An
  // immediate write that fails is taken back and raised.
  void Change(Op op, bool immediate) {
    // Writing what is already there changes nothing: no write, so a save of an unchanged
    // profile leaves the file alone.
    if (op.kind == Op::kSetValue) {
      const HiveKey* key = view.FindKey(op.path);
      const HiveValue* old = key ? key->Find(op.value.name) : nullptr;
      if (old && old->type == op.value.type && old->data == op.value.data &&
          old->dword == op.value.dword)
        return;
    }
    Apply(view, op);
    journal.push_back(std::move(op));
    if (!immediate || pinned) return;
    std::string error;
    if (!Flush(&error, false)) {
      journal.pop_back();
      Rebuild();
      throw ERegistryException(error);
    }
  }
};

namespace {
thread_local TRegistryTransaction* currentTransaction = nullptr;
}  // namespace

struct TRegistryTransaction::Impl {
  std::shared_ptr<RegistryState> state = std::make_shared<RegistryState>();
  TRegistryTransaction* outer = nullptr;
  bool joined = false;  // nested: the outermost scope commits
};

TRegistryTransaction::TRegistryTransaction() : d(std::make_unique<Impl>()) {
  d->outer = currentTransaction;
  if (d->outer) {
    d->joined = true;
    d->state = d->outer->d->state;
  } else {
    d->state->pinned = true;
  }
  currentTransaction = this;
}

TRegistryTransaction::~TRegistryTransaction() {
  currentTransaction = d->outer;
  if (d->joined) return;
  // Not committed: the gathered changes are dropped. Registry objects that outlive the
  // scope go on with the snapshot as ordinary ones.
  RegistryState& s = *d->state;
  s.journal.clear();
  s.pinned = false;
  s.Rebuild();
}

void TRegistryTransaction::RequireKeyAbsent(const std::string& key) {
  std::string path;
  if (!NormalizeKeyPath(key, path)) throw ERegistryException("not a key path: " + key);
  // The snapshot is taken now at the latest, so the commit is checked against it.
  d->state->Refresh();
  d->state->journal.push_back(Op{Op::kRequireAbsent, path, {}});
}

bool TRegistryTransaction::Commit() {
  if (d->joined) return true;
  RegistryState& s = *d->state;
  if (s.journal.empty() && !s.entriesChanged) return true;
  s.pinned = false;
  std::string error;
  bool ok = false;
  try {
    ok = s.Flush(&error, true, true);
  } catch (const HiveChanged&) {
    // Another writer came first: drop what was gathered; the next read takes its version.
    s.journal.clear();
    s.entriesChanged = false;
    s.loaded = false;
    s.pinned = true;
    return false;
  }
  s.pinned = true;
  if (!ok) throw ERegistryException(error);
  s.entriesChanged = false;
  return true;
}

bool TRegistryTransaction::Run(const std::function<bool(TRegistryTransaction&)>& step) {
  if (currentTransaction) {
    // Part of a larger step: the outermost scope commits, and redoes all of it.
    TRegistryTransaction joined;
    return step(joined);
  }
  for (int attempt = 1;; ++attempt) {
    TRegistryTransaction scope;
    const bool result = step(scope);
    if (!result || scope.Commit()) return result;
    if (attempt == kRunAttempts)
      throw ERegistryException("other programs changed the registry " +
                               std::to_string(kRunAttempts) +
                               " times while this was being written; nothing was written");
  }
}

std::shared_ptr<RegistryState> TRegistryTransaction::CurrentState() {
  return currentTransaction ? currentTransaction->d->state : nullptr;
}

struct TRegistry::Impl {
  std::shared_ptr<RegistryState> state;
  bool open = false;
  bool readOnly = false;
  bool isRun = false;
  std::string current;

  Impl() {
    state = TRegistryTransaction::CurrentState();
    if (!state) state = std::make_shared<RegistryState>();
  }
  RegistryState& S() { return *state; }
  // Notes a start-up entry that was written or removed; returns `changed`.
  bool EntryWritten(bool changed) {
    if (changed && state->pinned) state->entriesChanged = true;
    return changed;
  }
  const HiveValue* FindValue(const std::string& name) const {
    const HiveKey* key = state->view.FindKey(current);
    return key ? key->Find(name) : nullptr;
  }
};

TRegistry::TRegistry(bool lazyWrite) : LazyWrite(lazyWrite), d(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() {
  CloseKey();
  if (!d->S().journal.empty()) {
    std::string error;
    if (!d->S().Flush(&error))
      std::fprintf(stderr, "framekeep: registry changes lost: %s\n", error.c_str());
  }
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  CloseKey();
  std::string path;
  if (!NormalizeKeyPath(key, path)) return false;
  if (EqualsNoCase(path, kRunKey)) {
    if (canCreate && !MakeDirs(AutostartDir(), 0755)) return false;
    d->open = true;
    d->isRun = true;
    d->current = path;
    return true;
  }
  d->S().Refresh();
  if (!StoreWritable()) return false;
  if (!d->S().view.HasKey(path)) {
    if (!canCreate) return false;
    // A new key is written at once: the caller learns here whether the store takes it.
    try {
      d->S().Change(Op{Op::kCreateKey, path, {}}, true);
    } catch (const ERegistryException&) {
      return false;
    }
  }
  d->open = true;
  d->current = path;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  CloseKey();
  std::string path;
  if (!NormalizeKeyPath(key, path)) return false;
  if (EqualsNoCase(path, kRunKey)) {
    d->isRun = true;
  } else {
    d->S().Refresh();
    if (!d->S().view.HasKey(path)) return false;
  }
  d->open = true;
  d->readOnly = true;
  d->current = path;
  return true;
}

void TRegistry::CloseKey() {
  if (!d->S().journal.empty() || d->S().folderUnsynced) {
    std::string error;
    if (!d->S().Flush(&error))
      std::fprintf(stderr, "framekeep: registry changes not saved yet: %s\n", error.c_str());
  }
  d->open = d->readOnly = d->isRun = false;
  d->current.clear();
}

bool TRegistry::KeyExists(const std::string& key) {
  std::string path;
  if (!NormalizeKeyPath(key, path)) return false;
  if (EqualsNoCase(path, kRunKey)) return true;
  d->S().Refresh();
  return d->S().view.HasKey(path);
}

const std::string& TRegistry::CurrentPath() const {
  return d->current;
}

bool TRegistry::ValueExists(const std::string& name) {
  if (!d->open) return false;
  if (d->isRun) {
    std::string command;
    return autostart::ReadEntry(name, command);
  }
  return d->FindValue(name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
  if (!d->open) return TRegDataType::rdUnknown;
  if (d->isRun) return ValueExists(name) ? TRegDataType::rdString : TRegDataType::rdUnknown;
  const HiveValue* v = d->FindValue(name);
  if (!v) return TRegDataType::rdUnknown;
  switch (v->type) {
    case kRegSz:
      return TRegDataType::rdString;
    case kRegExpandSz:
      return TRegDataType::rdExpandString;
    case kRegDword:
      return v->IsDword() ? TRegDataType::rdInteger : TRegDataType::rdUnknown;
    default:
      return TRegDataType::rdUnknown;
  }
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!d->open) throw ERegistryException("no registry key open to read \"" + name + "\"");
  if (d->isRun) {
    std::string command;
    return autostart::ReadEntry(name, command) ? command : std::string();
  }
  const HiveValue* v = d->FindValue(name);
  if (!v) return std::string();
  if (v->type != kRegSz && v->type != kRegExpandSz)
    throw ERegistryException("Invalid data type for '" + name + "'");
  return v->data;
}

int32_t TRegistry::ReadInteger(const std::string& name) {
  if (!d->open) throw ERegistryException("no registry key open to read \"" + name + "\"");
  const HiveValue* v = d->isRun ? nullptr : d->FindValue(name);
  if (!v) throw ERegistryException("Failed to get data for '" + name + "'");
  if (!v->IsDword()) throw ERegistryException("Invalid data type for '" + name + "'");
  return static_cast<int32_t>(v->dword);
}

namespace {

void CheckWritable(bool open, bool readOnly, const std::string& name) {
  if (!open) throw ERegistryException("no registry key open to write \"" + name + "\"");
  if (readOnly) throw ERegistryException("the key is open read-only; \"" + name + "\" not written");
  // The file is line-based: such names cannot be stored.
  if (name.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    throw ERegistryException("a value name cannot hold line breaks or NUL");
}

}  // namespace

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  CheckWritable(d->open, d->readOnly, name);
  if (d->isRun) {
    // Plain text names the program alone: a command is never guessed apart at its spaces.
    d->EntryWritten(autostart::WriteEntry(name, {UpToNul(value)}));
    return;
  }
  d->S().Change(Op{Op::kSetValue, d->current, HiveValue{name, kRegSz, UpToNul(value), 0}},
                !LazyWrite);
}

void TRegistry::WriteCommand(const std::string& name, const std::vector<std::string>& argv) {
  CheckWritable(d->open, d->readOnly, name);
  std::vector<std::string> parts;
  for (const std::string& arg : argv) parts.push_back(UpToNul(arg));
  if (d->isRun) {
    d->EntryWritten(autostart::WriteEntry(name, parts));
    return;
  }
  d->S().Change(
      Op{Op::kSetValue, d->current, HiveValue{name, kRegSz, autostart::CommandText(parts), 0}},
      !LazyWrite);
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  CheckWritable(d->open, d->readOnly, name);
  if (d->isRun) throw ERegistryException("start-up entries hold plain text only");
  d->S().Change(Op{Op::kSetValue, d->current, HiveValue{name, kRegExpandSz, UpToNul(value), 0}},
                !LazyWrite);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  CheckWritable(d->open, d->readOnly, name);
  if (d->isRun) throw ERegistryException("start-up entries hold plain text only");
  d->S().Change(Op{Op::kSetValue, d->current,
                   HiveValue{name, kRegDword, std::string(), static_cast<uint32_t>(value)}},
                !LazyWrite);
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (!d->open || d->readOnly) return false;
  if (d->isRun) return d->EntryWritten(autostart::RemoveEntry(name));
  if (!d->FindValue(name)) return false;
  try {
    d->S().Change(Op{Op::kDeleteValue, d->current, HiveValue{name, kRegSz, {}, 0}}, !LazyWrite);
  } catch (const ERegistryException&) {
    return false;
  }
  return true;
}

bool TRegistry::HasSubKeys() {
  if (!d->open || d->isRun) return false;
  return d->S().view.HasSubKeys(d->current);
}

std::vector<std::string> TRegistry::GetKeyNames() {
  if (!d->open || d->isRun) return {};
  return d->S().view.SubKeyNames(d->current);
}

std::vector<std::string> TRegistry::GetValueNames() {
  if (!d->open) return {};
  if (d->isRun) return autostart::EntryNames();
  std::vector<std::string> names;
  if (const HiveKey* key = d->S().view.FindKey(d->current))
    for (const HiveValue& v : key->Values()) names.push_back(v.name);
  return names;
}

bool TRegistry::DeleteKey(const std::string& key) {
  std::string path;
  if (!NormalizeKeyPath(key, path) || path.empty() || EqualsNoCase(path, kRunKey)) return false;
  if (d->open && d->readOnly) return false;
  d->S().Refresh();
  if (!d->S().view.HasKey(path)) return false;
  // Like creation, deletion is written at once.
  try {
    d->S().Change(Op{Op::kDeleteKey, path, {}}, true);
  } catch (const ERegistryException&) {
    return false;
  }
  return true;
}
