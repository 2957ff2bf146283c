// The layout of a ZIP archive: its end record, its central directory, and the check that the
// local headers agree with the central directory about every entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// Random-access bytes of one archive; ReadAt is true only when all n bytes were read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t offset, void* buf, size_t n) = 0;
};

/// An open host file read through a window, so that walking small adjacent headers costs few
/// reads.
class FileSource : public ByteSource {
 public:
  FileSource(files::HostFs& host, int fd, uint64_t size) : host_(host), fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buf, size_t n) override;
  /// The errno of the last failed read, 0 when the data simply was not there.
  int lastError = 0;

 private:
  files::HostFs& host_;
  int fd_;
  uint64_t size_;
  std::string window_;
  uint64_t windowStart_ = 0;
};

/// Bytes held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* buf, size_t n) override;

 private:
  std::string bytes_;
};

/// The end of central directory record:
///
///   0    4    6    8    10   12        16        20   22
///   +----+----+----+----+----+---------+---------+----+-------...
///   |PK56|disk|cdsk|n on|n   |cd size  |cd offset|clen|comment
///   +----+----+----+----+----+---------+---------+----+-------...
struct ZipEnd {
  static constexpr size_t kDiskOffset = 4;
  static constexpr size_t kCdDiskOffset = 6;
  static constexpr size_t kDiskEntriesOffset = 8;
  static constexpr size_t kEntriesOffset = 10;
  static constexpr size_t kCdSizeOffset = 12;
  static constexpr size_t kCdOffsetOffset = 16;
  static constexpr size_t kCommentLengthOffset = 20;
  static constexpr size_t kSize = 22;

  uint64_t offset = 0;         // where the record starts
  uint16_t commentLength = 0;  // as the record states it
  uint64_t entries = 0;
  uint64_t cdOffset = 0;
  uint64_t cdSize = 0;
  uint64_t cdEnd = 0;  // where the central directory must end: the zip64 record or this one
  bool zip64 = false;
};

/// One entry as the central directory records it, with where its local header puts the data.
struct ZipEntry {
  std::string name;
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint32_t externalAttributes = 0;
  uint64_t localOffset = 0;    // the local header
  uint64_t centralOffset = 0;  // the central record
  uint64_t dataOffset = 0;     // the first byte of the data, after the local header
  uint64_t end = 0;            // the byte after the data and its descriptor

  bool Encrypted() const { return (flags & 1) != 0; }
  bool IsDirectory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

enum class LayoutStatus {
  kOk,
  kNotZip,    // no end record, and nothing that looks like a ZIP archive
  kDamaged,   // a ZIP archive whose records are cut short or do not add up
  kDisagree,  // local headers and central directory tell different stories
  kReadError  // the host could not read the file
};

/// Finds the end record: the last one whose comment reaches exactly to the end of the file,
/// else the last one that fits inside it. `exact` tells which was found.
LayoutStatus FindEnd(ByteSource& source, ZipEnd* end, bool* exact = nullptr);

/// Reads the central directory and checks every entry against its local header: names and
/// methods agree, no two entries share or overlap their data, and no local header lies
/// outside the entries the central directory lists.
LayoutStatus ReadLayout(ByteSource& source, const ZipEnd& end, std::vector<ZipEntry>* entries);

/// The little-endian field readers shared by the programs.
uint16_t Get16(const unsigned char* p);
uint32_t Get32(const unsigned char* p);
uint64_t Get64(const unsigned char* p);

}  // namespace brimet::programs
