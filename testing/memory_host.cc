#include "testing/memory_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace brimet::files {

MemoryHostFs::MemoryHostFs() : root_(NewNode(true, 0755)) {}

std::vector<std::string> MemoryHostFs::Split(const std::string& path) const {
  std::string full = (!path.empty() && path[0] == '/') ? path : cwd_ + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

int MemoryHostFs::Find(const std::vector<std::string>& parts, std::shared_ptr<Node>* out) const {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : parts) {
    if (!node->isDir) return ENOTDIR;
    auto it = node->children.find(part);
    if (it == node->children.end()) return ENOENT;
    node = it->second;
  }
  *out = node;
  return 0;
}

int MemoryHostFs::FindParent(const std::string& path, std::shared_ptr<Node>* dir,
                             std::string* name) const {
  std::vector<std::string> parts = Split(path);
  if (parts.empty()) return EBUSY;  // the root has no parent to change
  *name = parts.back();
  parts.pop_back();
  if (int err = Find(parts, dir)) return err;
  return (*dir)->isDir ? 0 : ENOTDIR;
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::NewNode(bool isDir, uint32_t mode) {
  auto node = std::make_shared<Node>();
  node->isDir = isDir;
  node->mode = mode;
  node->inode = nextInode_++;
  node->uid = geteuid();
  node->gid = getegid();
  Touch(*node);
  return node;
}

void MemoryHostFs::Touch(Node& node) {
  // Real time, and never the same twice, so that every change shows.
  static long tick = 0;
  clock_gettime(CLOCK_REALTIME, &node.ctime);
  node.ctime.tv_nsec = (node.ctime.tv_nsec / 1000) * 1000 + (++tick % 1000);
}

void MemoryHostFs::FillStat(const Node& node, HostStat* out) const {
  out->kind = node.isDir ? EntryKind::kDirectory : EntryKind::kRegular;
  out->size = node.isDir ? 4096 : node.data.size();
  out->mtime = node.mtime;
  out->mode = node.mode;
  out->device = 1;
  out->inode = node.inode;
  out->isLink = false;
  out->ctime = node.ctime;
  out->uid = node.uid;
  out->gid = node.gid;
  out->links = node.links;
}

int MemoryHostFs::Enter(const std::string& call, const std::string& detail) {
  if (beforeCall) {
    // A copy: the hook may put another in its place, or none, while it runs.
    std::function<void(const std::string&)> hook = beforeCall;
    hook(call);
  }
  if (recording) calls_.push_back(detail.empty() ? call : call + " " + detail);
  auto it = failures_.find(call);
  if (it == failures_.end()) return 0;
  if (it->second.skip-- > 0) return 0;
  int err = it->second.err;
  failures_.erase(it);
  return err;
}

MemoryHostFs::OpenFile* MemoryHostFs::FindFd(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second;
}

void MemoryHostFs::AddDir(const std::string& path) {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : Split(path)) {
    auto& child = node->children[part];
    if (!child) child = NewNode(true, 0755);
    node = child;
  }
}

void MemoryHostFs::AddFile(const std::string& path, const std::string& contents, uint32_t mode,
                           timespec mtime) {
  std::vector<std::string> parts = Split(path);
  std::string name = parts.back();
  parts.pop_back();
  std::string dir;
  for (const std::string& p : parts) dir += "/" + p;
  AddDir(dir.empty() ? "/" : dir);
  std::shared_ptr<Node> parent;
  Find(parts, &parent);
  auto node = NewNode(false, mode);
  node->data = contents;
  node->mtime = mtime;
  parent->children[name] = node;
}

std::string MemoryHostFs::Contents(const std::string& path) const {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) != 0 || node->isDir) return "";
  return node->data;
}

bool MemoryHostFs::Exists(const std::string& path) const {
  std::shared_ptr<Node> node;
  return Find(Split(path), &node) == 0;
}

std::vector<std::string> MemoryHostFs::Names(const std::string& path) const {
  std::vector<std::string> names;
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) != 0) return names;
  for (const auto& [name, child] : node->children) names.push_back(name);
  return names;
}

int MemoryHostFs::Stat(const std::string& path, HostStat* out) {
  *out = HostStat{};
  if (int err = Enter("Stat", path)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  FillStat(*node, out);
  return 0;
}

int MemoryHostFs::LinkStat(const std::string& path, HostStat* out) {
  *out = HostStat{};
  if (int err = Enter("LinkStat", path)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  FillStat(*node, out);
  return 0;
}

int MemoryHostFs::ListDir(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (int err = Enter("ListDir", path)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  if (!node->isDir) return ENOTDIR;
  // Reverse order, so that nothing relies on the host listing in order.
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
    names->push_back(it->first);
  return 0;
}

int MemoryHostFs::Open(const std::string& path, int flags, uint32_t mode, int* fd) {
  *fd = -1;
  if (int err = Enter("Open", path)) return err;
  int access = flags & O_ACCMODE;
  std::shared_ptr<Node> node;
  int err = Find(Split(path), &node);
  if (err == ENOENT && (flags & O_CREAT)) {
    std::shared_ptr<Node> dir;
    std::string name;
    if (int perr = FindParent(path, &dir, &name)) return perr;
    node = NewNode(false, mode & ~umask_ & 07777);
    dir->children[name] = node;
  } else if (err != 0) {
    return err;
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    return EEXIST;
  }
  if (node->isDir && access != O_RDONLY) return EISDIR;
  if (!node->isDir && (flags & O_DIRECTORY)) return ENOTDIR;
  if ((flags & O_TRUNC) && access != O_RDONLY) node->data.clear();
  if (access != O_RDONLY && !node->isDir) {
    ++node->writers;
    ++node->leaseBreaks;
  }
  OpenFile file;
  file.node = node;
  file.canRead = access != O_WRONLY;
  file.canWrite = access != O_RDONLY;
  file.append = (flags & O_APPEND) != 0;
  *fd = nextFd_++;
  fds_[*fd] = file;
  return 0;
}

int MemoryHostFs::Read(int fd, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (int err = Enter("Read", std::to_string(fd) + " " + std::to_string(n))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr || !file->canRead) return EBADF;
  if (file->node->isDir) return EISDIR;
  const std::string& data = file->node->data;
  if (file->pos < static_cast<int64_t>(data.size())) {
    *got = std::min(n, data.size() - static_cast<size_t>(file->pos));
    std::memcpy(buf, data.data() + file->pos, *got);
    file->pos += static_cast<int64_t>(*got);
  }
  return 0;
}

int MemoryHostFs::Write(int fd, const void* buf, size_t n, size_t* put) {
  *put = 0;
  if (int err = Enter("Write", std::to_string(fd) + " " + std::to_string(n))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr || !file->canWrite) return EBADF;
  std::string& data = file->node->data;
  if (file->append) file->pos = static_cast<int64_t>(data.size());
  size_t room = static_cast<size_t>(std::min<uint64_t>(n, writeBudget_));
  if (writeBudget_ != UINT64_MAX) writeBudget_ -= room;
  size_t at = static_cast<size_t>(file->pos);
  if (data.size() < at + room) data.resize(at + room, '\0');
  std::memcpy(data.data() + at, buf, room);
  file->pos += static_cast<int64_t>(room);
  Touch(*file->node);
  *put = room;
  return room < n ? ENOSPC : 0;
}

int MemoryHostFs::Seek(int fd, int64_t offset, int whence, int64_t* pos) {
  if (int err = Enter("Seek", std::to_string(fd) + " " + std::to_string(offset))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  const auto size = static_cast<int64_t>(file->node->data.size());
  // No holes: all of the file is data.
  if (whence == SEEK_DATA || whence == SEEK_HOLE) {
    if (offset < 0 || offset >= size) return ENXIO;
    file->pos = whence == SEEK_DATA ? offset : size;
    if (pos) *pos = file->pos;
    return 0;
  }
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? file->pos
                                      : static_cast<int64_t>(file->node->data.size());
  if (base + offset < 0) return EINVAL;
  file->pos = base + offset;
  if (pos) *pos = file->pos;
  return 0;
}

int MemoryHostFs::Truncate(int fd, int64_t length) {
  if (int err = Enter("Truncate", std::to_string(fd) + " " + std::to_string(length))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr || !file->canWrite) return EBADF;
  if (length < 0) return EINVAL;
  file->node->data.resize(static_cast<size_t>(length), '\0');
  return 0;
}

int MemoryHostFs::Sync(int fd) {
  if (int err = Enter("Sync", std::to_string(fd))) return err;
  return FindFd(fd) ? 0 : EBADF;
}

int MemoryHostFs::FileStat(int fd, HostStat* out) {
  *out = HostStat{};
  if (int err = Enter("FileStat", std::to_string(fd))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  FillStat(*file->node, out);
  return 0;
}

int MemoryHostFs::Lock(int fd, bool, bool) {
  if (int err = Enter("Lock", std::to_string(fd))) return err;
  return FindFd(fd) ? 0 : EBADF;
}

int MemoryHostFs::Close(int fd) {
  if (OpenFile* file = FindFd(fd); file && file->canWrite && file->node->writers > 0)
    --file->node->writers;
  if (int err = Enter("Close", std::to_string(fd))) {
    fds_.erase(fd);  // as on the host, the descriptor is gone even when close reports an error
    return err;
  }
  return fds_.erase(fd) ? 0 : EBADF;
}

int MemoryHostFs::Unlink(const std::string& path) {
  if (int err = Enter("Unlink", path)) return err;
  std::shared_ptr<Node> dir;
  std::string name;
  if (int err = FindParent(path, &dir, &name)) return err;
  auto it = dir->children.find(name);
  if (it == dir->children.end()) return ENOENT;
  if (it->second->isDir) return EISDIR;
  --it->second->links;
  Touch(*it->second);
  dir->children.erase(it);
  return 0;
}

int MemoryHostFs::MakeDir(const std::string& path, uint32_t mode) {
  if (int err = Enter("MakeDir", path)) return err;
  std::shared_ptr<Node> dir;
  std::string name;
  if (int err = FindParent(path, &dir, &name)) return err == EBUSY ? EEXIST : err;
  if (dir->children.count(name)) return EEXIST;
  dir->children[name] = NewNode(true, mode & ~umask_ & 07777);
  return 0;
}

int MemoryHostFs::RemoveDir(const std::string& path) {
  if (int err = Enter("RemoveDir", path)) return err;
  std::shared_ptr<Node> dir;
  std::string name;
  if (int err = FindParent(path, &dir, &name)) return err;
  auto it = dir->children.find(name);
  if (it == dir->children.end()) return ENOENT;
  if (!it->second->isDir) return ENOTDIR;
  if (!it->second->children.empty()) return ENOTEMPTY;
  dir->children.erase(it);
  return 0;
}

int MemoryHostFs::Rename(const std::string& from, const std::string& to) {
  if (int err = Enter("Rename", from + " " + to)) return err;
  std::shared_ptr<Node> fromDir, toDir;
  std::string fromName, toName;
  if (int err = FindParent(from, &fromDir, &fromName)) return err;
  if (int err = FindParent(to, &toDir, &toName)) return err;
  auto it = fromDir->children.find(fromName);
  if (it == fromDir->children.end()) return ENOENT;
  std::shared_ptr<Node> node = it->second;
  auto old = toDir->children.find(toName);
  if (old != toDir->children.end()) {
    if (old->second == node) return 0;
    if (old->second->isDir && !node->isDir) return EISDIR;
    if (!old->second->isDir && node->isDir) return ENOTDIR;
    if (old->second->isDir && !old->second->children.empty()) return ENOTEMPTY;
  }
  if (old != toDir->children.end() && !old->second->isDir) --old->second->links;
  fromDir->children.erase(it);
  toDir->children[toName] = node;
  Touch(*node);
  return 0;
}

int MemoryHostFs::SetTimes(const std::string& path, const timespec& mtime) {
  if (int err = Enter("SetTimes", path)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  node->mtime = mtime;
  Touch(*node);
  return 0;
}

int MemoryHostFs::FileSetTimes(int fd, const timespec& mtime) {
  if (int err = Enter("FileSetTimes", std::to_string(fd))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  file->node->mtime = mtime;
  Touch(*file->node);
  return 0;
}

int MemoryHostFs::ChangeDir(const std::string& path) {
  if (int err = Enter("ChangeDir", path)) return err;
  std::vector<std::string> parts = Split(path);
  std::shared_ptr<Node> node;
  if (int err = Find(parts, &node)) return err;
  if (!node->isDir) return ENOTDIR;
  cwd_.clear();
  for (const std::string& p : parts) cwd_ += "/" + p;
  if (cwd_.empty()) cwd_ = "/";
  return 0;
}

int MemoryHostFs::CurrentDir(std::string* path) {
  if (int err = Enter("CurrentDir", "")) return err;
  *path = cwd_;
  return 0;
}

uint32_t MemoryHostFs::Umask() { return umask_; }

}  // namespace brimet::files

namespace brimet::files {

void MemoryHostFs::AddHardLink(const std::string& from, const std::string& to) {
  std::shared_ptr<Node> node, dir;
  std::string name;
  if (Find(Split(from), &node) != 0 || FindParent(to, &dir, &name) != 0) return;
  ++node->links;
  dir->children[name] = node;
}

void MemoryHostFs::SetOwner(const std::string& path, uint32_t uid, uint32_t gid) {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) != 0) return;
  node->uid = uid;
  node->gid = gid;
}

void MemoryHostFs::SetStatusTime(const std::string& path, timespec ctime) {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) == 0) node->ctime = ctime;
}

void MemoryHostFs::BeginWriter(const std::string& path) {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) != 0) return;
  ++node->writers;
  ++node->leaseBreaks;
}

void MemoryHostFs::EndWriter(const std::string& path) {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) == 0 && node->writers > 0) --node->writers;
}

void MemoryHostFs::AppendAsWriter(const std::string& path, const std::string& bytes) {
  std::shared_ptr<Node> node;
  if (Find(Split(path), &node) != 0) return;
  ++node->leaseBreaks;
  node->data += bytes;
  Touch(*node);
  node->mtime = node->ctime;
}

int MemoryHostFs::OpenUnnamed(const std::string& dir, uint32_t mode, int* fd) {
  *fd = -1;
  if (int err = Enter("OpenUnnamed", dir)) return err;
  if (!unnamedFiles) return EOPNOTSUPP;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(dir), &node)) return err;
  if (!node->isDir) return ENOTDIR;
  OpenFile file;
  file.node = NewNode(false, mode & ~umask_ & 07777);
  file.node->links = 0;
  file.node->writers = 1;
  file.canRead = file.canWrite = true;
  *fd = nextFd_++;
  fds_[*fd] = file;
  return 0;
}

int MemoryHostFs::LinkUnnamed(int fd, const std::string& path) {
  if (int err = Enter("LinkUnnamed", std::to_string(fd) + " " + path)) return err;
  if (!unnamedFiles) return EOPNOTSUPP;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  std::shared_ptr<Node> dir;
  std::string name;
  if (int err = FindParent(path, &dir, &name)) return err;
  if (dir->children.count(name)) return EEXIST;
  ++file->node->links;
  dir->children[name] = file->node;
  return 0;
}

int MemoryHostFs::RenameNoReplace(const std::string& from, const std::string& to) {
  if (int err = Enter("RenameNoReplace", from + " " + to)) return err;
  if (Exists(to)) return EEXIST;
  return Rename(from, to);
}

int MemoryHostFs::Link(const std::string& from, const std::string& to) {
  if (int err = Enter("Link", from + " " + to)) return err;
  std::shared_ptr<Node> node, dir;
  std::string name;
  if (int err = Find(Split(from), &node)) return err;
  if (node->isDir) return EPERM;
  if (int err = FindParent(to, &dir, &name)) return err;
  if (dir->children.count(name)) return EEXIST;
  ++node->links;
  Touch(*node);
  dir->children[name] = node;
  return 0;
}

int MemoryHostFs::SyncDir(const std::string& path) { return Enter("SyncDir", path); }

int MemoryHostFs::TakeReadLease(int fd) {
  if (int err = Enter("TakeReadLease", std::to_string(fd))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  if (!leases) return EACCES;
  // Any descriptor open for writing, the taker's own included, refuses the lease.
  if (file->node->writers > 0) return EAGAIN;
  file->leased = true;
  file->leaseBreaksSeen = file->node->leaseBreaks;
  return 0;
}

bool MemoryHostFs::LeaseHeld(int fd) {
  Enter("LeaseHeld", std::to_string(fd));
  OpenFile* file = FindFd(fd);
  return file != nullptr && file->leased && file->node->leaseBreaks == file->leaseBreaksSeen;
}

void MemoryHostFs::ReleaseLease(int fd) {
  Enter("ReleaseLease", std::to_string(fd));
  if (OpenFile* file = FindFd(fd)) file->leased = false;
}

int MemoryHostFs::CopyRange(int from, int to, size_t n, size_t* copied) {
  *copied = 0;
  if (int err = Enter("CopyRange", std::to_string(from) + " " + std::to_string(to))) return err;
  OpenFile* src = FindFd(from);
  if (src == nullptr || !src->canRead) return EBADF;
  std::string buffer(std::min<size_t>(n, 1 << 20), '\0');
  size_t got = 0, put = 0;
  const std::string& data = src->node->data;
  if (src->pos < static_cast<int64_t>(data.size())) {
    got = std::min(buffer.size(), data.size() - static_cast<size_t>(src->pos));
    std::memcpy(buffer.data(), data.data() + src->pos, got);
  }
  if (got == 0) return 0;
  int err = Write(to, buffer.data(), got, &put);
  src->pos += static_cast<int64_t>(put);
  *copied = put;
  return err;
}

int MemoryHostFs::FileSetTag(int fd, const std::string& name, const std::string& value) {
  if (int err = Enter("FileSetTag", std::to_string(fd) + " " + name)) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  if (!tags) return ENOTSUP;
  file->node->tags[name] = value;
  Touch(*file->node);
  return 0;
}

int MemoryHostFs::GetTag(const std::string& path, const std::string& name, std::string* value) {
  if (int err = Enter("GetTag", path + " " + name)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  if (!tags) return ENOTSUP;
  auto it = node->tags.find(name);
  if (it == node->tags.end()) return ENODATA;
  *value = it->second;
  return 0;
}

int MemoryHostFs::RemoveTag(const std::string& path, const std::string& name) {
  if (int err = Enter("RemoveTag", path + " " + name)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  if (!tags) return ENOTSUP;
  if (node->tags.erase(name) == 0) return ENODATA;
  Touch(*node);
  return 0;
}

int MemoryHostFs::FileChown(int fd, uint32_t uid, uint32_t gid) {
  if (int err = Enter("FileChown", std::to_string(fd))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  if (uid != UINT32_MAX) file->node->uid = uid;
  if (gid != UINT32_MAX) file->node->gid = gid;
  Touch(*file->node);
  return 0;
}

int MemoryHostFs::FileChmod(int fd, uint32_t mode) {
  if (int err = Enter("FileChmod", std::to_string(fd))) return err;
  OpenFile* file = FindFd(fd);
  if (file == nullptr) return EBADF;
  file->node->mode = mode & 07777;
  Touch(*file->node);
  return 0;
}

bool MemoryHostFs::PathOf(const std::shared_ptr<Node>& at, const std::string& atPath,
                          const Node* want, std::string* path) const {
  if (at.get() == want) {
    *path = atPath.empty() ? "/" : atPath;
    return true;
  }
  for (const auto& [name, child] : at->children)
    if (child->isDir && PathOf(child, atPath + "/" + name, want, path)) return true;
  return false;
}

int MemoryHostFs::AtPath(int dir, const std::string& name, std::string* path) const {
  if (dir == kPathDir) {
    *path = name;
    return 0;
  }
  auto it = fds_.find(dir);
  if (it == fds_.end()) return EBADF;
  if (!it->second.node->isDir) return ENOTDIR;
  std::string at;
  if (!PathOf(root_, "", it->second.node.get(), &at)) return ENOENT;
  *path = name.empty() ? at : at == "/" ? "/" + name : at + "/" + name;
  return 0;
}

int MemoryHostFs::OpenDirectory(const std::string& path, int* fd, bool) {
  *fd = -1;
  if (int err = Enter("OpenDirectory", path)) return err;
  std::shared_ptr<Node> node;
  if (int err = Find(Split(path), &node)) return err;
  if (!node->isDir) return ENOTDIR;
  OpenFile file;
  file.node = node;
  file.canRead = true;
  *fd = nextFd_++;
  fds_[*fd] = file;
  return 0;
}

int MemoryHostFs::LinkStatAt(int dir, const std::string& name, HostStat* out) {
  *out = HostStat{};
  std::string path;
  if (int err = AtPath(dir, name, &path)) return err;
  return LinkStat(path, out);
}

int MemoryHostFs::StatAt(int dir, const std::string& name, HostStat* out) {
  *out = HostStat{};
  std::string path;
  if (int err = AtPath(dir, name, &path)) return err;
  return Stat(path, out);
}

int MemoryHostFs::ListDirAt(int dir, std::vector<std::string>* names) {
  names->clear();
  std::string path;
  if (int err = AtPath(dir, "", &path)) return err;
  return ListDir(path, names);
}

int MemoryHostFs::OpenAt(int dir, const std::string& name, int flags, uint32_t mode, int* fd) {
  *fd = -1;
  std::string path;
  if (int err = AtPath(dir, name, &path)) return err;
  return Open(path, flags, mode, fd);
}

int MemoryHostFs::OpenUnnamedAt(int dir, uint32_t mode, int* fd) {
  *fd = -1;
  std::string path;
  if (int err = AtPath(dir, "", &path)) return err;
  return OpenUnnamed(path, mode, fd);
}

int MemoryHostFs::LinkUnnamedAt(int fd, int dir, const std::string& name) {
  std::string path;
  if (int err = AtPath(dir, name, &path)) return err;
  return LinkUnnamed(fd, path);
}

int MemoryHostFs::UnlinkAt(int dir, const std::string& name) {
  std::string path;
  if (int err = AtPath(dir, name, &path)) return err;
  return Unlink(path);
}

int MemoryHostFs::RenameNoReplaceAt(int fromDir, const std::string& from, int toDir,
                                    const std::string& to) {
  std::string fromPath, toPath;
  if (int err = AtPath(fromDir, from, &fromPath)) return err;
  if (int err = AtPath(toDir, to, &toPath)) return err;
  return RenameNoReplace(fromPath, toPath);
}

int MemoryHostFs::SyncDirAt(int dir) {
  std::string path;
  if (int err = AtPath(dir, "", &path)) return err;
  return SyncDir(path);
}

int MemoryHostFs::GetTagAt(int dir, const std::string& entry, const std::string& name,
                           std::string* value) {
  std::string path;
  if (int err = AtPath(dir, entry, &path)) return err;
  return GetTag(path, name, value);
}

int MemoryHostFs::RemoveTagAt(int dir, const std::string& entry, const std::string& name) {
  std::string path;
  if (int err = AtPath(dir, entry, &path)) return err;
  return RemoveTag(path, name);
}

int MemoryHostFs::ChangeDirAt(int dir) {
  std::string path;
  if (int err = AtPath(dir, "", &path)) return err;
  return ChangeDir(path);
}

}  // namespace brimet::files
