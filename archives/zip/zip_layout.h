// The layout of a ZIP archive, shared by the run's directory walk, PKUNZIP.EXE and PKZIP.EXE:
// the records with their named offsets, the end-record and central-directory locators, and the
// check that the local headers agree with the central directory about every entry. All bytes
// come through one ByteWindow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/zip/byte_window.h"

namespace brimet::archives {

inline constexpr uint32_t kZipEscape32 = 0xFFFFFFFF;  // the value is in the zip64 extra field
inline constexpr uint16_t kZipEscape16 = 0xFFFF;      // a disk number in the zip64 extra field
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kZipEncryptedFlag = 1u << 0;
inline constexpr uint16_t kZipSizesAfterDataFlag = 1u << 3;  // CRC and sizes in a descriptor
inline constexpr size_t kZipMaxComment = 65535;

/// The local file header; the entry's packed data follows its name and extra field.
///
///   0    4    6    8    10   12   14   18   22   26   28   30
///   +----+----+----+----+----+----+----+----+----+----+----+----...----...
///   |PK34|need|flag|meth|time|date|crc |csiz|size|nlen|xlen|name|extra
///   +----+----+----+----+----+----+----+----+----+----+----+----...----...
struct ZipLocalHeader {
  static constexpr uint32_t kSignature = 0x04034B50;
  static constexpr size_t kFlagsOffset = 6;
  static constexpr size_t kMethodOffset = 8;
  static constexpr size_t kCrcOffset = 14;
  static constexpr size_t kCompressedOffset = 18;
  static constexpr size_t kSizeOffset = 22;
  static constexpr size_t kNameLengthOffset = 26;
  static constexpr size_t kExtraLengthOffset = 28;
  static constexpr size_t kSize = 30;  // the fixed part; the name starts here
};

/// The data descriptor after an entry's data when flag bit 3 is set; the signature is optional,
/// and the sizes are 4 or 8 bytes each. Which of the four it is, is not guessed from the bytes:
/// it must end where the next record begins (ZipDescriptorLength).
///
///   0    4    8       12/16   20/24
///   +----+----+-------+-------+
///   |PK78|crc |csiz   |size   |
///   +----+----+-------+-------+
struct ZipDescriptor {
  static constexpr uint32_t kSignature = 0x08074B50;
  static constexpr size_t kSignatureSize = 4;
  static constexpr size_t kSize = 12;       // CRC and two 4-byte sizes
  static constexpr size_t kZip64Size = 20;  // CRC and two 8-byte sizes
};

/// The zip64 extended information extra field (id 0x0001) holds, in this order, only the values
/// whose field in the header is all ones: size, packed size, local-header offset (8 bytes each)
/// and the disk number (4 bytes). In a local header it holds both sizes.
struct Zip64Extra {
  static constexpr size_t kValueSize = 8;
  static constexpr size_t kDiskSize = 4;
  static constexpr size_t kLocalSize = 16;
};

/// The central directory record, one per entry:
///
///   0    4    6    8    10   12   14   16   20   24   28   30   32   34   36   38   42   46
///   +----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+--...
///   |PK12|made|need|flag|meth|time|date|crc |csiz|size|nlen|xlen|clen|disk|iatt|eatt|loff|name
///   +----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+--...
struct ZipCentralHeader {
  static constexpr uint32_t kSignature = 0x02014B50;
  static constexpr size_t kMadeByOffset = 4;
  static constexpr size_t kFlagsOffset = 8;
  static constexpr size_t kMethodOffset = 10;
  static constexpr size_t kTimeOffset = 12;
  static constexpr size_t kDateOffset = 14;
  static constexpr size_t kCrcOffset = 16;
  static constexpr size_t kCompressedOffset = 20;
  static constexpr size_t kSizeOffset = 24;
  static constexpr size_t kNameLengthOffset = 28;
  static constexpr size_t kExtraLengthOffset = 30;
  static constexpr size_t kCommentLengthOffset = 32;
  static constexpr size_t kDiskOffset = 34;
  static constexpr size_t kExternalOffset = 38;
  static constexpr size_t kLocalOffset = 42;
  static constexpr size_t kSize = 46;  // the fixed part; name, extra field and comment follow
};

/// The end of central directory record, the last record of the archive:
///
///   0    4    6    8    10   12        16        20   22
///   +----+----+----+----+----+---------+---------+----+-------...
///   |PK56|disk|cdsk|n on|n   |cd size  |cd offset|clen|comment
///   +----+----+----+----+----+---------+---------+----+-------...
struct ZipEndRecord {
  static constexpr uint32_t kSignature = 0x06054B50;
  static constexpr size_t kDiskOffset = 4;
  static constexpr size_t kCdDiskOffset = 6;
  static constexpr size_t kDiskEntriesOffset = 8;
  static constexpr size_t kEntriesOffset = 10;
  static constexpr size_t kCdSizeOffset = 12;
  static constexpr size_t kCdOffsetOffset = 16;
  static constexpr size_t kCommentLengthOffset = 20;
  static constexpr size_t kSize = 22;  // the comment follows
};

/// The zip64 end locator, just before the end record, names where the zip64 end record lies:
///
///   0    4    8              16   20
///   +----+----+--------------+----+
///   |PK67|disk|zip64 end ofs |ndsk|
///   +----+----+--------------+----+
struct Zip64Locator {
  static constexpr uint32_t kSignature = 0x07064B50;
  static constexpr size_t kDiskOffset = 4;
  static constexpr size_t kRecordOffset = 8;
  static constexpr size_t kDisksOffset = 16;
  static constexpr size_t kSize = 20;
};

/// The zip64 end record, with the 64-bit counts and offsets of the central directory:
///
///   0    4         12   14   16   20   24        32        40        48        56
///   +----+---------+----+----+----+----+---------+---------+---------+---------+
///   |PK66|rec size |made|need|disk|cdsk|n on disk|n        |cd size  |cd offset|
///   +----+---------+----+----+----+----+---------+---------+---------+---------+
struct Zip64EndRecord {
  static constexpr uint32_t kSignature = 0x06064B50;
  static constexpr size_t kDiskOffset = 16;
  static constexpr size_t kCdDiskOffset = 20;
  static constexpr size_t kDiskEntriesOffset = 24;
  static constexpr size_t kEntriesOffset = 32;
  static constexpr size_t kCdSizeOffset = 40;
  static constexpr size_t kCdOffsetOffset = 48;
  static constexpr size_t kSize = 56;
};

/// The end record as found, with the zip64 values where the archive has them.
struct ZipEnd {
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
  uint32_t disk = 0;           // the disk its local header is on; 0 in an archive of one disk
  bool zip64 = false;          // some value was taken from the zip64 extra field
  uint64_t localOffset = 0;    // the local header
  uint64_t centralOffset = 0;  // the central record
  uint64_t dataOffset = 0;     // the first byte of the data, after the local header
  uint64_t end = 0;            // the byte after the data and its descriptor

  bool Encrypted() const { return (flags & kZipEncryptedFlag) != 0; }
  bool IsDirectory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

enum class LayoutStatus {
  kOk,
  kNotZip,     // no end record, and nothing that looks like a ZIP archive
  kDamaged,    // a ZIP archive whose records are cut short or do not add up
  kDisagree,   // local headers and central directory tell different stories
  kReadError,  // the host could not read the file (the window's LastError tells why)
  kAmbiguous,  // another common reader could find other entries in the same bytes
  kSpanned     // an archive split over several disks, of which this is one
};

// The operations below that take `why` put there, when they do not give kOk, what is wrong in
// the archive's own terms ("the data descriptor of entry A.TXT ..."), for a sysop to read.

/// Finds the end record: the last one whose comment reaches exactly to the end of the file,
/// else the last one that fits inside it. `exact` tells which was found.
LayoutStatus FindEnd(ByteWindow& bytes, ZipEnd* end, bool* exact = nullptr,
                     std::string* why = nullptr);

/// Reads the central record at `at`, which must end by `limit`, into `entry` (its data offset
/// and end stay unset). Returns the record's length, 0 when no whole record is there; `whole`
/// is false when a value escaped to the zip64 extra field is missing there.
size_t ReadCentralRecord(ByteWindow& bytes, uint64_t at, uint64_t limit, ZipEntry* entry,
                         bool* whole);

/// Reads the central directory and checks every entry against its local header: names and
/// methods, sizes and CRCs agree, every data descriptor ends where the next record begins and
/// holds the central record's values, no two entries share or overlap their data, no entry lies
/// on another disk, and no local header lies outside the entries the central directory lists.
/// `entries` is complete only with kOk.
LayoutStatus ReadLayout(ByteWindow& bytes, const ZipEnd& end, std::vector<ZipEntry>* entries,
                        std::string* why = nullptr);

/// Checks that no common reader could read the archive of ReadLayout's `entries` otherwise:
/// the entries follow one another from the first byte to the central directory, the comment
/// and any bytes after it hold no record signature, and no end-record or zip64 signature that a
/// backward search could take for the end lies in the tail outside every entry's data. kOk,
/// kAmbiguous or kReadError.
LayoutStatus CheckOneReading(ByteWindow& bytes, const ZipEnd& end,
                             const std::vector<ZipEntry>& entries, std::string* why = nullptr);

/// Whether `value` is the signature of a ZIP record: a local or central header, an end record,
/// a zip64 end record or its locator.
bool IsRecordSignature(uint32_t value);
/// Where the first record signature starts in `bytes` at or after `from`, or std::string::npos.
size_t FindRecordSignature(const uint8_t* bytes, size_t n, size_t from = 0);

/// Whether an extra-field block holds a zip64 field; its body and length when it does.
bool FindZip64Extra(const uint8_t* extra, size_t length, const uint8_t** body = nullptr,
                    size_t* bodyLength = nullptr);

/// The length of the data descriptor at `at`: 12 or 20 (zip64), 4 more when it starts with
/// its signature. A guess, for a walk that has no central directory to place it.
uint64_t DescriptorSize(ByteWindow& bytes, uint64_t at, bool zip64);

/// The length (12, 16, 20 or 24) of the one data descriptor layout that, starting at `at`,
/// ends exactly at `next` and holds `crc`, `packed` and `size`; 0 when none does.
uint64_t ZipDescriptorLength(ByteWindow& bytes, uint64_t at, uint64_t next, uint32_t crc,
                             uint64_t packed, uint64_t size);

/// FindEnd, ReadLayout and CheckOneReading in turn, as PKUNZIP.EXE takes an archive.
LayoutStatus CheckZipArchive(ByteWindow& bytes, ZipEnd* end, std::vector<ZipEntry>* entries,
                             std::string* why);

/// What PKUNZIP.EXE says of an archive whose check gave `status` (not kOk) with `why`:
/// "not a ZIP archive", "damaged: ...", "refused: ...". `notZip` tells whether the archive is
/// not one at all, rather than one cut short.
std::string ZipRefusal(ByteWindow& bytes, LayoutStatus status, const std::string& why,
                       bool* notZip = nullptr);

/// Whether PKUNZIP.EXE extracts entries packed with `method`.
bool ZipMethodExtracted(uint16_t method);

/// The name of a ZIP compression method ("deflate", "bzip2"), "unknown" for a number no
/// published method has.
const char* ZipMethodName(uint16_t method);

}  // namespace brimet::archives
