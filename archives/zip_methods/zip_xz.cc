// XZ (ZIP method 95): the entry's data is a whole .xz stream, read with liblzma's stream
// decoder, which checks the stream's own integrity check as well. The pump shared with the
// LZMA method lives here too.
#include <algorithm>
#include <memory>

#include "archives/zip_methods/zip_liblzma.h"

namespace brimet::archives {

LibLzmaDecoder::LibLzmaDecoder(const DecoderParams& params, ReadCompressed input)
    : params_(params), feed_(std::move(input)) {}

LibLzmaDecoder::~LibLzmaDecoder() {
  if (lzma_ != nullptr) lzma_->end(&stream_);
}

DecodeStatus LibLzmaDecoder::StatusOf(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return DecodeStatus::kNoMemory;
    default:
      return DecodeStatus::kDamaged;
  }
}

DecodeStatus LibLzmaDecoder::Read(uint8_t* out, size_t n, size_t* got) {
  *got = 0;
  if (status_ != DecodeStatus::kOk) return status_;
  if (!started_) {
    started_ = true;
    if (lzma_ == nullptr) return status_ = DecodeStatus::kNoLibrary;
    if ((status_ = Start()) != DecodeStatus::kOk) return status_;
  }
  if (complete_ || n == 0) return DecodeStatus::kOk;
  if (produced_ == params_.size) {
    if ((status_ = Finish()) == DecodeStatus::kOk) complete_ = true;
    return status_;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, params_.size - produced_));
  bool ended = false;
  status_ = Run(out, want, got, &ended);
  produced_ += *got;
  if (status_ == DecodeStatus::kOk && ended) {
    if (produced_ < params_.size) status_ = DecodeStatus::kDamaged;  // ends early
    complete_ = status_ == DecodeStatus::kOk;
  }
  if (status_ != DecodeStatus::kOk) *got = 0;
  return status_;
}

DecodeStatus LibLzmaDecoder::Run(uint8_t* out, size_t n, size_t* got, bool* ended) {
  stream_.next_out = out;
  stream_.avail_out = n;
  while (stream_.avail_out == n) {
    feed_.Fill();
    if (feed_.Failed()) return DecodeStatus::kReadError;
    stream_.next_in = feed_.Data();
    stream_.avail_in = feed_.Size();
    // With the input used up, FINISH makes liblzma report a stream cut short.
    lzma_ret ret = lzma_->code(&stream_, feed_.Ended() ? LZMA_FINISH : LZMA_RUN);
    feed_.Consume(feed_.Size() - stream_.avail_in);
    if (ret == LZMA_STREAM_END) {
      *ended = true;
      break;
    }
    if (ret != LZMA_OK) return StatusOf(ret);
  }
  *got = n - stream_.avail_out;
  return DecodeStatus::kOk;
}

/// With the declared size produced, the stream must end without another byte of output.
DecodeStatus LibLzmaDecoder::Finish() {
  uint8_t extra = 0;
  size_t got = 0;
  bool ended = false;
  DecodeStatus status = Run(&extra, 1, &got, &ended);
  if (status != DecodeStatus::kOk) return status;
  return got == 0 && ended ? DecodeStatus::kOk : DecodeStatus::kDamaged;
}

namespace {

class XzDecoder : public LibLzmaDecoder {
 public:
  using LibLzmaDecoder::LibLzmaDecoder;

 protected:
  DecodeStatus Start() override {
    lzma_ret ret = lzma_->streamDecoder(&stream_, kDecoderMemoryLimit, 0);
    return ret == LZMA_OK ? DecodeStatus::kOk : StatusOf(ret);
  }
};

}  // namespace

std::unique_ptr<Decoder> MakeXzDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<XzDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
