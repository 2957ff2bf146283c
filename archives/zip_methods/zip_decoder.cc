// The choice of decoder by the entry's method.
#include "archives/zip_methods/zip_decoder.h"

#include <utility>

#include "archives/zip_methods/zip_methods.h"

namespace brimet::archives {

std::unique_ptr<Decoder> MakeDecoder(const DecoderParams& params, ReadCompressed input) {
  switch (params.method) {
    case kShrunk:
      return MakeShrinkDecoder(params, std::move(input));
    case kReducedFactor1:
    case kReducedFactor1 + 1:
    case kReducedFactor1 + 2:
    case kReducedFactor4:
      return MakeReduceDecoder(params, std::move(input));
    case kImploded:
      return MakeImplodeDecoder(params, std::move(input));
    case kDeflate64:
      return MakeDeflate64Decoder(params, std::move(input));
    case kLzma:
      return MakeLzmaDecoder(params, std::move(input));
    case kZstd:
      return MakeZstdDecoder(params, std::move(input));
    case kXz:
      return MakeXzDecoder(params, std::move(input));
    default:
      return nullptr;
  }
}

}  // namespace brimet::archives
