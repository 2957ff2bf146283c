/*
 * Keeps upload records in an SQLite database and hands them back as plain structs. A FileBase owns
 * one connection, and its parameterised queries go through Statement, which borrows a prepared
 * statement from the cache and resets it at the end of its scope. An upload's row is inserted as
 * pending, then turned by SetPublished or deleted by Remove; Pending and BlockClaimed serve to
 * settle rows that stayed pending. WriteSnapshot must be called outside a transaction, since
 * VACUUM cannot run inside one.
 */
#include "run/file_base.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "run/upload_types_run.h"

namespace brimet::run {
namespace {

// Runs in other inboxes wait this long for one another's transactions.
constexpr int kBusyTimeoutMs = 60000;
constexpr int kRetryMs = 50;

// IF NOT EXISTS lets Open run the whole text again on a finished base. The hash index is not
// unique, because Insert takes a second row with the same hash when duplicates are not refused.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  crc32 TEXT NOT NULL,
  date TEXT NOT NULL,
  description TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('pending', 'published', 'unlisted')),
  published TEXT,
  upload_dir TEXT NOT NULL,
  inbox TEXT NOT NULL,
  file_list TEXT NOT NULL,
  list_offset INTEGER,
  list_length INTEGER NOT NULL DEFAULT 0,
  block BLOB,
  type TEXT NOT NULL DEFAULT 'ZIP');
CREATE INDEX IF NOT EXISTS files_by_hash ON files(sha256);
CREATE TABLE IF NOT EXISTS outcomes(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('rejected', 'left')),
  reason TEXT NOT NULL,
  time TEXT NOT NULL,
  sha256 TEXT);
)";

// FileRow reads these by position, so a new order here needs the same change there. NULLs come
// back as the defaults of FileRecord, such as -1 for the offset. The type column is left out, so
// OpenReadOnly, which adds no column, can still serve a base without it.
constexpr const char* kFileColumns =
    "id, name, size, sha256, crc32, date, description, state, IFNULL(published, ''), upload_dir, "
    "inbox, file_list, IFNULL(list_offset, -1), list_length, IFNULL(block, '')";

// One use of a prepared statement, kept in the base's cache: a run asks the same few questions
// for every upload, and parsing them each time would cost more than the answers.
class Statement {
 public:
  // The SQL text is the key, so two live Statements with the same text would share one
  // sqlite3_stmt and disturb each other. A text that fails to prepare is not cached and is tried
  // again at its next use.
  Statement(StatementCache& cache, sqlite3* db, const std::string& sql) {
    auto it = cache.find(sql);
    if (it != cache.end()) {
      stmt_ = it->second;
    } else if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK) {
      cache[sql] = stmt_;
    } else {
      stmt_ = nullptr;
    }
  }
  // The reset ends a read that stopped before its last row, as in FindByHash, which would
  // otherwise stay open. Clearing the bindings makes a parameter NULL when the next use does not
  // bind it; Insert and SetPublished rely on this.
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  /// SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Reads by length, so zero bytes inside a block survive. SQL NULL gives a null pointer and
  // becomes an empty string.
  std::string Text(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "";
  }
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

FileRecord FileRow(const Statement& s) {
  FileRecord r;
  r.id = s.Int(0);
  r.name = s.Text(1);
  r.size = s.Int(2);
  r.sha256 = s.Text(3);
  r.crc32 = s.Text(4);
  r.date = s.Text(5);
  r.description = s.Text(6);
  r.state = s.Text(7);
  r.published = s.Text(8);
  r.uploadDir = s.Text(9);
  r.inbox = s.Text(10);
  r.fileList = s.Text(11);
  r.listOffset = s.Int(12);
  r.listLength = s.Int(13);
  r.block = s.Text(14);
  return r;
}

// A LIKE pattern that finds the word anywhere, its own % and _ taken literally.
std::string LikePattern(const std::string& word) {
  std::string p = "%";
  for (char c : word) {
    // The backslash is the ESCAPE character of the queries, so it is escaped too: 50%_a becomes
    // %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

std::unique_ptr<FileBase> FileBase::Open(const std::string& hostPath, std::string* error) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(hostPath.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<FileBase> base(new FileBase(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL lets readers (a web front end, brimet-base) go on while a run writes; NORMAL
  // synchronisation keeps every committed transaction across a kill of the process.
  // Two runs making the base at once can meet a lock that the busy handler does not wait for
  // (the switch to WAL takes the database whole): such a start is tried again, for as long as
  // the busy timeout.
  for (int waited = 0;; waited += kRetryMs) {
    // The chain stops at the first failure, so the code read below belongs to the step that
    // failed. Each step can be repeated after it has succeeded, so every attempt starts from the
    // beginning.
    if (base->Exec("PRAGMA journal_mode=WAL") && base->Exec("PRAGMA synchronous=NORMAL") &&
        base->Exec(kSchema) && base->AddTypeColumn())
      return base;
    // The low byte is the primary code: the extended code 517 (SQLITE_BUSY_SNAPSHOT) gives 5,
    // SQLITE_BUSY.
    int code = sqlite3_errcode(db) & 0xFF;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
    sqlite3_sleep(kRetryMs);
  }
  *error = base->LastError();
  return nullptr;
}

std::unique_ptr<FileBase> FileBase::OpenReadOnly(const std::string& hostPath, std::string* error) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<FileBase> base(new FileBase(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Opening reads nothing yet: a first question shows whether the file can be read at all.
  if (!base->Exec("SELECT 1 FROM files, outcomes LIMIT 0")) {
    *error = base->LastError();
    return nullptr;
  }
  return base;
}

std::string SnapshotPath(const std::string& baseHostPath) { return baseHostPath + ".snapshot"; }

bool FileBase::WriteSnapshot(const std::string& hostPath, int64_t group, std::string* error) {
  const std::string part = hostPath + ".part";
  auto fail = [&](const std::string& what) {
    *error = what;
    unlink(part.c_str());
    return false;
  };
  // Made here, empty, with its owner and mode, before SQLite fills it: a name another user put
  // there is never followed.
  int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    unlink(part.c_str());  // left by a run that was killed while it wrote
    fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    *error = part + ": " + std::strerror(errno);
    return false;
  }
  // The group changes while the mode is still 0600, so after a successful change only the new
  // group gains the read right of 0640. An owner of -1 leaves the owner as it is. errno is saved
  // next because fchmod may overwrite it.
  bool grouped = group < 0 || fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
  int chownError = errno;
  bool moded = fchmod(fd, 0640) == 0;
  close(fd);
  if (!grouped)
    return fail(part + ": cannot be given the group (" + std::strerror(chownError) + ")");
  if (!moded) return fail(part + ": " + std::strerror(errno));
  {
    // VACUUM INTO accepts an existing file only when it is empty, which is why the file can be
    // made with its rights beforehand.
    Statement s(cache_, db_, "VACUUM INTO ?");
    s.Bind(1, part);
    if (s.Step() != SQLITE_DONE) return fail(LastError());
  }
  // The journal mode is recorded in the database file, so setting it through a second connection
  // lasts for later readers.
  sqlite3* copy = nullptr;
  bool rollback =
      sqlite3_open_v2(part.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
  std::string copyError = copy ? sqlite3_errmsg(copy) : "out of memory";
  sqlite3_close(copy);
  if (!rollback) return fail(part + ": " + copyError);
  if (rename(part.c_str(), hostPath.c_str()) != 0)
    return fail(hostPath + ": " + std::strerror(errno));
  return true;
}

// Statements go first: sqlite3_close refuses a connection that still has unfinalised ones.
FileBase::~FileBase() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

bool FileBase::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A base made before the upload types were recorded gets the column; its rows were all ZIPs.
bool FileBase::AddTypeColumn() {
  sqlite3_stmt* probe = nullptr;
  bool has =
      sqlite3_prepare_v2(db_, "SELECT type FROM files LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  return has || Exec("ALTER TABLE files ADD COLUMN type TEXT NOT NULL DEFAULT 'ZIP'");
}

std::string FileBase::LastError() const { return sqlite3_errmsg(db_); }

std::optional<FileRecord> FileBase::FindByHash(const std::string& sha256) {
  Statement s(
      cache_, db_,
      std::string("SELECT ") + kFileColumns + " FROM files WHERE sha256 = ? ORDER BY id LIMIT 1");
  s.Bind(1, sha256);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return FileRow(s);
}

int64_t FileBase::Insert(const FileRecord& row, bool refuseDuplicate, FileRecord* duplicate) {
  // IMMEDIATE takes the write lock first, so two runs cannot both find no duplicate.
  if (!Exec("BEGIN IMMEDIATE")) return -1;
  // An empty hash is not looked up, as it would match any other row stored without one.
  if (refuseDuplicate && !row.sha256.empty()) {
    if (std::optional<FileRecord> known = FindByHash(row.sha256)) {
      Exec("ROLLBACK");
      *duplicate = *known;
      return 0;
    }
  }
  // A plain ? takes the number after the highest so far. ?7 names the state again without using up
  // a number, so upload_dir, after the CASE, is parameter 8 and type is 14. A pending row gets no
  // time until SetPublished.
  Statement s(
      cache_, db_,
      "INSERT INTO files(name, size, sha256, crc32, date, description, state, published, "
      "upload_dir, inbox, file_list, list_offset, list_length, block, type) VALUES(?, ?, ?, ?, "
      "?, ?, ?, CASE WHEN ?7 = 'pending' THEN NULL ELSE datetime('now', 'localtime') END, "
      "?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, row.name).Bind(2, row.size).Bind(3, row.sha256).Bind(4, row.crc32).Bind(5, row.date);
  s.Bind(6, row.description).Bind(7, row.state).Bind(8, row.uploadDir).Bind(9, row.inbox);
  s.Bind(10, row.fileList);
  // Left unbound, parameter 11 is NULL, so an offset of -1 is stored as unknown.
  if (row.listOffset >= 0) s.Bind(11, row.listOffset);
  s.Bind(12, row.listLength).BindBlob(13, row.block).Bind(14, UploadExtension(row.name));
  if (s.Step() != SQLITE_DONE || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return -1;
  }
  return sqlite3_last_insert_rowid(db_);
}

bool FileBase::SetPublished(int64_t id, int64_t offset, int64_t length) {
  Statement s(cache_, db_,
              "UPDATE files SET state = 'published', published = datetime('now', 'localtime'), "
              "list_offset = IFNULL(?, list_offset), list_length = IFNULL(?, list_length) "
              "WHERE id = ?");
  // With offset -1 both parameters stay NULL and the row keeps its old offset and length; with 120
  // and 80 both are replaced. An id that matches no row still gives true, as the UPDATE itself
  // succeeds.
  if (offset >= 0) s.Bind(1, offset).Bind(2, length);
  s.Bind(3, id);
  return s.Step() == SQLITE_DONE;
}

bool FileBase::Remove(int64_t id) {
  Statement s(cache_, db_, "DELETE FROM files WHERE id = ?");
  s.Bind(1, id);
  return s.Step() == SQLITE_DONE;
}

std::vector<FileRecord> FileBase::Pending(const std::string& inbox, const std::string& fileList) {
  Statement s(cache_, db_,
              std::string("SELECT ") + kFileColumns +
                  " FROM files WHERE state = 'pending' AND inbox = ? AND file_list = ? "
                  "ORDER BY id");
  s.Bind(1, inbox).Bind(2, fileList);
  // The rows are gathered before the return, so the caller can update or remove them while going
  // through the list, with no read still open.
  std::vector<FileRecord> rows;
  while (s.Step() == SQLITE_ROW) rows.push_back(FileRow(s));
  return rows;
}

// Pending rows do not count, so a row being settled is not blocked by its own expected offset.
bool FileBase::BlockClaimed(const std::string& fileList, int64_t offset) {
  Statement s(cache_, db_,
              "SELECT 1 FROM files WHERE state = 'published' AND file_list = ? AND "
              "list_offset = ?");
  s.Bind(1, fileList).Bind(2, offset);
  return s.Step() == SQLITE_ROW;
}

bool FileBase::RecordOutcome(const OutcomeRecord& o) {
  // The time comes from SQLite's clock, so the record's own time is ignored. An empty hash is
  // stored as NULL, which Outcomes turns back into an empty string.
  Statement s(cache_, db_,
              "INSERT INTO outcomes(name, outcome, reason, time, sha256) "
              "VALUES(?, ?, ?, datetime('now', 'localtime'), NULLIF(?, ''))");
  s.Bind(1, o.name).Bind(2, o.outcome).Bind(3, o.reason).Bind(4, o.sha256);
  return s.Step() == SQLITE_DONE;
}

std::vector<FileRecord> FileBase::Files(const std::string& word) {
  std::string sql = std::string("SELECT ") + kFileColumns + " FROM files";
  // Both conditions share ?1, so one Bind serves them. Without a word the parameter does not
  // exist, hence the same test before the Bind.
  if (!word.empty()) sql += " WHERE name LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\'";
  Statement s(cache_, db_, sql + " ORDER BY id");
  if (!word.empty()) s.Bind(1, LikePattern(word));
  std::vector<FileRecord> rows;
  while (s.Step() == SQLITE_ROW) rows.push_back(FileRow(s));
  return rows;
}

std::vector<OutcomeRecord> FileBase::Outcomes(const std::string& word) {
  std::string sql = "SELECT name, outcome, reason, time, IFNULL(sha256, '') FROM outcomes";
  if (!word.empty()) sql += " WHERE name LIKE ?1 ESCAPE '\\' OR reason LIKE ?1 ESCAPE '\\'";
  Statement s(cache_, db_, sql + " ORDER BY id");
  if (!word.empty()) s.Bind(1, LikePattern(word));
  std::vector<OutcomeRecord> rows;
  // The five columns follow the member order of OutcomeRecord, which the braces fill by position.
  while (s.Step() == SQLITE_ROW)
    rows.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
  return rows;
}

}  // namespace brimet::run
