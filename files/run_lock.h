// The locks that keep two runs apart: each one a file that only the run's user can open, in a
// directory only it can write, so that nobody else can take the lock and hold a board up. A lock
// is tried without waiting, again and again for a bounded time, so that a run never waits
// without end.
#pragma once

#include <cstdint>
#include <string>

#include "files/host.h"

namespace brimet::files {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Takes the exclusive lock of the file at the host path (made 0600 when missing; never a link,
  /// always a plain file of the run's user), trying every tenth of a second for up to
  /// waitSeconds. 0 when it is held; EWOULDBLOCK when another process held it all that time, its
  /// process id then in *holder (0 when /proc/locks does not show it); another errno when the
  /// file cannot be used.
  int Take(HostFs& host, const std::string& hostPath, int waitSeconds, int* holder);

  bool held() const { return fd_ >= 0; }

 private:
  HostFs* host_ = nullptr;
  int fd_ = -1;
};

/// Takes the lock that keeps the runs of several inboxes apart on what they share (a work
/// directory, a file list): a RunLock in the run's state directory named `kind`, the shared
/// entry's device and inode, so that nobody who can merely read the entry can take it. Returns
/// as Take does; the lock's path (or why there is none) in *where.
int LockShared(HostFs& host, const std::string& hostPath, const std::string& kind, int waitSeconds,
               RunLock* lock, int* holder, std::string* where);
/// LockShared of an entry whose status (following links) the caller has looked at already.
int LockSharedOf(HostFs& host, const HostStat& entry, const std::string& kind, int waitSeconds,
                 RunLock* lock, int* holder, std::string* where);

/// The process that /proc/locks shows holding a lock on the file of that device and inode; 0
/// when none is shown. `locks` is the text of /proc/locks.
int LockHolderIn(const std::string& locks, uint64_t device, uint64_t inode);

}  // namespace brimet::files
