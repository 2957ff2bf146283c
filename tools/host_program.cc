#include "tools/host_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/signals.h"

namespace brimet::tools {
namespace {

// A limit is the process's own while the child starts, since a spawned child can be given no
// other; the caller is single-threaded and gets its own back at once. (A child's processor time
// starts from nothing, so the caller's own use does not count against the child's.)
class ChildLimit {
 public:
  ChildLimit(int resource, uint64_t limit) : resource_(resource) {
    if (limit == 0 || getrlimit(resource, &saved_) != 0) return;
    rlimit r = saved_;
    r.rlim_cur = std::min<rlim_t>(limit, saved_.rlim_max);
    set_ = setrlimit(resource, &r) == 0;
  }
  ~ChildLimit() {
    if (set_) setrlimit(resource_, &saved_);
  }
  ChildLimit(const ChildLimit&) = delete;
  ChildLimit& operator=(const ChildLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace

int RunHostProgram(const HostProgram& program) {
  std::vector<std::string> words = {program.path};
  words.insert(words.end(), program.args.begin(), program.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return -errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, null, fd);
  if (!program.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, program.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  files::PrepareChildSignals(&attr);
  pid_t pid = -1;
  int err;
  {
    ChildLimit size(RLIMIT_FSIZE, program.fileSizeLimit);
    ChildLimit time(RLIMIT_CPU, program.cpuSeconds);
    err = posix_spawn(&pid, program.path.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(null);
  if (err != 0) return -err;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  if (WIFSIGNALED(status)) return kHostProgramSignalled + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace brimet::tools
