// Running a built program from a test: arguments, directory, environment, standard input,
// and what it wrote to standard output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Runs one program to completion through posix_spawn and returns its exit status with the standard
// output read from a pipe. The child gets the test's environment merged with the caller's entries,
// while its standard error stays the test's own.
extern char** environ;

namespace brimet::testing {

struct ProcessResult {
  // Stays -1 when the pipe or the spawn fails; death by signal 9 gives 137.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

struct ProcessOptions {
  std::string cwd;
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::string stdinFile = "/dev/null";
};

/// The directory of the built programs.
inline std::string BinDir() {
  const char* dir = std::getenv("BRIMET_BIN_DIR");
  return dir ? dir : "build/bin";
}

inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                const ProcessOptions& options = {}) {
  // Keyed by name, so an entry from options replaces the inherited one instead of appearing twice.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These pointers borrow from envStrings and argCopy, which must not change until the spawn
  // returns.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2];
  ProcessResult result;
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened before the change of directory, so a relative stdinFile is resolved against the test's
  // directory, not cwd.
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = 0;
  // PATH is not searched, so argv must be non-empty and start with a path.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the read loop would never see end of file.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waiting before draining the pipe could hang, with the child blocked on a full pipe.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace brimet::testing
