// The byte feed of the ZIP method decoders: the entry's compressed bytes taken from its reader
// in large pieces, for a library that reads from a pointer and a count (LZMA, XZ, Zstandard)
// and for the bit reader of the project's own decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "archives/zip_methods/zip_decoder.h"

namespace brimet::archives {

class ByteFeed {
 public:
  static constexpr size_t kFirstBufferSize = 4 * 1024;
  static constexpr size_t kBufferSize = 64 * 1024;

  explicit ByteFeed(ReadCompressed input) : input_(std::move(input)) {}

  /// Makes bytes available when none are held; false when the input has ended or failed
  /// (Failed() tells which).
  bool Fill() {
    if (pos_ < held_) return true;
    if (ended_) return false;
    // The buffer starts small and doubles with each fill, so that an archive of many small
    // entries neither allocates nor clears a large one for each.
    if (size_ < kBufferSize) {
      size_ = size_ == 0 ? kFirstBufferSize : 2 * size_;
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    }
    long got = input_(buffer_.get(), size_);
    if (got <= 0) {
      failed_ = got < 0;
      ended_ = true;
      return false;
    }
    pos_ = 0;
    held_ = static_cast<size_t>(got);
    return true;
  }
  /// The bytes held and not yet used.
  const uint8_t* Data() const { return buffer_.get() + pos_; }
  size_t Size() const { return held_ - pos_; }
  /// Uses `n` of the held bytes.
  void Consume(size_t n) { pos_ += n; }
  /// True when the input has ended (or failed) and every byte was used.
  bool Ended() const { return ended_ && pos_ == held_; }
  bool Failed() const { return failed_; }

 private:
  ReadCompressed input_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t held_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

/// The most memory a library decoder may take for one entry's dictionary or window.
constexpr uint64_t kDecoderMemoryLimit = uint64_t{256} << 20;

}  // namespace brimet::archives
