// The file base: an SQLite database beside the file list with one row for every upload the run
// published (its name, size, SHA-256 as received, CRC-32, date, description and the time) and
// one for every upload it rejected or left, for web front ends and other software to read.
//
// A published row and its block in the file list are kept in step across kills: the row is
// written "pending" in a transaction before the block is appended, with the place its block will
// take (the list's end at that moment), and turns "published", with the place the block did take,
// once the archive is in the upload directory. The next run in the same
// inbox settles every pending row it finds: published when the upload directory holds the file
// with the row's CRC-32 and the block is in the list; otherwise the block is taken back (when it
// is still the list's last) and the row goes, so the upload, still in the inbox, is listed once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brimet::run {

/// The prepared statements of one database, by their text.
using StatementCache = std::map<std::string, sqlite3_stmt*>;

/// One row of the published files.
struct FileRecord {
  int64_t id = 0;
  std::string name;
  int64_t size = 0;         // bytes of the file as published
  std::string sha256;       // of the upload as received, before its ZIP comment
  std::string crc32;        // of the file as published, eight hexadecimal digits
  std::string date;         // as listed, mm-dd-yy
  std::string description;  // the description lines joined by LF, UTF-8
  std::string state;        // "pending", "published", or "unlisted" (imported without a block)
  std::string published;    // local time, YYYY-MM-DD HH:MM:SS
  std::string uploadDir;
  std::string inbox;  // the inbox of the run that published it; empty when imported
  std::string fileList;
  int64_t listOffset = -1;  // the block's first byte in the file list; -1 when not known
  int64_t listLength = 0;
  std::string block;  // the block's bytes as appended
};

/// One row of the rejected and left uploads.
struct OutcomeRecord {
  std::string name;
  std::string outcome;  // "rejected" or "left"
  std::string reason;   // the log line's text
  std::string time;
  std::string sha256;  // empty when not known
};

class FileBase {
 public:
  /// Opens or creates the database at a host path, in WAL mode with a busy timeout so that
  /// runs in other inboxes can share it. nullptr with the reason in *error on failure.
  static std::unique_ptr<FileBase> Open(const std::string& hostPath, std::string* error);
  /// Opens an existing base for reading only, creating and changing nothing: a reader's view.
  /// nullptr with the reason in *error when it cannot be opened or holds no file base.
  static std::unique_ptr<FileBase> OpenReadOnly(const std::string& hostPath, std::string* error);
  ~FileBase();
  FileBase(const FileBase&) = delete;
  FileBase& operator=(const FileBase&) = delete;

  /// A published, pending or unlisted file with this SHA-256, the oldest first.
  std::optional<FileRecord> FindByHash(const std::string& sha256);

  /// In one transaction: when `refuseDuplicate` and a file of the same SHA-256 is known, fills
  /// *duplicate and returns 0; otherwise inserts the row (its state as given) and returns its id.
  /// -1 when the database could not take it.
  int64_t Insert(const FileRecord& row, bool refuseDuplicate, FileRecord* duplicate);

  /// The pending row's archive is in the upload directory, its block at that place (an offset
  /// of -1 keeps the place the row has).
  bool SetPublished(int64_t id, int64_t offset = -1, int64_t length = 0);
  /// Removes a row whose upload was not published after all.
  bool Remove(int64_t id);
  /// The pending rows that runs in this inbox, writing to this file list, left.
  std::vector<FileRecord> Pending(const std::string& inbox, const std::string& fileList);
  /// True when a published row claims the block at that offset of that file list.
  bool BlockClaimed(const std::string& fileList, int64_t offset);

  bool RecordOutcome(const OutcomeRecord& outcome);

  /// Every file row in the order they were added; with a word, those whose name or
  /// description holds it (ignoring ASCII case).
  std::vector<FileRecord> Files(const std::string& word = "");
  std::vector<OutcomeRecord> Outcomes(const std::string& word = "");

  /// Writes a copy of the base for readers at `hostPath`, in one piece and in the rollback
  /// journal mode, so that reading it needs neither a write right nor a lock that the run would
  /// ever wait for: mode 0640, group `group` (-1: the process's), made beside the target and
  /// renamed over it. False with the reason in *error; the old copy then stays.
  bool WriteSnapshot(const std::string& hostPath, int64_t group, std::string* error);

  /// The last error SQLite reported.
  std::string LastError() const;

 private:
  explicit FileBase(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  bool AddTypeColumn();
  sqlite3* db_;
  StatementCache cache_;
};

/// The readers' copy of the base at a host path: the path with ".snapshot" appended.
std::string SnapshotPath(const std::string& baseHostPath);

}  // namespace brimet::run
