// Shrink (method 1): LZW with codes of 9 to 13 bits. Codes 0-255 are the bytes themselves;
// every other code names the string of an earlier code followed by one byte. Code 256 is an
// escape: 256,1 widens the codes by one bit, 256,2 frees every code that no other code extends
// (the leaves of the tree), whose numbers are then given out again lowest first. The width
// never changes by itself, and a full table stays as it is until the compressor clears it.
#include <array>
#include <utility>

#include "archives/zip_methods/zip_bits.h"
#include "archives/zip_methods/zip_methods.h"

namespace brimet::archives {
namespace {

constexpr unsigned kFirstWidth = 9;
constexpr unsigned kLastWidth = 13;
constexpr uint32_t kTableSize = 1u << kLastWidth;
constexpr uint32_t kEscape = 256;
constexpr uint32_t kWiden = 1;
constexpr uint32_t kPartialClear = 2;
constexpr uint32_t kFirstFree = 257;
constexpr uint16_t kUnused = 0xFFFF;  // the prefix of a code that names no string
constexpr uint32_t kNoCode = 0xFFFFFFFF;

class ShrinkDecoder : public Decoder {
 public:
  ShrinkDecoder(const DecoderParams& params, ReadCompressed input)
      : bits_(std::move(input)), remaining_(params.size) {
    prefix_.fill(kUnused);
  }

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override {
    size_t done = 0;
    while (status_ == DecodeStatus::kOk && done < n && remaining_ > 0) {
      if (pendingAt_ == stack_.size()) {
        status_ = NextCode();
        continue;
      }
      size_t take = std::min<size_t>(stack_.size() - pendingAt_, n - done);
      if (take > remaining_) take = remaining_;
      std::copy_n(stack_.data() + pendingAt_, take, out + done);
      pendingAt_ += take;
      done += take;
      remaining_ -= take;
    }
    *got = done;
    return status_;
  }

 private:
  bool InUse(uint32_t code) const { return code < kEscape || prefix_[code] != kUnused; }

  // Reads one code; a string code leaves its bytes pending in the stack.
  DecodeStatus NextCode() {
    uint32_t code = 0;
    if (!bits_.Get(width_, &code)) return bits_.Shortfall();
    if (code == kEscape) return Escape();
    if (code >= kTableSize) return DecodeStatus::kDamaged;
    bool known = InUse(code);
    if (previous_ == kNoCode) {
      if (!known || !Expand(code)) return DecodeStatus::kDamaged;
      previous_ = code;
      return DecodeStatus::kOk;
    }
    // The string of the code before, extended by this code's first byte, takes the lowest free
    // number; when this code is that very number (the compressor used it as soon as it made
    // it) its first byte is the first byte of the code before.
    if (!known && code != nextFree_) return DecodeStatus::kDamaged;
    if (!Expand(known ? code : previous_)) return DecodeStatus::kDamaged;
    if (nextFree_ < kTableSize) {
      uint32_t added = nextFree_;
      prefix_[added] = static_cast<uint16_t>(previous_);
      suffix_[added] = stack_[pendingAt_];
      FindNextFree(added + 1);
    }
    if (!known && !Expand(code)) return DecodeStatus::kDamaged;
    previous_ = code;
    return DecodeStatus::kOk;
  }

  DecodeStatus Escape() {
    uint32_t command = 0;
    if (!bits_.Get(width_, &command)) return bits_.Shortfall();
    if (command == kWiden && width_ < kLastWidth) {
      ++width_;
      return DecodeStatus::kOk;
    }
    if (command == kPartialClear) {
      PartialClear();
      return DecodeStatus::kOk;
    }
    return DecodeStatus::kDamaged;
  }

  // Frees every code that is no other code's prefix.
  void PartialClear() {
    std::array<bool, kTableSize> isPrefix{};
    for (uint32_t code = kFirstFree; code < kTableSize; ++code)
      if (prefix_[code] != kUnused) isPrefix[prefix_[code]] = true;
    for (uint32_t code = kFirstFree; code < kTableSize; ++code)
      if (!isPrefix[code]) prefix_[code] = kUnused;
    FindNextFree(kFirstFree);
  }

  void FindNextFree(uint32_t from) {
    nextFree_ = from;
    while (nextFree_ < kTableSize && prefix_[nextFree_] != kUnused) ++nextFree_;
  }

  // Puts the string of `code` at the end of the stack; false when its chain of prefixes is
  // longer than the table, which only a loop made by damaged data can give.
  bool Expand(uint32_t code) {
    size_t at = stack_.size();
    while (code >= kEscape) {
      if (at == 1 || prefix_[code] == kUnused) return false;
      stack_[--at] = suffix_[code];
      code = prefix_[code];
    }
    stack_[--at] = static_cast<uint8_t>(code);
    pendingAt_ = at;
    return true;
  }

  BitReader bits_;
  uint64_t remaining_;
  DecodeStatus status_ = DecodeStatus::kOk;
  unsigned width_ = kFirstWidth;
  uint32_t previous_ = kNoCode;
  uint32_t nextFree_ = kFirstFree;
  std::array<uint16_t, kTableSize> prefix_;
  std::array<uint8_t, kTableSize> suffix_{};
  std::array<uint8_t, kTableSize + 1> stack_{};
  size_t pendingAt_ = kTableSize + 1;
};

}  // namespace

std::unique_ptr<Decoder> MakeShrinkDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<ShrinkDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
