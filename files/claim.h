// Claiming uploads: anyone can write into the inbox, so the run never judges or publishes the
// uploader's own file. It copies each upload, while nothing can change it, into a file of its
// own in a private directory, and works on that copy from then on.
//
// An upload moves through these states. Each checkpoint compares what it names; a failed
// checkpoint leaves the upload as the last column says, and a kill in a state leaves what the
// next run finds.
//
//  state             | moved on by                              | checkpoint, and why
//  ------------------+------------------------------------------+--------------------------------
//  in the inbox      | open(O_NOFOLLOW|O_NONBLOCK), fstat       | regular file with one link: a
//                    |                                          | link or a second name may lead
//                    |                                          | anywhere; a FIFO cannot block
//  opened            | a read lease (F_SETLEASE F_RDLCK)        | EAGAIN: a writer has it open,
//                    |                                          | still arriving. No lease to be
//                    |                                          | had: status and contents older
//                    |                                          | than the settle time
//  leased / settled  | copy_file_range (read/write where it     | none yet
//                    | cannot, or where a tap sees the bytes)   |
//                    | into an O_TMPFILE of mode 0600           |
//                    | in the private directory; futimens to    |
//                    | the source's mtime; the published mode   |
//                    | and group; fsync                         |
//  copied            | fstat of the source again                | as many bytes copied as the
//                    |                                          | source holds; its size, mtime
//                    |                                          | and ctime as before; the lease
//                    |                                          | unbroken. Else: still arriving
//  verified          | the source's identity recorded on the    | none: the record says which
//                    | copy (a user.brimet.source attribute,    | inbox file the copy is of.
//                    | synced with it; else a synced file       | EEXIST: a copy of that name
//                    | .NAME.claim), then linkat of             | waits; left
//                    | /proc/self/fd/N to NAME, never replacing;|
//                    | the private directory synced             |
//  named             | the inbox name renamed (never replacing) | the moved inode is the one
//                    | to .NAME.inbox in the private directory  | copied (device, inode), else it
//                    | and deleted there; on another file       | goes back: the uploader's new
//                    | system deleted after a stat. Without a   | file under that name is not
//                    | lease this waits until the copy's        | ours. The same inode with
//                    | directory was read whole                 | another size, mtime or ctime:
//                    |                                          | still being written, the copy
//                    |                                          | is dropped, the original left
//  inbox name gone   | the record goes; the steps of the run,   | the copy unchanged since judged
//                    | on the copy                              |
//  judged            | published, failed or left                | none
//
//  A kill in "in the inbox" to "copied" leaves the inbox untouched: an unnamed copy vanishes by
//  itself, a record without its copy is removed. In "verified" and "named" the next run finds
//  the copy with its record: while the recorded original still stands in the inbox the copy is
//  dropped, else the copy is processed. In "inbox name gone" and later the copy is processed.
//  So a run keeps exactly one of original and copy, and publishes it once. An upload left once
//  its inbox name is gone stays here as a named copy, and the next run takes it first; one left
//  while its original still stands (no lease) loses its copy.
//
//  The directory itself is opened once per run, never through a link, and checked on that
//  descriptor; every entry above is reached through it, so no rename of a directory above can
//  send a step elsewhere.
#pragma once

#include <string>

#include "files/host.h"

namespace brimet::files {

/// Why an upload was not claimed, or kClaimed.
enum class ClaimOutcome {
  kClaimed,
  kStillArriving,    // a process has it open for writing, or it changed a moment ago
  kLink,             // a symbolic link
  kNotPlainFile,     // a directory, a FIFO, a device, ...
  kMoreThanOneLink,  // a hard link: its other names may lie anywhere
  kGone,             // no longer there
  kNameTaken,        // an earlier claimed upload of that name is still waiting
  kChanged,          // swapped or rewritten while it was copied
  kFailed,           // the copy could not be made
};

/// The text a log line gives for an outcome other than kClaimed: "still arriving", "a link".
const char* ClaimReason(ClaimOutcome outcome);

/// Which inbox file a copy was made of.
struct SourceIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  timespec mtime{}, ctime{};
};

/// What the run knows of a claimed upload: its copy, how that looked when judged, and the file
/// it was copied from.
struct ClaimedUpload {
  std::string name;  // host name, the same in the inbox and in the private directory
  uint64_t device = 0, inode = 0, size = 0;
  timespec mtime{}, ctime{};
  SourceIdentity source;
  bool originalKept = false;  // the inbox name still stands: no lease was held for the copy
  bool recordFile = false;    // the record is a file beside the copy, not an attribute of it
};

/// How a copy is made to be published: its permission bits, and its group (UINT32_MAX: the
/// run's own).
struct PublishAs {
  uint32_t mode = 0644;
  uint32_t group = UINT32_MAX;
};

/// Sees every byte of a copy as it is made, in order, holes as the zeros they read as: what
/// the run learns of an upload's content (its digest) rides on the copy's one reading of it.
class CopyTap {
 public:
  virtual ~CopyTap() = default;
  /// A copy starts: what was seen of an earlier one is forgotten.
  virtual void Start() = 0;
  virtual void Take(const void* bytes, size_t n) = 0;
};

/// The private directory of one inbox: made when missing (mode 0700), opened once per run never
/// through a link, and checked on that descriptor to be a directory of the run's user, mode
/// 0700, outside the inbox, under directories that only root or the run's user can change.
class ClaimDirectory {
 public:
  ClaimDirectory() = default;
  ClaimDirectory(const ClaimDirectory&) = delete;
  ClaimDirectory& operator=(const ClaimDirectory&) = delete;
  ~ClaimDirectory();

  /// `inbox` is the inbox's host path; `named` the directory a setting names (empty: beside the
  /// inbox when that place is safe, else one of the run's state directory). Returns 0, or an
  /// errno with the reason in *why.
  int Open(HostFs& host, const std::string& inbox, const std::string& named, std::string* why);

  const std::string& path() const { return path_; }
  /// The directory's descriptor, held from Open on: every call below reaches its entries through
  /// it, and the programs get it as their current directory.
  int fd() const { return dir_; }
  const std::string& inbox() const { return inbox_; }
  void SetPublishAs(const PublishAs& as) { publishAs_ = as; }
  /// A tap that sees the bytes of every copy (null: none). With a tap the bytes pass through the
  /// run, read once and written once; without one the kernel copies them.
  void SetTap(CopyTap* tap) { tap_ = tap; }

  /// Settles what a killed run left between the steps: half-written copies, records without
  /// their copy, inbox names caught on their way out. Only under the board's lock.
  void Tidy();

  /// Copies the upload NAME of the inbox into this directory, as the table above says. With a
  /// lease the inbox name is gone on return; without one it stays (out->originalKept) until
  /// ReleaseOriginal.
  ClaimOutcome Claim(const std::string& name, int settleSeconds, ClaimedUpload* out);

  /// Removes the inbox name of a copy made without a lease once the copy proved whole. kClaimed
  /// when it went (or now names another file); kStillArriving when the original changed after
  /// the copy, which is then dropped.
  ClaimOutcome ReleaseOriginal(ClaimedUpload* upload);

  /// Takes up a copy that a run left here. False when it is not a plain file, or when it was
  /// dropped because the original it was copied from still stands in the inbox (*dropped).
  bool Recover(const std::string& name, ClaimedUpload* out, bool* dropped);

  /// True when the copy is still the one judged: the same file, size and contents' time, and
  /// (when `statusToo`) the same status-change time.
  bool Unchanged(const ClaimedUpload& upload, bool statusToo);
  /// Unchanged, and from the same look the record follows the copy as Refresh makes it: always,
  /// or with `onlyIfUnchanged` only when it was unchanged.
  bool Recheck(ClaimedUpload* upload, bool statusToo, bool onlyIfUnchanged);
  /// Takes the copy's present state as the judged one, after the run's own change.
  void Refresh(ClaimedUpload* upload);

  /// An upload that is left: its copy is dropped while the original still stands in the inbox
  /// (false). Else the copy stays here under its name, on disk already, as the run's copy, and
  /// the next run takes it first (true): the original it was made of has gone, and nothing the
  /// inbox holds is trusted again.
  bool Leave(ClaimedUpload* upload);
  /// The copy left this directory (published, failed) or was deleted: its record goes.
  void Finished(const ClaimedUpload& upload);

 private:
  ClaimOutcome CopyOpen(int fd, const std::string& name, const HostStat& opened, bool leased,
                        ClaimedUpload* out);
  ClaimOutcome RemoveOriginal(const ClaimedUpload& upload);
  void Drop(const ClaimedUpload& upload);
  void Forget(ClaimedUpload* upload);
  static std::string Record(const std::string& name);

  HostFs* host_ = nullptr;
  std::string inbox_;
  std::string path_;
  int dir_ = -1;
  uint64_t device_ = 0;              // the private directory's file system
  int inboxDir_ = HostFs::kPathDir;  // the inbox, opened to put its entries on disk
  PublishAs publishAs_;
  CopyTap* tap_ = nullptr;
};

/// The settle time of uploads where no lease can be taken: BRIMET_SETTLE seconds, default 60.
int SettleSeconds();

}  // namespace brimet::files
