#include "files/claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "files/services.h"
#include "files/signals.h"
#include "files/state_dir.h"

namespace brimet::files {
namespace {

constexpr size_t kCopyChunk = size_t{1} << 30;
// Large enough that a copy through the run costs about what the kernel's own copy does.
constexpr size_t kPlainBuffer = size_t{1} << 20;
constexpr const char* kRecordEnd = ".claim";
constexpr const char* kStagedEnd = ".inbox";
constexpr const char* kTempStart = ".claim-tmp-";
constexpr const char* kTag = "brimet.source";

std::string LastPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Holds(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || path[dir.size()] == '/'));
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const HostStat& st, const SourceIdentity& id) {
  return !st.isLink && st.device == id.device && st.inode == id.inode;
}

bool SameState(const HostStat& st, const SourceIdentity& id) {
  return SameFile(st, id) && st.size == id.size && SameTime(st.mtime, id.mtime) &&
         SameTime(st.ctime, id.ctime);
}

SourceIdentity IdentityOf(const HostStat& st) {
  return SourceIdentity{st.device, st.inode, st.size, st.mtime, st.ctime};
}

void Describe(const HostStat& st, const std::string& name, ClaimedUpload* out) {
  out->name = name;
  out->device = st.device;
  out->inode = st.inode;
  out->size = st.size;
  out->mtime = st.mtime;
  out->ctime = st.ctime;
}

bool EndsWith(const std::string& text, const char* end) {
  return text.ends_with(end) && text.size() > std::char_traits<char>::length(end) + 1;
}

// Whoever can write a directory can rename what it holds and put another entry in its place,
// unless the sticky bit keeps each entry to its owner. Every directory from `dir` up to the
// root must be root's or the run's user's and closed to others, or sticky.
bool SafeChain(HostFs& host, const std::string& dir, std::string* unsafe) {
  std::string at = dir;
  for (;;) {
    HostStat st;
    if (host.Stat(at, &st) == 0) {
      bool owned = st.uid == 0 || st.uid == EffectiveUser();
      bool closed = (st.mode & 022) == 0 || (st.mode & 01000) != 0;
      if (!owned || !closed) {
        *unsafe = at;
        return false;
      }
    }
    if (at == "/" || at.empty()) return true;
    at = HostParent(at);
  }
}

// The run's state directory (empty when none can be named).
std::string StateDirectory() {
  std::string why;
  return StateDirectoryPath(&why);
}

// Makes the directory and its missing parents, each private.
void MakeDirs(HostFs& host, const std::string& dir) {
  HostStat st;
  if (dir.empty() || dir == "/" || host.LinkStat(dir, &st) == 0) return;
  MakeDirs(host, HostParent(dir));
  host.MakeDir(dir, 0700);
}

std::string RecordText(const SourceIdentity& id) {
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %lld %ld %lld %ld\n",
                id.device, id.inode, id.size, static_cast<long long>(id.mtime.tv_sec),
                id.mtime.tv_nsec, static_cast<long long>(id.ctime.tv_sec), id.ctime.tv_nsec);
  return text;
}

bool ParseRecord(const std::string& text, SourceIdentity* id) {
  long long msec = 0, csec = 0;
  if (std::sscanf(text.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %lld %ld %lld %ld",
                  &id->device, &id->inode, &id->size, &msec, &id->mtime.tv_nsec, &csec,
                  &id->ctime.tv_nsec) != 7)
    return false;
  id->mtime.tv_sec = static_cast<time_t>(msec);
  id->ctime.tv_sec = static_cast<time_t>(csec);
  return true;
}

int WriteAll(HostFs& host, int fd, const std::string& text) {
  size_t put = 0;
  int err = host.Write(fd, text.data(), text.size(), &put);
  return err != 0 ? err : put < text.size() ? ENOSPC : 0;
}

}  // namespace

const char* ClaimReason(ClaimOutcome outcome) {
  switch (outcome) {
    case ClaimOutcome::kClaimed:
      return "claimed";
    case ClaimOutcome::kStillArriving:
      return "still arriving";
    case ClaimOutcome::kLink:
      return "a link";
    case ClaimOutcome::kNotPlainFile:
      return "not a plain file";
    case ClaimOutcome::kMoreThanOneLink:
      return "more than one link";
    case ClaimOutcome::kGone:
      return "gone";
    case ClaimOutcome::kNameTaken:
      return "an upload of that name is waiting";
    case ClaimOutcome::kChanged:
      return "changed while it was claimed";
    case ClaimOutcome::kFailed:
      return "cannot be claimed";
  }
  return "";
}

int SettleSeconds() {
  const char* text = std::getenv("BRIMET_SETTLE");
  if (text == nullptr || *text == '\0') return 60;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) return 60;
  return value > 86400 ? 86400 : static_cast<int>(value);
}

int ClaimDirectory::Open(HostFs& host, const std::string& inbox, const std::string& named,
                         std::string* why) {
  host_ = &host;
  inbox_ = inbox;
  if (inboxDir_ != HostFs::kPathDir) host.Close(inboxDir_);
  // Opened once, to put the inbox on disk after each upload leaves it.
  if (host.OpenDirectory(inbox, &inboxDir_, true) != 0) inboxDir_ = HostFs::kPathDir;
  std::string unsafe;
  if (!named.empty()) {
    path_ = named[0] == '/' ? named : HostJoin(inbox, named);
  } else {
    // Beside the inbox, never in it: an uploader who can write the inbox can rename anything
    // inside it, whatever its mode. Where others can change the directories above, a
    // directory of the run's state directory, named by the inbox's device and inode.
    path_ = HostJoin(HostParent(inbox), ".brimet-" + LastPart(inbox));
    if (!SafeChain(host, HostParent(path_), &unsafe)) {
      HostStat in;
      std::string state = StateDirectory();
      if (state.empty() || host.Stat(inbox, &in) != 0) {
        *why = "the private directory " + path_ + " lies in " + unsafe +
               ", which others can write, and the run has no state directory: set CLAIM "
               "DIRECTORY in the [brimet] section (or BRIMET_CLAIM_DIR) to a directory under "
               "one only the run's user can write";
        return EPERM;
      }
      MakeDirs(host, state);
      char id[48];
      std::snprintf(id, sizeof id, "%" PRIx64 "-%" PRIx64, in.device, in.inode);
      path_ = HostJoin(state, id);
    }
  }
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (Holds(inbox, path_)) {
    *why = "the private directory " + path_ + " lies in the inbox";
    return EINVAL;
  }
  if (!SafeChain(host, HostParent(path_), &unsafe)) {
    *why = "the private directory " + path_ + " lies in " + unsafe +
           ", which others can write: set CLAIM DIRECTORY in the [brimet] section (or "
           "BRIMET_CLAIM_DIR) to a directory under one only the run's user can write";
    return EPERM;
  }
  if (dir_ >= 0) host.Close(dir_);
  dir_ = -1;
  // Opened once, never through a link, and judged on what was opened: the directory every
  // later call reaches is the one checked here.
  int err = host.OpenDirectory(path_, &dir_);
  if (err == ENOENT) {
    err = host.MakeDir(path_, 0700);
    if (err == 0 || err == EEXIST) err = host.OpenDirectory(path_, &dir_);
  }
  // A link, not a directory, or a directory another user keeps closed to the run.
  if (err == ELOOP || err == ENOTDIR || err == EACCES) {
    *why = "the private directory " + path_ + " is not a directory of the run's user";
    return EPERM;
  }
  HostStat st;
  if (err == 0) err = host.FileStat(dir_, &st);
  if (err != 0) {
    *why = "the private directory " + path_ + " cannot be made";
    return err;
  }
  if (st.kind != EntryKind::kDirectory || st.uid != EffectiveUser()) {
    *why = "the private directory " + path_ + " is not a directory of the run's user";
    return EPERM;
  }
  device_ = st.device;
  if ((st.mode & 07777) != 0700) {
    if (int e = host.FileChmod(dir_, 0700); e != 0 && e != EOPNOTSUPP) {
      *why = "the private directory " + path_ + " cannot be made private";
      return e;
    }
  }
  return 0;
}

ClaimDirectory::~ClaimDirectory() {
  if (dir_ >= 0 && host_ != nullptr) host_->Close(dir_);
  if (inboxDir_ != HostFs::kPathDir && host_ != nullptr) host_->Close(inboxDir_);
}

std::string ClaimDirectory::Record(const std::string& name) { return "." + name + kRecordEnd; }

void ClaimDirectory::Tidy() {
  HostFs& host = *host_;
  std::vector<std::string> names;
  if (host.ListDirAt(dir_, &names) != 0) return;
  for (const std::string& entry : names) {
    HostStat st;
    if (entry.starts_with(kTempStart)) {
      host.UnlinkAt(dir_, entry);
    } else if (entry[0] == '.' && EndsWith(entry, kRecordEnd)) {
      std::string name =
          entry.substr(1, entry.size() - 1 - std::char_traits<char>::length(kRecordEnd));
      if (host.LinkStatAt(dir_, name, &st) == ENOENT) host.UnlinkAt(dir_, entry);
    } else if (entry[0] == '.' && EndsWith(entry, kStagedEnd)) {
      std::string name =
          entry.substr(1, entry.size() - 1 - std::char_traits<char>::length(kStagedEnd));
      ClaimedUpload copy;
      bool dropped = false;
      // The original of a named copy: the copy holds it whole. Anything else goes back.
      if (host.LinkStatAt(dir_, name, &st) == 0 && Recover(name, &copy, &dropped) &&
          host.LinkStatAt(dir_, entry, &st) == 0 && SameFile(st, copy.source)) {
        host.UnlinkAt(dir_, entry);
      } else {
        host.RenameNoReplaceAt(dir_, entry, HostFs::kPathDir, HostJoin(inbox_, name));
      }
    }
  }
}

ClaimOutcome ClaimDirectory::Claim(const std::string& name, int settleSeconds, ClaimedUpload* out) {
  HostFs& host = *host_;
  const std::string from = HostJoin(inbox_, name);
  int fd = -1;
  // Without blocking, so that a FIFO under the name cannot stop the run.
  if (int err = host.Open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, &fd)) {
    if (err == ELOOP) return ClaimOutcome::kLink;
    if (err == ENOENT) return ClaimOutcome::kGone;
    HostStat st;
    if (host.LinkStat(from, &st) == 0 && st.kind != EntryKind::kRegular)
      return ClaimOutcome::kNotPlainFile;
    return ClaimOutcome::kFailed;
  }
  HostStat opened;
  ClaimOutcome outcome = ClaimOutcome::kFailed;
  bool leased = false;
  if (host.FileStat(fd, &opened) != 0) {
    outcome = ClaimOutcome::kFailed;
  } else if (opened.kind != EntryKind::kRegular) {
    outcome = ClaimOutcome::kNotPlainFile;
  } else if (opened.links != 1) {
    outcome = ClaimOutcome::kMoreThanOneLink;
  } else {
    IgnoreLeaseBreaks();
    int leaseErr = host.TakeReadLease(fd);
    leased = leaseErr == 0;
    // A lease is refused while anyone holds the file open for writing. Where none can be had,
    // a file whose status changed within the settle time may still be arriving.
    if (leaseErr == EAGAIN || (!leased && time(nullptr) - opened.ctime.tv_sec < settleSeconds)) {
      outcome = ClaimOutcome::kStillArriving;
    } else {
      outcome = CopyOpen(fd, name, opened, leased, out);
      // Under the lease the original goes at once; without one, once the copy proved whole.
      if (outcome == ClaimOutcome::kClaimed && leased) {
        outcome = RemoveOriginal(*out);
        if (outcome == ClaimOutcome::kClaimed) {
          out->originalKept = false;
          Forget(out);
        } else {
          Drop(*out);
        }
      }
    }
  }
  if (leased) host.ReleaseLease(fd);
  host.Close(fd);
  return outcome;
}

ClaimOutcome ClaimDirectory::CopyOpen(int fd, const std::string& name, const HostStat& opened,
                                      bool leased, ClaimedUpload* out) {
  HostFs& host = *host_;
  HostStat st;
  if (host.LinkStatAt(dir_, name, &st) == 0) return ClaimOutcome::kNameTaken;

  // An unnamed file vanishes by itself if the run dies before it is whole; where the host has
  // none, a temporary name that the next run's tidying removes.
  int copy = -1;
  std::string tempName;
  bool unnamed = host.OpenUnnamedAt(dir_, 0600, &copy) == 0;
  if (!unnamed) {
    static unsigned counter = 0;
    tempName = kTempStart + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (host.OpenAt(dir_, tempName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &copy) != 0)
      return ClaimOutcome::kFailed;
  }
  auto discard = [&](ClaimOutcome why) {
    host.Close(copy);
    if (!tempName.empty()) host.UnlinkAt(dir_, tempName);
    return why;
  };

  // Only the source's data is copied: its holes stay holes, so a sparse upload costs no disk.
  // With a tap every byte passes through the buffer, and the tap sees what the copy holds.
  uint64_t copied = 0;
  bool plain = tap_ != nullptr;
  std::string buffer;
  if (tap_ != nullptr) tap_->Start();
  auto zeros = [&](uint64_t n) {
    if (tap_ == nullptr) return;
    static const char kZeros[4096] = {};
    for (; n > 0; n -= std::min<uint64_t>(n, sizeof kZeros))
      tap_->Take(kZeros, static_cast<size_t>(std::min<uint64_t>(n, sizeof kZeros)));
  };
  int err = 0;
  int64_t at = 0;
  // Where the copy stands: it was just made and every write moves it, so it is sought only to
  // pass over a hole (the source always is: finding its data and holes moves it).
  int64_t position = 0;
  bool shortened = false;
  const auto size = static_cast<int64_t>(opened.size);
  while (err == 0 && at < size) {
    int64_t data = at, hole = size;
    if (int e = host.Seek(fd, at, SEEK_DATA, &data); e == ENXIO) {
      break;
    } else if (e == 0) {
      if (host.Seek(fd, data, SEEK_HOLE, &hole) != 0) hole = size;
    } else {
      data = at;  // a host that cannot tell: all of it is data
    }
    hole = std::min(hole, size);
    err = host.Seek(fd, data, SEEK_SET, nullptr);
    if (err == 0 && data != position) {
      err = host.Seek(copy, data, SEEK_SET, nullptr);
      position = data;
    }
    copied += static_cast<uint64_t>(data - at);
    zeros(static_cast<uint64_t>(data - at));
    at = data;
    while (err == 0 && at < hole) {
      size_t want = static_cast<size_t>(std::min<int64_t>(hole - at, kCopyChunk));
      size_t got = 0;
      if (!plain) {
        err = host.CopyRange(fd, copy, want, &got);
        if (err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) {
          // The kernel cannot copy between these two: bytes through a buffer from here on.
          plain = true;
          err = 0;
          continue;
        }
      } else {
        // A small upload gets a buffer of its own size, not a megabyte to clear.
        if (buffer.empty())
          buffer.resize(static_cast<size_t>(std::min<uint64_t>(kPlainBuffer, opened.size)));
        size_t put = 0;
        err = host.Read(fd, buffer.data(), std::min(want, buffer.size()), &got);
        if (err == 0 && got > 0) err = host.Write(copy, buffer.data(), got, &put);
        if (err == 0 && put < got) err = ENOSPC;
        if (err == 0 && tap_ != nullptr) tap_->Take(buffer.data(), got);
      }
      if (err != 0 || got == 0) break;
      copied += got;
      at += static_cast<int64_t>(got);
      position = at;
    }
    if (at < hole) {
      shortened = true;  // the source ended early
      break;
    }
  }
  if (err == 0 && at < size && !shortened) {
    copied += static_cast<uint64_t>(size - at);  // a hole up to the end
    zeros(static_cast<uint64_t>(size - at));
    at = size;
  }
  // The new file is as long as its last byte written; a hole at the end needs its length set.
  if (err == 0 && position != size) err = host.Truncate(copy, size);
  // The source's date and time, the published mode and group, and on disk before any name.
  if (err == 0) err = host.FileSetTimes(copy, opened.mtime);
  if (err == 0) {
    err = host.FileChmod(copy, publishAs_.mode);
    if (err == EOPNOTSUPP) err = 0;
  }
  if (err == 0 && publishAs_.group != UINT32_MAX) {
    err = host.FileChown(copy, UINT32_MAX, publishAs_.group);
    if (err == EOPNOTSUPP) err = 0;
  }
  // The record of which inbox file the copy is of goes on the copy itself where the file system
  // keeps attributes, and reaches the disk with it.
  const SourceIdentity id = IdentityOf(opened);
  const bool tagged = err == 0 && host.FileSetTag(copy, kTag, RecordText(id)) == 0;
  if (err == 0) err = host.Sync(copy);
  if (err != 0) return discard(ClaimOutcome::kFailed);

  // The copy is of one state of the source only when nothing changed it while it was copied:
  // its size, contents' time and status time as before (its owner cannot set the status time
  // back), all of it copied, and the lease, where there is one, never broken.
  HostStat after;
  if (host.FileStat(fd, &after) != 0 || copied != opened.size ||
      !SameState(after, IdentityOf(opened)) || (leased && !host.LeaseHeld(fd)))
    return discard(ClaimOutcome::kStillArriving);

  // Elsewhere the record is a file beside it, on disk before the copy has a name: a named copy
  // always has its record.
  const std::string record = Record(name);
  if (!tagged) {
    host.UnlinkAt(dir_, record);
    int rfd = -1;
    err = host.OpenAt(dir_, record, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &rfd);
    if (err == 0) {
      err = WriteAll(host, rfd, RecordText(id));
      if (err == 0) err = host.Sync(rfd);
      int closeErr = host.Close(rfd);
      if (err == 0) err = closeErr;
    }
  }
  // A name for the whole copy, never over another file.
  if (err == 0)
    err = unnamed ? host.LinkUnnamedAt(copy, dir_, name)
                  : host.RenameNoReplaceAt(dir_, tempName, dir_, name);
  if (err == 0) tempName.clear();
  if (err == 0) err = host.SyncDirAt(dir_);
  if (err == 0) err = host.LinkStatAt(dir_, name, &st);
  if (err != 0) {
    if (!tagged) host.UnlinkAt(dir_, record);
    if (tempName.empty() && err != EEXIST) host.UnlinkAt(dir_, name);
    return discard(err == EEXIST ? ClaimOutcome::kNameTaken : ClaimOutcome::kFailed);
  }
  host.Close(copy);
  Describe(st, name, out);
  out->source = id;
  out->originalKept = true;
  out->recordFile = !tagged;
  return ClaimOutcome::kClaimed;
}

ClaimOutcome ClaimDirectory::RemoveOriginal(const ClaimedUpload& upload) {
  HostFs& host = *host_;
  const std::string there = HostJoin(inbox_, upload.name);
  const SourceIdentity& id = upload.source;
  HostStat now;
  // Gone, or another file under the name: the copy's original is out of the inbox already,
  // and a new file there is a new upload.
  if (host.LinkStat(there, &now) != 0 || !SameFile(now, id)) return ClaimOutcome::kClaimed;
  if (!SameState(now, id)) return ClaimOutcome::kStillArriving;
  if (device_ == id.device) {
    // The name is taken out of the inbox first, and what it named is looked at where no
    // uploader can swap it; a file that is not the one copied goes back.
    const std::string staged = "." + upload.name + kStagedEnd;
    int err = host.RenameNoReplaceAt(HostFs::kPathDir, there, dir_, staged);
    if (err == ENOENT) return ClaimOutcome::kClaimed;
    if (err != 0) return ClaimOutcome::kFailed;
    HostStat moved;
    if (host.LinkStatAt(dir_, staged, &moved) != 0) return ClaimOutcome::kClaimed;
    if (!SameFile(moved, id) || moved.size != id.size || !SameTime(moved.mtime, id.mtime)) {
      bool back = host.RenameNoReplaceAt(dir_, staged, HostFs::kPathDir, there) == 0;
      return SameFile(moved, id) || !back ? ClaimOutcome::kStillArriving : ClaimOutcome::kClaimed;
    }
    err = host.UnlinkAt(dir_, staged);
    if (err != 0) return ClaimOutcome::kFailed;
  } else if (int err = host.Unlink(there); err != 0 && err != ENOENT) {
    // On another file system the stat above and this deletion leave a short window.
    return ClaimOutcome::kFailed;
  }
  if (inboxDir_ != HostFs::kPathDir) {
    host.SyncDirAt(inboxDir_);
  } else {
    host.SyncDir(inbox_);
  }
  return ClaimOutcome::kClaimed;
}

ClaimOutcome ClaimDirectory::ReleaseOriginal(ClaimedUpload* upload) {
  if (!upload->originalKept) return ClaimOutcome::kClaimed;
  ClaimOutcome outcome = RemoveOriginal(*upload);
  if (outcome == ClaimOutcome::kClaimed) {
    upload->originalKept = false;
    Forget(upload);
  } else {
    Drop(*upload);
  }
  return outcome;
}

void ClaimDirectory::Drop(const ClaimedUpload& upload) {
  host_->UnlinkAt(dir_, upload.name);
  if (upload.recordFile) host_->UnlinkAt(dir_, Record(upload.name));
}

// The original has left the inbox: the record has done its work, and a published copy carries
// none.
void ClaimDirectory::Forget(ClaimedUpload* upload) {
  if (upload->recordFile) {
    host_->UnlinkAt(dir_, Record(upload->name));
    upload->recordFile = false;
  } else if (host_->RemoveTagAt(dir_, upload->name, kTag) == 0) {
    Refresh(upload);  // its status changed with the tag
  }
}

bool ClaimDirectory::Recover(const std::string& name, ClaimedUpload* out, bool* dropped) {
  HostFs& host = *host_;
  *dropped = false;
  HostStat st;
  if (host.LinkStatAt(dir_, name, &st) != 0 || st.isLink || st.kind != EntryKind::kRegular)
    return false;
  Describe(st, name, out);
  out->source = SourceIdentity{};
  out->originalKept = false;
  std::string text;
  out->recordFile = host.GetTagAt(dir_, name, kTag, &text) != 0;
  if (int fd = -1;
      out->recordFile &&
      host.OpenAt(dir_, Record(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &fd) == 0) {
    char buf[160] = {};
    size_t got = 0;
    host.Read(fd, buf, sizeof buf - 1, &got);
    host.Close(fd);
    text.assign(buf, got);
  }
  SourceIdentity id;
  if (ParseRecord(text, &id)) {
    out->source = id;
    // The run that made the copy stopped before the original left the inbox: the original is
    // taken again, and the copy goes.
    HostStat original;
    if (host.LinkStat(HostJoin(inbox_, name), &original) == 0 && SameState(original, id)) {
      Drop(*out);
      *dropped = true;
      return false;
    }
  }
  Forget(out);
  return true;
}

bool ClaimDirectory::Unchanged(const ClaimedUpload& upload, bool statusToo) {
  HostStat st;
  if (host_->LinkStatAt(dir_, upload.name, &st) != 0 || st.isLink) return false;
  return st.device == upload.device && st.inode == upload.inode && st.size == upload.size &&
         SameTime(st.mtime, upload.mtime) && (!statusToo || SameTime(st.ctime, upload.ctime));
}

bool ClaimDirectory::Recheck(ClaimedUpload* upload, bool statusToo, bool onlyIfUnchanged) {
  HostStat st;
  if (host_->LinkStatAt(dir_, upload->name, &st) != 0) return false;
  bool same = !st.isLink && st.device == upload->device && st.inode == upload->inode &&
              st.size == upload->size && SameTime(st.mtime, upload->mtime) &&
              (!statusToo || SameTime(st.ctime, upload->ctime));
  if (same || !onlyIfUnchanged) Describe(st, upload->name, upload);
  return same;
}

void ClaimDirectory::Refresh(ClaimedUpload* upload) {
  HostStat st;
  if (host_->LinkStatAt(dir_, upload->name, &st) == 0) Describe(st, upload->name, upload);
}

bool ClaimDirectory::Leave(ClaimedUpload* upload) {
  if (upload->originalKept) {
    Drop(*upload);
    return false;
  }
  return true;
}

void ClaimDirectory::Finished(const ClaimedUpload& upload) {
  if (upload.recordFile) host_->UnlinkAt(dir_, Record(upload.name));
}

}  // namespace brimet::files
