// The part that the LZMA (method 14) and XZ (method 95) decoders share: a liblzma stream fed
// from the entry's reader and stopped at the entry's declared size.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "archives/zip_methods/zip_decoder.h"
#include "archives/zip_methods/zip_feed.h"
#include "archives/zip_methods/zip_libraries.h"

namespace brimet::archives {

class LibLzmaDecoder : public Decoder {
 public:
  LibLzmaDecoder(const DecoderParams& params, ReadCompressed input);
  ~LibLzmaDecoder() override;
  LibLzmaDecoder(const LibLzmaDecoder&) = delete;
  LibLzmaDecoder& operator=(const LibLzmaDecoder&) = delete;

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override;

 protected:
  /// Sets up `stream_` for the method, reading any header of its own from `feed_`.
  virtual DecodeStatus Start() = 0;
  /// The decoder's status for a liblzma result other than LZMA_OK and LZMA_STREAM_END.
  static DecodeStatus StatusOf(lzma_ret ret);

  const DecoderParams params_;
  const LzmaCalls* const lzma_ = Liblzma();  // null when liblzma cannot be loaded
  ByteFeed feed_;
  lzma_stream stream_ = LZMA_STREAM_INIT;

 private:
  /// Runs the stream into `out` (`n` bytes); `*ended` when liblzma reports the stream's end.
  DecodeStatus Run(uint8_t* out, size_t n, size_t* got, bool* ended);
  DecodeStatus Finish();

  DecodeStatus status_ = DecodeStatus::kOk;
  bool started_ = false;
  bool complete_ = false;
  uint64_t produced_ = 0;
};

}  // namespace brimet::archives
