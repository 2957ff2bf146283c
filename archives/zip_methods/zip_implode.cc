// Implode (method 6): a sliding dictionary of 4 KiB or 8 KiB (general-purpose flag bit 1)
// whose output is coded with two or three Shannon-Fano trees (flag bit 2): with three, the
// first codes the literal bytes and the shortest copy is 3 bytes; with two, literals are
// 8 plain bits and the shortest copy is 2. The length tree (64 values) and the distance tree
// (the high 6 bits of the distance) always follow.
//
// Each tree is stored as its code lengths: one byte giving the count of bytes that follow less
// one, then bytes whose high nibble is a run length less one and low nibble a code length
// less one. The codes are made from the lengths by ordering the values by length (ties by
// value), then giving the longest the code 0 and counting upwards; the bits of a code come
// most significant first. Then the stream: a 1 bit and a literal, or a 0 bit, the low 6 (4 KiB)
// or 7 (8 KiB) bits of the distance less one, the distance code, and the length code, with
// the longest length adding a further 8-bit byte. A copy from before the start reads zeros.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "archives/zip_methods/zip_bits.h"
#include "archives/zip_methods/zip_methods.h"

namespace brimet::archives {
namespace {

constexpr uint16_t kLargeDictionaryFlag = 1u << 1;
constexpr uint16_t kThreeTreesFlag = 1u << 2;
constexpr unsigned kMaxCodeLength = 16;
constexpr uint32_t kWindowSize = 8192;
// The output buffer: the window's history, then room for the output that follows it.
constexpr size_t kBufferEnd = kWindowSize + 32 * 1024;
// Copies of at least this distance go in steps of this many bytes.
constexpr size_t kCopyStep = 16;
constexpr unsigned kLengthValues = 64;
constexpr unsigned kDistanceValues = 64;
constexpr unsigned kLiteralValues = 256;
// The most bits one token can take: flag, 7 distance bits, two codes and the length byte.
constexpr unsigned kTokenBits = 1 + 7 + 2 * kMaxCodeLength + 8;

/// A Shannon-Fano code as lookup tables: the first kRootBits bits of the stream index the root
/// table, whose entry is a value and its code length, or the place and width of a second
/// table for the codes longer than kRootBits that begin with those bits.
class ShannonFanoTable {
 public:
  static constexpr unsigned kRootBits = 9;

  /// Reads the stored lengths of a tree of `values` values and builds the tables; false when
  /// the input ends or the lengths do not make a whole code of exactly that many values.
  bool Read(BitReader& bits, unsigned values) {
    std::array<uint8_t, kLiteralValues> lengths{};
    uint32_t stored = 0;
    if (!bits.Get(8, &stored)) return false;
    unsigned filled = 0;
    for (uint32_t i = 0; i <= stored; ++i) {
      uint32_t run = 0;
      if (!bits.Get(8, &run)) return false;
      unsigned count = (run >> 4) + 1;
      if (filled + count > values) return false;
      std::fill_n(lengths.begin() + filled, count, static_cast<uint8_t>((run & 0x0F) + 1));
      filled += count;
    }
    return filled == values && Build(lengths.data(), values);
  }

  /// Decodes one value from a cursor that holds a longest code; -1 when the bits name no value.
  int Decode(BitCursor& bits) const {
    const Entry* entries = entries_.data();
    Entry entry = entries[bits.Peek(kRootBits)];
    if (entry.kind == kSubtable)
      entry = entries[entry.value + (bits.Peek(kRootBits + entry.length) >> kRootBits)];
    if (entry.kind != kValue) return -1;
    bits.Drop(entry.length);
    return entry.value;
  }

  /// Decodes one value; -1 when the bits name no value or more bits are needed than
  /// `available`.
  int Decode(BitReader& bits, unsigned available) const {
    Entry entry = entries_[bits.Peek(kRootBits)];
    if (entry.kind == kSubtable) {
      uint32_t index = static_cast<uint32_t>(bits.Peek(kRootBits + entry.length) >> kRootBits);
      entry = entries_[entry.value + index];
    }
    if (entry.kind != kValue || entry.length > available) return -1;
    bits.Drop(entry.length);
    return entry.value;
  }

 private:
  enum Kind : uint8_t { kNone, kValue, kSubtable };
  struct Entry {
    uint16_t value = 0;  // the value, or where the second table starts
    uint8_t length = 0;  // the code's length, or the second table's index width
    Kind kind = kNone;
  };

  bool Build(const uint8_t* lengths, unsigned values) {
    // The values ordered by length, ties by value.
    std::array<uint16_t, kMaxCodeLength + 2> starts{};
    for (unsigned v = 0; v < values; ++v) ++starts[lengths[v] + 1];
    for (unsigned length = 1; length <= kMaxCodeLength; ++length)
      starts[length + 1] += starts[length];
    std::array<uint16_t, kLiteralValues> order{};
    for (unsigned v = 0; v < values; ++v) order[starts[lengths[v]]++] = static_cast<uint16_t>(v);
    // Codes as 16-bit numbers, counted up from the longest; a code that passes 16 bits means
    // lengths that no tree has.
    std::array<uint32_t, kLiteralValues> codes{};
    uint32_t code = 0;
    uint32_t step = 0;
    unsigned last = 0;
    for (unsigned i = values; i-- > 0;) {
      code += step;
      unsigned length = lengths[order[i]];
      if (length != last) {
        last = length;
        step = 1u << (kMaxCodeLength - length);
      }
      codes[order[i]] = code;
    }
    if (code + step != 1u << kMaxCodeLength) return false;

    std::array<uint8_t, 1u << kRootBits> widths{};
    for (unsigned v = 0; v < values; ++v) {
      if (lengths[v] <= kRootBits) continue;
      uint32_t root = StreamOrder(codes[v], lengths[v]) & ((1u << kRootBits) - 1);
      widths[root] = std::max<uint8_t>(widths[root], lengths[v] - kRootBits);
    }
    size_t size = size_t{1} << kRootBits;
    entries_.assign(size, Entry{});
    for (uint32_t root = 0; root < widths.size(); ++root) {
      if (widths[root] == 0) continue;
      entries_[root] = {static_cast<uint16_t>(size), widths[root], kSubtable};
      size += size_t{1} << widths[root];
    }
    entries_.resize(size);
    for (unsigned v = 0; v < values; ++v) {
      unsigned length = lengths[v];
      uint32_t pattern = StreamOrder(codes[v], length);
      Entry entry{static_cast<uint16_t>(v), static_cast<uint8_t>(length), kValue};
      if (length <= kRootBits) {
        for (uint32_t i = pattern; i < (1u << kRootBits); i += 1u << length) entries_[i] = entry;
        continue;
      }
      const Entry& table = entries_[pattern & ((1u << kRootBits) - 1)];
      unsigned rest = length - kRootBits;
      for (uint32_t i = pattern >> kRootBits; i < (1u << table.length); i += 1u << rest)
        entries_[table.value + i] = entry;
    }
    return true;
  }

  // The code's bits in the order the stream gives them, the first in bit 0.
  static uint32_t StreamOrder(uint32_t code, unsigned length) {
    static constexpr std::array<uint8_t, 256> kReversed = [] {
      std::array<uint8_t, 256> table{};
      for (unsigned i = 0; i < 256; ++i)
        for (unsigned bit = 0; bit < 8; ++bit) table[i] |= ((i >> bit) & 1) << (7 - bit);
      return table;
    }();
    uint32_t reversed = (uint32_t{kReversed[code & 0xFF]} << 8) | kReversed[(code >> 8) & 0xFF];
    return reversed & ((1u << length) - 1);
  }

  std::vector<Entry> entries_;
};

class ImplodeDecoder : public Decoder {
 public:
  ImplodeDecoder(const DecoderParams& params, ReadCompressed input)
      : bits_(std::move(input)),
        remaining_(params.size),
        distanceLowBits_((params.flags & kLargeDictionaryFlag) != 0 ? 7 : 6),
        literalTree_((params.flags & kThreeTreesFlag) != 0),
        minimumCopy_(literalTree_ ? 3 : 2) {}

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override {
    *got = 0;
    if (status_ == DecodeStatus::kOk && !started_) {
      status_ = ReadTrees();
      started_ = true;
    }
    size_t limit = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
    size_t done = 0;
    while (status_ == DecodeStatus::kOk && done < limit) {
      if (position_ == kBufferEnd) {
        // The history slides to the front; copies reach no further back.
        std::memmove(buffer_.get(), buffer_.get() + kBufferEnd - kWindowSize, kWindowSize);
        position_ = kWindowSize;
      }
      size_t from = position_;
      Decode(std::min(limit - done, kBufferEnd - position_));
      std::memcpy(out + done, buffer_.get() + from, position_ - from);
      done += position_ - from;
    }
    remaining_ -= done;
    *got = done;
    return status_;
  }

 private:
  // Decodes up to `want` bytes at position_. The loop keeps its state in locals: stores of
  // output bytes may alias any member.
  void Decode(size_t want) {
    uint8_t* const buffer = buffer_.get();
    size_t position = position_;
    const size_t end = position + want;
    uint32_t copyLeft = copyLeft_;
    uint32_t distance = copyDistance_;
    auto copy = [&] {
      size_t take = std::min<size_t>(copyLeft, end - position);
      const uint8_t* from = buffer + position - distance;
      uint8_t* to = buffer + position;
      if (distance >= kCopyStep) {
        // Whole steps, the last reaching past the copy into the spare bytes: each step reads
        // only bytes already written.
        for (size_t i = 0; i < take; i += kCopyStep) std::memcpy(to + i, from + i, kCopyStep);
      } else {
        for (size_t i = 0; i < take; ++i) to[i] = from[i];
      }
      position += take;
      copyLeft -= static_cast<uint32_t>(take);
    };
    while (status_ == DecodeStatus::kOk && position < end) {
      if (copyLeft > 0) {
        copy();
        continue;
      }
      BitCursor bits = bits_.Borrow();
      if (bits.HasWord()) {
        // While the feed holds a whole token, with room to spare, no read needs a check.
        bool damaged = false;
        while (position < end && bits.HasWord()) {
          bits.Refill();
          if (bits.Peek(1) == 1) {
            int literal = static_cast<int>(bits.Peek(9) >> 1);
            bits.Drop(literalTree_ ? 1 : 9);
            if (literalTree_ && (literal = literals_.Decode(bits)) < 0) {
              damaged = true;
              break;
            }
            buffer[position++] = static_cast<uint8_t>(literal);
            continue;
          }
          uint32_t low = static_cast<uint32_t>(bits.Peek(1 + distanceLowBits_) >> 1);
          bits.Drop(1 + distanceLowBits_);
          int high = distances_.Decode(bits);
          int length = high < 0 ? -1 : lengths_.Decode(bits);
          if (length < 0) {
            damaged = true;
            break;
          }
          copyLeft = static_cast<uint32_t>(length) + minimumCopy_;
          if (length == kLengthValues - 1) {
            copyLeft += static_cast<uint32_t>(bits.Peek(8));
            bits.Drop(8);
          }
          distance = ((static_cast<uint32_t>(high) << distanceLowBits_) | low) + 1;
          copy();
        }
        bits_.Return(bits);
        if (damaged) status_ = DecodeStatus::kDamaged;
        continue;
      }
      copyDistance_ = distance;
      int literal = bits_.Need(kTokenBits) ? Token(kTokenBits, &copyLeft) : Token(0, &copyLeft);
      distance = copyDistance_;
      if (literal >= 0) buffer[position++] = static_cast<uint8_t>(literal);
    }
    position_ = position;
    copyLeft_ = copyLeft;
    copyDistance_ = distance;
  }

  DecodeStatus ReadTrees() {
    if (literalTree_ && !literals_.Read(bits_, kLiteralValues)) return bits_.Shortfall();
    if (!lengths_.Read(bits_, kLengthValues)) return bits_.Shortfall();
    if (!distances_.Read(bits_, kDistanceValues)) return bits_.Shortfall();
    return DecodeStatus::kOk;
  }

  // One token: a literal byte (the result), or the start of a copy (-1, with `*copyLeft` and
  // copyDistance_ set), or -1 with status_ set when the data is damaged or ends. `held` is how
  // many bits are known to be held: a whole token's worth, or 0 near the end of the input,
  // where every read is checked.
  int Token(unsigned held, uint32_t* copyLeft) {
    if (held == 0 && !bits_.Need(1)) return Fail();
    bool literal = bits_.Peek(1) == 1;
    bits_.Drop(1);
    if (literal) {
      if (literalTree_) {
        int value = literals_.Decode(bits_, held != 0 ? kMaxCodeLength : Held());
        return value >= 0 ? value : Fail();
      }
      if (held == 0 && !bits_.Need(8)) return Fail();
      int value = static_cast<int>(bits_.Peek(8));
      bits_.Drop(8);
      return value;
    }
    if (held == 0 && !bits_.Need(distanceLowBits_)) return Fail();
    uint32_t distance = static_cast<uint32_t>(bits_.Peek(distanceLowBits_));
    bits_.Drop(distanceLowBits_);
    int high = distances_.Decode(bits_, held != 0 ? kMaxCodeLength : Held());
    if (high < 0) return Fail();
    int length = lengths_.Decode(bits_, held != 0 ? kMaxCodeLength : Held());
    if (length < 0) return Fail();
    *copyLeft = static_cast<uint32_t>(length) + minimumCopy_;
    if (length == kLengthValues - 1) {
      if (held == 0 && !bits_.Need(8)) return Fail();
      *copyLeft += static_cast<uint32_t>(bits_.Peek(8));
      bits_.Drop(8);
    }
    copyDistance_ = ((static_cast<uint32_t>(high) << distanceLowBits_) | distance) + 1;
    return -1;
  }

  int Fail() {
    status_ = bits_.Shortfall();
    return -1;
  }

  // Loads what bits are left, up to a longest code, and says how many are held.
  unsigned Held() {
    bits_.Need(kMaxCodeLength);
    return bits_.Available();
  }

  BitReader bits_;
  uint64_t remaining_;
  const unsigned distanceLowBits_;
  const bool literalTree_;
  const unsigned minimumCopy_;
  DecodeStatus status_ = DecodeStatus::kOk;
  bool started_ = false;
  ShannonFanoTable literals_;
  ShannonFanoTable lengths_;
  ShannonFanoTable distances_;
  uint32_t copyLeft_ = 0;
  uint32_t copyDistance_ = 0;
  // The output runs on through buffer_ after the window's worth of history, which starts as
  // zeros: a copy from before the start reads zeros.
  std::unique_ptr<uint8_t[]> buffer_ = [] {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferEnd + kCopyStep);
    std::fill_n(buffer.get(), kWindowSize, uint8_t{0});
    return buffer;
  }();
  size_t position_ = kWindowSize;
};

}  // namespace

std::unique_ptr<Decoder> MakeImplodeDecoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<ImplodeDecoder>(params, std::move(input));
}

}  // namespace brimet::archives
