#include "tools/host_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <string>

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

// What a watched program holds in its directory, kept up from inotify's events: each name's
// size as last seen. A file is looked at after each write to it, so what it holds past the bound
// is at most what it wrote before the kill could follow (and no one file passes the file-size
// limit the caller sets beside it).
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const HostProgram& program) : program_(program) {}
  ~DirectoryWatch() {
    if (notify_ >= 0) close(notify_);
    if (dir_ >= 0) close(dir_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  /// Starts watching the directory, before the program starts; 0 or the errno.
  int Start() {
    dir_ = open(program_.workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (dir_ < 0 || notify_ < 0) return errno;
    constexpr uint32_t kEvents =
        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
    if (inotify_add_watch(notify_, program_.workDir.c_str(), kEvents | IN_ONLYDIR) < 0)
      return errno;
    return 0;
  }

  int fd() const { return notify_; }

  /// Takes the events that came; false once the directory holds more than it may.
  bool Take() {
    alignas(inotify_event) char buf[1 << 14];
    for (;;) {
      ssize_t n = read(notify_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // A folder made there is more than it may hold.
        const bool within = (e->mask & IN_Q_OVERFLOW) != 0 ? LookAtAll()
                            : (e->mask & IN_ISDIR) != 0    ? false
                            : e->len > 0                   ? LookAt(e->name)
                                                           : true;
        if (!within) return false;
      }
    }
  }

 private:
  // Notes what the name holds now; false when it is no plain file or the bounds are passed.
  bool LookAt(const std::string& name) {
    struct stat st {};
    auto known = sizes_.find(name);
    if (known != sizes_.end()) {
      bytes_ -= known->second;
      sizes_.erase(known);
    }
    if (fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    sizes_[name] = static_cast<uint64_t>(st.st_size);
    bytes_ += static_cast<uint64_t>(st.st_size);
    return sizes_.size() <= program_.mostFiles && bytes_ <= program_.mostBytes;
  }

  // After events were lost: every name the directory holds.
  bool LookAtAll() {
    int again = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = again >= 0 ? fdopendir(again) : nullptr;
    if (d == nullptr) {
      if (again >= 0) close(again);
      return false;
    }
    sizes_.clear();
    bytes_ = 0;
    bool within = true;
    while (const dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") within = within && LookAt(name);
    }
    closedir(d);
    return within;
  }

  const HostProgram& program_;
  int dir_ = -1;
  int notify_ = -1;
  std::map<std::string, uint64_t> sizes_;
  uint64_t bytes_ = 0;
};

// The pause between two looks at a watched directory, in nanoseconds.
constexpr long kWatchMoment = 2'000'000;

// Waits for the child, killing it once the watch finds its directory over the bounds.
int WaitWatched(pid_t pid, DirectoryWatch& watch) {
  // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the call is made
  // directly.
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    // Not watched, it may not run.
    int err = errno;
    kill(pid, SIGKILL);
    return -err;
  }
  bool over = false;
  while (!over) {
    pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {process, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    // A moment's wait lets a run of writes to one file arrive as one event: what it may write
    // meanwhile is bounded by the file-size limit and that moment.
    timespec moment{0, kWatchMoment};
    nanosleep(&moment, nullptr);
    over = !watch.Take();
  }
  // What it wrote just before it ended counts too.
  over = over || !watch.Take();
  if (over) kill(pid, SIGKILL);
  close(process);
  return over ? kHostProgramOverBound : 0;
}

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
  DirectoryWatch watch(program);
  if (program.watched) {
    if (int err = watch.Start(); err != 0) {
      close(null);
      posix_spawn_file_actions_destroy(&actions);
      return -err;
    }
  }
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
  const int stopped = program.watched ? WaitWatched(pid, watch) : 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  if (stopped != 0) return stopped;
  if (WIFSIGNALED(status)) return kHostProgramSignalled + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace brimet::tools
