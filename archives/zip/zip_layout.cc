#include "archives/zip/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "archives/zip/little_endian.h"

namespace brimet::archives {
namespace {

// The values of one central record, read from its fixed part.
void ReadCentralFields(const uint8_t* p, ZipEntry* e) {
  using H = ZipCentralHeader;
  e->versionMadeBy = Get16(p + H::kMadeByOffset);
  e->flags = Get16(p + H::kFlagsOffset);
  e->method = Get16(p + H::kMethodOffset);
  e->dosTime = Get16(p + H::kTimeOffset);
  e->dosDate = Get16(p + H::kDateOffset);
  e->crc = Get32(p + H::kCrcOffset);
  e->compressedSize = Get32(p + H::kCompressedOffset);
  e->size = Get32(p + H::kSizeOffset);
  e->disk = Get16(p + H::kDiskOffset);
  e->externalAttributes = Get32(p + H::kExternalOffset);
  e->localOffset = Get32(p + H::kLocalOffset);
  e->zip64 = false;
}

// Sets `*why` when the caller asked for a reason, and gives `status` back.
LayoutStatus Refuse(std::string* why, LayoutStatus status, const std::string& text) {
  if (why != nullptr) *why = text;
  return status;
}

std::string EntryText(const ZipEntry& e) { return "entry " + e.name; }

// True when the bytes [from, to) hold no local header signature.
LayoutStatus CheckGap(ByteWindow& bytes, uint64_t from, uint64_t to, std::string* why) {
  static const char kSig[] = {'P', 'K', 3, 4};
  std::string chunk;
  for (uint64_t at = from; at + 4 <= to;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, 1 << 16));
    chunk.resize(n);
    if (!bytes.ReadExact(at, chunk.data(), n)) return LayoutStatus::kReadError;
    if (std::search(chunk.begin(), chunk.end(), kSig, kSig + 4) != chunk.end())
      return Refuse(why, LayoutStatus::kDisagree,
                    "a local header that the central directory does not list");
    if (at + n >= to) break;
    at += n - 3;  // keep three bytes so that a signature across two chunks is seen
  }
  return LayoutStatus::kOk;
}

// The sizes a local header gives, from its zip64 field where it escapes them; false when it
// escapes one and its zip64 field does not hold both.
bool LocalSizes(const uint8_t* h, const uint8_t* extra, size_t extraLength, uint64_t* packed,
                uint64_t* size) {
  using H = ZipLocalHeader;
  *packed = Get32(h + H::kCompressedOffset);
  *size = Get32(h + H::kSizeOffset);
  if (*packed != kZipEscape32 && *size != kZipEscape32) return true;
  const uint8_t* z = nullptr;
  size_t zipLength = 0;
  if (!FindZip64Extra(extra, extraLength, &z, &zipLength) || zipLength < Zip64Extra::kLocalSize)
    return false;
  *size = Get64(z);
  *packed = Get64(z + Zip64Extra::kValueSize);
  return true;
}

// Reads the local header of an entry, checks it against the central record and sets the
// data's offset, and its end as the packed size gives it (a descriptor comes after).
LayoutStatus CheckLocal(ByteWindow& bytes, uint64_t cdOffset, ZipEntry* e, std::string* why) {
  using H = ZipLocalHeader;
  uint8_t h[H::kSize];
  const std::string cut = "the local header of " + EntryText(*e) + " is cut short";
  if (e->localOffset > cdOffset || cdOffset - e->localOffset < H::kSize ||
      !bytes.ReadExact(e->localOffset, h, H::kSize))
    return Refuse(why, LayoutStatus::kDamaged, cut);
  if (Get32(h) != H::kSignature)
    return Refuse(why, LayoutStatus::kDisagree,
                  "no local header where the central directory puts " + EntryText(*e));
  size_t nameLength = Get16(h + H::kNameLengthOffset);
  size_t extraLength = Get16(h + H::kExtraLengthOffset);
  uint64_t variable = nameLength + extraLength;
  if (cdOffset - e->localOffset - H::kSize < variable)
    return Refuse(why, LayoutStatus::kDamaged, cut);
  std::string rest(variable, '\0');
  if (!bytes.ReadExact(e->localOffset + H::kSize, rest.data(), rest.size()))
    return Refuse(why, LayoutStatus::kDamaged, cut);
  uint16_t flags = Get16(h + H::kFlagsOffset);
  const std::string differ = "the local and central headers of " + EntryText(*e) + " differ in ";
  if (rest.compare(0, nameLength, e->name) != 0)
    return Refuse(why, LayoutStatus::kDisagree,
                  "local and central names differ for " + EntryText(*e));
  if (Get16(h + H::kMethodOffset) != e->method)
    return Refuse(why, LayoutStatus::kDisagree, differ + "method");
  if ((flags & kZipEncryptedFlag) != (e->flags & kZipEncryptedFlag))
    return Refuse(why, LayoutStatus::kDisagree, differ + "encryption");
  // With the sizes after the data the local header's CRC and sizes mean nothing.
  if ((flags & kZipSizesAfterDataFlag) == 0) {
    uint64_t packed = 0, size = 0;
    if (!LocalSizes(h, reinterpret_cast<const uint8_t*>(rest.data()) + nameLength, extraLength,
                    &packed, &size))
      return Refuse(why, LayoutStatus::kDamaged,
                    "the ZIP64 extra field of the local header of " + EntryText(*e) +
                        " is missing or too short");
    if (packed != e->compressedSize || size != e->size || Get32(h + H::kCrcOffset) != e->crc)
      return Refuse(why, LayoutStatus::kDisagree, differ + "CRC or sizes");
  }
  e->dataOffset = e->localOffset + H::kSize + variable;
  if (cdOffset - e->dataOffset < e->compressedSize)
    return Refuse(why, LayoutStatus::kDamaged,
                  "the data of " + EntryText(*e) + " runs into the central directory");
  e->end = e->dataOffset + e->compressedSize;
  return LayoutStatus::kOk;
}

// Checks, in the order of the local headers, that no entry shares or overlaps another's data,
// that no local header hides between them, and steps over each data descriptor, which must end
// where the next record begins.
LayoutStatus CheckSequence(ByteWindow& bytes, uint64_t cdOffset, std::vector<ZipEntry>* entries,
                           std::string* why) {
  std::vector<ZipEntry*> order;
  for (ZipEntry& e : *entries) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset < b->localOffset; });
  uint64_t covered = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    ZipEntry* e = order[i];
    if (e->localOffset < covered)
      return Refuse(why, LayoutStatus::kDisagree,
                    EntryText(*e) + " shares or overlaps the data of another entry");
    LayoutStatus status = CheckGap(bytes, covered, e->localOffset, why);
    if (status != LayoutStatus::kOk) return status;
    if ((e->flags & kZipSizesAfterDataFlag) != 0) {
      uint64_t next = i + 1 < order.size() ? order[i + 1]->localOffset : cdOffset;
      uint64_t length = next < e->end ? 0
                                      : ZipDescriptorLength(bytes, e->end, next, e->crc,
                                                            e->compressedSize, e->size);
      if (length == 0)
        return Refuse(why, LayoutStatus::kAmbiguous,
                      "the data descriptor of " + EntryText(*e) +
                          " does not end where the next record begins or differs from its "
                          "central record");
      e->end += length;
    }
    covered = e->end;
  }
  return CheckGap(bytes, covered, cdOffset, why);
}

// Whether the four bytes at `at` lie inside the packed data of an entry; `data` holds the
// [start, end) ranges of the entries' data, sorted.
bool InsideData(const std::vector<std::pair<uint64_t, uint64_t>>& data, uint64_t at) {
  auto it = std::upper_bound(data.begin(), data.end(), std::make_pair(at, UINT64_MAX));
  return it != data.begin() && at + 4 <= std::prev(it)->second;
}

// True when the zip64 end record's own size field says that it ends at the locator.
bool Zip64RecordReachesLocator(ByteWindow& bytes, const ZipEnd& end) {
  uint8_t size[8];
  if (!bytes.ReadExact(end.cdEnd + 4, size, 8)) return false;
  uint64_t reach = Get64(size);
  return reach <= UINT64_MAX - 12 - end.cdEnd &&
         end.cdEnd + 12 + reach == end.offset - Zip64Locator::kSize;
}

}  // namespace

bool IsRecordSignature(uint32_t value) {
  return value == ZipLocalHeader::kSignature || value == ZipCentralHeader::kSignature ||
         value == ZipEndRecord::kSignature || value == Zip64EndRecord::kSignature ||
         value == Zip64Locator::kSignature;
}

size_t FindRecordSignature(const uint8_t* bytes, size_t n, size_t from) {
  for (size_t i = from; i + 4 <= n; ++i)
    if (bytes[i] == 'P' && bytes[i + 1] == 'K' && IsRecordSignature(Get32(bytes + i))) return i;
  return std::string::npos;
}

LayoutStatus CheckOneReading(ByteWindow& bytes, const ZipEnd& end,
                             const std::vector<ZipEntry>& entries, std::string* why) {
  // Bytes after the comment (an upload padded to a whole block by its transfer, XMODEM's ^Z)
  // are read alike by every reader as long as they hold no record signature; the search of the
  // tail below refuses those.
  if (end.zip64 && !Zip64RecordReachesLocator(bytes, end))
    return Refuse(why, LayoutStatus::kAmbiguous,
                  "its ZIP64 end record does not end at its locator");
  std::vector<std::pair<uint64_t, uint64_t>> data;
  for (const ZipEntry& e : entries)
    data.emplace_back(e.dataOffset, e.dataOffset + e.compressedSize);
  std::sort(data.begin(), data.end());
  // Bytes before the first entry or between two are read by some readers as a shift of every
  // offset, by others as hidden entries.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const ZipEntry& e : entries) spans.emplace_back(e.localOffset, e.end);
  std::sort(spans.begin(), spans.end());
  uint64_t covered = 0;
  const std::string between = "bytes before, between or after its entries that no entry holds";
  for (const auto& [from, to] : spans) {
    if (from != covered) return Refuse(why, LayoutStatus::kAmbiguous, between);
    covered = to;
  }
  if (covered != end.cdOffset) return Refuse(why, LayoutStatus::kAmbiguous, between);
  uint64_t size = bytes.FileSize();
  uint64_t tailStart = size - std::min<uint64_t>(size, ZipEndRecord::kSize + kZipMaxComment);
  std::vector<uint8_t> tail(size - tailStart);
  if (!bytes.ReadExact(tailStart, tail.data(), tail.size())) return LayoutStatus::kReadError;
  uint64_t commentAt = end.offset + ZipEndRecord::kSize;
  uint64_t locator = end.offset - (end.zip64 ? Zip64Locator::kSize : 0);
  for (size_t i = 0; i + 4 <= tail.size(); ++i) {
    if (tail[i] != 'P' || tail[i + 1] != 'K') continue;  // every record signature starts so
    uint32_t value = Get32(tail.data() + i);
    uint64_t at = tailStart + i;
    if (at + 4 > commentAt && IsRecordSignature(value))
      return Refuse(why, LayoutStatus::kAmbiguous,
                    "its comment, or the bytes after it, hold a ZIP record signature");
    bool endLike = value == ZipEndRecord::kSignature || value == Zip64Locator::kSignature ||
                   value == Zip64EndRecord::kSignature;
    bool own = at == end.offset || (end.zip64 && (at == locator || at == end.cdEnd));
    if (endLike && !own && !InsideData(data, at))
      return Refuse(why, LayoutStatus::kAmbiguous,
                    "a second end record outside every entry's data, which another reader could "
                    "take for the end");
  }
  return LayoutStatus::kOk;
}

bool FindZip64Extra(const uint8_t* extra, size_t length, const uint8_t** body, size_t* bodyLength) {
  size_t at = 0;
  while (at + 4 <= length) {
    uint16_t id = Get16(extra + at);
    uint16_t size = Get16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (id == kZip64ExtraId) {
      if (body != nullptr) *body = extra + at + 4;
      if (bodyLength != nullptr) *bodyLength = size;
      return true;
    }
    at += 4 + size;
  }
  return false;
}

uint64_t DescriptorSize(ByteWindow& bytes, uint64_t at, bool zip64) {
  uint64_t length = zip64 ? ZipDescriptor::kZip64Size : ZipDescriptor::kSize;
  uint8_t sig[4];
  if (bytes.ReadExact(at, sig, 4) && Get32(sig) == ZipDescriptor::kSignature)
    length += ZipDescriptor::kSignatureSize;
  return length;
}

uint64_t ZipDescriptorLength(ByteWindow& bytes, uint64_t at, uint64_t next, uint32_t crc,
                             uint64_t packed, uint64_t size) {
  using D = ZipDescriptor;
  if (next < at || next - at > D::kSignatureSize + D::kZip64Size) return 0;
  uint8_t b[D::kSignatureSize + D::kZip64Size];
  uint64_t room = next - at;
  if (!bytes.ReadExact(at, b, room)) return 0;
  uint64_t found = 0;
  int fitting = 0;
  for (bool withSignature : {false, true}) {
    for (size_t width : {size_t{4}, size_t{8}}) {
      size_t head = withSignature ? D::kSignatureSize : 0;
      if (head + 4 + 2 * width != room || (withSignature && Get32(b) != D::kSignature)) continue;
      const uint8_t* v = b + head;
      if (Get32(v) == crc && ReadLittleEndian64(v, 4 + 2 * width, 4, width) == packed &&
          ReadLittleEndian64(v, 4 + 2 * width, 4 + width, width) == size) {
        found = room;
        ++fitting;
      }
    }
  }
  return fitting == 1 ? found : 0;
}

const char* ZipMethodName(uint16_t method) {
  static const std::pair<uint16_t, const char*> kNames[] = {
      {0, "stored"},     {1, "Shrink"},     {2, "Reduce"},       {3, "Reduce"},
      {4, "Reduce"},     {5, "Reduce"},     {6, "Implode"},      {7, "Tokenize"},
      {8, "deflate"},    {9, "Deflate64"},  {10, "DCL Implode"}, {12, "bzip2"},
      {14, "LZMA"},      {16, "CMPSC"},     {18, "TERSE"},       {19, "LZ77"},
      {20, "Zstandard"}, {93, "Zstandard"}, {94, "MP3"},         {95, "XZ"},
      {96, "JPEG"},      {97, "WavPack"},   {98, "PPMd"},        {99, "AES encryption"}};
  for (const auto& [number, name] : kNames)
    if (number == method) return name;
  return "unknown";
}

bool ZipMethodExtracted(uint16_t method) {
  static const uint16_t kExtracted[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95};
  return std::find(std::begin(kExtracted), std::end(kExtracted), method) != std::end(kExtracted);
}

LayoutStatus CheckZipArchive(ByteWindow& bytes, ZipEnd* end, std::vector<ZipEntry>* entries,
                             std::string* why) {
  LayoutStatus status = FindEnd(bytes, end, nullptr, why);
  if (status == LayoutStatus::kOk) status = ReadLayout(bytes, *end, entries, why);
  if (status == LayoutStatus::kOk) status = CheckOneReading(bytes, *end, *entries, why);
  return status;
}

std::string ZipRefusal(ByteWindow& bytes, LayoutStatus status, const std::string& why,
                       bool* notZip) {
  if (notZip != nullptr) *notZip = false;
  switch (status) {
    case LayoutStatus::kNotZip: {
      // An archive cut short keeps its first local header.
      uint8_t sig[4];
      if (bytes.ReadExact(0, sig, 4) && Get32(sig) == ZipLocalHeader::kSignature)
        return "damaged: it has no end record (cut short?)";
      if (notZip != nullptr) *notZip = true;
      return "not a ZIP archive";
    }
    case LayoutStatus::kReadError: {
      int err = bytes.LastError();
      return "cannot be read" + (err != 0 ? ": " + std::string(std::strerror(err)) : "");
    }
    case LayoutStatus::kDamaged:
      return "damaged: " + (why.empty() ? "its records are cut short or do not add up" : why);
    default:
      return "refused: " + (why.empty() ? "its local headers and central directory disagree" : why);
  }
}

size_t ReadCentralRecord(ByteWindow& bytes, uint64_t at, uint64_t limit, ZipEntry* e, bool* whole) {
  using H = ZipCentralHeader;
  *whole = false;
  uint8_t p[H::kSize];
  if (at > limit || limit - at < H::kSize || !bytes.ReadExact(at, p, H::kSize) ||
      Get32(p) != H::kSignature)
    return 0;
  size_t nameLength = Get16(p + H::kNameLengthOffset);
  size_t extraLength = Get16(p + H::kExtraLengthOffset);
  size_t total = H::kSize + nameLength + extraLength + Get16(p + H::kCommentLengthOffset);
  if (limit - at < total) return 0;
  std::string variable(nameLength + extraLength, '\0');
  if (!bytes.ReadExact(at + H::kSize, variable.data(), variable.size())) return 0;
  ReadCentralFields(p, e);
  e->name = variable.substr(0, nameLength);
  e->centralOffset = at;
  const uint8_t* z = nullptr;
  size_t zipLength = 0;
  FindZip64Extra(reinterpret_cast<const uint8_t*>(variable.data()) + nameLength, extraLength, &z,
                 &zipLength);
  // The zip64 field holds, in this order, only the values whose field is all ones; a longer
  // field's further bytes are not read.
  size_t used = 0;
  for (uint64_t* field : {&e->size, &e->compressedSize, &e->localOffset}) {
    if (*field != kZipEscape32) continue;
    if (z == nullptr || used + Zip64Extra::kValueSize > zipLength) return total;
    *field = Get64(z + used);
    used += Zip64Extra::kValueSize;
  }
  if (e->disk == kZipEscape16) {
    if (z == nullptr || used + Zip64Extra::kDiskSize > zipLength) return total;
    e->disk = Get32(z + used);
    used += Zip64Extra::kDiskSize;
  }
  e->zip64 = used > 0;
  *whole = true;
  return total;
}

namespace {

// Reads the zip64 end record that the locator just before the end record at `end->offset`
// names, and takes the directory's place from it; the end record's own values must be escaped
// or the same, as readers that do not look for a zip64 record take them.
LayoutStatus ReadZip64End(ByteWindow& bytes, const uint8_t* r, ZipEnd* end, std::string* why) {
  using R = ZipEndRecord;
  using Z = Zip64EndRecord;
  uint8_t loc[Zip64Locator::kSize];
  uint64_t locator = end->offset - Zip64Locator::kSize;
  if (!bytes.ReadExact(locator, loc, Zip64Locator::kSize)) return LayoutStatus::kDamaged;
  uint64_t at = Get64(loc + Zip64Locator::kRecordOffset);
  uint8_t z[Z::kSize];
  if (at > locator || locator - at < Z::kSize || !bytes.ReadExact(at, z, Z::kSize) ||
      Get32(z) != Z::kSignature)
    return Refuse(why, LayoutStatus::kDamaged,
                  "its ZIP64 end locator points at no ZIP64 end record");
  const std::string spanned = "its ZIP64 end records say it is split over several disks";
  if (Get32(loc + Zip64Locator::kDiskOffset) != 0 || Get32(loc + Zip64Locator::kDisksOffset) > 1 ||
      Get32(z + Z::kDiskOffset) != 0 || Get32(z + Z::kCdDiskOffset) != 0)
    return Refuse(why, LayoutStatus::kSpanned, spanned);
  end->entries = Get64(z + Z::kEntriesOffset);
  end->cdSize = Get64(z + Z::kCdSizeOffset);
  end->cdOffset = Get64(z + Z::kCdOffsetOffset);
  end->cdEnd = at;
  end->zip64 = true;
  if (Get64(z + Z::kDiskEntriesOffset) != end->entries)
    return Refuse(why, LayoutStatus::kSpanned, spanned);
  auto same = [](uint64_t field, uint64_t escape, uint64_t value) {
    return field == escape || field == value;
  };
  if (!same(Get16(r + R::kDiskOffset), kZipEscape16, 0) ||
      !same(Get16(r + R::kCdDiskOffset), kZipEscape16, 0) ||
      !same(Get16(r + R::kDiskEntriesOffset), kZipEscape16, end->entries) ||
      !same(Get16(r + R::kEntriesOffset), kZipEscape16, end->entries) ||
      !same(Get32(r + R::kCdSizeOffset), kZipEscape32, end->cdSize) ||
      !same(Get32(r + R::kCdOffsetOffset), kZipEscape32, end->cdOffset))
    return Refuse(why, LayoutStatus::kAmbiguous,
                  "its end record and its ZIP64 end record place the central directory apart");
  return LayoutStatus::kOk;
}

}  // namespace

LayoutStatus FindEnd(ByteWindow& bytes, ZipEnd* end, bool* exact, std::string* why) {
  using R = ZipEndRecord;
  uint64_t size = bytes.FileSize();
  if (size < R::kSize) return Refuse(why, LayoutStatus::kNotZip, "not a ZIP archive");
  size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, R::kSize + kZipMaxComment));
  std::vector<uint8_t> tail(tailLength);
  uint64_t tailStart = size - tailLength;
  if (!bytes.ReadExact(tailStart, tail.data(), tailLength)) return LayoutStatus::kReadError;
  const uint8_t* t = tail.data();
  int64_t fitting = -1;
  int64_t found = -1;
  for (int64_t i = static_cast<int64_t>(tailLength - R::kSize); i >= 0; --i) {
    if (Get32(t + i) != R::kSignature) continue;
    uint64_t reach = static_cast<uint64_t>(i) + R::kSize + Get16(t + i + R::kCommentLengthOffset);
    if (reach == tailLength) {
      found = i;
      break;
    }
    if (reach < tailLength && fitting < 0) fitting = i;
  }
  if (exact != nullptr) *exact = found >= 0;
  if (found < 0) found = fitting;
  if (found < 0) return Refuse(why, LayoutStatus::kNotZip, "not a ZIP archive");
  const uint8_t* r = t + found;
  end->offset = tailStart + static_cast<uint64_t>(found);
  end->commentLength = Get16(r + R::kCommentLengthOffset);
  end->entries = Get16(r + R::kEntriesOffset);
  end->cdSize = Get32(r + R::kCdSizeOffset);
  end->cdOffset = Get32(r + R::kCdOffsetOffset);
  end->cdEnd = end->offset;
  end->zip64 = false;
  uint8_t sig[4];
  if (end->offset >= Zip64Locator::kSize &&
      bytes.ReadExact(end->offset - Zip64Locator::kSize, sig, 4) &&
      Get32(sig) == Zip64Locator::kSignature)
    return ReadZip64End(bytes, r, end, why);
  uint16_t disk = Get16(r + R::kDiskOffset);
  if (disk != 0 || Get16(r + R::kCdDiskOffset) != 0)
    return Refuse(why, LayoutStatus::kSpanned,
                  "its end record says it is disk " + std::to_string(disk + 1) +
                      " of an archive split over several disks");
  if (Get16(r + R::kDiskEntriesOffset) != end->entries)
    return Refuse(why, LayoutStatus::kSpanned,
                  "its end record counts entries on other disks of a split archive");
  return LayoutStatus::kOk;
}

LayoutStatus ReadLayout(ByteWindow& bytes, const ZipEnd& end, std::vector<ZipEntry>* entries,
                        std::string* why) {
  entries->clear();
  if (end.cdOffset > end.cdEnd || end.cdEnd - end.cdOffset != end.cdSize ||
      end.entries > end.cdSize / ZipCentralHeader::kSize)
    return Refuse(why, LayoutStatus::kDamaged,
                  "its central directory does not lie where its end record says");
  uint64_t at = end.cdOffset;
  for (uint64_t i = 0; i < end.entries; ++i) {
    ZipEntry e;
    bool whole = false;
    size_t length = ReadCentralRecord(bytes, at, end.cdEnd, &e, &whole);
    if (length == 0 && bytes.LastError() != 0) return LayoutStatus::kReadError;
    if (length == 0)
      return Refuse(why, LayoutStatus::kDamaged, "its central directory is cut short");
    if (!whole)
      return Refuse(why, LayoutStatus::kDamaged,
                    "the ZIP64 extra field of " + EntryText(e) + " is missing or too short");
    if (e.disk != 0)
      return Refuse(why, LayoutStatus::kSpanned,
                    EntryText(e) + " lies on disk " + std::to_string(uint64_t{e.disk} + 1) +
                        " of an archive split over several disks");
    at += length;
    entries->push_back(std::move(e));
  }
  if (at != end.cdEnd)
    return Refuse(why, LayoutStatus::kDisagree,
                  "its central directory holds records that its end record does not count");
  // The local headers are read after the whole directory, so that the window goes on through
  // each instead of jumping between them.
  for (ZipEntry& e : *entries) {
    LayoutStatus status = CheckLocal(bytes, end.cdOffset, &e, why);
    if (status != LayoutStatus::kOk) {
      entries->clear();  // no entry is given out half checked
      return status;
    }
  }
  LayoutStatus status = CheckSequence(bytes, end.cdOffset, entries, why);
  if (status != LayoutStatus::kOk) entries->clear();
  return status;
}

}  // namespace brimet::archives
