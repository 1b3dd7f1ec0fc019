// Files a process is writing under temporary names, removed when a signal ends it half-way
// (SIGTERM, SIGINT, SIGHUP), so a killed command leaves no litter beside its output.
#pragma once

#include <string>

namespace fk {

// Keeps `path` on the list the signal handler removes, from construction until Release() or
// destruction. Register a name before the file is created (the handler may run on any thread
// at any moment; removing a name that does not exist yet costs nothing) and release it once
// the file has left that name (renamed, linked, removed). At most a few names are kept at a
// time; past that, or for a path longer than PATH_MAX, the name is simply not kept.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal() { Release(); }
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  void Release();

 private:
  int slot_ = -1;
};

// Installs the handler for SIGTERM, SIGINT and SIGHUP (each unless it is ignored, as a
// background job's SIGINT is): it removes every kept name, then the signal ends the process
// as it would have without the handler. For one-shot commands (`FKeep --run`); a program
// that handles these signals itself does not call it.
void RemoveKeptFilesOnFatalSignals();

}  // namespace fk
