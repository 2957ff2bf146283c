// The ZIP method numbers, and one factory per decoder of the project's own; MakeDecoder picks
// among them by the entry's method. Stored, deflated and bzip2 data go through the libraries.
#pragma once

#include <cstdint>
#include <memory>

#include "archives/zip_methods/zip_decoder.h"

namespace brimet::archives {

enum ZipMethod : uint16_t {
  kStored = 0,
  kShrunk = 1,
  kReducedFactor1 = 2,  // Reduce with compression factors 1 to 4: methods 2 to 5
  kReducedFactor4 = 5,
  kImploded = 6,
  kDeflated = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

std::unique_ptr<Decoder> MakeShrinkDecoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeReduceDecoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeImplodeDecoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeDeflate64Decoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeLzmaDecoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeZstdDecoder(const DecoderParams& params, ReadCompressed input);
std::unique_ptr<Decoder> MakeXzDecoder(const DecoderParams& params, ReadCompressed input);

}  // namespace brimet::archives
