// The real host file system: POSIX calls and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "files/host.h"

namespace brimet::files {
namespace {

// Every name of the open directory but "." and "..", and the directory closed; the error of the
// read, 0 at its end.
int ReadNames(DIR* dir, std::vector<std::string>* names) {
  errno = 0;
  while (dirent* ent = readdir(dir)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  int err = errno;
  closedir(dir);
  return err;
}

void FillStat(const struct stat& st, HostStat* out) {
  if (S_ISREG(st.st_mode)) {
    out->kind = EntryKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    out->kind = EntryKind::kDirectory;
  } else {
    out->kind = EntryKind::kOther;
  }
  out->isLink = S_ISLNK(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime = st.st_mtim;
  out->mode = st.st_mode & 07777;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->links = st.st_nlink;
  out->uid = st.st_uid;
  out->ctime = st.st_ctim;
  out->gid = st.st_gid;
}

class RealHostFs : public HostFs {
 public:
  int Stat(const std::string& path, HostStat* out) override {
    struct stat st;
    *out = HostStat{};
    if (stat(path.c_str(), &st) != 0) return errno;
    FillStat(st, out);
    return 0;
  }
  int LinkStat(const std::string& path, HostStat* out) override {
    struct stat st;
    *out = HostStat{};
    if (lstat(path.c_str(), &st) != 0) return errno;
    FillStat(st, out);
    return 0;
  }
  int ListDir(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return errno;
    return ReadNames(dir, names);
  }
  int Open(const std::string& path, int flags, uint32_t mode, int* fd) override {
    *fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    return *fd < 0 ? errno : 0;
  }
  int Read(int fd, void* buf, size_t n, size_t* got) override {
    *got = 0;
    for (;;) {
      ssize_t r = read(fd, buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }
  int Write(int fd, const void* buf, size_t n, size_t* put) override {
    const char* p = static_cast<const char*>(buf);
    *put = 0;
    while (*put < n) {
      ssize_t w = write(fd, p + *put, n - *put);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (w == 0) return ENOSPC;
      *put += static_cast<size_t>(w);
    }
    return 0;
  }
  int Seek(int fd, int64_t offset, int whence, int64_t* pos) override {
    off_t r = lseek(fd, offset, whence);
    if (r < 0) return errno;
    if (pos) *pos = r;
    return 0;
  }
  int Truncate(int fd, int64_t length) override { return ftruncate(fd, length) == 0 ? 0 : errno; }
  int Sync(int fd) override { return fsync(fd) == 0 ? 0 : errno; }
  int FileStat(int fd, HostStat* out) override {
    struct stat st;
    *out = HostStat{};
    if (fstat(fd, &st) != 0) return errno;
    FillStat(st, out);
    return 0;
  }
  int Lock(int fd, bool exclusive, bool wait) override {
    int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    for (;;) {
      if (flock(fd, op) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }
  int Close(int fd) override { return close(fd) == 0 ? 0 : errno; }
  int OpenUnnamed(const std::string& dir, uint32_t mode, int* fd) override {
    *fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    return *fd < 0 ? errno : 0;
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc, the empty-path form (which needs the right to do it).
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  int FileSetTimes(int fd, const timespec& mtime) override {
    timespec times[2] = {mtime, mtime};
    return futimens(fd, times) == 0 ? 0 : errno;
  }
  int Unlink(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : errno; }
  int MakeDir(const std::string& path, uint32_t mode) override {
    return mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  }
  int RemoveDir(const std::string& path) override { return rmdir(path.c_str()) == 0 ? 0 : errno; }
  int Rename(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int SetTimes(const std::string& path, const timespec& mtime) override {
    timespec times[2] = {mtime, mtime};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
  }
  int ChangeDir(const std::string& path) override { return chdir(path.c_str()) == 0 ? 0 : errno; }
  int CurrentDir(std::string* path) override {
    char buf[8192];
    if (getcwd(buf, sizeof buf) == nullptr) return errno;
    *path = buf;
    return 0;
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name, which link never puts over another, then
    // the first one goes.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    return unlink(from.c_str()) == 0 ? 0 : errno;
  }
  int Link(const std::string& from, const std::string& to) override {
    return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
  }
  int SyncDir(const std::string& path) override {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Some file systems cannot sync a directory; their entries are as durable as they get.
    return err == EINVAL ? 0 : err;
  }
  int FreeSpace(const std::string& path, uint64_t* bytes) override {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return errno;
    *bytes = vfs.f_bavail * vfs.f_frsize;
    return 0;
  }
  int FileSystemRoom(const std::string& path, FsRoom* room) override {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return errno;
    *room = FsRoom{vfs.f_frsize, vfs.f_blocks, vfs.f_bavail, vfs.f_files, vfs.f_favail};
    return 0;
  }
  int TakeReadLease(int fd) override { return fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno; }
  bool LeaseHeld(int fd) override { return fcntl(fd, F_GETLEASE) == F_RDLCK; }
  void ReleaseLease(int fd) override { fcntl(fd, F_SETLEASE, F_UNLCK); }
  int CopyRange(int from, int to, size_t n, size_t* copied) override {
    *copied = 0;
    for (;;) {
      ssize_t r = copy_file_range(from, nullptr, to, nullptr, n, 0);
      if (r >= 0) {
        *copied = static_cast<size_t>(r);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }
  int FileSetTag(int fd, const std::string& name, const std::string& value) override {
    std::string key = "user." + name;
    return fsetxattr(fd, key.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
  }
  int GetTag(const std::string& path, const std::string& name, std::string* value) override {
    std::string key = "user." + name;
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), key.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    value->assign(buf, static_cast<size_t>(n));
    return 0;
  }
  int RemoveTag(const std::string& path, const std::string& name) override {
    std::string key = "user." + name;
    return lremovexattr(path.c_str(), key.c_str()) == 0 ? 0 : errno;
  }
  int OpenDirectory(const std::string& path, int* fd, bool followLink) override {
    int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    *fd = open(path.c_str(), flags);
    return *fd < 0 ? errno : 0;
  }
  int LinkStatAt(int dir, const std::string& name, HostStat* out) override {
    struct stat st;
    *out = HostStat{};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    FillStat(st, out);
    return 0;
  }
  int StatAt(int dir, const std::string& name, HostStat* out) override {
    struct stat st;
    *out = HostStat{};
    if (fstatat(dir, name.c_str(), &st, 0) != 0) return errno;
    FillStat(st, out);
    return 0;
  }
  int ListDirAt(int dirFd, std::vector<std::string>* names) override {
    names->clear();
    // The listing takes a descriptor of its own, at the directory's start.
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      close(fd);
      return err;
    }
    return ReadNames(dir, names);
  }
  int OpenAt(int dir, const std::string& name, int flags, uint32_t mode, int* fd) override {
    *fd = openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    return *fd < 0 ? errno : 0;
  }
  int OpenUnnamedAt(int dir, uint32_t mode, int* fd) override {
    *fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    return *fd < 0 ? errno : 0;
  }
  int LinkUnnamedAt(int fd, int dir, const std::string& name) override {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  int UnlinkAt(int dir, const std::string& name) override {
    return unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  }
  int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir,
                        const std::string& to) override {
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
    return unlinkat(fromDir, from.c_str(), 0) == 0 ? 0 : errno;
  }
  int SyncDirAt(int dir) override {
    int err = fsync(dir) == 0 ? 0 : errno;
    return err == EINVAL ? 0 : err;
  }
  // The entry is named through the held descriptor, and its tag read without following a link.
  int GetTagAt(int dir, const std::string& entry, const std::string& name,
               std::string* value) override {
    return GetTag("/proc/self/fd/" + std::to_string(dir) + "/" + entry, name, value);
  }
  int RemoveTagAt(int dir, const std::string& entry, const std::string& name) override {
    return RemoveTag("/proc/self/fd/" + std::to_string(dir) + "/" + entry, name);
  }
  int ChangeDirAt(int dir) override { return fchdir(dir) == 0 ? 0 : errno; }
  int FileChown(int fd, uint32_t uid, uint32_t gid) override {
    return fchown(fd, uid, gid) == 0 ? 0 : errno;
  }
  int FileChmod(int fd, uint32_t mode) override { return fchmod(fd, mode) == 0 ? 0 : errno; }
  int ChangeMode(const std::string& path, uint32_t mode) override {
    // Opened as a path only, never through a link, so the mode lands on this entry itself.
    int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : 0;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (err == 0 && chmod(self.c_str(), mode) != 0) err = errno;
    close(fd);
    return err;
  }
  int OpenSystemDirectory(const std::string& path, int* fd) override {
    *fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return *fd < 0 ? errno : 0;
  }
  uint32_t Umask() override {
    mode_t old = umask(022);
    umask(old);
    return old;
  }
};

}  // namespace

int HostFs::RenameNoReplace(const std::string& from, const std::string& to) {
  HostStat st;
  if (LinkStat(to, &st) == 0) return EEXIST;
  return Rename(from, to);
}

int HostFs::Link(const std::string&, const std::string&) { return EOPNOTSUPP; }

std::unique_ptr<HostFs> MakeRealHostFs() { return std::make_unique<RealHostFs>(); }

static_assert(HostFs::kPathDir == AT_FDCWD);

uint32_t EffectiveUser() {
  static const uint32_t user = geteuid();
  return user;
}

HostFs& RealHost() {
  static RealHostFs host;
  return host;
}

}  // namespace brimet::files
