// ARJ headers: the main header first, then one header per file, each followed by its data.
//
//    0        2        4        5 ... 10     11 ... 16       20 ...  4+F
//                                                  (main header: the archive's date)
//   +--------+--------+--------+-----+------+-----+---------+-------+----------------+---------+
//   | 60 EA  | basic  | first  | ... | file | ... | packed  | ...   | name, NUL-ended | comment |
//   |        | header | header |     | type |     | size    |       |                 |         |
//   |        | size   | size F |     |      |     |         |       |                 |         |
//   +--------+--------+--------+-----+------+-----+---------+-------+----------------+---------+
//    \___ 4 bytes ___/ \____________ basic header: "basic header size" bytes ____________/
// After the basic header: its CRC (4) and the size of an extended header (2), taken to be 0.
// File types 0 and 1 are files; 2 is the main header, 3 a directory, 4 a volume label.
// The name starts after the first header: at 34 in early archives (F = 30), 50 today (F = 46).
#include "archives/reader/family.h"

namespace brimet::archives {
namespace {

constexpr uint32_t kHeaderId = 0xEA60;
constexpr size_t kBasicSizeOffset = 2;
constexpr size_t kFirstHeaderSizeOffset = 4;
constexpr size_t kBasicHeaderStart = 4;
constexpr size_t kFileTypeOffset = 10;
constexpr uint8_t kLastFileType = 1;
constexpr uint8_t kMainHeaderType = 2;
constexpr size_t kPackedSizeOffset = 16;
constexpr size_t kNameWidth = 80;
constexpr uint32_t kFramingBytes = 10;  // id, size, CRC, extended-header size

class ArjFamily : public Family {
 public:
  bool HasSignature(const HeaderBlock& first) const override { return HasId(first); }

  uint32_t HeaderSize(const HeaderBlock& header) const override {
    return header.Field(kBasicSizeOffset, 2) + kFramingBytes;
  }

  // The main header holds the archive's date where a file header holds its packed size, and
  // no data follows it.
  std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) override {
    uint32_t packed =
        header.Byte(kFileTypeOffset) == kMainHeaderType ? 0 : header.Field(kPackedSizeOffset, 4);
    return position + HeaderSize(header) + packed;
  }

  bool PassesEndTest(const HeaderBlock& header) const override {
    return HasId(header) && header.Field(kBasicSizeOffset, 2) != 0;
  }

  EntryNameField Name(const HeaderBlock& header) const override {
    if (header.Byte(kFileTypeOffset) > kLastFileType) return {};
    size_t offset = kBasicHeaderStart + header.Byte(kFirstHeaderSizeOffset);
    bool ended = false;
    std::string text = NulEndedField(header, offset, kNameWidth, &ended);
    if (!ended) return {};
    int16_t length = static_cast<int16_t>(text.size());
    if (text.size() > 12) text.resize(12);
    return {text, length};
  }

 private:
  static bool HasId(const HeaderBlock& h) { return h.length >= 2 && h.Field(0, 2) == kHeaderId; }
};

}  // namespace

std::unique_ptr<Family> MakeArjFamily() { return std::make_unique<ArjFamily>(); }

}  // namespace brimet::archives
