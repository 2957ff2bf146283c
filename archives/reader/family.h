// One module per archive family behind one small interface: the signature, where the next
// header lies, the end-of-directory test and the entry's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archives/zip/byte_window.h"
#include "archives/zip/little_endian.h"

namespace brimet::archives {

// The five families the walk reads, then those read through libarchive (upload_types.h).
enum ArchiveType : int16_t {
  kArc = 1,
  kLzh = 2,
  kZip = 3,
  kZoo = 4,
  kArj = 5,
  kSevenZip = 6,
  kRar4 = 7,
  kRar5 = 8,
  kTar = 9,
};

/// The bytes read at one header's position: at most 128, of which `length` were read.
struct HeaderBlock {
  static constexpr size_t kSize = 128;
  std::array<uint8_t, kSize> bytes{};
  size_t length = 0;

  uint32_t Field(size_t offset, size_t width) const {
    return ReadLittleEndian(bytes.data(), length, offset, width);
  }
  uint8_t Byte(size_t offset) const { return static_cast<uint8_t>(Field(offset, 1)); }
};

/// An entry's name as its header holds it: the held bytes (at most 12 are used) and the
/// length the header gives; length 0 means the entry has no name to list.
struct EntryNameField {
  std::string text;
  int16_t length = 0;
};

class Family {
 public:
  virtual ~Family() = default;
  /// Whether the first 128 bytes of the file (blanks where the file ended) are of the family.
  virtual bool HasSignature(const HeaderBlock& first) const = 0;
  /// The bytes from the header's first byte to the first byte of its data, as the walk counts them.
  virtual uint32_t HeaderSize(const HeaderBlock& header) const = 0;
  /// The 1-based position of the header after the one at `position` (a 32-bit sum, which may
  /// wrap); nothing when the family knows that the directory ends here.
  virtual std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) = 0;
  /// Whether the bytes read at a next position are a header of the family; false ends the walk.
  virtual bool PassesEndTest(const HeaderBlock& header) const = 0;
  /// The entry's name.
  virtual EntryNameField Name(const HeaderBlock& header) const = 0;
};

/// A fresh module for one opened archive of the family; `bytes` serves the open file.
std::unique_ptr<Family> MakeFamily(ArchiveType type, ByteWindow& bytes);

std::unique_ptr<Family> MakeArcFamily();
std::unique_ptr<Family> MakeLzhFamily();
std::unique_ptr<Family> MakeZipFamily(ByteWindow& bytes);
std::unique_ptr<Family> MakeZooFamily();
std::unique_ptr<Family> MakeArjFamily();

/// The 1-based position of a ZOO archive's first directory entry, from its archive header.
uint32_t ZooFirstEntryPosition(const HeaderBlock& archiveHeader);

/// The bytes of a name field from `offset` up to its first NUL within `width` bytes, cut to the
/// held bytes; `found` tells whether the NUL lies within the field.
std::string NulEndedField(const HeaderBlock& header, size_t offset, size_t width, bool* found);

}  // namespace brimet::archives
