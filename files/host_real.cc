// The real host file system: POSIX calls and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/host.h"

namespace brimet::files {
namespace {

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
    errno = 0;
    while (dirent* ent = readdir(dir)) {
      std::string name = ent->d_name;
      if (name != "." && name != "..") names->push_back(std::move(name));
    }
    int err = errno;
    closedir(dir);
    return err;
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
  uint32_t Umask() override {
    mode_t old = umask(022);
    umask(old);
    return old;
  }
};

}  // namespace

std::unique_ptr<HostFs> MakeRealHostFs() { return std::make_unique<RealHostFs>(); }

HostFs& RealHost() {
  static RealHostFs host;
  return host;
}

}  // namespace brimet::files
