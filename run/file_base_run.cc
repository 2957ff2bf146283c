#include "run/file_base_run.h"

#include <sys/stat.h>

#include "files/digest.h"
#include "run/settings.h"
#include "run/tell.h"
#include "screen/cp437.h"

namespace brimet::run {
namespace {

// The upload's content is published already, as the known file: named on standard error.
void TellSameFile(const std::string& archive, const FileRecord& known) {
  Tell("brimet: " + archive + " is the same file as " + known.name + " in " + known.uploadDir +
       " (" + known.state + ")");
}

}  // namespace

std::string DescriptionText(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\n" : "") + screen::Cp437TextToUtf8(lines[i]);
  return text;
}

FileBaseRun::FileBaseRun(const Config& config, files::FileServices& services)
    : config_(config), services_(services) {
  const Settings& s = config.settings;
  if (s.fileBase.empty()) return;
  // SQLite opens its files itself: the one name the file services do not open, resolved once.
  files::DosView::Resolved where = services.view().Resolve(s.fileBase);
  // A base that does not exist yet is made where the name says.
  std::string error =
      where.error != 0 && where.error != files::kFileNotFound ? "its directory does not exist" : "";
  if (error.empty()) base_ = FileBase::Open(where.hostPath, &error);
  if (!base_) Fail("cannot open the file base \"" + s.fileBase + "\": " + error);
  hostPath_ = where.hostPath;
  char drive = static_cast<char>(services.CurrentDrive());
  inbox_ = std::string(1, drive) + ":" + services.CurrentDir(std::string(1, drive));
  // The inbox lock is held: no other run is working on this inbox's pending rows.
  for (const FileRecord& row : base_->Pending(inbox_, config.fileListPath)) Settle(row);
}

FileBaseRun::~FileBaseRun() {
  if (!base_) return;
  // The base is the run's alone; readers (the BBS, a web front end) read this copy, which
  // never makes the run wait.
  const std::string snapshot = SnapshotPath(hostPath_);
  struct stat st {};
  if (!changed_ && lstat(snapshot.c_str(), &st) == 0) return;
  // In the board's group: the one the upload directory, shared with the BBS, has.
  int64_t group = -1;
  files::DosView::Resolved upload = services_.view().Resolve(config_.uploadDir);
  if (upload.error == 0 && stat(upload.hostPath.c_str(), &st) == 0) group = st.st_gid;
  std::string error;
  if (!base_->WriteSnapshot(snapshot, group, &error))
    Tell("brimet: " + config_.settings.fileBaseOrigin +
         ": the readers' copy of the file base could not be written: " + error);
}

void FileBaseRun::Fail(const std::string& what) const {
  throw SettingsError{"brimet: " + config_.settings.fileBaseOrigin + ": " + what};
}

void FileBaseRun::Settle(const FileRecord& row) {
  std::string bytes;
  uint64_t listSize = 0;
  int64_t at = row.listOffset;
  int64_t length = static_cast<int64_t>(row.block.size());
  if (files::ReadBytesAt(services_.view(), config_.fileListPath, 0, 0, &bytes, &listSize) != 0)
    return;
  auto blockAt = [&](int64_t offset) {
    if (offset < 0 || length == 0 || base_->BlockClaimed(row.fileList, offset)) return false;
    files::ReadBytesAt(services_.view(), config_.fileListPath, static_cast<uint64_t>(offset),
                       static_cast<size_t>(length), &bytes, &listSize);
    return bytes == row.block;
  };
  // The block stands where the row expected it, or, when a run in another inbox appended first,
  // it can only be the list's last.
  bool listed = blockAt(at);
  if (!listed) {
    at = static_cast<int64_t>(listSize) - length;
    listed = blockAt(at);
  }
  files::FileDigest published;
  bool moved = files::DigestFile(services_.view(), files::JoinDos(row.uploadDir, row.name),
                                 &published) == 0 &&
               files::CrcText(published.crc32) == row.crc32 &&
               static_cast<int64_t>(published.size) == row.size;
  changed_ = true;
  if (moved && listed) {
    base_->SetPublished(row.id, at, length);
    // The move was cut short after its copy: the original goes, as the move would have done.
    files::FileDigest original;
    if (files::DigestFile(services_.view(), row.name, &original) == 0 &&
        original.crc32 == published.crc32 && original.size == published.size)
      services_.DeleteFile(row.name);
    return;
  }
  // The upload is still in the inbox: its block goes, so the next listing of it is the only one.
  if (listed) {
    TakeBackBlock(AppendedBlock{static_cast<int32_t>(at), static_cast<int32_t>(length)}, config_,
                  services_);
    files::ReadBytesAt(services_.view(), config_.fileListPath, static_cast<uint64_t>(at),
                       static_cast<size_t>(length), &bytes, &listSize);
    // A block that others have appended after is no longer this run's to take back.
    if (bytes == row.block) return;
  }
  base_->Remove(row.id);
}

bool FileBaseRun::Received(const std::string& archive, const std::string& copied) {
  sha256_.clear();
  pendingId_ = 0;
  if (!base_) return true;
  sha256_ = copied;
  files::FileDigest digest;
  if (sha256_.empty() && files::DigestFile(services_.view(), archive, &digest) == 0)
    sha256_ = digest.sha256;
  if (sha256_.empty()) return true;
  if (!config_.settings.hashDuplicates) return true;
  std::optional<FileRecord> known = base_->FindByHash(sha256_);
  if (!known) return true;
  TellSameFile(archive, *known);
  return false;
}

bool FileBaseRun::BeforeAppend(const std::string& archive, const CatalogueEntry& entry,
                               const std::vector<std::string>& lines, const ListingBlock& block) {
  if (!base_) return true;
  // The CRC-32 and the size of the file as it will stand in the upload directory, its comment
  // set: what settling a killed run compares.
  files::FileDigest now;
  files::DigestFile(services_.view(), archive, &now);
  FileRecord row;
  row.name = archive;
  row.size = static_cast<int64_t>(now.size);
  row.sha256 = sha256_;
  row.crc32 = files::CrcText(now.crc32);
  row.date = DateText(entry, config_, files::Now());
  row.description = DescriptionText(lines);
  row.state = "pending";
  row.uploadDir = config_.uploadDir;
  row.inbox = inbox_;
  row.fileList = config_.fileListPath;
  row.block = BlockText(block);
  // Where the block will stand unless a run in another inbox appends first: what settling a kill
  // before the row learnt the real place looks at first.
  files::DosView::Resolved list = services_.view().Resolve(config_.fileListPath);
  if (list.error == 0) row.listOffset = static_cast<int64_t>(list.stat.size);
  row.listLength = static_cast<int64_t>(row.block.size());
  appended_ = AppendedBlock{};
  FileRecord duplicate;
  pendingId_ = base_->Insert(row, config_.settings.hashDuplicates, &duplicate);
  changed_ = changed_ || pendingId_ > 0;
  // A base that cannot take the row (a full disk, a lock held past the timeout) does not hold the
  // upload back: it is listed and moved as without a base, and the sysop told.
  if (pendingId_ < 0)
    Tell("brimet: the file base could not record " + archive + ": " + base_->LastError());
  if (pendingId_ != 0) return true;
  TellSameFile(archive, duplicate);
  return false;
}

void FileBaseRun::Appended(const AppendedBlock& where) { appended_ = where; }

void FileBaseRun::Published() {
  if (base_ && pendingId_ > 0) base_->SetPublished(pendingId_, appended_.start, appended_.size);
  changed_ = changed_ || pendingId_ > 0;
  pendingId_ = 0;
  sha256_.clear();
}

void FileBaseRun::Withdrawn() {
  if (base_ && pendingId_ > 0) base_->Remove(pendingId_);
  changed_ = changed_ || pendingId_ > 0;
  pendingId_ = 0;
}

void FileBaseRun::Outcome(const std::string& archive, const std::string& outcome,
                          const std::string& reason) {
  if (!base_) return;
  changed_ = true;
  base_->RecordOutcome(
      {screen::Cp437TextToUtf8(archive), outcome, screen::Cp437TextToUtf8(reason), "", sha256_});
  // The next upload's outcome may come before its digest is taken.
  sha256_.clear();
}

}  // namespace brimet::run
