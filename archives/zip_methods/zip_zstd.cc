// Zstandard (ZIP method 93): the entry's data is a zstd frame (or several), read with libzstd's
// streaming decoder, whose window is capped so that a frame cannot ask for unbounded memory.
#include <algorithm>
#include <memory>

#include "archives/zip_methods/zip_decoder.h"
#include "archives/zip_methods/zip_feed.h"
#include "archives/zip_methods/zip_libraries.h"

namespace brimet::archives {
namespace {

constexpr int kWindowLogMax = 28;  // 256 MiB, the library decoders' memory limit
static_assert(uint64_t{1} << kWindowLogMax == kDecoderMemoryLimit);

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder(const DecoderParams& params, ReadCompressed input)
      : size_(params.size), feed_(std::move(input)) {}
  ~ZstdDecoder() override {
    if (context_ != nullptr) zstd_->freeDCtx(context_);
  }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override {
    *got = 0;
    if (status_ != DecodeStatus::kOk) return status_;
    if (context_ == nullptr && (status_ = Start()) != DecodeStatus::kOk) return status_;
    if (complete_ || n == 0) return DecodeStatus::kOk;
    if (produced_ == size_) {
      // With the declared size produced, the frame must end without another byte.
      if (frameEnded_) {
        complete_ = true;
        return DecodeStatus::kOk;
      }
      uint8_t extra = 0;
      status_ = Run(&extra, 1, got, true);
      if (status_ == DecodeStatus::kOk && (*got != 0 || !frameEnded_)) {
        status_ = DecodeStatus::kDamaged;
      }
      *got = 0;
      complete_ = status_ == DecodeStatus::kOk;
      return status_;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - produced_));
    status_ = Run(out, want, got, false);
    if (status_ != DecodeStatus::kOk) {
      *got = 0;
      return status_;
    }
    produced_ += *got;
    if (*got == 0) return status_ = DecodeStatus::kDamaged;  // the data ends early
    return status_;
  }

 private:
  DecodeStatus Start() {
    if (zstd_ == nullptr) return DecodeStatus::kNoLibrary;
    context_ = zstd_->createDCtx();
    if (context_ == nullptr) return DecodeStatus::kNoMemory;
    if (zstd_->isError(zstd_->setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax))) {
      return DecodeStatus::kNoMemory;
    }
    return DecodeStatus::kOk;
  }

  /// Decodes into `out` until at least one byte is there or the input ends (or, with
  /// `stopAtFrameEnd`, a frame ends); at the end of a complete frame `*got` stays 0.
  DecodeStatus Run(uint8_t* out, size_t n, size_t* got, bool stopAtFrameEnd) {
    ZSTD_outBuffer output = {out, n, 0};
    while (output.pos == 0) {
      if (!feed_.Fill()) {
        if (feed_.Failed()) return DecodeStatus::kReadError;
        // libzstd may still hold output of the input it has taken.
        ZSTD_inBuffer none = {nullptr, 0, 0};
        size_t ret = zstd_->decompressStream(context_, &output, &none);
        if (zstd_->isError(ret)) return StatusOf(ret);
        if (output.pos == 0 && !frameEnded_) return DecodeStatus::kDamaged;  // cut short
        break;
      }
      ZSTD_inBuffer input = {feed_.Data(), feed_.Size(), 0};
      size_t ret = zstd_->decompressStream(context_, &output, &input);
      feed_.Consume(input.pos);
      if (zstd_->isError(ret)) return StatusOf(ret);
      frameEnded_ = ret == 0;
      if (frameEnded_ && stopAtFrameEnd) break;
    }
    *got = output.pos;
    return DecodeStatus::kOk;
  }

  DecodeStatus StatusOf(size_t ret) const {
    switch (zstd_->getErrorCode(ret)) {
      case ZSTD_error_memory_allocation:
      case ZSTD_error_frameParameter_windowTooLarge:
        return DecodeStatus::kNoMemory;
      default:
        return DecodeStatus::kDamaged;
    }
  }

  uint64_t size_;
  const ZstdCalls* const zstd_ = Libzstd();  // null when libzstd cannot be loaded
  ByteFeed feed_;
  ZSTD_DCtx* context_ = nullptr;
  DecodeStatus status_ = DecodeStatus::kOk;
  bool complete_ = false;
  bool frameEnded_ = false;  // the last call ended a frame, with all of its output flushed
  uint64_t produced_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeZstdDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<ZstdDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
