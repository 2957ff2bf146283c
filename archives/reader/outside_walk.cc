#include "archives/reader/outside_walk.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimet::archives {
namespace {

// ARJ, beyond what arj_format.cc reads: after the header id and the basic header's size, the
// basic header's first bytes (offsets from the id).
constexpr size_t kArjBasicSizeOffset = 2;
constexpr size_t kArjFirstSizeOffset = 4;
constexpr size_t kArjFlagsOffset = 8;
constexpr size_t kArjMethodOffset = 9;
constexpr size_t kArjFileTypeOffset = 10;
constexpr size_t kArjOriginalSizeOffset = 20;
constexpr uint8_t kArjGarbled = 0x01;  // encrypted with a password
constexpr uint8_t kArjVolume = 0x04;   // continued in the next volume
constexpr uint8_t kArjExtFile = 0x08;  // continued from the previous volume
constexpr uint8_t kArjLastMethod = 4;
constexpr uint8_t kArjBinary = 0, kArjText = 1, kArjMain = 2, kArjDirectory = 3;
constexpr uint32_t kArjId = 0xEA60;

// ARC and PAK: the marker, the method (0 ends the archive), the 13-byte name and, for every
// method but 1, the unpacked size at 25. Methods 1 to 9 are ARC's own; PAK's 10 and 11 and the
// later archivers' folder and comment records are not read alike by every extractor.
constexpr uint8_t kArcMarker = 0x1A;
constexpr size_t kArcNameOffset = 2;
constexpr size_t kArcNameWidth = 13;
constexpr size_t kArcOriginalSizeOffset = 25;
constexpr uint8_t kArcLastMethod = 9;

// The 128 bytes at the 1-based position, blanks where the file ends, as the walk reads them.
bool ReadHeader(int fd, uint32_t position, HeaderBlock* block, std::string* why) {
  block->bytes.fill(' ');
  block->length = HeaderBlock::kSize;
  ssize_t got = pread(fd, block->bytes.data(), HeaderBlock::kSize, off_t{position} - 1);
  if (got < 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool TakeArj(const HeaderBlock& h, bool first, std::vector<OutsideEntry>* entries,
             std::string* why) {
  uint8_t type = h.Byte(kArjFileTypeOffset);
  if (first != (type == kArjMain)) {
    *why = first ? "no main header" : "a second main header";
    return false;
  }
  if (first) return true;
  uint8_t flags = h.Byte(kArjFlagsOffset);
  if (flags & kArjGarbled) {
    *why = "an encrypted entry";
    return false;
  }
  if (flags & (kArjVolume | kArjExtFile)) {
    *why = "an entry split across volumes";
    return false;
  }
  if (type != kArjBinary && type != kArjText && type != kArjDirectory) {
    *why = "an entry of file type " + std::to_string(type);
    return false;
  }
  if (h.Byte(kArjMethodOffset) > kArjLastMethod) {
    *why = "an entry of method " + std::to_string(h.Byte(kArjMethodOffset));
    return false;
  }
  bool ended = false;
  OutsideEntry e;
  e.name = NulEndedField(h, 4 + h.Byte(kArjFirstSizeOffset), HeaderBlock::kSize, &ended);
  if (!ended) {
    *why = "a name longer than its header can hold";
    return false;
  }
  e.directory = type == kArjDirectory;
  e.size = h.Field(kArjOriginalSizeOffset, 4);
  entries->push_back(e);
  return true;
}

bool TakeArc(const HeaderBlock& h, std::vector<OutsideEntry>* entries, std::string* why) {
  uint8_t method = h.Byte(1);
  if (method > kArcLastMethod) {
    *why = "an entry of method " + std::to_string(method);
    return false;
  }
  bool ended = false;
  OutsideEntry e;
  e.name = NulEndedField(h, kArcNameOffset, kArcNameWidth, &ended);
  if (!ended) {
    *why = "a name that fills its field without its end";
    return false;
  }
  e.size = h.Field(method == 1 ? 15 : kArcOriginalSizeOffset, 4);
  entries->push_back(e);
  return true;
}

bool IsEndMarker(ArchiveType type, const HeaderBlock& h) {
  if (type == kArj) return h.Field(0, 2) == kArjId && h.Field(kArjBasicSizeOffset, 2) == 0;
  return h.Byte(0) == kArcMarker && h.Byte(1) == 0;
}

}  // namespace

bool WalkOutsideArchive(int fd, ArchiveType type, std::vector<OutsideEntry>* entries,
                        std::string* why) {
  if (type != kArj && type != kArc) {
    *why = "not an ARJ or ARC archive";
    return false;
  }
  std::unique_ptr<Family> family = type == kArj ? MakeArjFamily() : MakeArcFamily();
  uint32_t position = 1;
  HeaderBlock header;
  if (!ReadHeader(fd, position, &header, why)) return false;
  if (!family->HasSignature(header)) {
    *why = "no archive header at its start";
    return false;
  }
  for (bool first = true;; first = false) {
    bool taken =
        type == kArj ? TakeArj(header, first, entries, why) : TakeArc(header, entries, why);
    if (!taken) return false;
    std::optional<uint32_t> next = family->NextPosition(header, position);
    // Positions of a sound archive only grow; a sum that wraps would loop.
    if (!next || *next <= position) {
      *why = "a header whose sizes lead nowhere";
      return false;
    }
    position = *next;
    if (!ReadHeader(fd, position, &header, why)) return false;
    if (!family->PassesEndTest(header)) break;
  }
  if (!IsEndMarker(type, header)) {
    *why = "a directory cut short or followed by no end marker";
    return false;
  }
  return true;
}

}  // namespace brimet::archives
