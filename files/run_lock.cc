#include "files/run_lock.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "files/services.h"
#include "files/state_dir.h"

namespace brimet::files {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(100);
constexpr size_t kMaxLocksText = 1 << 20;

std::string ReadLocks(HostFs& host) {
  std::string text;
  int fd = -1;
  if (host.Open("/proc/locks", O_RDONLY, 0, &fd) != 0) return text;
  char buf[4096];
  size_t got = 0;
  while (text.size() < kMaxLocksText && host.Read(fd, buf, sizeof buf, &got) == 0 && got > 0)
    text.append(buf, got);
  host.Close(fd);
  return text;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) host_->Close(fd_);  // closing the descriptor releases the lock
}

int RunLock::Take(HostFs& host, const std::string& hostPath, int waitSeconds, int* holder) {
  int fd = -1;
  // Without following a link and without blocking: only a plain file of the run's own is locked.
  if (int err =
          host.Open(hostPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600, &fd))
    return err;
  HostStat st;
  int err = host.FileStat(fd, &st);
  if (err == 0 && (st.kind != EntryKind::kRegular || st.uid != EffectiveUser() || st.links != 1))
    err = EPERM;
  if (err == 0 && (st.mode & 077) != 0) err = host.FileChmod(fd, 0600);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  while (err == 0) {
    err = host.Lock(fd, true, false);
    if (err == 0) {
      host_ = &host;
      fd_ = fd;
      return 0;
    }
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    err = 0;
    std::this_thread::sleep_for(kRetry);
  }
  if (err == EWOULDBLOCK && holder != nullptr)
    *holder = LockHolderIn(ReadLocks(host), st.device, st.inode);
  host.Close(fd);
  return err;
}

int LockShared(HostFs& host, const std::string& hostPath, const std::string& kind, int waitSeconds,
               RunLock* lock, int* holder, std::string* where) {
  HostStat dir;
  if (int err = host.Stat(hostPath, &dir)) {
    *where = hostPath;
    return err;
  }
  return LockSharedOf(host, dir, kind, waitSeconds, lock, holder, where);
}

int LockSharedOf(HostFs& host, const HostStat& dir, const std::string& kind, int waitSeconds,
                 RunLock* lock, int* holder, std::string* where) {
  std::string state;
  if (int err = OpenStateDirectory(host, &state, where)) return err;
  *where = HostJoin(
      state, kind + "-" + std::to_string(dir.device) + "-" + std::to_string(dir.inode) + ".lock");
  return lock->Take(host, *where, waitSeconds, holder);
}

int LockHolderIn(const std::string& locks, uint64_t device, uint64_t inode) {
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
  std::istringstream in(locks);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(words >> number >> kind) || kind == "->") continue;
    if (!(words >> mode >> access >> pid >> file)) continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &ino) != 3) continue;
    if (devMajor == major(device) && devMinor == minor(device) && ino == inode && pid > 0)
      return static_cast<int>(pid);
  }
  return 0;
}

}  // namespace brimet::files
