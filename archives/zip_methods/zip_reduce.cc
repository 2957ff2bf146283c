// Reduce (methods 2 to 5, compression factors 1 to 4), two stages undone in turn.
//
// First the follower sets: for each byte value from 255 down to 0, 6 bits give how many
// followers it has (at most 32), then 8 bits each. A byte whose predecessor has followers is
// a 1 bit and 8 bits of the byte itself, or a 0 bit and the index of the byte among the
// predecessor's followers in as many bits as the largest index needs (at least one); a byte
// whose predecessor has none is 8 bits. The first byte's predecessor is 0.
//
// The bytes so made are a stream with one escape, DLE (0x90): DLE 0 is the byte 0x90 itself,
// DLE V [L] D a copy. The low 8-F bits of V (F the factor) are the length less 3, with all
// of them set meaning that a further byte L adds to it; the high F bits of V and the byte D
// give the distance less 1. A copy from before the start of the output reads zeros.
#include <algorithm>
#include <array>
#include <utility>

#include "archives/zip_methods/zip_bits.h"
#include "archives/zip_methods/zip_methods.h"

namespace brimet::archives {
namespace {

constexpr uint8_t kDle = 0x90;
constexpr unsigned kMaxFollowers = 32;
constexpr unsigned kMinimumCopy = 3;
constexpr uint32_t kWindowSize = 4096;  // the farthest copy of factor 4: 15 * 256 + 255 + 1
constexpr uint32_t kWindowMask = kWindowSize - 1;

enum class Escape { kNone, kAfterDle, kLength, kDistance };

class ReduceDecoder : public Decoder {
 public:
  ReduceDecoder(const DecoderParams& params, ReadCompressed input)
      : bits_(std::move(input)),
        remaining_(params.size),
        factor_(params.method - kReducedFactor1 + 1),
        lengthMask_((1u << (8 - factor_)) - 1) {}

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override {
    *got = 0;
    if (status_ == DecodeStatus::kOk && !started_) {
      status_ = ReadFollowerSets();
      started_ = true;
    }
    size_t done = 0;
    while (status_ == DecodeStatus::kOk && done < n && remaining_ > 0) {
      if (copyLeft_ > 0) {
        done += Copy(out + done, n - done);
        continue;
      }
      uint8_t byte = 0;
      status_ = NextByte(&byte);
      if (status_ == DecodeStatus::kOk && Unescape(byte)) Put(out + done++, byte);
    }
    *got = done;
    return status_;
  }

 private:
  DecodeStatus ReadFollowerSets() {
    for (unsigned value = 256; value-- > 0;) {
      uint32_t count = 0;
      if (!bits_.Get(6, &count)) return bits_.Shortfall();
      if (count > kMaxFollowers) return DecodeStatus::kDamaged;
      counts_[value] = static_cast<uint8_t>(count);
      indexBits_[value] = 1;
      while ((1u << indexBits_[value]) < count) ++indexBits_[value];
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t follower = 0;
        if (!bits_.Get(8, &follower)) return bits_.Shortfall();
        followers_[value][i] = static_cast<uint8_t>(follower);
      }
    }
    return DecodeStatus::kOk;
  }

  // The next byte of the escaped stream, undoing the follower sets.
  DecodeStatus NextByte(uint8_t* byte) {
    uint32_t value = 0;
    unsigned count = counts_[last_];
    if (!bits_.Need(9)) {
      // Near the end of the input each read is checked on its own.
      if (count > 0 && !bits_.Get(1, &value)) return bits_.Shortfall();
      bool literal = count == 0 || value == 1;
      if (!bits_.Get(literal ? 8 : indexBits_[last_], &value)) return bits_.Shortfall();
      if (!literal && value >= count) return DecodeStatus::kDamaged;
      *byte = literal ? static_cast<uint8_t>(value) : followers_[last_][value];
    } else if (count == 0 || bits_.Peek(1) == 1) {
      unsigned skip = count == 0 ? 0 : 1;
      *byte = static_cast<uint8_t>(bits_.Peek(8 + skip) >> skip);
      bits_.Drop(8 + skip);
    } else {
      unsigned width = indexBits_[last_];
      value = static_cast<uint32_t>(bits_.Peek(1 + width) >> 1);
      bits_.Drop(1 + width);
      if (value >= count) return DecodeStatus::kDamaged;
      *byte = followers_[last_][value];
    }
    last_ = *byte;
    return DecodeStatus::kOk;
  }

  // Takes one byte of the escaped stream; true when it is a byte of the output.
  bool Unescape(uint8_t& byte) {
    switch (escape_) {
      case Escape::kNone:
        if (byte != kDle) return true;
        escape_ = Escape::kAfterDle;
        return false;
      case Escape::kAfterDle:
        if (byte == 0) {
          escape_ = Escape::kNone;
          byte = kDle;
          return true;
        }
        lead_ = byte;
        copyLength_ = byte & lengthMask_;
        escape_ = copyLength_ == lengthMask_ ? Escape::kLength : Escape::kDistance;
        return false;
      case Escape::kLength:
        copyLength_ += byte;
        escape_ = Escape::kDistance;
        return false;
      case Escape::kDistance:
        copyDistance_ = (uint32_t{lead_} >> (8 - factor_)) * 256 + byte + 1;
        copyLeft_ = copyLength_ + kMinimumCopy;
        escape_ = Escape::kNone;
        return false;
    }
    return false;
  }

  size_t Copy(uint8_t* out, size_t n) {
    size_t take = std::min<uint64_t>({copyLeft_, n, remaining_});
    for (size_t i = 0; i < take; ++i)
      Put(out + i, window_[(position_ - copyDistance_) & kWindowMask]);
    copyLeft_ -= static_cast<uint32_t>(take);
    return take;
  }

  void Put(uint8_t* out, uint8_t byte) {
    *out = byte;
    window_[position_++ & kWindowMask] = byte;
    --remaining_;
  }

  BitReader bits_;
  uint64_t remaining_;
  const unsigned factor_;
  const uint32_t lengthMask_;
  DecodeStatus status_ = DecodeStatus::kOk;
  bool started_ = false;
  std::array<std::array<uint8_t, kMaxFollowers>, 256> followers_{};
  std::array<uint8_t, 256> counts_{};
  std::array<uint8_t, 256> indexBits_{};
  uint8_t last_ = 0;
  Escape escape_ = Escape::kNone;
  uint8_t lead_ = 0;
  uint32_t copyLength_ = 0;
  uint32_t copyDistance_ = 0;
  uint32_t copyLeft_ = 0;
  uint32_t position_ = 0;
  std::array<uint8_t, kWindowSize> window_{};
};

}  // namespace

std::unique_ptr<Decoder> MakeReduceDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<ReduceDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
