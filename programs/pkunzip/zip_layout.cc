#include "programs/pkunzip/zip_layout.h"

#include <algorithm>
#include <cstring>

namespace brimet::programs {
namespace {

// The local header:
//
//   0    4    6    8    10   12   14   18   22   26   28   30
//   +----+----+----+----+----+----+----+----+----+----+----+----...----...
//   |PK34|need|flag|meth|time|date|crc |csiz|size|nlen|xlen|name|extra
//   +----+----+----+----+----+----+----+----+----+----+----+----...----...
constexpr size_t kLocalFlagsOffset = 6;
constexpr size_t kLocalMethodOffset = 8;
constexpr size_t kLocalCrcOffset = 14;
constexpr size_t kLocalCompressedOffset = 18;
constexpr size_t kLocalNameLengthOffset = 26;
constexpr size_t kLocalExtraLengthOffset = 28;
constexpr size_t kLocalSize = 30;

// The central directory record:
//
//   0    4    6    8    10   12   14   16   20   24   28   30   32   34   36   38   42   46
//   +----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+--...
//   |PK12|made|need|flag|meth|time|date|crc |csiz|size|nlen|xlen|clen|disk|iatt|eatt|loff|name
//   +----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+----+--...
constexpr size_t kCentralMadeByOffset = 4;
constexpr size_t kCentralFlagsOffset = 8;
constexpr size_t kCentralMethodOffset = 10;
constexpr size_t kCentralTimeOffset = 12;
constexpr size_t kCentralDateOffset = 14;
constexpr size_t kCentralCrcOffset = 16;
constexpr size_t kCentralCompressedOffset = 20;
constexpr size_t kCentralSizeOffset = 24;
constexpr size_t kCentralNameLengthOffset = 28;
constexpr size_t kCentralExtraLengthOffset = 30;
constexpr size_t kCentralCommentLengthOffset = 32;
constexpr size_t kCentralExternalOffset = 38;
constexpr size_t kCentralLocalOffset = 42;
constexpr size_t kCentralSize = 46;

// The zip64 end locator (20 bytes, just before the end record) and the zip64 end record.
constexpr size_t kLocatorSize = 20;
constexpr size_t kLocatorRecordOffset = 8;
constexpr size_t kZip64EntriesOffset = 32;
constexpr size_t kZip64CdSizeOffset = 40;
constexpr size_t kZip64CdOffsetOffset = 48;
constexpr size_t kZip64Size = 56;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kLocatorSignature = 0x07064b50;
constexpr uint32_t kZip64Signature = 0x06064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kMax32 = 0xffffffff;
constexpr size_t kMaxComment = 65535;

// Finds the zip64 extra field (id 1) in an extra block; its body or nullptr.
const unsigned char* FindZip64Extra(const unsigned char* extra, size_t length, size_t* bodyLength) {
  size_t at = 0;
  while (at + 4 <= length) {
    uint16_t id = Get16(extra + at);
    uint16_t size = Get16(extra + at + 2);
    if (at + 4 + size > length) return nullptr;
    if (id == 1) {
      *bodyLength = size;
      return extra + at + 4;
    }
    at += 4 + size;
  }
  return nullptr;
}

// Parses one central record at `at` within the directory bytes; 0 when it does not fit.
size_t ParseCentral(const std::string& cd, size_t at, ZipEntry* e) {
  auto p = reinterpret_cast<const unsigned char*>(cd.data()) + at;
  if (cd.size() - at < kCentralSize || Get32(p) != kCentralSignature) return 0;
  size_t nameLength = Get16(p + kCentralNameLengthOffset);
  size_t extraLength = Get16(p + kCentralExtraLengthOffset);
  size_t commentLength = Get16(p + kCentralCommentLengthOffset);
  size_t total = kCentralSize + nameLength + extraLength + commentLength;
  if (cd.size() - at < total) return 0;
  e->versionMadeBy = Get16(p + kCentralMadeByOffset);
  e->flags = Get16(p + kCentralFlagsOffset);
  e->method = Get16(p + kCentralMethodOffset);
  e->dosTime = Get16(p + kCentralTimeOffset);
  e->dosDate = Get16(p + kCentralDateOffset);
  e->crc = Get32(p + kCentralCrcOffset);
  e->compressedSize = Get32(p + kCentralCompressedOffset);
  e->size = Get32(p + kCentralSizeOffset);
  e->externalAttributes = Get32(p + kCentralExternalOffset);
  e->localOffset = Get32(p + kCentralLocalOffset);
  e->name.assign(cd, at + kCentralSize, nameLength);
  size_t zipLength = 0;
  const unsigned char* z = FindZip64Extra(p + kCentralSize + nameLength, extraLength, &zipLength);
  // The zip64 field holds, in this order, only the values whose 32-bit field is all ones.
  size_t used = 0;
  for (uint64_t* field : {&e->size, &e->compressedSize, &e->localOffset}) {
    if (*field != kMax32) continue;
    if (z == nullptr || used + 8 > zipLength) return 0;
    *field = Get64(z + used);
    used += 8;
  }
  return total;
}

// True when the bytes [from, to) hold a local header signature.
LayoutStatus CheckGap(ByteSource& source, uint64_t from, uint64_t to) {
  static const char kSig[] = {'P', 'K', 3, 4};
  std::string chunk;
  for (uint64_t at = from; at + 4 <= to;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, 1 << 16));
    chunk.resize(n);
    if (!source.ReadAt(at, chunk.data(), n)) return LayoutStatus::kReadError;
    if (std::search(chunk.begin(), chunk.end(), kSig, kSig + 4) != chunk.end())
      return LayoutStatus::kDisagree;
    if (at + n >= to) break;
    at += n - 3;  // keep three bytes so that a signature across two chunks is seen
  }
  return LayoutStatus::kOk;
}

// Reads the local header of an entry, checks it against the central record and sets the
// data's offset and end.
LayoutStatus CheckLocal(ByteSource& source, uint64_t cdOffset, ZipEntry* e) {
  unsigned char h[kLocalSize];
  if (e->localOffset > cdOffset || cdOffset - e->localOffset < kLocalSize ||
      !source.ReadAt(e->localOffset, h, kLocalSize))
    return LayoutStatus::kDamaged;
  if (Get32(h) != kLocalSignature) return LayoutStatus::kDisagree;
  size_t nameLength = Get16(h + kLocalNameLengthOffset);
  size_t extraLength = Get16(h + kLocalExtraLengthOffset);
  uint64_t variable = nameLength + extraLength;
  if (cdOffset - e->localOffset - kLocalSize < variable) return LayoutStatus::kDamaged;
  std::string rest(variable, '\0');
  if (!source.ReadAt(e->localOffset + kLocalSize, rest.data(), rest.size()))
    return LayoutStatus::kDamaged;
  uint16_t flags = Get16(h + kLocalFlagsOffset);
  if (rest.compare(0, nameLength, e->name) != 0 || Get16(h + kLocalMethodOffset) != e->method ||
      (flags & 1) != (e->flags & 1))
    return LayoutStatus::kDisagree;
  uint32_t compressed = Get32(h + kLocalCompressedOffset);
  if ((flags & 8) == 0 && compressed != kMax32 &&
      (compressed != e->compressedSize || Get32(h + kLocalCrcOffset) != e->crc))
    return LayoutStatus::kDisagree;
  size_t zipLength = 0;
  bool zip64 = FindZip64Extra(reinterpret_cast<const unsigned char*>(rest.data()) + nameLength,
                              extraLength, &zipLength) != nullptr;
  e->dataOffset = e->localOffset + kLocalSize + variable;
  if (cdOffset - e->dataOffset < e->compressedSize) return LayoutStatus::kDamaged;
  e->end = e->dataOffset + e->compressedSize;
  if (flags & 8) {
    unsigned char sig[4];
    uint64_t length = zip64 ? 20 : 12;
    if (cdOffset - e->end >= 4 && source.ReadAt(e->end, sig, 4) &&
        Get32(sig) == kDescriptorSignature)
      length += 4;
    if (cdOffset - e->end < length) return LayoutStatus::kDamaged;
    e->end += length;
  }
  return LayoutStatus::kOk;
}

}  // namespace

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

bool FileSource::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset > size_ || size_ - offset < n) return false;
  if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
    size_t want = std::max<size_t>(n, 1 << 16);
    want = static_cast<size_t>(std::min<uint64_t>(want, size_ - offset));
    window_.resize(want);
    int64_t pos = 0;
    size_t got = 0;
    lastError = host_.Seek(fd_, static_cast<int64_t>(offset), SEEK_SET, &pos);
    if (lastError == 0) lastError = host_.Read(fd_, window_.data(), want, &got);
    window_.resize(lastError == 0 ? got : 0);
    windowStart_ = offset;
    if (window_.size() < n) return false;
  }
  std::memcpy(buf, window_.data() + (offset - windowStart_), n);
  return true;
}

bool MemorySource::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
  std::memcpy(buf, bytes_.data() + offset, n);
  return true;
}

LayoutStatus FindEnd(ByteSource& source, ZipEnd* end, bool* exact) {
  uint64_t size = source.Size();
  if (size < ZipEnd::kSize) return LayoutStatus::kNotZip;
  size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, ZipEnd::kSize + kMaxComment));
  std::string tail(tailLength, '\0');
  uint64_t tailStart = size - tailLength;
  if (!source.ReadAt(tailStart, tail.data(), tailLength)) return LayoutStatus::kReadError;
  auto t = reinterpret_cast<const unsigned char*>(tail.data());
  int64_t fitting = -1;
  int64_t found = -1;
  for (int64_t i = static_cast<int64_t>(tailLength - ZipEnd::kSize); i >= 0; --i) {
    if (Get32(t + i) != kEndSignature) continue;
    uint64_t reach =
        static_cast<uint64_t>(i) + ZipEnd::kSize + Get16(t + i + ZipEnd::kCommentLengthOffset);
    if (reach == tailLength) {
      found = i;
      break;
    }
    if (reach < tailLength && fitting < 0) fitting = i;
  }
  if (exact != nullptr) *exact = found >= 0;
  if (found < 0) found = fitting;
  if (found < 0) return LayoutStatus::kNotZip;
  const unsigned char* r = t + found;
  end->offset = tailStart + static_cast<uint64_t>(found);
  end->commentLength = Get16(r + ZipEnd::kCommentLengthOffset);
  end->entries = Get16(r + ZipEnd::kEntriesOffset);
  end->cdSize = Get32(r + ZipEnd::kCdSizeOffset);
  end->cdOffset = Get32(r + ZipEnd::kCdOffsetOffset);
  end->cdEnd = end->offset;
  end->zip64 = false;
  if (Get16(r + ZipEnd::kDiskOffset) != 0 || Get16(r + ZipEnd::kCdDiskOffset) != 0 ||
      Get16(r + ZipEnd::kDiskEntriesOffset) != end->entries)
    return LayoutStatus::kDamaged;  // archives split over several disks are not handled
  unsigned char loc[kLocatorSize];
  if (end->offset >= kLocatorSize && source.ReadAt(end->offset - kLocatorSize, loc, kLocatorSize) &&
      Get32(loc) == kLocatorSignature) {
    uint64_t at = Get64(loc + kLocatorRecordOffset);
    unsigned char z[kZip64Size];
    if (at > end->offset - kLocatorSize || end->offset - kLocatorSize - at < kZip64Size ||
        !source.ReadAt(at, z, kZip64Size) || Get32(z) != kZip64Signature)
      return LayoutStatus::kDamaged;
    end->entries = Get64(z + kZip64EntriesOffset);
    end->cdSize = Get64(z + kZip64CdSizeOffset);
    end->cdOffset = Get64(z + kZip64CdOffsetOffset);
    end->cdEnd = at;
    end->zip64 = true;
  }
  return LayoutStatus::kOk;
}

LayoutStatus ReadLayout(ByteSource& source, const ZipEnd& end, std::vector<ZipEntry>* entries) {
  entries->clear();
  if (end.cdOffset > end.cdEnd || end.cdEnd - end.cdOffset != end.cdSize ||
      end.entries > end.cdSize / kCentralSize)
    return LayoutStatus::kDamaged;
  std::string cd(static_cast<size_t>(end.cdSize), '\0');
  if (!source.ReadAt(end.cdOffset, cd.data(), cd.size())) return LayoutStatus::kReadError;
  size_t at = 0;
  for (uint64_t i = 0; i < end.entries; ++i) {
    ZipEntry e;
    size_t length = ParseCentral(cd, at, &e);
    if (length == 0) return LayoutStatus::kDamaged;
    e.centralOffset = end.cdOffset + at;
    at += length;
    LayoutStatus status = CheckLocal(source, end.cdOffset, &e);
    if (status != LayoutStatus::kOk) return status;
    entries->push_back(std::move(e));
  }
  if (at != cd.size()) return LayoutStatus::kDisagree;  // records the count leaves out
  std::vector<const ZipEntry*> order;
  for (const ZipEntry& e : *entries) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset < b->localOffset; });
  uint64_t covered = 0;
  for (const ZipEntry* e : order) {
    if (e->localOffset < covered) return LayoutStatus::kDisagree;  // shared or overlapping data
    LayoutStatus status = CheckGap(source, covered, e->localOffset);
    if (status != LayoutStatus::kOk) return status;
    covered = e->end;
  }
  return CheckGap(source, covered, end.cdOffset);
}

}  // namespace brimet::programs
