// LZMA (ZIP method 14): a small header of the method's own, then a raw LZMA stream read with
// liblzma's raw decoder. The uncompressed size is the entry's; an end marker after it (flag
// bit 1 says the writer put one) is accepted whether the flag is set or not.
//
//   offset  size  field
//   0       1     major version of the LZMA SDK that wrote it
//   1       1     minor version
//   2       2     size of the properties that follow (5)
//   4       1     lc + 9 * (lp + 5 * pb)
//   5       4     dictionary size
//   9       -     the LZMA stream
#include <algorithm>
#include <array>
#include <memory>

#include "archives/zip_methods/zip_liblzma.h"
#include "files/little_endian.h"

namespace brimet::archives {
namespace {

constexpr size_t kPropsSizeOffset = 2;
constexpr size_t kPropsOffset = 4;
constexpr size_t kDictSizeOffset = 5;
constexpr size_t kHeaderSize = 9;
constexpr uint16_t kPropsSize = 5;
constexpr unsigned kLcValues = 9;  // lc is 0-8
constexpr unsigned kLpValues = 5;  // lp and pb are 0-4
constexpr unsigned kPbValues = 5;

class LzmaDecoder : public LibLzmaDecoder {
 public:
  using LibLzmaDecoder::LibLzmaDecoder;

 protected:
  DecodeStatus Start() override {
    std::array<uint8_t, kHeaderSize> header{};
    if (DecodeStatus s = ReadHeader(header.data()); s != DecodeStatus::kOk) return s;
    if (files::ReadLittleEndian(header.data(), kHeaderSize, kPropsSizeOffset, 2) != kPropsSize)
      return DecodeStatus::kDamaged;
    unsigned props = header[kPropsOffset];
    if (props >= kLcValues * kLpValues * kPbValues) return DecodeStatus::kDamaged;

    lzma_options_lzma options{};
    if (lzma_->lzmaPreset(&options, LZMA_PRESET_DEFAULT)) return DecodeStatus::kNoMemory;
    options.lc = props % kLcValues;
    options.lp = (props / kLcValues) % kLpValues;
    options.pb = props / (kLcValues * kLpValues);
    // No match reaches back past the entry's start, so a dictionary larger than the entry is
    // never used: taking less keeps small entries cheap whatever the header asks for.
    uint64_t dict = std::min<uint64_t>(
        files::ReadLittleEndian(header.data(), kHeaderSize, kDictSizeOffset, 4), params_.size);
    options.dict_size = static_cast<uint32_t>(std::max<uint64_t>(dict, LZMA_DICT_SIZE_MIN));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, params_.size);

    std::array<lzma_filter, 2> filters = {
        lzma_filter{LZMA_FILTER_LZMA1EXT, &options},
        lzma_filter{LZMA_VLI_UNKNOWN, nullptr},
    };
    if (lzma_->rawDecoderMemusage(filters.data()) > kDecoderMemoryLimit) {
      return DecodeStatus::kNoMemory;
    }
    lzma_ret ret = lzma_->rawDecoder(&stream_, filters.data());
    return ret == LZMA_OK ? DecodeStatus::kOk : StatusOf(ret);
  }

 private:
  DecodeStatus ReadHeader(uint8_t* header) {
    for (size_t have = 0; have < kHeaderSize;) {
      if (!feed_.Fill()) return feed_.Failed() ? DecodeStatus::kReadError : DecodeStatus::kDamaged;
      size_t take = std::min(kHeaderSize - have, feed_.Size());
      std::copy_n(feed_.Data(), take, header + have);
      feed_.Consume(take);
      have += take;
    }
    return DecodeStatus::kOk;
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeLzmaDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<LzmaDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
