// The body of the ZIP method decoders' fuzz targets. The first input byte chooses: bit 0 a
// large declared size (1 MiB) instead of the second byte's value, bits 1 and 2 the
// general-purpose flags (Implode's dictionary and trees, LZMA's end marker), bit 3 reads in
// pieces of 1 to 7 bytes, bits 4 and 5 the compression factor (Reduce), bit 6 takes the output
// in pieces of 1 to 7 bytes; the rest is the compressed stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archives/zip_methods/zip_decoder.h"

namespace brimet::archives {

inline void FuzzDecoder(uint16_t method, const uint8_t* data, size_t size) {
  if (size < 2) return;
  uint8_t choice = data[0];
  DecoderParams params;
  params.method = method;
  params.flags = choice & 0x06;
  params.size = (choice & 0x01) != 0 ? uint64_t{1} << 20 : data[1];
  bool inPieces = (choice & 0x08) != 0;
  bool outPieces = (choice & 0x40) != 0;
  const uint8_t* stream = data + 2;
  size_t length = size - 2;
  size_t at = 0;
  size_t round = 0;
  auto input = [&](uint8_t* buf, size_t n) -> long {
    if (inPieces) n = std::min<size_t>(n, 1 + round++ % 7);
    size_t take = std::min(n, length - at);
    std::copy_n(stream + at, take, buf);
    at += take;
    return static_cast<long>(take);
  };
  std::unique_ptr<Decoder> decoder = MakeDecoder(params, input);
  if (decoder == nullptr) __builtin_trap();
  std::vector<uint8_t> out(65536);
  uint64_t total = 0;
  for (size_t i = 0;; ++i) {
    size_t got = 0;
    size_t want = outPieces && i < 4096 ? 1 + i % 7 : out.size();
    DecodeStatus status = decoder->Read(out.data(), want, &got);
    if (got > want) __builtin_trap();
    total += got;
    if (total > params.size) __builtin_trap();
    if (status != DecodeStatus::kOk) {
      // A failed decoder stays failed.
      if (decoder->Read(out.data(), out.size(), &got) != status || got != 0) __builtin_trap();
      return;
    }
    if (got == 0) break;
  }
  if (total != params.size) __builtin_trap();  // complete only at the declared size
}

}  // namespace brimet::archives
