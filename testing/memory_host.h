// An in-memory host file system for tests: directories and regular files with mode and
// modification time, a current directory, descriptors, a record of the calls made, and
// failures on demand (a disk that fills after so many bytes, one call that fails once).
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::files {

class MemoryHostFs : public HostFs {
 public:
  MemoryHostFs();

  /// Makes the directory and any missing parents.
  void AddDir(const std::string& path);
  /// Makes (or replaces) a regular file, and any missing parent directories.
  void AddFile(const std::string& path, const std::string& contents, uint32_t mode = 0644,
               timespec mtime = {});
  /// The contents of a regular file; empty when there is none.
  std::string Contents(const std::string& path) const;
  /// True when something exists at the path.
  bool Exists(const std::string& path) const;
  /// The names of a directory in byte order (a test's view of what is there).
  std::vector<std::string> Names(const std::string& path) const;

  /// Writes fail with ENOSPC once this many more bytes have been written (all files together).
  void FailWritesAfter(uint64_t bytes) { writeBudget_ = bytes; }
  /// A call of that name ("Rename", "Sync", "Read", ...) fails with err, once: the next one,
  /// or the one after `skip` more.
  void FailNext(const std::string& call, int err, int skip = 0) {
    failures_[call] = Failure{skip, err};
  }
  void SetUmask(uint32_t mask) { umask_ = mask; }
  /// Gives the existing file a second name.
  void AddHardLink(const std::string& from, const std::string& to);
  /// The file's owner, group and status-change time as a test wants them.
  void SetOwner(const std::string& path, uint32_t uid, uint32_t gid);
  void SetStatusTime(const std::string& path, timespec ctime);
  /// Another process opens the file for writing now (it breaks any read lease) and keeps it
  /// open until EndWriter; or appends to it as a writer would.
  void BeginWriter(const std::string& path);
  void EndWriter(const std::string& path);
  void AppendAsWriter(const std::string& path, const std::string& bytes);
  /// Called with the call's name before every call: a test's other process acts there.
  std::function<void(const std::string& call)> beforeCall;
  /// Off: TakeReadLease fails with EACCES, as for a non-root run on another user's file.
  bool leases = true;
  /// On: OpenUnnamed and LinkUnnamed work as O_TMPFILE and linkat do.
  bool unnamedFiles = false;
  /// Off: files keep no tags (ENOTSUP), as on a file system without extended attributes.
  bool tags = true;
  /// When on, every call is recorded as "Name argument..." in calls().
  bool recording = false;
  const std::vector<std::string>& calls() const { return calls_; }
  /// Descriptors that are open now.
  size_t OpenCount() const { return fds_.size(); }

  int Stat(const std::string& path, HostStat* out) override;
  int LinkStat(const std::string& path, HostStat* out) override;
  int ListDir(const std::string& path, std::vector<std::string>* names) override;
  int Open(const std::string& path, int flags, uint32_t mode, int* fd) override;
  int Read(int fd, void* buf, size_t n, size_t* got) override;
  int Write(int fd, const void* buf, size_t n, size_t* put) override;
  int Seek(int fd, int64_t offset, int whence, int64_t* pos) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int FileStat(int fd, HostStat* out) override;
  int Lock(int fd, bool exclusive, bool wait) override;
  int Close(int fd) override;
  /// Without unnamedFiles the fake has no unnamed files: callers take their named way.
  int OpenUnnamed(const std::string& dir, uint32_t mode, int* fd) override;
  int LinkUnnamed(int fd, const std::string& path) override;
  int FileSetTimes(int fd, const timespec& mtime) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, uint32_t mode) override;
  int RemoveDir(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SetTimes(const std::string& path, const timespec& mtime) override;
  int ChangeDir(const std::string& path) override;
  int CurrentDir(std::string* path) override;
  uint32_t Umask() override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Link(const std::string& from, const std::string& to) override;
  int SyncDir(const std::string& path) override;
  int TakeReadLease(int fd) override;
  bool LeaseHeld(int fd) override;
  void ReleaseLease(int fd) override;
  int CopyRange(int from, int to, size_t n, size_t* copied) override;
  int FileSetTag(int fd, const std::string& name, const std::string& value) override;
  int GetTag(const std::string& path, const std::string& name, std::string* value) override;
  int RemoveTag(const std::string& path, const std::string& name) override;
  int FileChown(int fd, uint32_t uid, uint32_t gid) override;
  int FileChmod(int fd, uint32_t mode) override;
  // The held-directory calls act on the path where the descriptor's directory is now: a
  // directory renamed after it was opened is still the one reached.
  int OpenDirectory(const std::string& path, int* fd, bool followLink = false) override;
  int LinkStatAt(int dir, const std::string& name, HostStat* out) override;
  int StatAt(int dir, const std::string& name, HostStat* out) override;
  int ListDirAt(int dir, std::vector<std::string>* names) override;
  int OpenAt(int dir, const std::string& name, int flags, uint32_t mode, int* fd) override;
  int OpenUnnamedAt(int dir, uint32_t mode, int* fd) override;
  int LinkUnnamedAt(int fd, int dir, const std::string& name) override;
  int UnlinkAt(int dir, const std::string& name) override;
  int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir,
                        const std::string& to) override;
  int SyncDirAt(int dir) override;
  int GetTagAt(int dir, const std::string& entry, const std::string& name,
               std::string* value) override;
  int RemoveTagAt(int dir, const std::string& entry, const std::string& name) override;
  int ChangeDirAt(int dir) override;

 private:
  struct Node {
    bool isDir = false;
    std::string data;
    uint32_t mode = 0644;
    timespec mtime{};
    uint64_t inode = 0;
    timespec ctime{};
    uint32_t uid = 0, gid = 0;
    uint64_t links = 1;
    int writers = 0;  // descriptors open for writing, the run's and other processes'
    uint64_t leaseBreaks = 0;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::shared_ptr<Node>> children;  // directories only
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    int64_t pos = 0;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
    bool leased = false;
    uint64_t leaseBreaksSeen = 0;  // the node's breaks when the lease was taken
  };
  // Marks the node's status changed now.
  void Touch(Node& node);

  // The absolute path as its parts, with "." and ".." applied.
  std::vector<std::string> Split(const std::string& path) const;
  // The node at the parts; errno ENOENT or ENOTDIR when there is none.
  int Find(const std::vector<std::string>& parts, std::shared_ptr<Node>* out) const;
  // The directory that holds the last part, and that part's name.
  int FindParent(const std::string& path, std::shared_ptr<Node>* dir, std::string* name) const;
  std::shared_ptr<Node> NewNode(bool isDir, uint32_t mode);
  void FillStat(const Node& node, HostStat* out) const;
  // Records the call and returns an injected failure for it, or 0.
  int Enter(const std::string& call, const std::string& detail);
  OpenFile* FindFd(int fd);
  // The path of an entry of the directory that `dir` holds (kPathDir: the name as a path);
  // errno EBADF, ENOENT when that directory is no longer in the tree.
  int AtPath(int dir, const std::string& name, std::string* path) const;
  bool PathOf(const std::shared_ptr<Node>& at, const std::string& atPath, const Node* want,
              std::string* path) const;

  std::shared_ptr<Node> root_;
  std::string cwd_ = "/";
  std::map<int, OpenFile> fds_;
  int nextFd_ = 3;
  uint64_t nextInode_ = 1;
  uint64_t writeBudget_ = UINT64_MAX;
  uint32_t umask_ = 022;
  struct Failure {
    int skip = 0;
    int err = 0;
  };
  std::map<std::string, Failure> failures_;
  std::vector<std::string> calls_;
};

}  // namespace brimet::files
