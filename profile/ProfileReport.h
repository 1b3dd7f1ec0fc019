// Loads and saves of the profile answer only true or false, so where one fails for a
// reason the caller cannot see (the store refused, a value of the wrong type, a damaged
// count) the reason goes to stderr: one line where the failure is caught, never again
// further out. Private to profile/.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

// "the registry, key PATH" or "FILE, section [PATH]".
inline std::string RegistryPlace(const std::string& path) {
  return "the registry, key " + path;
}
inline std::string FilePlace(const std::string& fileName, const std::string& path) {
  return fileName + (path.empty() ? "" : ", section [" + path + "]");
}

// The first failure reported since the last ClearProfileFailure() on this thread: what
// TActionKeys::LastFailure gives its callers.
inline std::string& ProfileFailure() {
  thread_local std::string first;
  return first;
}
inline void ClearProfileFailure() {
  ProfileFailure().clear();
}

// Prints "framekeep: WHAT PLACE: REASON" as one line.
inline void ReportProfileFailure(const std::string& what, const std::string& place,
                                 const std::string& reason) {
  std::string line = what + " " + place + ": " + reason;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (ProfileFailure().empty()) ProfileFailure() = line;
  std::fputs(("framekeep: " + line + "\n").c_str(), stderr);
}

// The message of the exception being handled.
inline std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
