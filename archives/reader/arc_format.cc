// ARC and PAK entry headers.
//
//    0      1        2                15        19
//   +------+--------+-----------------+---------+------------------------------+
//   | 0x1A | method | name, NUL-ended | packed  | date, time, CRC (, size)      |
//   |      |        | 13 bytes        | size    | 25 bytes in all for method 1, |
//   +------+--------+-----------------+---------+ 29 for every other method    |
//                                                +------------------------------+
// Each header is followed by the entry's packed data; method 0 marks the end of the archive.
#include "archives/reader/family.h"

namespace brimet::archives {
namespace {

constexpr size_t kMarkerOffset = 0;
constexpr uint8_t kMarker = 0x1A;
constexpr size_t kMethodOffset = 1;
constexpr size_t kNameOffset = 2;
constexpr size_t kNameWidth = 13;
constexpr size_t kPackedSizeOffset = 15;
constexpr uint32_t kShortHeaderSize = 25;  // method 1, the oldest layout without the size
constexpr uint32_t kHeaderSize = 29;

class ArcFamily : public Family {
 public:
  bool HasSignature(const HeaderBlock& first) const override { return IsHeader(first); }

  uint32_t HeaderSize(const HeaderBlock& header) const override {
    return header.Byte(kMethodOffset) == 1 ? kShortHeaderSize : kHeaderSize;
  }

  std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) override {
    return position + HeaderSize(header) + header.Field(kPackedSizeOffset, 4);
  }

  bool PassesEndTest(const HeaderBlock& header) const override { return IsHeader(header); }

  EntryNameField Name(const HeaderBlock& header) const override {
    bool ended = false;
    std::string text = NulEndedField(header, kNameOffset, kNameWidth, &ended);
    // A field without its NUL counts as 12 characters, however much of it was held.
    if (!ended && text.size() > 12) text.resize(12);
    return {text, static_cast<int16_t>(text.size())};
  }

 private:
  static bool IsHeader(const HeaderBlock& h) {
    return h.length > kMethodOffset && h.bytes[kMarkerOffset] == kMarker &&
           h.bytes[kMethodOffset] != 0;
  }
};

}  // namespace

std::unique_ptr<Family> MakeArcFamily() { return std::make_unique<ArcFamily>(); }

}  // namespace brimet::archives
