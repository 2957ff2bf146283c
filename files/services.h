// The file services: every file and directory operation of BRIMET, on the DOS view, with one
// shared error number that each service clears when it starts and sets when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/dos_view.h"

namespace brimet::files {

/// The file services' shared error number: 0 none, otherwise 25 or more.
using ServiceError = int16_t;

/// One directory entry as ReadDirInfo lists it: 30 bytes.
///
///   0       8   11      15       23     29
///   +-------+---+-------+--------+------+-+
///   | name  |ext| size  |mm-dd-yy|hh:mmp|a|
///   +-------+---+-------+--------+------+-+
struct DirRecord {
  static constexpr size_t kNameOffset = 0;   // 8 bytes, blank-padded
  static constexpr size_t kExtOffset = 8;    // 3 bytes, blank-padded, without the point
  static constexpr size_t kSizeOffset = 11;  // uint32, little-endian
  static constexpr size_t kDateOffset = 15;  // " 1-05-93"
  static constexpr size_t kTimeOffset = 23;  // " 2:07p"
  static constexpr size_t kAttrOffset = 29;  // bit 0 read-only, 5 archive
  static constexpr size_t kSize = 30;
  std::string bytes = std::string(kSize, ' ');
  int year = 0;  // the whole year of the date, which the record's two digits cannot tell

  std::string BaseName() const { return bytes.substr(kNameOffset, 8); }
  std::string Extension() const { return bytes.substr(kExtOffset, 3); }
  uint32_t FileSize() const;
  std::string Date() const { return bytes.substr(kDateOffset, 8); }
  std::string Time() const { return bytes.substr(kTimeOffset, 6); }
};

/// The ServiceError of a failed creation of hostPath: a refusal is refined to directory full
/// (no entry of that name), read-only file, or access denied; other errors map as usual.
ServiceError CreationError(HostFs& host, int err, const std::string& hostPath);
/// CreationError of a resolved name, and of an entry `at` of the directory `dirFd`.
ServiceError CreationError(HostFs& host, int err, const DosView::Resolved& r);
ServiceError CreationErrorAt(HostFs& host, int err, int dirFd, const std::string& at);

/// The date order of date texts, from the LC_TIME locale: 0 month-day-year, 1 day-month-year,
/// 2 year-month-day.
int DateOrder();

/// The line reader's state: one file read by lines across calls.
struct LineReader {
  bool open = false;
  int fd = -1;
  std::string buffer;      // the unfinished line and the bytes read after it
  size_t next = 0;         // position of the next line in the buffer
  size_t scan = 0;         // where the search for its line end goes on
  int64_t unread = 0;      // file bytes not yet read into the buffer
  bool lastGiven = false;  // the last line has been returned; the next call ends the file
};

/// Copies the open file `from` (its stat in srcStat) to the new host path `destination` with
/// the source's permission bits and time: named only when whole and on disk, never over an
/// existing file (EEXIST). Returns 0 or the errno.
int CopyOpenFileNoReplace(HostFs& host, int from, const HostStat& srcStat,
                          const std::string& destination);
/// The same for the regular file at the host path `source`, opened without following a link.
int CopyFileNoReplace(HostFs& host, const std::string& source, const std::string& destination);
/// The two above with the destination `to` in the directory `toDir` (whose path is toHostDir)
/// and the source `from` in `fromDir`, as the host's *At calls take them.
int CopyOpenFileNoReplaceAt(HostFs& host, int from, const HostStat& srcStat, int toDir,
                            const std::string& toHostDir, const std::string& to);
int CopyFileNoReplaceAt(HostFs& host, int fromDir, const std::string& from, int toDir,
                        const std::string& toHostDir, const std::string& to);

/// True when a directory can be written by others than the run's user (or cannot be looked at):
/// a name in it may be made a link to any file at any moment, so it is opened without following.
bool OthersCanWrite(HostFs& host, const std::string& hostDir);
/// OthersCanWrite of the directory that holds a resolved name, asked of its descriptor when it
/// is a held directory.
bool OthersCanWrite(HostFs& host, const DosView::Resolved& r);
/// The same, asked once per held directory of the view (DosView::KnownPrivate).
bool OthersCanWrite(const DosView& view, const DosView::Resolved& r);

class FileServices {
 public:
  explicit FileServices(DosView& view) : view_(view) {}
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  DosView& view() const { return view_; }
  HostFs& host() const { return view_.host(); }

  ServiceError serviceError = 0;

  /// True when at least one file matches spec (up to 79 characters); ServiceError untouched.
  bool FileExists(const std::string& spec);
  /// As FileExists; clears; file not found is false without error, other failures set it.
  bool FindFile(const std::string& spec);
  /// Matching directories whose names do not begin with "."; a trailing "\" or a root gives 0.
  int16_t CountDirs(const std::string& spec);
  /// Matching files.
  int16_t CountFiles(const std::string& spec);
  /// The names of the files that match spec, in directory order; none on failure.
  std::vector<std::string> FindMatches(const std::string& spec);
  /// One DirRecord per matching file in directory order; total is the sum of their sizes.
  void ReadDirInfo(const std::string& spec, int32_t& total, std::vector<DirRecord>& records);
  /// The DirRecord ReadDirInfo lists for a file of this host name and status.
  static DirRecord RecordOf(const std::string& name, const HostStat& st);
  /// Creates the file with length 0 (an existing one is cut to 0) and closes it.
  void CreateEmptyFile(const std::string& name);
  /// Creates the file with length 0 only when there is none; an existing one, also one that
  /// another process makes at the same moment, is left as it is.
  void CreateFileIfMissing(const std::string& name);
  /// Opens an existing file for reading and writing at byte 0; handle -1 on failure.
  void OpenFile(const std::string& name, int16_t& handle);
  /// OpenFile of a name resolved just before (DosView::Resolve), not looked up again.
  void OpenResolved(const DosView::Resolved& r, int16_t& handle);
  /// Opens an existing file as OpenFile does, but every write goes to its end, even when another
  /// process has made it longer since.
  void OpenFileAppending(const std::string& name, int16_t& handle);
  /// Puts what was written through the handle on disk (fsync).
  void FlushFile(int16_t handle);
  /// Waits for an exclusive lock on an open file; it ends when the handle is closed.
  void LockFile(int16_t handle);
  /// The file's length without moving its position; -1 on failure.
  int32_t FileLength(int16_t handle);
  /// Moves to the 0-based byte offset.
  void SeekFile(int16_t handle, int32_t position);
  /// Writes the text's bytes at the current position; an empty text is 83.
  void WriteText(int16_t handle, const std::string& text);
  /// Cuts the file to the length and puts the position there, on disk when it returns.
  void CutFile(int16_t handle, int32_t length);
  /// Closes the handle; handles 0 to 4 are 52 and stay open.
  void CloseFile(int16_t handle);
  /// The character code of the current drive letter.
  int CurrentDrive();
  /// "\" and the drive's current directory; empty on failure (77).
  std::string CurrentDir(const std::string& drive);
  void MakeDir(const std::string& path);
  void ChangeDir(const std::string& path);
  void RemoveDir(const std::string& path);
  void DeleteFile(const std::string& name);
  /// Splits a file name or pattern into drive ("C:"), path ("\BBS\"), name and extension (".ZIP").
  void SplitSpec(const std::string& spec, std::string& drive, std::string& path, std::string& name,
                 std::string& ext);

  /// Moves source to destination, which must not exist yet: a rename within one file system,
  /// both directories put on disk; across file systems a copy with the source's permission
  /// bits and times, named and on disk before the source is deleted. Never replaces a file.
  /// Returns 0 or the host's errno (EEXIST: the name is taken); ServiceError from it.
  int MoveFile(const std::string& source, const std::string& destination);
  /// Sets the file's time and/or date from text; empty keeps, "*" is now.
  void StampFile(const std::string& name, const std::string& timeText, const std::string& dateText);

  /// The number of lines of a text file, read in pieces of the buffer's length; -1 on failure.
  int16_t CountLines(const std::string& name, std::string& buffer);
  /// CountLines, leaving the line reader at the file's first line with the bytes it read, so
  /// that ReadLine goes on from them and the file is opened and read once.
  int16_t CountLinesAndStart(const std::string& name, std::string& buffer);
  /// The same, with where the name was found (its lookup, error 0 and a regular file only
  /// when it names one), so that the file can be deleted without looking it up again.
  int16_t CountLinesAndStart(const std::string& name, std::string& buffer,
                             DosView::Resolved* where);
  /// DeleteFile of a regular file looked up just before.
  void DeleteResolved(const DosView::Resolved& r);
  /// The next line of a text file; an empty name closes it. Status -1 at the end.
  std::string ReadLine(const std::string& name, int16_t& status);

  /// The host descriptor behind a handle of OpenFile; -1 when there is none.
  int HostHandle(int16_t handle) const;

 private:
  /// Starts a service: ServiceError cleared, or 64 for a name outside 1 to 78 characters.
  bool Begin(const std::string& name);
  /// Starts a service on a handle: its host descriptor, or -1 with ServiceError 52.
  int BeginHandle(int16_t handle);
  int16_t NewHandle(int fd);
  void Create(const std::string& name, int how);
  void OpenExisting(const std::string& name, int flags, int16_t& handle);
  void OpenExistingResolved(const DosView::Resolved& r, int flags, int16_t& handle);
  // CountLines, appending the file's bytes to *kept unless it is nullptr.
  int16_t CountLinesKeeping(const std::string& name, std::string& buffer, std::string* kept,
                            DosView::Resolved* where = nullptr);
  int MoveAcross(const DosView::Resolved& src, const DosView::Resolved& dst);
  // Puts the entries of the directory that holds a resolved name on disk.
  int SyncDirOf(const DosView::Resolved& r);

  DosView& view_;
  std::vector<int> handles_;  // host descriptor of handle 5 + i; -1 when free
  LineReader lineReader_;
};

}  // namespace brimet::files
