// ZIP local file headers, walked from the start of the file (the layouts are in zip_layout.h).
// The entry's packed data follows its local header. With flag bit 3 the sizes follow the data
// in a descriptor, and the local header may hold 0; the central directory then gives the packed
// size, in the record whose local-header offset is this header's; so it does for a zip64 entry,
// whose local header holds 0xFFFFFFFF. A descriptor is stepped over whether or not the local
// header holds the sizes as well: to the next record the central directory places, when the
// descriptor ends there with the central record's values, as PKUNZIP.EXE takes it; else, as in
// an archive without a central directory, by its signature.
#include <algorithm>
#include <utility>
#include <vector>

#include "archives/reader/family.h"
#include "archives/zip/zip_layout.h"

namespace brimet::archives {
namespace {

using H = ZipLocalHeader;

class ZipFamily : public Family {
 public:
  explicit ZipFamily(ByteWindow& bytes) : bytes_(bytes) {}

  bool HasSignature(const HeaderBlock& first) const override { return IsLocalHeader(first); }

  uint32_t HeaderSize(const HeaderBlock& header) const override {
    return H::kSize + header.Field(H::kNameLengthOffset, 2) +
           header.Field(H::kExtraLengthOffset, 2);
  }

  std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) override {
    uint32_t packed = header.Field(H::kCompressedOffset, 4);
    uint32_t dataAt = position + HeaderSize(header);
    bool sizesAfterData = (header.Field(H::kFlagsOffset, 2) & kZipSizesAfterDataFlag) != 0;
    // A zip64 entry escapes its size here; the central directory holds it in either case.
    const Placed* central = nullptr;
    if (sizesAfterData || packed == kZipEscape32) central = CentralRecord(position - 1);
    if (central != nullptr) packed = central->packed;
    uint32_t next = dataAt + packed;
    if (!sizesAfterData) return next;
    if (central != nullptr) {
      uint64_t length = ZipDescriptorLength(bytes_, uint64_t{next} - 1, central->next, central->crc,
                                            central->packed, central->size);
      if (length != 0) return next + static_cast<uint32_t>(length);
    }
    return next + StepOverDescriptor(header, position, next);
  }

  bool PassesEndTest(const HeaderBlock& header) const override { return IsLocalHeader(header); }

  EntryNameField Name(const HeaderBlock& header) const override {
    uint32_t length = header.Field(H::kNameLengthOffset, 2);
    size_t take =
        header.length > H::kSize ? std::min<size_t>({length, 12, header.length - H::kSize}) : 0;
    std::string text(header.bytes.begin() + H::kSize, header.bytes.begin() + H::kSize + take);
    // A name length beyond what the 16-bit listing length holds is still a name.
    return {text, static_cast<int16_t>(std::min<uint32_t>(length, INT16_MAX))};
  }

 private:
  static bool IsLocalHeader(const HeaderBlock& h) {
    return h.length >= 4 && h.Field(0, 4) == H::kSignature;
  }

  std::vector<uint8_t> Peek(uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    if (bytes_.Read(offset, out.data(), n, &got) != 0) got = 0;
    out.resize(got);
    return out;
  }

  // The descriptor's length at the 1-based `next`; a zip64 entry (a zip64 field in its local
  // header's extra field) has 8-byte sizes there.
  uint32_t StepOverDescriptor(const HeaderBlock& header, uint32_t position, uint32_t next) {
    uint64_t extraAt = uint64_t{position} - 1 + H::kSize + header.Field(H::kNameLengthOffset, 2);
    std::vector<uint8_t> extra = Peek(extraAt, header.Field(H::kExtraLengthOffset, 2));
    bool zip64 = FindZip64Extra(extra.data(), extra.size());
    return static_cast<uint32_t>(DescriptorSize(bytes_, uint64_t{next} - 1, zip64));
  }

  // An entry as the central directory places it: its local header, the values its data
  // descriptor must hold, and where the next record begins.
  struct Placed {
    uint32_t localOffset = 0;
    uint32_t packed = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint64_t next = 0;
  };

  // The central record of the local header at `localOffset`, or nullptr.
  const Placed* CentralRecord(uint32_t localOffset) {
    if (!indexed_) BuildIndex();
    auto it =
        std::lower_bound(index_.begin(), index_.end(), localOffset,
                         [](const Placed& p, uint32_t offset) { return p.localOffset < offset; });
    return it == index_.end() || it->localOffset != localOffset ? nullptr : &*it;
  }

  // Every central record, sorted by local offset. Records whose values do not fit 32 bits are
  // left out: positions here are 32-bit.
  void BuildIndex() {
    indexed_ = true;
    ZipEnd end;
    if (FindEnd(bytes_, &end) != LayoutStatus::kOk) return;
    uint64_t at = end.cdOffset;
    ZipEntry e;
    bool whole = false;
    while (size_t length = ReadCentralRecord(bytes_, at, bytes_.FileSize(), &e, &whole)) {
      if (whole && e.compressedSize <= UINT32_MAX && e.localOffset <= UINT32_MAX)
        index_.push_back({static_cast<uint32_t>(e.localOffset),
                          static_cast<uint32_t>(e.compressedSize), e.size, e.crc, 0});
      at += length;
    }
    std::sort(index_.begin(), index_.end(),
              [](const Placed& a, const Placed& b) { return a.localOffset < b.localOffset; });
    for (size_t i = 0; i < index_.size(); ++i)
      index_[i].next = i + 1 < index_.size() ? index_[i + 1].localOffset : end.cdOffset;
  }

  ByteWindow& bytes_;
  bool indexed_ = false;
  std::vector<Placed> index_;
};

}  // namespace

std::unique_ptr<Family> MakeZipFamily(ByteWindow& bytes) {
  return std::make_unique<ZipFamily>(bytes);
}

}  // namespace brimet::archives
