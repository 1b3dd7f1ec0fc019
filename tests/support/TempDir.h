// Temporary folders and private XDG folders, so tests never touch the user's real files.
// Everything but ConfigHomeTest is free of GoogleTest: the X11 fixture and the benchmarks use
// it too.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace testing {
class Test;  // GoogleTest's; needed complete only where a test derives from ConfigHomeTest
}

namespace fk_test {

// The whole file; throws when it cannot be opened, so a missing file is not read as empty.
inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, creating the folders above it; throws when it cannot be written.
inline void WriteWholeFile(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A private folder (mode 0700) named fk-<tag>-XXXXXX under the system's temporary folder
// ($TMPDIR or /tmp), removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("fk-" + std::string(tag) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~TempDir() { Remove(); }
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  // The path of `name` inside the folder; nothing is created. A name that would lead out of
  // the folder throws, so a slip in a test cannot write elsewhere.
  std::string File(std::string_view name) const { return Inside(name).string(); }
  std::string Read(std::string_view name) const { return ReadWholeFile(Inside(name)); }
  // Writes the file (and the folders above it) and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path file = Inside(name);
    WriteWholeFile(file, bytes);
    return file.string();
  }

 private:
  std::filesystem::path Inside(std::string_view name) const {
    const std::filesystem::path relative(name);
    for (const auto& part : relative)
      if (part == "..")
        throw std::invalid_argument("outside the temporary folder: " + relative.string());
    if (relative.is_absolute())
      throw std::invalid_argument("outside the temporary folder: " + relative.string());
    return path_ / relative;
  }

  // Tests take permissions away (read-only folders, unreadable files); those are given back
  // so the folder can go.
  static void GiveBackPermissions(const std::filesystem::path& dir) noexcept {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->symlink_status(ec).type() == fs::file_type::directory)
        GiveBackPermissions(it->path());
  }
  void Remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) {
      GiveBackPermissions(path_);
      std::filesystem::remove_all(path_, ec);
    }
    path_.clear();
  }

  std::filesystem::path path_;
};

// Sets one environment variable (or unsets it, given std::nullopt) for as long as it lives;
// the earlier value, or its absence, comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder whose "config" subfolder is XDG_CONFIG_HOME for as long as it lives.
// The subfolder is not created: the code under test must cope with a first start.
class ConfigHome : public TempDir {
 public:
  explicit ConfigHome(std::string_view tag = "config")
      : TempDir(tag), env_("XDG_CONFIG_HOME", ConfigDir()) {}
  std::string ConfigDir() const { return File("config"); }

 private:
  ScopedEnv env_;
};

// GoogleTest fixture base: every test runs with its own ConfigHome, made before SetUp() and
// gone, with the earlier environment back, after TearDown(). A template only so that code
// without GoogleTest can include this header.
template <class GTest = ::testing::Test>
class BasicConfigHomeTest : public GTest {
 protected:
  const std::filesystem::path& Root() const { return home_.Path(); }
  std::string ConfigDir() const { return home_.ConfigDir(); }
  std::string TempFile(std::string_view name) const { return home_.File(name); }
  std::string ReadFile(std::string_view name) const { return home_.Read(name); }
  std::string WriteFile(std::string_view name, std::string_view bytes) const {
    return home_.Write(name, bytes);
  }

 private:
  ConfigHome home_;
};
using ConfigHomeTest = BasicConfigHomeTest<>;

}  // namespace fk_test
