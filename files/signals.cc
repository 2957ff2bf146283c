#include "files/signals.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace brimet::files {
namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Subdirectories are emptied this deep; the extraction writes none, the scan's own copy one.
constexpr int kEmptyDepth = 4;

volatile FatalCleanup gCleanup = nullptr;
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gDirFd = -1;
// Each break signal's handler is installed once, the first time one is asked for, and stays:
// with nothing registered it ends the process as the default would, so the dispositions are not
// set again around every program start. A signal found ignored (nohup) or handled by another
// stays as it was. While a child has the keyboard, the run itself ignores SIGINT and SIGQUIT
// only for the time being: those two are looked at again outside such a wait.
bool gDecided[std::size(kBreakSignals)];
bool gOurs[std::size(kBreakSignals)];  // the run's own handler was installed
struct sigaction gAction {};           // that handler's action
volatile sig_atomic_t gKeyboardHeld = 0;
bool gLeaseDecided = false;  // see IgnoreLeaseBreaks

// The kernel's directory record, as getdents64 fills it.
struct KernelDirent {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Empties a directory through its descriptor with bare system calls only, as a signal handler
// may: files and links are unlinked (never followed), subdirectories emptied and removed. A
// pass that removed something is followed by another from the start, since the listing moves
// under deletions; passes are bounded.
void EmptyAt(int dirFd, int depth) {
  alignas(8) char buf[2048];
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    lseek(dirFd, 0, SEEK_SET);
    long got = 0;
    // NOLINTNEXTLINE(bugprone-signal-handler): getdents64 is a bare system call, safe here.
    while ((got = syscall(SYS_getdents64, dirFd, buf, sizeof buf)) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const KernelDirent*>(buf + at);
        at += entry->reclen;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (unlinkat(dirFd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno != EISDIR || depth == 0) continue;
        int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        EmptyAt(sub, depth - 1);
        close(sub);
        if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

extern "C" void CleanUpAndDie(int sig) {
  const int savedErrno = errno;
  // While a child has the keyboard, its interrupt and quit are the child's alone: the run lets
  // them pass, and its handler, which the delivery reset, is back for the next.
  if (gKeyboardHeld != 0 && (sig == SIGINT || sig == SIGQUIT)) {
    sigaction(sig, &gAction, nullptr);
    errno = savedErrno;
    return;
  }
  const pid_t child = gChild;
  if (child > 0) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  const int dirFd = gDirFd;
  if (dirFd >= 0) EmptyAt(dirFd, kEmptyDepth);
  FatalCleanup cleanup = gCleanup;
  if (cleanup != nullptr) cleanup();
  signal(sig, SIG_DFL);
  errno = savedErrno;
  raise(sig);
}

bool IsKeyboardSignal(int sig) { return sig == SIGINT || sig == SIGQUIT; }

void InstallCleanupHandlers() {
  for (size_t i = 0; i < std::size(kBreakSignals); ++i) {
    if (gDecided[i] || (gKeyboardHeld != 0 && IsKeyboardSignal(kBreakSignals[i]))) continue;
    gDecided[i] = true;
    struct sigaction current {};
    sigaction(kBreakSignals[i], nullptr, &current);
    if (current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = CleanUpAndDie;
    // A second break signal waits: the cleanup runs once, whole.
    sigemptyset(&action.sa_mask);
    for (int other : kBreakSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    gAction = action;
    gOurs[i] = sigaction(kBreakSignals[i], &action, nullptr) == 0;
  }
}

}  // namespace

BreakHold::BreakHold() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kBreakSignals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &old_);
}

BreakHold::~BreakHold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

KeyboardToChild::KeyboardToChild() {
  // The run's own handlers, installed once, let the keyboard's signals pass while it is held,
  // so nothing is set around each start; a disposition of another's is set aside meanwhile.
  InstallCleanupHandlers();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kBreakSignals); ++i) {
    const int sig = kBreakSignals[i];
    if (!IsKeyboardSignal(sig) || gOurs[i]) continue;
    setAside_[sig == SIGINT ? 0 : 1] = true;
    sigaction(sig, &ignore, sig == SIGINT ? &oldInt_ : &oldQuit_);
  }
  gKeyboardHeld = 1;
}

KeyboardToChild::~KeyboardToChild() {
  gKeyboardHeld = 0;
  if (setAside_[0]) sigaction(SIGINT, &oldInt_, nullptr);
  if (setAside_[1]) sigaction(SIGQUIT, &oldQuit_, nullptr);
}

void PrepareChildSignals(posix_spawnattr_t* attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void PassOnKeyboardSignal(int sig) {
  // The run's own dispositions are back by now, so it ends as the child did.
  if (sig == SIGINT || sig == SIGQUIT) raise(sig);
}

void SetFatalCleanup(FatalCleanup cleanup) {
  gCleanup = cleanup;
  if (cleanup != nullptr) InstallCleanupHandlers();
}

ChildOnBreak::ChildOnBreak(pid_t child) {
  InstallCleanupHandlers();
  gChild = child;
}

ChildOnBreak::~ChildOnBreak() { gChild = 0; }

EmptiedOnBreak::EmptiedOnBreak(int dirFd) {
  InstallCleanupHandlers();
  gDirFd = dirFd;
}

EmptiedOnBreak::~EmptiedOnBreak() { gDirFd = -1; }

void SetLeaseHandler(LeaseHandler handler) {
  gLeaseDecided = false;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (handler != nullptr) {
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
  } else {
    action.sa_handler = SIG_DFL;
  }
  sigaction(SIGIO, &action, nullptr);
}

void KeepOnlyLeaseCapability() {
  // Ambient capabilities would pass to every program the run starts.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // Root's programs are root's whatever the sets say.
  if (geteuid() == 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  const uint32_t lease = 1u << CAP_LEASE;
  const uint32_t kept = data[0].permitted & lease;
  data[0] = {kept, kept, 0};
  data[1] = {0, 0, 0};
  syscall(SYS_capset, &header, data);
}

void IgnoreLeaseBreaks() {
  // Decided once, until a handler is set: the disposition found first is the one kept.
  if (gLeaseDecided) return;
  gLeaseDecided = true;
  struct sigaction current {};
  sigaction(SIGIO, nullptr, &current);
  if (current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGIO, &ignore, nullptr);
}

}  // namespace brimet::files
