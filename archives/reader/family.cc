#include "archives/reader/family.h"

#include <algorithm>

namespace brimet::archives {

std::unique_ptr<Family> MakeFamily(ArchiveType type, ByteWindow& bytes) {
  switch (type) {
    case kArc:
      return MakeArcFamily();
    case kLzh:
      return MakeLzhFamily();
    case kZip:
      return MakeZipFamily(bytes);
    case kZoo:
      return MakeZooFamily();
    case kArj:
      return MakeArjFamily();
    default:
      break;
  }
  return nullptr;
}

std::string NulEndedField(const HeaderBlock& header, size_t offset, size_t width, bool* found) {
  *found = false;
  if (offset >= header.length) return "";
  size_t end = std::min(header.length, offset + width);
  const uint8_t* first = header.bytes.data() + offset;
  const uint8_t* last = header.bytes.data() + end;
  const uint8_t* nul = std::find(first, last, uint8_t{0});
  *found = nul != last;
  return std::string(first, nul);
}

}  // namespace brimet::archives
