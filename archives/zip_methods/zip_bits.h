// The bit reader of the ZIP method decoders: compressed bytes taken from the entry's reader in
// large pieces and handed out as bits, least significant bit of each byte first, as every
// method of the family packs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "archives/zip_methods/zip_decoder.h"
#include "archives/zip_methods/zip_feed.h"

namespace brimet::archives {

/// The bits of a BitReader as a decoder's inner loop holds them in locals (stores of output
/// bytes may alias any member, so bits kept in members go through memory for every token),
/// with the input bytes the reader's feed holds. While at least 8 bytes remain, Refill makes
/// at least 56 bits available without a check.
struct BitCursor {
  uint64_t bits;
  unsigned count;
  const uint8_t* next;
  const uint8_t* end;

  bool HasWord() const { return end - next >= 8; }
  void Refill() {
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) word |= uint64_t{next[i]} << (8 * i);
    bits |= word << count;
    next += (63 - count) / 8;
    count |= 56;
  }
  uint64_t Peek(unsigned n) const { return bits & ((uint64_t{1} << n) - 1); }
  void Drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
};

class BitReader {
 public:
  explicit BitReader(ReadCompressed input) : feed_(std::move(input)) {}

  /// Makes at least `n` bits (at most 56) available; false when the input ends first or fails
  /// (Failed() tells which). Bits past the end never read as data: Peek beyond Available()
  /// gives zeros or the bits that follow in the input.
  bool Need(unsigned n) {
    if (count_ >= n) return true;
    if (feed_.Size() >= 8) {
      // Eight bytes at once: as many whole bytes as fit are taken; the bits of the next byte
      // that also land are that byte's own, so a later load puts the same bits in their place.
      uint64_t word = 0;
      for (unsigned i = 0; i < 8; ++i) word |= uint64_t{feed_.Data()[i]} << (8 * i);
      bits_ |= word << count_;
      unsigned taken = (63 - count_) / 8;
      feed_.Consume(taken);
      count_ += 8 * taken;
      return true;
    }
    while (count_ < n) {
      if (!feed_.Fill()) return false;
      bits_ |= uint64_t{*feed_.Data()} << count_;
      feed_.Consume(1);
      count_ += 8;
    }
    return true;
  }
  /// The next `n` bits (n at most 56, after Need(n)) without using them.
  uint64_t Peek(unsigned n) const { return bits_ & ((uint64_t{1} << n) - 1); }
  /// Uses `n` bits (at most what Need made available).
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  /// Reads `n` bits (at most 56) into `*value`; false at the end of the input.
  bool Get(unsigned n, uint32_t* value) {
    if (!Need(n)) return false;
    *value = static_cast<uint32_t>(Peek(n));
    Drop(n);
    return true;
  }
  /// The held bits and the feed's bytes for an inner loop; nothing may read this reader until
  /// Return gives them back.
  BitCursor Borrow() const { return {bits_, count_, feed_.Data(), feed_.Data() + feed_.Size()}; }
  void Return(const BitCursor& cursor) {
    bits_ = cursor.bits;
    count_ = cursor.count;
    feed_.Consume(static_cast<size_t>(cursor.next - feed_.Data()));
  }
  /// Drops the bits that remain of the current byte.
  void AlignToByte() { Drop(count_ % 8); }
  /// Bits taken from the input but not yet used.
  unsigned Available() const { return count_; }
  /// True when the reader gave -1.
  bool Failed() const { return feed_.Failed(); }
  /// What a decoder reports when its input gave out before a bit it needed: the reader's
  /// failure, else a stream that ends early.
  DecodeStatus Shortfall() const {
    return Failed() ? DecodeStatus::kReadError : DecodeStatus::kDamaged;
  }
  /// True when the input is used up: no held bits and nothing left to read.
  bool AtEnd() { return count_ == 0 && !feed_.Fill(); }

 private:
  ByteFeed feed_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace brimet::archives
