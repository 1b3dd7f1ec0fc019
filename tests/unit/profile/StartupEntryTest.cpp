// The start-up entry a save writes, for program folders holding whatever a path can hold:
// desktop-file-validate accepts it, GLib's launcher (gio launch) starts the program in
// that folder with the right option, and reading it back gives the flags that were saved.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ProfileTestSupport.h"

namespace {

struct HomeCase {
  const char* label;
  std::string home;       // under the test's folder
  bool relative = false;  // as it stands, taken from the launcher's working folder
};

void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.label;
}

// Runs argv in `dir` with one more environment variable; its exit status, and its stdout and
// stderr together in `output`.
int RunIn(const std::string& dir, const std::vector<std::string>& argv, const std::string& env,
          std::string& output) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The arguments a fake FKeep was started with, $0 first, once it has written them all.
std::vector<std::string> AwaitRecord(const std::string& record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> argv;
  for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
  return argv;
}

class StartupEntry : public ProfileStoreTest,
                     public ::testing::WithParamInterface<std::tuple<HomeCase, bool>> {};

TEST_P(StartupEntry, StartsTheProgramInHomeWithItsOptionAndReadsBackAsSaved) {
  const auto& [c, start] = GetParam();
  const std::string root = Root().string();
  const std::string home = c.relative ? c.home : root + "/" + c.home;
  const std::string program = StartupArgv(home, start).front();
  const std::string record = root + "/argv";
  // A stand-in for FKeep that records how it was started.
  const fs::path script = c.relative ? Root() / program : fs::path(program);
  fs::create_directories(script.parent_path());
  Spit(script.string(),
       "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$FK_RECORD.tmp\" && "
       "mv \"$FK_RECORD.tmp\" \"$FK_RECORD\"\n");
  fs::permissions(script, fs::perms::owner_all);

  TActionKeys profile(kKey);
  profile.Home = home;
  profile.ShowIconOnStartup = !start;  // either box alone makes an entry
  profile.StartOnStartup = start;
  ASSERT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(GetString(RunKeyPath, RunValueName), StartupCommand(home, start));

  const std::string entry = AutostartFile().string();
  std::string said;
  EXPECT_EQ(RunIn(root, {"desktop-file-validate", entry}, "", said), 0) << said;
  EXPECT_EQ(said, "");

  said.clear();
  ASSERT_EQ(RunIn(root, {"gio", "launch", entry}, "FK_RECORD=" + record, said), 0)
      << said << Slurp(entry);
  std::vector<std::string> expected{program};
  if (start) expected.push_back("/start");
  EXPECT_EQ(AwaitRecord(record), expected) << Slurp(entry);

  // Read back and saved again, as config's Apply does: nothing turns into another option.
  TActionKeys reread(kKey);
  reread.LoadFromRegistry();
  EXPECT_EQ(reread.Home, home);
  EXPECT_TRUE(reread.ShowIconOnStartup);
  EXPECT_EQ(reread.StartOnStartup, start);
  ASSERT_TRUE(reread.SaveToRegistry());
  EXPECT_EQ(GetString(RunKeyPath, RunValueName), StartupCommand(home, start));
}

INSTANTIATE_TEST_SUITE_P(
    Homes, StartupEntry,
    ::testing::Combine(
        ::testing::Values(
            HomeCase{"plain", "opt/framekeep"}, HomeCase{"start_in_a_name", "opt/startkit"},
            HomeCase{"start_as_a_folder", "x /start/y"},
            HomeCase{"program_and_option_as_folders", "a/FKeep /start"},
            HomeCase{"spaces", "My  Tools "}, HomeCase{"trailing_slash", "end/"},
            HomeCase{"quotes", "it's \"here\""}, HomeCase{"shell_specials", "a$HOME`id`\\b"},
            HomeCase{"newline_and_tab", "line\nbreak\tx"}, HomeCase{"percent", "100%/x%s%%"},
            HomeCase{"reserved", "~a;b&c|d*?#(e)<f>'"}, HomeCase{"utf8", "Bilder \xC3\xB6"},
            HomeCase{"starts_with_a_quote", "\"/usr/bin/touch\" x", true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) ? "_start" : "_icon");
    });

}  // namespace
