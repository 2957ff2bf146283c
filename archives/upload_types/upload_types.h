// The upload types beyond ZIP: which extension is which type, its signature, and the one reading
// of its entries and their data, through libarchive, which the listing, the extractor and the
// lister all share, so that what is listed is what is extracted and scanned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archives/reader/family.h"

struct archive;

namespace brimet::archives {

/// The extensions an upload may have, in the order a sysop reads them: ZIP first.
const std::vector<std::string>& KnownUploadTypes();

/// Whether the extension (upper case) is one of those read through libarchive.
bool ReadThroughLibarchive(const std::string& extension);

/// The family of an archive of the extension from its first bytes (at least 512 are needed
/// for a tar), or nothing when the bytes are of no family the extension allows.
std::optional<ArchiveType> SignatureFamily(const std::string& extension, const uint8_t* first,
                                           size_t length);

/// The family of the open file of the extension from its first bytes.
std::optional<ArchiveType> FileFamily(int fd, const std::string& extension);

/// The upper-case extension of a name's last part (after its drive and directories); empty
/// without one.
std::string ExtensionOf(const std::string& name);

/// One entry as the archive stores it.
struct PackedEntry {
  enum class Kind { kFile, kDirectory, kSymlink, kOther };  // kOther: hard link, device, FIFO
  std::string name;                                         // stored name, a leading "./" taken off
  Kind kind = Kind::kFile;
  bool encrypted = false;  // its data or its metadata
  bool sparse = false;
  int64_t size = 0;  // as declared; 0 when the archive does not say
  bool sizeDeclared = false;
  int64_t mtime = 0;       // seconds since the epoch; 0 when unknown
  std::string linkTarget;  // for a symbolic link
};

/// Reads an archive of one upload type: one format (and for TGZ and TXZ one filter) of
/// libarchive, and only with the type's signature at the very start, so no archive is read as
/// another type or from bytes further on.
class PackedReader {
 public:
  PackedReader() = default;
  ~PackedReader();
  PackedReader(const PackedReader&) = delete;
  PackedReader& operator=(const PackedReader&) = delete;

  /// Opens the file (not taken over) from its start; false with the reason.
  bool OpenFile(int fd, const std::string& extension, std::string* why);
  /// Opens bytes in memory that outlive the reader.
  bool OpenMemory(const void* data, size_t size, const std::string& extension, std::string* why);
  /// The next entry: 1, 0 at the end, -1 when the archive cannot be read on (with the reason).
  int Next(PackedEntry* entry, std::string* why);
  /// Up to n bytes of the current entry's data: the count, 0 at its end, -1 on a failure (the
  /// data is damaged or cannot be decoded; the reason in Error()).
  ssize_t Read(void* buffer, size_t n);
  /// libarchive's last reason.
  std::string Error() const;
  /// The errno of libarchive's last failure (ENOMEM when a decoder could get no memory).
  int Errno() const;

 private:
  bool Start(const std::string& extension, const uint8_t* first, size_t length, std::string* why);
  struct ::archive* a_ = nullptr;
};

/// The names of the archive's entries other than directories, as the entry table holds them
/// (stored name, at most 12 characters, blank-padded), and when `sizes` is given the size each
/// declares it unpacks to, in the same order (a symbolic link: its target's length, which is
/// what an extractor writes; 0 when the archive does not say); false with the reason when the
/// archive cannot be read to its end.
bool ListPackedNames(int fd, const std::string& extension, std::vector<std::string>* names,
                     std::vector<uint64_t>* sizes, std::string* why);

}  // namespace brimet::archives
