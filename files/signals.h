// The process's signal dispositions and masks, owned here alone: the copy holds the break
// signals back, the terminal registers what a fatal signal must undo, the scan step the
// temporary directory a fatal signal must empty, and the launcher hands the keyboard's signals
// to a child while it waits (and the child to a fatal signal's cleanup).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

namespace brimet::files {

/// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back for its lifetime; one that came meanwhile is
/// delivered when it ends. A copy runs under it so that it is never cut off halfway.
class BreakHold {
 public:
  BreakHold();
  ~BreakHold();
  BreakHold(const BreakHold&) = delete;
  BreakHold& operator=(const BreakHold&) = delete;

 private:
  sigset_t old_;
};

/// While a child runs, the keyboard's interrupt and quit signals are for it alone: the waiting
/// parent ignores them for the lifetime of this object, as a shell does.
class KeyboardToChild {
 public:
  KeyboardToChild();
  ~KeyboardToChild();
  KeyboardToChild(const KeyboardToChild&) = delete;
  KeyboardToChild& operator=(const KeyboardToChild&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
  bool setAside_[2] = {};  // SIGINT's and SIGQUIT's dispositions set aside meanwhile
};

/// Sets a child's start so that it has no signal held back and the keyboard's signals at their
/// defaults, whatever the parent had while it waits.
void PrepareChildSignals(posix_spawnattr_t* attr);

/// Ends the process by the signal that ended a child when it was the keyboard's interrupt or
/// quit: it was meant for the whole run. Other signals return.
void PassOnKeyboardSignal(int sig);

/// An async-signal-safe function run once when a break signal ends the process.
using FatalCleanup = void (*)();

/// Runs the cleanup when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process, then lets the
/// signal end it as before. A signal the process ignores (nohup, a background job) stays
/// ignored. One cleanup at a time; an empty one removes it. The handlers, installed once, stay
/// when nothing needs them any more: then they end the process as the default would.
void SetFatalCleanup(FatalCleanup cleanup);

/// While alive, a break signal that ends the process first ends this child (SIGKILL) and waits
/// for it, so that nothing still writes where the cleanup empties.
class ChildOnBreak {
 public:
  explicit ChildOnBreak(pid_t child);
  ~ChildOnBreak();
  ChildOnBreak(const ChildOnBreak&) = delete;
  ChildOnBreak& operator=(const ChildOnBreak&) = delete;
};

/// While alive, a break signal that ends the process first empties the directory open as dirFd
/// (the caller keeps the descriptor open): its files, and its subdirectories a few levels down
/// with what they hold, never following a link. One directory at a time.
class EmptiedOnBreak {
 public:
  explicit EmptiedOnBreak(int dirFd);
  ~EmptiedOnBreak();
  EmptiedOnBreak(const EmptiedOnBreak&) = delete;
  EmptiedOnBreak& operator=(const EmptiedOnBreak&) = delete;
};

/// The handler of SIGIO, which tells of a broken file lease; nullptr restores the default.
using LeaseHandler = void (*)(int sig, siginfo_t* info, void* context);
void SetLeaseHandler(LeaseHandler handler);

/// Makes a broken lease harmless: SIGIO, whose default ends the process, is ignored unless a
/// handler was set. The claim notices a break itself before it lets its lease go.
void IgnoreLeaseBreaks();

/// Leaves the process CAP_LEASE alone, in its effective and permitted sets and nowhere else
/// (no ambient, no inheritable capability), so that no program it starts holds any. Without
/// CAP_LEASE to begin with it holds none afterwards.
void KeepOnlyLeaseCapability();

}  // namespace brimet::files
