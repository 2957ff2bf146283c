// The host file system behind one small interface, so that every host file call of the
// project passes through here and tests can put an in-memory fake in its place.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brimet::files {

enum class EntryKind { kMissing, kRegular, kDirectory, kOther };

struct HostStat {
  EntryKind kind = EntryKind::kMissing;
  uint64_t size = 0;
  timespec mtime{};
  uint32_t mode = 0;  // permission bits only
  uint64_t device = 0;
  uint64_t inode = 0;
  bool isLink = false;  // set by LinkStat only
  uint64_t links = 1;   // the number of names the file has
  uint32_t uid = 0;     // its owner
  timespec ctime{};     // the last change of its status, which its owner cannot set back
  uint32_t gid = 0;     // its group
};

/// A file system's blocks and files: its size, and the room an unprivileged writer still has.
struct FsRoom {
  uint64_t blockSize = 0;
  uint64_t blocks = 0, freeBlocks = 0;
  uint64_t files = 0, freeFiles = 0;  // 0 where the file system sets no number
};

/// The host file API. Every call returns 0 or the errno value of its failure.
class HostFs {
 public:
  virtual ~HostFs() = default;

  /// stat() following links; a missing entry gives ENOENT and kind kMissing.
  virtual int Stat(const std::string& path, HostStat* out) = 0;
  /// lstat(): a link is reported with isLink and kind kOther.
  virtual int LinkStat(const std::string& path, HostStat* out) = 0;
  /// The names in a directory, without "." and "..", in no particular order.
  virtual int ListDir(const std::string& path, std::vector<std::string>* names) = 0;

  /// open(2) with its flags; O_CLOEXEC is always added.
  virtual int Open(const std::string& path, int flags, uint32_t mode, int* fd) = 0;
  virtual int Read(int fd, void* buf, size_t n, size_t* got) = 0;
  /// Writes until all n bytes are written or a write fails; *put is what was written.
  virtual int Write(int fd, const void* buf, size_t n, size_t* put) = 0;
  virtual int Seek(int fd, int64_t offset, int whence, int64_t* pos) = 0;
  virtual int Truncate(int fd, int64_t length) = 0;
  virtual int Sync(int fd) = 0;
  virtual int FileStat(int fd, HostStat* out) = 0;
  /// flock(); wait false gives EWOULDBLOCK when the lock is held elsewhere.
  virtual int Lock(int fd, bool exclusive, bool wait) = 0;
  virtual int Close(int fd) = 0;

  /// An unnamed regular file in the directory (O_TMPFILE), open for writing: it vanishes if
  /// the process dies before LinkUnnamed gives it a name. EOPNOTSUPP where there is none.
  virtual int OpenUnnamed(const std::string& dir, uint32_t mode, int* fd) = 0;
  /// Gives an unnamed file a name; EEXIST when the name is taken.
  virtual int LinkUnnamed(int fd, const std::string& path) = 0;
  /// Sets the last-modification (and access) time of an open file.
  virtual int FileSetTimes(int fd, const timespec& mtime) = 0;

  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeDir(const std::string& path, uint32_t mode) = 0;
  virtual int RemoveDir(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// Sets the last-modification (and access) time.
  virtual int SetTimes(const std::string& path, const timespec& mtime) = 0;
  virtual int ChangeDir(const std::string& path) = 0;
  virtual int CurrentDir(std::string* path) = 0;
  /// The process umask, read without changing it.
  virtual uint32_t Umask() = 0;

  // The primitives below have a default that a host without them keeps: the callers then
  // take another way, or refuse.

  /// rename() that never replaces: EEXIST when `to` exists.
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  /// link(): a second name for the file, never following a link; EEXIST when `to` exists.
  virtual int Link(const std::string& from, const std::string& to);
  /// Puts a directory's entries on disk (fsync of the directory).
  virtual int SyncDir(const std::string&) { return 0; }
  /// The bytes that an unprivileged writer may still put into the directory's file system.
  virtual int FreeSpace(const std::string&, uint64_t*) { return EOPNOTSUPP; }
  /// The size and room of the directory's file system.
  virtual int FileSystemRoom(const std::string&, FsRoom*) { return EOPNOTSUPP; }
  /// A read lease on an open file (F_SETLEASE F_RDLCK): EAGAIN while any process has it open
  /// for writing; other errors where leases cannot be had.
  virtual int TakeReadLease(int) { return EOPNOTSUPP; }
  /// True while the read lease is held unbroken: no one has opened the file for writing since.
  virtual bool LeaseHeld(int) { return false; }
  virtual void ReleaseLease(int) {}
  /// Copies up to n bytes from one open file's position to another's (copy_file_range),
  /// moving both positions; *copied 0 at the end of the source. EXDEV, EOPNOTSUPP, EINVAL or
  /// ENOSYS where the host cannot: the caller then reads and writes.
  virtual int CopyRange(int, int, size_t, size_t* copied) {
    *copied = 0;
    return EOPNOTSUPP;
  }
  /// A named tag of the file's own (an extended attribute in the user namespace): set on an
  /// open file, read and removed by path without following a link. ENOTSUP where the file
  /// system keeps none, ENODATA when the file has no such tag.
  virtual int FileSetTag(int, const std::string&, const std::string&) { return ENOTSUP; }
  virtual int GetTag(const std::string&, const std::string&, std::string*) { return ENOTSUP; }
  virtual int RemoveTag(const std::string&, const std::string&) { return ENOTSUP; }
  /// fchown() and fchmod() of an open file; a uid or gid of UINT32_MAX is left as it is.
  virtual int FileChown(int, uint32_t, uint32_t) { return EOPNOTSUPP; }
  virtual int FileChmod(int, uint32_t) { return EOPNOTSUPP; }
  /// chmod() of a path, never following a link.
  virtual int ChangeMode(const std::string&, uint32_t) { return EOPNOTSUPP; }
  /// A descriptor of the directory itself (never through a link) for the process's own system
  /// calls, such as a signal handler's cleanup; EOPNOTSUPP where the host is not the system's.
  virtual int OpenSystemDirectory(const std::string&, int*) { return EOPNOTSUPP; }

  // A held directory: opened once, never through a link, its entries then reached through the
  // descriptor, so that no rename of a directory above it can send a call elsewhere. A name is
  // one entry of that directory; kPathDir in its place takes a path as the calls above do.
  static constexpr int kPathDir = -100;  // AT_FDCWD

  /// open(O_RDONLY|O_DIRECTORY|O_NOFOLLOW): ELOOP for a link, ENOTDIR for anything else.
  /// `followLink` opens the directory a link names, for a path the sysop gave.
  virtual int OpenDirectory(const std::string&, int*, bool followLink = false) {
    (void)followLink;
    return EOPNOTSUPP;
  }
  // The calls below take kPathDir with a path in place of the name as the calls above do; a
  // host that has no descriptors of directories answers only that form.
  /// fstatat(AT_SYMLINK_NOFOLLOW), as LinkStat.
  virtual int LinkStatAt(int dir, const std::string& name, HostStat* out) {
    return dir == kPathDir ? LinkStat(name, out) : EOPNOTSUPP;
  }
  /// fstatat() following links, as Stat.
  virtual int StatAt(int dir, const std::string& name, HostStat* out) {
    return dir == kPathDir ? Stat(name, out) : EOPNOTSUPP;
  }
  virtual int ListDirAt(int, std::vector<std::string>*) { return EOPNOTSUPP; }
  /// openat(2) with its flags; O_CLOEXEC is always added.
  virtual int OpenAt(int dir, const std::string& name, int flags, uint32_t mode, int* fd) {
    return dir == kPathDir ? Open(name, flags, mode, fd) : EOPNOTSUPP;
  }
  /// OpenUnnamed and LinkUnnamed in the held directory.
  virtual int OpenUnnamedAt(int, uint32_t, int*) { return EOPNOTSUPP; }
  virtual int LinkUnnamedAt(int fd, int dir, const std::string& name) {
    return dir == kPathDir ? LinkUnnamed(fd, name) : EOPNOTSUPP;
  }
  virtual int UnlinkAt(int dir, const std::string& name) {
    return dir == kPathDir ? Unlink(name) : EOPNOTSUPP;
  }
  /// renameat2(RENAME_NOREPLACE) from one directory's entry to another's.
  virtual int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir,
                                const std::string& to) {
    return fromDir == kPathDir && toDir == kPathDir ? RenameNoReplace(from, to) : EOPNOTSUPP;
  }
  /// Puts the held directory's entries on disk.
  virtual int SyncDirAt(int) { return EOPNOTSUPP; }
  /// GetTag and RemoveTag of an entry of the held directory.
  virtual int GetTagAt(int, const std::string&, const std::string&, std::string*) {
    return ENOTSUP;
  }
  virtual int RemoveTagAt(int, const std::string&, const std::string&) { return ENOTSUP; }
  /// fchdir(): the held directory becomes the current one.
  virtual int ChangeDirAt(int) { return EOPNOTSUPP; }
};

/// The real host, through POSIX calls.
std::unique_ptr<HostFs> MakeRealHostFs();

/// One process-wide real host, for programs.
HostFs& RealHost();

/// The process's effective user, asked of the system once: no program here changes it.
uint32_t EffectiveUser();

}  // namespace brimet::files
