// Copying a file with its date and time, and stamping a file's date and time from text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "files/dos_time.h"
#include "files/services.h"
#include "files/signals.h"

namespace brimet::files {
namespace {

// The longest name StampFile takes.
constexpr size_t kMaxStampName = 64;
constexpr size_t kNoReplaceBuffer = 1 << 16;

bool ReadOnly(const HostStat& st) { return (st.mode & 0200) == 0; }

// Opens a new file in the directory under a name the DOS view never shows (a dot name): `at`
// is its name for the *At calls in `dirFd` (a whole path without a held directory).
int OpenHiddenTemp(HostFs& host, int dirFd, const std::string& hostDir, std::string* at, int* fd) {
  static uint32_t counter = 0;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[40];
    uint32_t tag = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 8) ^
                   (++counter * 7919u);
    std::snprintf(name, sizeof name, ".brimet-copy-%06x", tag & 0xffffff);
    *at = dirFd == HostFs::kPathDir ? HostJoin(hostDir, name) : std::string(name);
    err = host.OpenAt(dirFd, *at, O_WRONLY | O_CREAT | O_EXCL, 0644, fd);
  }
  return err;
}

// Writes the whole source into the open temporary file and puts it on disk.
int CopyBytes(HostFs& host, int from, int to, std::string& buffer) {
  for (;;) {
    size_t got = 0, put = 0;
    if (int err = host.Read(from, buffer.data(), buffer.size(), &got)) return err;
    if (got == 0) return host.Sync(to);
    if (int err = host.Write(to, buffer.data(), got, &put)) return err;
    if (put < got) return ENOSPC;
  }
}

}  // namespace

int CopyOpenFileNoReplace(HostFs& host, int from, const HostStat& srcStat,
                          const std::string& destination) {
  return CopyOpenFileNoReplaceAt(host, from, srcStat, HostFs::kPathDir, HostParent(destination),
                                 destination);
}

int CopyOpenFileNoReplaceAt(HostFs& host, int from, const HostStat& srcStat, int dirFd,
                            const std::string& hostDir, const std::string& at) {
  const bool held = dirFd != HostFs::kPathDir;
  // Never wider than the source: its own permission bits, set-id bits left out.
  const uint32_t mode = srcStat.mode & 0777;
  std::string buffer(kNoReplaceBuffer, '\0');
  std::string tempAt;
  int to = -1;
  bool unnamed =
      (held ? host.OpenUnnamedAt(dirFd, mode, &to) : host.OpenUnnamed(hostDir, mode, &to)) == 0;
  if (!unnamed) {
    if (int err = OpenHiddenTemp(host, dirFd, hostDir, &tempAt, &to)) return err;
  }
  int err = host.Seek(from, 0, SEEK_SET, nullptr);
  if (err == 0) err = CopyBytes(host, from, to, buffer);
  if (err == 0) {
    err = host.FileChmod(to, mode);
    if (err == EOPNOTSUPP) err = 0;
  }
  if (err == 0) err = host.FileSetTimes(to, srcStat.mtime);
  // A name given to a whole copy only, and never over another file.
  if (err == 0)
    err = unnamed ? host.LinkUnnamedAt(to, dirFd, at)
                  : host.RenameNoReplaceAt(dirFd, tempAt, dirFd, at);
  int closeErr = host.Close(to);
  if (err == 0) err = closeErr;
  if (err == 0) err = held ? host.SyncDirAt(dirFd) : host.SyncDir(hostDir);
  if (err != 0 && !tempAt.empty()) host.UnlinkAt(dirFd, tempAt);
  return err;
}

int CopyFileNoReplace(HostFs& host, const std::string& source, const std::string& destination) {
  return CopyFileNoReplaceAt(host, HostFs::kPathDir, source, HostFs::kPathDir,
                             HostParent(destination), destination);
}

int CopyFileNoReplaceAt(HostFs& host, int fromDir, const std::string& from, int toDir,
                        const std::string& toHostDir, const std::string& to) {
  int fd = -1;
  // Never through a link, and without blocking on a FIFO: only a regular file is copied.
  if (int err = host.OpenAt(fromDir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &fd)) return err;
  HostStat st;
  int err = host.FileStat(fd, &st);
  if (err == 0 && st.kind != EntryKind::kRegular) err = EINVAL;
  if (err == 0) err = CopyOpenFileNoReplaceAt(host, fd, st, toDir, toHostDir, to);
  host.Close(fd);
  return err;
}

namespace {

// A number of a time or date text: blanks or tabs, then at least one digit. Values beyond four
// digits are kept at 9999, which every range check refuses.
bool ReadNumber(const std::string& text, size_t* at, int* value) {
  size_t i = *at;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  int n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = std::min(n * 10 + (text[i] - '0'), 9999);
  *at = i;
  *value = n;
  return true;
}

// Hours, optionally ":" or "." and minutes, optionally again and seconds; after the seconds
// anything may follow.
bool ParseTime(const std::string& text, DosDateTime* dt) {
  int part[3] = {0, 0, 0};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (!ReadNumber(text, &at, &part[k])) return false;
    if (k == 2 || at == text.size()) break;
    if (text[at] != ':' && text[at] != '.') return false;
    ++at;
  }
  if (part[0] > 23 || part[1] > 59 || part[2] > 59) return false;
  dt->hour = part[0];
  dt->minute = part[1];
  dt->second = part[2] / 2 * 2;
  return true;
}

int MonthLength(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

bool DateInRange(const DosDateTime& dt) { return dt.year >= 1980 && dt.year <= 2099; }

// Three numbers separated by "/", "-" or ".", in the country order, with nothing after them.
bool ParseDate(const std::string& text, int order, DosDateTime* dt) {
  int part[3] = {0, 0, 0};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (!ReadNumber(text, &at, &part[k])) return false;
    if (k == 2) break;
    if (at == text.size() || (text[at] != '/' && text[at] != '-' && text[at] != '.')) return false;
    ++at;
  }
  if (at != text.size()) return false;
  int month = order == 1 ? part[1] : order == 2 ? part[1] : part[0];
  int day = order == 1 ? part[0] : order == 2 ? part[2] : part[1];
  int year = order == 2 ? part[0] : part[2];
  if (year >= 80 && year <= 99) year += 1900;
  if (year < 1980 || year > 2099 || month < 1 || month > 12) return false;
  if (day < 1 || day > MonthLength(year, month)) return false;
  dt->year = year;
  dt->month = month;
  dt->day = day;
  return true;
}

// Sets the file's date and time from the texts, keeping what a text leaves empty at full
// precision. Returns 0 or a ServiceError number (80 bad time, 81 bad date).
int16_t StampTimes(HostFs& host, int fd, const timespec& old, const std::string& timeText,
                   const std::string& dateText, int order) {
  if (timeText.empty() && dateText.empty()) return 0;
  DosDateTime dt = ToDosDateTime(old);
  long nanoseconds = old.tv_nsec;
  if (!timeText.empty()) {
    if (timeText == "*") {
      DosDateTime now = Now();
      dt.hour = now.hour;
      dt.minute = now.minute;
      dt.second = now.second / 2 * 2;
    } else if (!ParseTime(timeText, &dt)) {
      return kBadTime;
    }
    nanoseconds = 0;
  }
  if (!dateText.empty()) {
    if (dateText == "*") {
      DosDateTime now = Now();
      dt.year = now.year;
      dt.month = now.month;
      dt.day = now.day;
    } else if (!ParseDate(dateText, order, &dt)) {
      return kBadDate;
    }
  }
  // A kept date outside the years the system stores is not written back either.
  if (!DateInRange(dt)) return kBadDate;
  if (int err = host.FileSetTimes(fd, FromDosDateTime(dt, nanoseconds)))
    return ErrnoToServiceError(err);
  return 0;
}

}  // namespace

int FileServices::MoveFile(const std::string& source, const std::string& destination) {
  if (!Begin(source) || !Begin(destination)) return ENAMETOOLONG;
  DosView::Resolved src = view_.Resolve(source);
  DosView::Resolved dst = view_.ResolveForNoReplace(destination);
  if (src.error != 0 || (dst.error != 0 && dst.error != kFileNotFound)) {
    serviceError = src.error != 0 ? src.error : dst.error;
    return ENOENT;
  }
  if (dst.error == 0 || dst.name.empty()) {
    serviceError = kAccessError;
    return EEXIST;
  }
  int err = host().RenameNoReplaceAt(src.dirFd, src.at, dst.dirFd, dst.at);
  if (err == 0) {
    // Both names on disk: the new one first, so a power cut leaves the file in one place.
    err = SyncDirOf(dst);
    if (err == 0) err = SyncDirOf(src);
  } else if (err == EXDEV) {
    err = MoveAcross(src, dst);
  }
  serviceError = ErrnoToServiceError(err);
  return err;
}

int FileServices::SyncDirOf(const DosView::Resolved& r) {
  return r.dirFd != HostFs::kPathDir ? host().SyncDirAt(r.dirFd) : host().SyncDir(r.hostDir);
}

// The loss-free copy of a move between file systems: the copy is whole and named on disk
// before the source goes.
int FileServices::MoveAcross(const DosView::Resolved& src, const DosView::Resolved& dst) {
  BreakHold hold;
  int err = CopyFileNoReplaceAt(host(), src.dirFd, src.at, dst.dirFd, dst.hostDir, dst.at);
  if (err == 0) err = host().UnlinkAt(src.dirFd, src.at);
  if (err == 0) err = SyncDirOf(src);
  return err;
}

void FileServices::StampFile(const std::string& name, const std::string& timeText,
                             const std::string& dateText) {
  serviceError = 0;
  int order = DateOrder();
  if (name.empty() || name.size() > kMaxStampName) {
    serviceError = kBadFileName;
    return;
  }
  DosView::Resolved r = view_.Resolve(name);
  if (r.error == 0 && r.stat.kind != EntryKind::kRegular)
    r.error = r.stat.kind == EntryKind::kDirectory ? kAccessError : kFileNotFound;
  if (r.error == 0 && ReadOnly(r.stat)) r.error = kAccessError;
  if (r.error != 0) {
    serviceError = r.error;
    return;
  }
  int fd = -1;
  // A link is never stamped through: the file it points to may lie anywhere.
  if (int err = host().OpenAt(r.dirFd, r.at, O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0, &fd)) {
    serviceError = err == ELOOP ? kAccessError : ErrnoToServiceError(err);
    return;
  }
  HostStat st;
  int err = host().FileStat(fd, &st);
  if (err == 0)
    serviceError = StampTimes(host(), fd, st.mtime, timeText, dateText, order);
  else
    serviceError = ErrnoToServiceError(err);
  host().Close(fd);
}

}  // namespace brimet::files
