// The archive reader: opens an archive of one of five families by its DOS name, confirms the
// family by its signature and walks its entry headers one at a time without extracting anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archives/reader/family.h"
#include "archives/zip/byte_window.h"
#include "files/dos_view.h"

namespace brimet::archives {

/// 0 success, -1 an empty read (ZOO) or no archive ever opened, 9999 not a header of the
/// family (the end of the directory during a walk), other values a DOS error number.
using ReaderStatus = int16_t;
constexpr ReaderStatus kNotAHeader = 9999;
constexpr ReaderStatus kEmptyRead = -1;

/// The one reader state of the run: the open archive, its family, the listing's pattern and the
/// current header. Between operations the file position is the current header's first byte.
class ArchiveReader {
 public:
  /// Archives are opened through the DOS view.
  explicit ArchiveReader(files::DosView& view);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  /// The four fields of the reader.
  struct State {
    int handle = 0;  // host descriptor + 1; 0 until an archive has been opened
    ArchiveType type = kZip;
    std::string pattern = std::string(12, ' ');
    HeaderBlock header;
  };

  // The file layer.
  /// True when the DOS name opens for reading; the file is closed again at once.
  bool FileOpensForRead(const std::string& name);
  /// Opens the DOS name read-only; the handle (0 on failure) and status 0 or a DOS error number.
  void OpenArchiveFile(const std::string& name, int access, int sharing, int& handle,
                       ReaderStatus& status);
  /// Reads 128 bytes from the current position into `block`, whose bytes that the read does
  /// not reach keep their contents; status 0 when all came, -1 when fewer came, a DOS error
  /// number (count 0) when the read failed. The position moves on by the count.
  void ReadBlock(int handle, HeaderBlock& block, size_t& count, ReaderStatus& status);
  /// Sets the 1-based file position; positions past the end are allowed.
  void SeekPosition(int handle, uint32_t position);
  /// The 1-based file position.
  uint32_t CurrentPosition(int handle) const;
  /// Keeps the listing's state between calls: the open archive, its family, the pattern of the
  /// names sought (cut to 12 characters and blank-padded) and the current header.
  void SaveState(int handle, ArchiveType type, const std::string& pattern,
                 const HeaderBlock& header);
  /// A copy of the state SaveState kept.
  State SavedState() const { return state_; }
  /// The same state, read in place.
  const State& state() const { return state_; }

  /// Makes the file opened by OpenArchiveFile the reader's archive, closing any other.
  void AdoptFile(int handle);
  /// Closes the open archive file, once; the handle keeps its value.
  void CloseFile();

  /// The DOS view archives are opened through.
  files::DosView& view() const { return view_; }

  /// The family module of the archive opened last.
  Family* family() const { return family_.get(); }
  void StartFamily(ArchiveType type) { family_ = MakeFamily(type, window_); }

 private:
  files::DosView& view_;
  State state_;
  int fd_ = -1;             // the open archive, -1 when none
  int openedFd_ = -1;       // the file OpenArchiveFile opened last, not yet read
  files::HostStat opened_;  // its status then
  uint32_t position_ = 1;
  ByteWindow window_;
  std::unique_ptr<Family> family_;
};

/// Opens the archive and positions the reader on the first entry whose name matches the
/// pattern: status 0, or non-zero with the archive file closed.
void OpenArchive(ArchiveReader& reader, const std::string& name, const std::string& pattern,
                 ReaderStatus& status);
/// Closes the reader's archive file; errors are ignored.
void CloseArchive(ArchiveReader& reader);
/// The current entry's name into the first positions of `name` (at most 12 characters) and its
/// length in the header; length 0 for an entry with no name to list. Does not touch the file.
void EntryName(const ArchiveReader& reader, std::string& name, int16_t& length);
/// Moves to the next entry whose name matches the reader's pattern, or sets a non-zero status;
/// with a non-zero status on entry the reader does not move.
void NextEntry(ArchiveReader& reader, ReaderStatus& status);
/// The 8.3 template match of a name against a pattern with "*" and "?"; case matters.
bool MatchName(const std::string& pattern, const std::string& name);

}  // namespace brimet::archives
