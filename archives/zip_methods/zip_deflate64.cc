// Deflate64 (ZIP method 9): deflate with a 64 KiB window, length code 285 carrying 16 extra
// bits over a base of 3, and distance codes 30 and 31 (14 extra bits each). Blocks are stored,
// fixed-code or dynamic-code as in deflate; Huffman codes are decoded through a two-level table
// (the first 10 bits, then a small table per longer prefix).
//
// Output goes into a ring of twice the window, so that up to a window's worth of bytes not yet
// handed out sits beside the window that later matches may copy from.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "archives/zip_methods/zip_bits.h"
#include "archives/zip_methods/zip_decoder.h"

namespace brimet::archives {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr size_t kWindow = 64 * 1024;
constexpr size_t kRing = 2 * kWindow;
constexpr size_t kRingMask = kRing - 1;

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLiteralCodes = 286;  // 0-285 carry meaning; 286 and 287 never do
constexpr unsigned kDistanceCodes = 32;  // all 32 carry meaning in Deflate64
constexpr unsigned kCodeLengthCodes = 19;
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;

// Block types, the two bits after BFINAL.
constexpr unsigned kStoredBlock = 0;
constexpr unsigned kFixedBlock = 1;
constexpr unsigned kDynamicBlock = 2;

// Lengths of codes 257-285: base and extra bits. Code 285 is where Deflate64 differs.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint16_t, kDistanceCodes> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, kDistanceCodes> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code lengths of the code-length code.
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/// One slot of a decoding table: a symbol and the bits its code takes, a link to a second-level
/// table of `bits` index bits at `value`, or no code at all.
struct TableEntry {
  enum Kind : uint8_t { kInvalid, kSymbol, kLink };
  uint16_t value = 0;
  uint8_t bits = 0;
  Kind kind = kInvalid;
};

/// A canonical Huffman code as a table indexed by the next `rootBits` input bits.
class HuffmanTable {
 public:
  explicit HuffmanTable(unsigned rootBits) : rootBits_(rootBits) { entries_.reserve(4096); }

  /// Builds the table from the code lengths of `count` symbols (0 = unused); false when the
  /// lengths over-subscribe the code or leave it incomplete. A code of a single symbol (and,
  /// when `allowEmpty`, one of none) is accepted as deflate writers emit them.
  bool Build(const uint8_t* lengths, unsigned count, bool allowEmpty);

  unsigned RootBits() const { return rootBits_; }
  const TableEntry& operator[](size_t i) const { return entries_[i]; }

 private:
  unsigned rootBits_;
  std::vector<TableEntry> entries_;
};

/// `code` of `bits` bits with its bit order reversed: deflate sends a code's top bit first.
unsigned Reverse(unsigned code, unsigned bits) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < bits; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

bool HuffmanTable::Build(const uint8_t* lengths, unsigned count, bool allowEmpty) {
  std::array<unsigned, kMaxCodeBits + 1> perLength{};
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  int left = 1;
  unsigned used = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left = left * 2 - static_cast<int>(perLength[len]);
    if (left < 0) return false;  // over-subscribed
    used += perLength[len];
  }
  if (used == 0 && !allowEmpty) return false;
  if (left > 0 && used > 1) return false;  // incomplete

  // The first code of each length, then each symbol's code in (length, symbol) order.
  std::array<unsigned, kMaxCodeBits + 2> next{};
  for (unsigned len = 1; len <= kMaxCodeBits; ++len)
    next[len + 1] = (next[len] + perLength[len]) << 1;
  std::array<uint16_t, 288> order{};
  std::array<unsigned, 288> codes{};
  std::array<unsigned, kMaxCodeBits + 2> slot{};
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) slot[len + 1] = slot[len] + perLength[len];
  for (unsigned s = 0; s < count; ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    codes[s] = next[len]++;
    order[slot[len]++] = static_cast<uint16_t>(s);
  }

  entries_.assign(size_t{1} << rootBits_, TableEntry{});
  unsigned groupPrefix = ~0u;
  size_t groupStart = 0;
  unsigned groupBits = 0;
  for (unsigned i = 0; i < used; ++i) {
    unsigned s = order[i];
    unsigned len = lengths[s];
    if (len <= rootBits_) {
      unsigned r = Reverse(codes[s], len);
      for (unsigned k = r; k < (1u << rootBits_); k += 1u << len) {
        entries_[k] = {static_cast<uint16_t>(s), static_cast<uint8_t>(len), TableEntry::kSymbol};
      }
      continue;
    }
    // Longer codes sharing their first rootBits bits are neighbours in canonical order, and
    // the last of them is the longest: it sizes their second-level table.
    unsigned prefix = codes[s] >> (len - rootBits_);
    unsigned rest = len - rootBits_;
    if (prefix != groupPrefix) {
      unsigned last = i;
      while (last + 1 < used && lengths[order[last + 1]] > rootBits_ &&
             (codes[order[last + 1]] >> (lengths[order[last + 1]] - rootBits_)) == prefix) {
        ++last;
      }
      groupPrefix = prefix;
      groupBits = lengths[order[last]] - rootBits_;
      groupStart = entries_.size();
      entries_.resize(groupStart + (size_t{1} << groupBits));
      entries_[Reverse(prefix, rootBits_)] = {static_cast<uint16_t>(groupStart),
                                              static_cast<uint8_t>(groupBits), TableEntry::kLink};
    }
    unsigned r = Reverse(codes[s] & ((1u << rest) - 1), rest);
    for (unsigned k = r; k < (1u << groupBits); k += 1u << rest) {
      entries_[groupStart + k] = {static_cast<uint16_t>(s), static_cast<uint8_t>(rest),
                                  TableEntry::kSymbol};
    }
  }
  return true;
}

class Deflate64Decoder : public Decoder {
 public:
  Deflate64Decoder(const DecoderParams& params, ReadCompressed input)
      : size_(params.size),
        bits_(std::move(input)),
        ring_(kRing),
        literals_(kLiteralRootBits),
        distances_(kDistanceRootBits),
        codeLengths_(kCodeLengthRootBits) {}

  DecodeStatus Read(uint8_t* out, size_t n, size_t* got) override {
    *got = 0;
    if (status_ != DecodeStatus::kOk) return status_;
    if (handed_ == produced_ && !complete_ && n > 0) {
      // With the declared size reached, the stream must end without another byte.
      uint64_t cap = std::min<uint64_t>(size_, produced_ + kWindow);
      status_ = Inflate(cap);
      if (status_ != DecodeStatus::kOk) return status_;
      if (finalDone_ && produced_ < size_) return status_ = DecodeStatus::kDamaged;
      complete_ = finalDone_;
    }
    *got = HandOut(out, n);
    return DecodeStatus::kOk;
  }

 private:
  enum class State { kHeader, kStored, kCodes };

  DecodeStatus Inflate(uint64_t cap);
  DecodeStatus ReadHeader();
  DecodeStatus ReadDynamicTables();
  DecodeStatus Decode(const HuffmanTable& table, unsigned* symbol);
  DecodeStatus GetBits(unsigned n, uint32_t* value);
  DecodeStatus CopyStored(uint64_t cap);
  DecodeStatus DecodeCodes(uint64_t cap);
  void CopyMatch(uint64_t cap);
  size_t HandOut(uint8_t* out, size_t n);

  uint64_t size_;
  BitReader bits_;
  std::vector<uint8_t> ring_;
  HuffmanTable literals_;
  HuffmanTable distances_;
  HuffmanTable codeLengths_;
  State state_ = State::kHeader;
  bool finalBlock_ = false;  // the block being read is the last
  bool finalDone_ = false;   // the last block has ended
  bool complete_ = false;    // ... and all of the declared size was produced
  DecodeStatus status_ = DecodeStatus::kOk;
  uint64_t produced_ = 0;  // bytes written to the ring
  uint64_t handed_ = 0;    // bytes handed out of it
  uint32_t storedLeft_ = 0;
  unsigned matchLeft_ = 0;
  unsigned matchDistance_ = 0;
};

/// Produces output up to `cap` bytes in all; at `cap` equal to the declared size, reads on to
/// the end of the last block and calls any further byte damage.
DecodeStatus Deflate64Decoder::Inflate(uint64_t cap) {
  while (!finalDone_) {
    if (produced_ == cap && cap < size_) return DecodeStatus::kOk;
    DecodeStatus status = DecodeStatus::kOk;
    switch (state_) {
      case State::kHeader:
        status = ReadHeader();
        break;
      case State::kStored:
        status = CopyStored(cap);
        break;
      case State::kCodes:
        status = DecodeCodes(cap);
        break;
    }
    if (status != DecodeStatus::kOk) return status;
  }
  return DecodeStatus::kOk;
}

DecodeStatus Deflate64Decoder::GetBits(unsigned n, uint32_t* value) {
  return bits_.Get(n, value) ? DecodeStatus::kOk : bits_.Shortfall();
}

DecodeStatus Deflate64Decoder::ReadHeader() {
  uint32_t header = 0;
  if (DecodeStatus s = GetBits(3, &header); s != DecodeStatus::kOk) return s;
  finalBlock_ = (header & 1) != 0;
  switch (header >> 1) {
    case kStoredBlock: {
      bits_.AlignToByte();
      uint32_t len = 0, notLen = 0;
      if (DecodeStatus s = GetBits(16, &len); s != DecodeStatus::kOk) return s;
      if (DecodeStatus s = GetBits(16, &notLen); s != DecodeStatus::kOk) return s;
      if ((len ^ 0xFFFF) != notLen) return DecodeStatus::kDamaged;
      storedLeft_ = len;
      state_ = State::kStored;
      return DecodeStatus::kOk;
    }
    case kFixedBlock: {
      std::array<uint8_t, 288> lengths{};
      std::fill(lengths.begin(), lengths.begin() + 144, 8);
      std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
      std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
      std::fill(lengths.begin() + 280, lengths.end(), 8);
      std::array<uint8_t, kDistanceCodes> distanceLengths;
      distanceLengths.fill(5);
      literals_.Build(lengths.data(), 288, false);
      distances_.Build(distanceLengths.data(), kDistanceCodes, false);
      state_ = State::kCodes;
      return DecodeStatus::kOk;
    }
    case kDynamicBlock:
      if (DecodeStatus s = ReadDynamicTables(); s != DecodeStatus::kOk) return s;
      state_ = State::kCodes;
      return DecodeStatus::kOk;
    default:
      return DecodeStatus::kDamaged;  // block type 3 does not exist
  }
}

DecodeStatus Deflate64Decoder::ReadDynamicTables() {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (DecodeStatus s = GetBits(5, &hlit); s != DecodeStatus::kOk) return s;
  if (DecodeStatus s = GetBits(5, &hdist); s != DecodeStatus::kOk) return s;
  if (DecodeStatus s = GetBits(4, &hclen); s != DecodeStatus::kOk) return s;
  unsigned literalCount = hlit + 257, distanceCount = hdist + 1, lengthCount = hclen + 4;
  if (literalCount > kLiteralCodes) return DecodeStatus::kDamaged;

  std::array<uint8_t, kCodeLengthCodes> codeLengthLengths{};
  for (unsigned i = 0; i < lengthCount; ++i) {
    uint32_t len = 0;
    if (DecodeStatus s = GetBits(3, &len); s != DecodeStatus::kOk) return s;
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
  }
  if (!codeLengths_.Build(codeLengthLengths.data(), kCodeLengthCodes, false)) {
    return DecodeStatus::kDamaged;
  }

  // Literal/length and distance code lengths run on as one sequence: a repeat may cross.
  std::array<uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
  unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    unsigned symbol = 0;
    if (DecodeStatus s = Decode(codeLengths_, &symbol); s != DecodeStatus::kOk) return s;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat = 0;
    DecodeStatus s = DecodeStatus::kOk;
    if (symbol == 16) {
      if (i == 0) return DecodeStatus::kDamaged;  // nothing to repeat
      value = lengths[i - 1];
      s = GetBits(2, &repeat);
      repeat += 3;
    } else if (symbol == 17) {
      s = GetBits(3, &repeat);
      repeat += 3;
    } else {
      s = GetBits(7, &repeat);
      repeat += 11;
    }
    if (s != DecodeStatus::kOk) return s;
    if (i + repeat > total) return DecodeStatus::kDamaged;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[kEndOfBlock] == 0) return DecodeStatus::kDamaged;  // a block that cannot end
  if (!literals_.Build(lengths.data(), literalCount, false) ||
      !distances_.Build(lengths.data() + literalCount, distanceCount, true)) {
    return DecodeStatus::kDamaged;
  }
  return DecodeStatus::kOk;
}

/// Decodes one symbol; near the end of the input a code may be shorter than the table's reach.
DecodeStatus Deflate64Decoder::Decode(const HuffmanTable& table, unsigned* symbol) {
  bits_.Need(kMaxCodeBits);
  unsigned available = bits_.Available();
  TableEntry e = table[bits_.Peek(table.RootBits())];
  if (e.kind == TableEntry::kLink) {
    if (available < table.RootBits()) return bits_.Shortfall();
    bits_.Drop(table.RootBits());
    available -= table.RootBits();
    e = table[e.value + bits_.Peek(e.bits)];
  }
  if (e.kind != TableEntry::kSymbol) {
    // An unfilled slot of an incomplete code: damage, unless the input simply ran out.
    return available < kMaxCodeBits ? bits_.Shortfall() : DecodeStatus::kDamaged;
  }
  if (e.bits > available) return bits_.Shortfall();
  bits_.Drop(e.bits);
  *symbol = e.value;
  return DecodeStatus::kOk;
}

DecodeStatus Deflate64Decoder::CopyStored(uint64_t cap) {
  while (storedLeft_ > 0) {
    if (produced_ == cap) {
      return cap == size_ ? DecodeStatus::kDamaged : DecodeStatus::kOk;
    }
    uint32_t byte = 0;
    if (DecodeStatus s = GetBits(8, &byte); s != DecodeStatus::kOk) return s;
    ring_[produced_++ & kRingMask] = static_cast<uint8_t>(byte);
    --storedLeft_;
  }
  state_ = State::kHeader;
  finalDone_ = finalBlock_;
  return DecodeStatus::kOk;
}

DecodeStatus Deflate64Decoder::DecodeCodes(uint64_t cap) {
  for (;;) {
    if (matchLeft_ > 0) {
      if (produced_ == cap) return cap == size_ ? DecodeStatus::kDamaged : DecodeStatus::kOk;
      CopyMatch(cap);
      continue;
    }
    if (produced_ == cap && cap < size_) return DecodeStatus::kOk;
    unsigned symbol = 0;
    if (DecodeStatus s = Decode(literals_, &symbol); s != DecodeStatus::kOk) return s;
    if (symbol == kEndOfBlock) {
      state_ = State::kHeader;
      finalDone_ = finalBlock_;
      return DecodeStatus::kOk;
    }
    if (symbol >= kLiteralCodes) return DecodeStatus::kDamaged;  // 286, 287 of the fixed code
    if (produced_ == cap) return DecodeStatus::kDamaged;         // more than the declared size
    if (symbol < kEndOfBlock) {
      ring_[produced_++ & kRingMask] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned code = symbol - 257;
    uint32_t extra = 0;
    if (DecodeStatus s = GetBits(kLengthExtra[code], &extra); s != DecodeStatus::kOk) return s;
    unsigned length = kLengthBase[code] + extra;
    unsigned distanceCode = 0;
    if (DecodeStatus s = Decode(distances_, &distanceCode); s != DecodeStatus::kOk) return s;
    if (DecodeStatus s = GetBits(kDistanceExtra[distanceCode], &extra); s != DecodeStatus::kOk) {
      return s;
    }
    unsigned distance = kDistanceBase[distanceCode] + extra;
    if (distance > produced_) return DecodeStatus::kDamaged;  // before the start
    matchLeft_ = length;
    matchDistance_ = distance;
  }
}

/// Copies as much of the pending match as fits under `cap`.
void Deflate64Decoder::CopyMatch(uint64_t cap) {
  unsigned n = static_cast<unsigned>(std::min<uint64_t>(matchLeft_, cap - produced_));
  size_t to = produced_ & kRingMask;
  size_t from = (produced_ - matchDistance_) & kRingMask;
  uint8_t* ring = ring_.data();
  if (to + n <= kRing && from + n <= kRing) {
    if (matchDistance_ >= n) {
      std::memcpy(ring + to, ring + from, n);
    } else {
      for (unsigned i = 0; i < n; ++i) ring[to + i] = ring[from + i];
    }
  } else {
    for (unsigned i = 0; i < n; ++i) ring[(to + i) & kRingMask] = ring[(from + i) & kRingMask];
  }
  produced_ += n;
  matchLeft_ -= n;
}

size_t Deflate64Decoder::HandOut(uint8_t* out, size_t n) {
  size_t count = static_cast<size_t>(std::min<uint64_t>(n, produced_ - handed_));
  size_t done = 0;
  while (done < count) {
    size_t at = handed_ & kRingMask;
    size_t piece = std::min(count - done, kRing - at);
    std::memcpy(out + done, ring_.data() + at, piece);
    done += piece;
    handed_ += piece;
  }
  return count;
}

}  // namespace

std::unique_ptr<Decoder> MakeDeflate64Decoder(const DecoderParams& params, ReadCompressed input) {
  return std::make_unique<Deflate64Decoder>(params, std::move(input));
}

}  // namespace brimet::archives
