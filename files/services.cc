/*
 * Carries out file and directory operations on names given as DOS paths. A service typically
 * clears serviceError, has the view resolve or search the name, acts through the host interface
 * and turns a host errno into a service error. Callers know an open file by a small handle, which
 * indexes a table of host descriptors; the table owns a descriptor until the handle is closed or
 * the object ends. Who can write the directory of a name decides whether opening an existing file
 * may follow a link.
 */
#include "files/services.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/dos_time.h"
#include "files/little_endian.h"

namespace brimet::files {

// A directory that cannot be looked at counts as writable by others, so a failed look leads to the
// stricter treatment. Mode 0755 under the run's own user gives false; 0775 gives true through the
// group bit, and so does 0755 under another owner, who could change the mode.
bool OthersCanWrite(HostFs& host, const std::string& hostDir) {
  HostStat dir;
  return host.Stat(hostDir, &dir) != 0 || (dir.mode & 022) != 0 || dir.uid != EffectiveUser();
}

bool OthersCanWrite(HostFs& host, const DosView::Resolved& r) {
  // Without a held descriptor only the path is left to ask. A descriptor is preferred because it
  // stays with the same directory even when the path is renamed meanwhile.
  if (r.dirFd == HostFs::kPathDir) return OthersCanWrite(host, r.hostDir);
  HostStat dir;
  return host.FileStat(r.dirFd, &dir) != 0 || (dir.mode & 022) != 0 || dir.uid != EffectiveUser();
}

bool OthersCanWrite(const DosView& view, const DosView::Resolved& r) {
  if (r.dirFd == HostFs::kPathDir) return OthersCanWrite(view.host(), r.hostDir);
  // Only the private answer is remembered. A directory found open to others, or one that could not
  // be looked at, is asked again at the next call.
  if (view.KnownPrivate(r.dirFd)) return false;
  const bool others = OthersCanWrite(view.host(), r);
  if (!others) view.NotePrivate(r.dirFd);
  return others;
}
namespace {

constexpr size_t kMaxName = 78;
// FileExists alone uses this limit: it searches for a spec of 79 bytes, which FindFile refuses.
constexpr size_t kMaxSearchName = 79;
// Slot i of the handle table is handle 5 + i, so the numbers 0 to 4 can never reach a descriptor.
constexpr int16_t kFirstHandle = 5;

bool NameFits(const std::string& name, size_t limit) {
  return !name.empty() && name.size() <= limit;
}

// Looks at the owner's write bit alone: 0444 is read-only, 0644 is not, whoever runs the program.
bool ReadOnly(const HostStat& st) { return (st.mode & 0200) == 0; }

// Takes the last two digits and pads only a leading zero: 1999 gives "99", and 5 with a blank
// gives " 5".
std::string TwoDigits(int n, char pad) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  if (buf[0] == '0') buf[0] = pad;
  return buf;
}

}  // namespace

ServiceError CreationError(HostFs& host, int err, const std::string& hostPath) {
  return CreationErrorAt(host, err, HostFs::kPathDir, hostPath);
}

ServiceError CreationError(HostFs& host, int err, const DosView::Resolved& r) {
  return CreationErrorAt(host, err, r.dirFd, r.at);
}

ServiceError CreationErrorAt(HostFs& host, int err, int dirFd, const std::string& at) {
  if (err != EACCES && err != EPERM) return ErrnoToServiceError(err);
  // A refusal, refined: no entry of that name means the directory is full, a read-only entry
  // refuses it, anything else is access denied.
  HostStat st;
  // The cause is looked for after the failure. With EACCES, a name that cannot be found gives
  // kDirectoryFull, a regular file of mode 0444 kReadOnlyFile, and a directory kAccessError.
  if (host.LinkStatAt(dirFd, at, &st) != 0) return kDirectoryFull;
  if (st.kind == EntryKind::kRegular && ReadOnly(st)) return kReadOnlyFile;
  return kAccessError;
}

uint32_t DirRecord::FileSize() const {
  return Get32(reinterpret_cast<const uint8_t*>(bytes.data() + kSizeOffset));
}

// Works from the positions of the first day and month in the locale's date format. "%d.%m.%Y" has
// the day at 0 and the month at 3, so the result is 1; "%m/%d/%y" gives 0, as does a format that
// lacks either. A format that starts with the year is decided before the search.
int DateOrder() {
  const char* fmt = nl_langinfo(D_FMT);
  if (fmt == nullptr) return 0;
  std::string f = fmt;
  if (f.rfind("%Y", 0) == 0 || f.rfind("%y", 0) == 0 || f.rfind("%F", 0) == 0) return 2;
  size_t dPos = std::string::npos, mPos = std::string::npos;
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') continue;
    char c = f[i + 1];
    if ((c == 'd' || c == 'e') && dPos == std::string::npos) dPos = i;
    if ((c == 'm' || c == 'b' || c == 'B') && mPos == std::string::npos) mPos = i;
    // %D is short for month/day/year, so the month is given the earlier position.
    if (c == 'D') {
      mPos = i;
      dPos = i + 1;
    }
    // Steps over the letter just read, so that "%%d" is taken as a percent sign and a plain d, not
    // as a day.
    ++i;
  }
  return (dPos != std::string::npos && mPos != std::string::npos && dPos < mPos) ? 1 : 0;
}

// Closes what callers left open, and the line reader's file, which is kept outside the table. The
// view and its host must therefore outlive this object.
FileServices::~FileServices() {
  for (int fd : handles_)
    if (fd >= 0) host().Close(fd);
  if (lineReader_.open && lineReader_.fd >= 0) host().Close(lineReader_.fd);
}

// The lowest free slot is used before the table grows: with 5, 6 and 7 open, closing 6 makes the
// next open return 6. A handle number must not be used after its close, since it may name another
// file by then.
int16_t FileServices::NewHandle(int fd) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] < 0) {
      handles_[i] = fd;
      return static_cast<int16_t>(kFirstHandle + i);
    }
  }
  handles_.push_back(fd);
  return static_cast<int16_t>(kFirstHandle + handles_.size() - 1);
}

// Handles below 5, beyond the table and already closed all come out as -1, which BeginHandle
// reports as kBadHandle.
int FileServices::HostHandle(int16_t handle) const {
  if (handle < kFirstHandle) return -1;
  size_t i = static_cast<size_t>(handle - kFirstHandle);
  return i < handles_.size() ? handles_[i] : -1;
}

int FileServices::BeginHandle(int16_t handle) {
  int fd = HostHandle(handle);
  serviceError = fd < 0 ? kBadHandle : kNoError;
  return fd;
}

// The length is counted in bytes: 78 pass, 79 are refused before the view is asked.
bool FileServices::Begin(const std::string& name) {
  serviceError = NameFits(name, kMaxName) ? kNoError : kBadFileName;
  return serviceError == 0;
}

// CreateFileIfMissing relies on this leaving serviceError alone, because it asks again after a
// failed creation.
bool FileServices::FileExists(const std::string& spec) {
  if (!NameFits(spec, kMaxSearchName)) return false;
  std::vector<DosView::Found> found;
  return view_.Search(spec, DosView::SearchClass::kFiles, &found) == 0 && !found.empty();
}

bool FileServices::FindFile(const std::string& spec) {
  if (!Begin(spec)) return false;
  std::vector<DosView::Found> found;
  serviceError = view_.Search(spec, DosView::SearchClass::kFiles, &found);
  // A search that matches nothing in an existing directory succeeds with an empty list, so both
  // conditions are needed.
  return serviceError == 0 && !found.empty();
}

int16_t FileServices::CountDirs(const std::string& spec) {
  if (!Begin(spec)) return 0;
  std::vector<DosView::Found> found;
  serviceError = view_.Search(spec, DosView::SearchClass::kDirectories, &found);
  int count = 0;
  for (const auto& f : found)
    if (f.name[0] != '.') ++count;
  // Counted as an int and held at 32767, the largest value the result can carry.
  return static_cast<int16_t>(count > INT16_MAX ? INT16_MAX : count);
}

int16_t FileServices::CountFiles(const std::string& spec) {
  if (!Begin(spec)) return 0;
  std::vector<DosView::Found> found;
  serviceError = view_.Search(spec, DosView::SearchClass::kFiles, &found);
  return static_cast<int16_t>(found.size() > INT16_MAX ? INT16_MAX : found.size());
}

std::vector<std::string> FileServices::FindMatches(const std::string& spec) {
  serviceError = 0;
  if (!NameFits(spec, kMaxName)) {
    serviceError = kBadFileName;
    return {};
  }
  std::vector<DosView::Found> found;
  serviceError = view_.Search(spec, DosView::SearchClass::kFiles, &found);
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const DosView::Found& f : found) names.push_back(f.name);
  return names;
}

void FileServices::ReadDirInfo(const std::string& spec, int32_t& total,
                               std::vector<DirRecord>& records) {
  // Both results are emptied before the name is checked, so a refused name leaves no old records
  // behind.
  total = 0;
  records.clear();
  if (!Begin(spec)) return;
  std::vector<DosView::Found> found;
  serviceError = view_.Search(spec, DosView::SearchClass::kFiles, &found);
  for (const auto& f : found) {
    DirRecord rec = RecordOf(f.name, f.stat);
    // The sum wraps as the 32-bit total of the listing does, without a signed overflow.
    total = static_cast<int32_t>(static_cast<uint32_t>(total) + rec.FileSize());
    records.push_back(std::move(rec));
  }
}

DirRecord FileServices::RecordOf(const std::string& name, const HostStat& st) {
  DirRecord rec;
  // The first point divides the name, and each part is cut to its field: "LONGNAME1.JPEG" is
  // listed as "LONGNAME" and "JPE".
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot).substr(0, 8);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1).substr(0, 3);
  // Replacing as many bytes as are put in keeps the record at 30 bytes; a shorter part leaves the
  // blanks after it.
  rec.bytes.replace(DirRecord::kNameOffset, base.size(), base);
  rec.bytes.replace(DirRecord::kExtOffset, ext.size(), ext);
  auto size = static_cast<uint32_t>(st.size);
  PutLittleEndian(reinterpret_cast<uint8_t*>(rec.bytes.data() + DirRecord::kSizeOffset), size, 4);
  DosDateTime dt = ToDosDateTime(st.mtime);
  std::string date =
      TwoDigits(dt.month, ' ') + "-" + TwoDigits(dt.day, '0') + "-" + TwoDigits(dt.year, '0');
  // Hours 0 and 12 both show as 12: 00:05 becomes "12:05a" and 14:07 becomes " 2:07p".
  int hour12 = dt.hour % 12 == 0 ? 12 : dt.hour % 12;
  std::string time =
      TwoDigits(hour12, ' ') + ":" + TwoDigits(dt.minute, '0') + (dt.hour < 12 ? "a" : "p");
  rec.bytes.replace(DirRecord::kDateOffset, 8, date);
  rec.bytes.replace(DirRecord::kTimeOffset, 6, time);
  rec.bytes[DirRecord::kAttrOffset] = static_cast<char>(0x20 | (ReadOnly(st) ? 1 : 0));
  rec.year = dt.year;
  return rec;
}

void FileServices::CreateEmptyFile(const std::string& name) { Create(name, O_TRUNC); }

void FileServices::CreateFileIfMissing(const std::string& name) {
  // O_EXCL covers the moment between the look and the creation: a file made meanwhile makes the
  // open fail and is not cut.
  if (!FileExists(name)) Create(name, O_EXCL);
  // Another process that made it first has made what was wanted.
  if (serviceError == kAccessError && FileExists(name)) serviceError = 0;
}

void FileServices::Create(const std::string& name, int how) {
  if (!Begin(name)) return;
  DosView::Resolved r = view_.Resolve(name);
  // kFileNotFound is the normal case of a new name and goes on to the open; other errors, such as
  // a missing directory, end here.
  if (r.error != 0 && r.error != kFileNotFound) {
    serviceError = r.error;
    return;
  }
  if (r.name.empty() || (r.error == 0 && r.stat.kind != EntryKind::kRegular)) {
    serviceError = kAccessError;
    return;
  }
  // Checked before the open because a privileged user could open a file of mode 0444 for writing
  // all the same.
  if (r.error == 0 && ReadOnly(r.stat)) {
    serviceError = kReadOnlyFile;
    return;
  }
  int fd = -1;
  if (int err = host().OpenAt(r.dirFd, r.at, O_WRONLY | O_CREAT | how, 0644, &fd)) {
    serviceError = CreationError(host(), err, r);
    return;
  }
  host().Close(fd);
}

void FileServices::OpenFile(const std::string& name, int16_t& handle) {
  OpenExisting(name, O_RDWR, handle);
}

void FileServices::OpenFileAppending(const std::string& name, int16_t& handle) {
  // With O_APPEND the position is moved to the end at each write, so a SeekFile before WriteText
  // does not change where the text goes.
  OpenExisting(name, O_RDWR | O_APPEND, handle);
}

void FileServices::FlushFile(int16_t handle) {
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  if (int err = host().Sync(fd)) serviceError = ErrnoToServiceError(err);
}

void FileServices::LockFile(int16_t handle) {
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  if (int err = host().Lock(fd, true, true)) serviceError = ErrnoToServiceError(err);
}

void FileServices::OpenExisting(const std::string& name, int flags, int16_t& handle) {
  handle = -1;
  if (!Begin(name)) return;
  OpenExistingResolved(view_.Resolve(name), flags, handle);
}

void FileServices::OpenResolved(const DosView::Resolved& r, int16_t& handle) {
  handle = -1;
  // No name passes through Begin here, so the old error has to be cleared directly.
  serviceError = kNoError;
  OpenExistingResolved(r, O_RDWR, handle);
}

void FileServices::OpenExistingResolved(const DosView::Resolved& r, int flags, int16_t& handle) {
  if (r.error != 0) {
    serviceError = r.error;
    return;
  }
  // A read-only file is kAccessError when opened, unlike in Create, which reports kReadOnlyFile.
  if (r.stat.kind != EntryKind::kRegular || ReadOnly(r.stat)) {
    serviceError = kAccessError;
    return;
  }
  // In a directory that others can write, the name may be made a link to any file at any
  // moment: such a link is never opened.
  if (OthersCanWrite(view_, r)) flags |= O_NOFOLLOW;
  int fd = -1;
  if (int err = host().OpenAt(r.dirFd, r.at, flags, 0, &fd)) {
    // ELOOP is what O_NOFOLLOW gives for a link, and it is reported as a denied access.
    serviceError = err == ELOOP ? kAccessError : ErrnoToServiceError(err);
    return;
  }
  handle = NewHandle(fd);
}

int32_t FileServices::FileLength(int16_t handle) {
  int fd = BeginHandle(handle);
  if (fd < 0) return -1;
  // A regular file's length is its size; anything else is asked where its end lies.
  if (HostStat st; host().FileStat(fd, &st) == 0 && st.kind == EntryKind::kRegular)
    return st.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.size);
  int64_t here = 0, end = 0;
  int err = host().Seek(fd, 0, SEEK_CUR, &here);
  if (err == 0) err = host().Seek(fd, 0, SEEK_END, &end);
  // The old position is put back, otherwise the caller's next write would land at the end.
  if (err == 0) err = host().Seek(fd, here, SEEK_SET, nullptr);
  if (err != 0) {
    serviceError = ErrnoToServiceError(err);
    return -1;
  }
  return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
}

void FileServices::SeekFile(int16_t handle, int32_t position) {
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  if (position < 0) {
    serviceError = kOtherError;
    return;
  }
  if (int err = host().Seek(fd, position, SEEK_SET, nullptr))
    serviceError = ErrnoToServiceError(err);
}

void FileServices::WriteText(int16_t handle, const std::string& text) {
  serviceError = 0;
  // Tested before the handle, so an empty text on a bad handle gives kBufferTooSmall, not
  // kBadHandle.
  if (text.empty()) {
    serviceError = kBufferTooSmall;
    return;
  }
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  size_t put = 0;
  // A write that stops short without an errno is taken for a full disk: 6 of 10 bytes put gives
  // kDiskFull, and those 6 are not taken back.
  int err = host().Write(fd, text.data(), text.size(), &put);
  if (err != 0) {
    serviceError = ErrnoToServiceError(err);
  } else if (put < text.size()) {
    serviceError = kDiskFull;
  }
}

void FileServices::CutFile(int16_t handle, int32_t length) {
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  if (length < 0) {
    serviceError = kOtherError;
    return;
  }
  // Truncating does not move the position. With the position at 100 and a cut to 40, the next
  // write would leave 60 zero bytes in between, so the position is moved to the cut. The sync
  // follows once both have succeeded.
  int err = host().Truncate(fd, length);
  if (err == 0) err = host().Seek(fd, length, SEEK_SET, nullptr);
  if (err == 0) err = host().Sync(fd);
  if (err != 0) serviceError = ErrnoToServiceError(err);
}

void FileServices::CloseFile(int16_t handle) {
  int fd = BeginHandle(handle);
  if (fd < 0) return;
  // The slot is freed even if the close fails: on Linux the descriptor is gone then too, and a
  // second close could hit another file that got its number.
  handles_[static_cast<size_t>(handle - kFirstHandle)] = -1;
  if (int err = host().Close(fd)) serviceError = ErrnoToServiceError(err);
}

int FileServices::CurrentDrive() {
  serviceError = 0;
  return view_.CurrentDrive();
}

std::string FileServices::CurrentDir(const std::string& drive) {
  serviceError = 0;
  // An empty text passes '\0', which stands for the current drive. Only the first character
  // counts, so "C:" and "C" are the same.
  char letter = drive.empty() ? '\0' : drive[0];
  std::string dir = view_.CurrentDir(letter);
  if (dir.empty()) serviceError = kInvalidDrive;
  return dir;
}

void FileServices::MakeDir(const std::string& path) {
  if (!Begin(path)) return;
  DosView::Resolved r = view_.Resolve(path);
  // Here a successful lookup is the failure, since the name is taken already.
  if (r.error == 0) {
    serviceError =
        r.stat.kind == EntryKind::kRegular && ReadOnly(r.stat) ? kReadOnlyFile : kAccessError;
    return;
  }
  if (r.error != kFileNotFound) {
    serviceError = r.error;
    return;
  }
  if (int err = host().MakeDir(r.hostPath, 0777)) {
    serviceError = CreationError(host(), err, r);
  }
}

void FileServices::ChangeDir(const std::string& path) {
  if (!Begin(path)) return;
  serviceError = view_.ChangeDir(path);
}

void FileServices::RemoveDir(const std::string& path) {
  if (!Begin(path)) return;
  DosView::Resolved r = view_.Resolve(path);
  if (r.error != 0 || r.stat.kind != EntryKind::kDirectory) {
    serviceError = kPathNotFound;
    return;
  }
  std::string cwd;
  HostStat cur;
  // Compared by device and inode because one directory can be reached by several paths. Linux
  // would remove the current directory without complaint and leave the process in one that has no
  // name.
  if (host().CurrentDir(&cwd) == 0 && host().Stat(cwd, &cur) == 0 && cur.device == r.stat.device &&
      cur.inode == r.stat.inode) {
    serviceError = kAccessError;  // the current directory is never removed
    return;
  }
  // POSIX lets a system report a directory that is not empty with either of the two errnos.
  if (int err = host().RemoveDir(r.hostPath))
    serviceError = (err == ENOTEMPTY || err == EEXIST) ? kAccessError : ErrnoToServiceError(err);
}

void FileServices::DeleteFile(const std::string& name) {
  if (!Begin(name)) return;
  // A pattern is not expanded: "*.ZIP" deletes nothing and counts as a file not found.
  if (HasWildcards(name)) {
    serviceError = kFileNotFound;
    return;
  }
  DeleteResolved(view_.Resolve(name));
}

void FileServices::DeleteResolved(const DosView::Resolved& r) {
  serviceError = kNoError;
  if (r.error != 0) {
    serviceError = r.error;
    return;
  }
  if (r.stat.kind != EntryKind::kRegular) {
    serviceError = kAccessError;
    return;
  }
  if (int err = host().UnlinkAt(r.dirFd, r.at)) serviceError = ErrnoToServiceError(err);
}

void FileServices::SplitSpec(const std::string& spec, std::string& drive, std::string& path,
                             std::string& name, std::string& ext) {
  // The results are cleared before spec is read, so spec must not be one of the four strings.
  drive.clear();
  path.clear();
  name.clear();
  ext.clear();
  if (spec.empty()) return;
  // The cut falls after the last colon or backslash. "D:X" gives the path "D:" and the name "X";
  // the drive is then taken off the path, and the empty rest is filled with D's current directory.
  size_t cut = spec.find_last_of(":\\");
  if (cut != std::string::npos) {
    path = spec.substr(0, cut + 1);
    name = spec.substr(cut + 1);
  } else {
    name = spec;
  }
  if (path.size() >= 2 && path[1] == ':') {
    drive = path.substr(0, 1);
    path = path.substr(2);
  }
  // The first point starts the extension and belongs to it: "A.B.C" gives "A" and ".B.C".
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    ext = name.substr(dot);
    name = name.substr(0, dot);
  }
  if (drive.empty()) drive = std::string(1, static_cast<char>(CurrentDrive()));
  if (path.empty()) {
    path = CurrentDir(drive);
    // The root already ends in a backslash; "\bbs" needs one added to become "\bbs\".
    if (path != "\\") path += "\\";
  }
  drive += ":";
}

}  // namespace brimet::files
