// LZH entry headers, levels 0 and 1 (the size at offset 0 counts the bytes after the first two,
// the name lies in the header) and level 2 (a 16-bit size counts the whole header, the name is
// an extended header of type 1).
//
//  level 0/1:
//    0      1     2          7        11       15     19     20      21     22
//   +------+-----+----------+--------+--------+------+------+-------+------+---------+
//   | size | sum | "-lh5-"  | packed | size   | time | attr | level | name | name    |
//   |      |     |          | size   |        |      |      |       | len  | ...     |
//   +------+-----+----------+--------+--------+------+------+-------+------+---------+
//  level 2:
//    0          2          7        11       15     19     20      21    23   24         26
//   +----------+----------+--------+--------+------+------+-------+-----+----+----------+---
//   | header   | "-lh5-"  | packed | size   | time | 0x20 | 2     | CRC | OS | size of  | extended
//   | size(16) |          | size   |        |      |      |       |     |    | 1st ext. | headers
//   +----------+----------+--------+--------+------+------+-------+-----+----+----------+---
//  extended header: type (1), data (its size - 3), size of the next one (2; 0 = none).
// Each header is followed by the entry's packed data; a header size of 0 ends the archive.
#include <algorithm>
#include <cstdint>

#include "archives/reader/family.h"

namespace brimet::archives {
namespace {

constexpr size_t kSizeOffset = 0;
constexpr size_t kMethodOffset = 2;
constexpr uint8_t kMethodLead = '-';
constexpr size_t kPackedSizeOffset = 7;
constexpr size_t kLevelOffset = 20;
constexpr size_t kNameLengthOffset = 21;
constexpr size_t kNameOffset = 22;
constexpr uint32_t kSizeFieldBytes = 2;  // levels 0 and 1 do not count the first two bytes
constexpr size_t kFirstExtendedSizeOffset = 24;
constexpr uint8_t kExtendedName = 0x01;
constexpr uint32_t kExtendedOverhead = 3;  // type byte and the next size field

bool IsLevel2(const HeaderBlock& h) { return h.Byte(kLevelOffset) == 2; }

class LzhFamily : public Family {
 public:
  bool HasSignature(const HeaderBlock& first) const override {
    return first.Byte(kMethodOffset) == kMethodLead;
  }

  uint32_t HeaderSize(const HeaderBlock& header) const override {
    if (IsLevel2(header)) return header.Field(kSizeOffset, 2);
    return header.Field(kSizeOffset, 1) + kSizeFieldBytes;
  }

  std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) override {
    return position + HeaderSize(header) + header.Field(kPackedSizeOffset, 4);
  }

  bool PassesEndTest(const HeaderBlock& header) const override {
    uint32_t size = IsLevel2(header) ? header.Field(kSizeOffset, 2) : header.Byte(kSizeOffset);
    return header.Byte(kMethodOffset) == kMethodLead && size != 0;
  }

  EntryNameField Name(const HeaderBlock& header) const override {
    if (IsLevel2(header)) return ExtendedName(header);
    uint32_t length = header.Byte(kNameLengthOffset);
    return {Held(header, kNameOffset, length), static_cast<int16_t>(length)};
  }

 private:
  // The held bytes of a field, at most the 12 that a listing uses.
  static std::string Held(const HeaderBlock& h, size_t offset, uint32_t length) {
    if (offset >= h.length) return "";
    size_t take = std::min<size_t>({length, 12, h.length - offset});
    return std::string(h.bytes.begin() + offset, h.bytes.begin() + offset + take);
  }

  // Extended headers are followed only while they lie inside the held bytes and the header.
  static EntryNameField ExtendedName(const HeaderBlock& h) {
    uint32_t headerSize = h.Field(kSizeOffset, 2);
    size_t at = kFirstExtendedSizeOffset + 2;
    uint32_t size = h.Field(kFirstExtendedSizeOffset, 2);
    while (size >= kExtendedOverhead && at < h.length && at + size <= headerSize) {
      if (h.bytes[at] == kExtendedName) {
        uint32_t length = std::min<uint32_t>(size - kExtendedOverhead, INT16_MAX);
        return {Held(h, at + 1, length), static_cast<int16_t>(length)};
      }
      size_t nextSizeAt = at + size - 2;
      at += size;
      size = h.Field(nextSizeAt, 2);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Family> MakeLzhFamily() { return std::make_unique<LzhFamily>(); }

}  // namespace brimet::archives
