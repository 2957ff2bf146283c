// ZOO archives: an archive header at the start of the file, and a chain of directory entries,
// each giving the 0-based offset of the next.
//
//  archive header:
//    0                      20                  24             28
//   +----------------------+-------------------+--------------+-----
//   | "ZOO 2.10 Archive.^Z" | tag DC A7 C4 FD   | first entry  | ...
//   +----------------------+-------------------+--------------+-----
//  directory entry:
//    0      4      5        6          10       14 ... 30        31 ... 38                 51
//   +------+------+--------+----------+--------+------+---------+------+-----------------+
//   | tag  | type | method | next     | data   | ...  | deleted | ...  | name, NUL-ended |
//   |      |      |        | entry    | offset |      | flag    |      | 13 bytes        |
//   +------+------+--------+----------+--------+------+---------+------+-----------------+
// The chain ends at an entry whose next offset is 0.
#include <unordered_set>

#include "archives/reader/family.h"

namespace brimet::archives {
namespace {

constexpr size_t kTagOffset = 20;
constexpr uint32_t kTag = 0xFDC4A7DC;
constexpr size_t kFirstEntryOffset = 24;
constexpr size_t kNextEntryOffset = 6;
constexpr size_t kDeletedOffset = 30;
constexpr size_t kNameOffset = 38;
constexpr size_t kNameWidth = 13;
constexpr uint32_t kEntryHeaderSize = 51;

class ZooFamily : public Family {
 public:
  bool HasSignature(const HeaderBlock& first) const override {
    return first.Field(kTagOffset, 4) == kTag;
  }

  uint32_t HeaderSize(const HeaderBlock&) const override { return kEntryHeaderSize; }

  // Positions already read end the chain too, so a chain that loops always ends.
  std::optional<uint32_t> NextPosition(const HeaderBlock& header, uint32_t position) override {
    visited_.insert(position);
    uint32_t offset = header.Field(kNextEntryOffset, 4);
    if (offset == 0) return std::nullopt;
    uint32_t next = offset + 1;
    if (next == 0 || visited_.count(next) != 0) return std::nullopt;
    return next;
  }

  bool PassesEndTest(const HeaderBlock&) const override { return true; }

  EntryNameField Name(const HeaderBlock& header) const override {
    if (header.Byte(kDeletedOffset) == 1) return {};
    bool ended = false;
    std::string text = NulEndedField(header, kNameOffset, kNameWidth, &ended);
    if (!ended && text.size() > 12) text.resize(12);
    return {text, static_cast<int16_t>(text.size())};
  }

 private:
  std::unordered_set<uint32_t> visited_;
};

}  // namespace

std::unique_ptr<Family> MakeZooFamily() { return std::make_unique<ZooFamily>(); }

uint32_t ZooFirstEntryPosition(const HeaderBlock& archiveHeader) {
  return archiveHeader.Field(kFirstEntryOffset, 4) + 1;
}

}  // namespace brimet::archives
