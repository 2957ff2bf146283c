// The decoders of the ZIP compression methods that no Debian library reads (Shrink, Reduce,
// Implode, Deflate64) and of those read through one (LZMA, XZ, Zstandard): each takes the
// entry's raw compressed bytes from a reader and hands out its uncompressed bytes in pieces,
// with memory bounded by its dictionary, never by the entry's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace brimet::archives {

/// Fills `buf` with up to `n` raw compressed bytes of the entry: the count, 0 at the end of the
/// entry's compressed data, or -1 when the bytes could not be read.
using ReadCompressed = std::function<long(uint8_t* buf, size_t n)>;

enum class DecodeStatus {
  kOk,         // a piece was produced, or (with *got 0) the entry is complete
  kDamaged,    // the stream ends early, refers before its start, or does not add up
  kNoMemory,   // the decoder's tables could not be had
  kReadError,  // the reader gave -1
  kNoLibrary,  // the library that decodes the method cannot be loaded on this machine
};

/// What a decoder is given of its entry.
struct DecoderParams {
  uint16_t method = 0;  // the ZIP method number
  uint16_t flags = 0;   // the general-purpose flags (Implode reads bits 1 and 2)
  uint64_t size = 0;    // the uncompressed size the entry declares: decoding stops there
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Writes up to `n` bytes of output to `out` and sets `*got`; `*got` 0 with kOk means the
  /// entry's declared size has been produced and its stream ended where it should.
  virtual DecodeStatus Read(uint8_t* out, size_t n, size_t* got) = 0;
};

/// A decoder for the method, or null when the method is none of these.
std::unique_ptr<Decoder> MakeDecoder(const DecoderParams& params, ReadCompressed input);

}  // namespace brimet::archives
