#include "run/scan_room.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archives/reader/outside_walk.h"
#include "archives/upload_types/upload_types.h"
#include "archives/zip/byte_window.h"
#include "archives/zip/zip_layout.h"

namespace brimet::run {
namespace {

uint64_t BlocksOf(uint64_t size, uint64_t blockSize) {
  return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

// The sizes a ZIP's central directory declares for its files, folders left out; false when the
// layout cannot be read.
bool ZipSizes(archives::ByteWindow& bytes, std::vector<uint64_t>* sizes) {
  archives::ZipEnd end;
  std::vector<archives::ZipEntry> entries;
  if (archives::FindEnd(bytes, &end) != archives::LayoutStatus::kOk ||
      archives::ReadLayout(bytes, end, &entries) != archives::LayoutStatus::kOk)
    return false;
  for (const archives::ZipEntry& e : entries)
    if (!(e.IsDirectory() && e.size == 0)) sizes->push_back(e.size);
  return true;
}

// The sizes an ARJ's or ARC's headers declare for its files, as the walk reads them.
bool OutsideSizes(int fd, archives::ArchiveType type, std::vector<uint64_t>* sizes) {
  std::vector<archives::OutsideEntry> entries;
  std::string why;
  if (!archives::WalkOutsideArchive(fd, type, &entries, &why)) return false;
  for (const archives::OutsideEntry& e : entries)
    if (!e.directory) sizes->push_back(e.size);
  return true;
}

// The sizes the archive's own directory declares for its files; false when it cannot be read,
// or is of no type whose directory is read here.
bool DirectorySizes(files::HostFs& host, const std::string& archive, const std::string& hostPath,
                    std::vector<uint64_t>* sizes) {
  const std::string extension = archives::ExtensionOf(archive);
  const bool zip = extension == "ZIP";
  const bool arj = extension == "ARJ";
  if (!zip && !arj && extension != "ARC" && extension != "PAK") return false;
  int fd = -1;
  if (host.Open(hostPath, O_RDONLY | O_NOFOLLOW, 0, &fd) != 0) return false;
  bool read = false;
  if (zip) {
    archives::ByteWindow bytes;
    bytes.Attach(host, fd);
    read = ZipSizes(bytes, sizes);
    bytes.Detach();
  } else {
    read = OutsideSizes(fd, arj ? archives::kArj : archives::kArc, sizes);
  }
  host.Close(fd);
  return read;
}

}  // namespace

std::string BytesText(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  int unit = 0;
  uint64_t scale = 1024;
  while (unit < 3 && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  if (bytes % scale == 0) return std::to_string(bytes / scale) + " " + kUnits[unit];
  // Tenths, rounded up, so that a size just over a limit never shows as the limit.
  uint64_t tenths = bytes / scale * 10 + ((bytes % scale) * 10 + scale - 1) / scale;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

ScanRoom JudgeScanRoom(const std::string& archive, const std::vector<uint64_t>* listed,
                       const std::string& tempBase, uint64_t limit, files::FileServices& services,
                       std::string* why) {
  files::HostFs& host = services.host();
  files::DosView::Resolved file = services.view().Resolve(archive);
  files::DosView::Resolved base = services.view().Resolve(tempBase);
  files::FsRoom room;
  if (file.error != 0 || base.error != 0 || host.FileSystemRoom(base.hostPath, &room) != 0 ||
      room.blockSize == 0)
    return ScanRoom::kFits;
  std::vector<uint64_t> read;
  if (listed == nullptr && !DirectorySizes(host, archive, file.hostPath, &read))
    return ScanRoom::kFits;
  // Counted up to what a byte count can show: a directory that declares more is over any limit.
  const uint64_t most = UINT64_MAX / room.blockSize;
  uint64_t blocks = 0, count = 0;
  for (uint64_t size : listed != nullptr ? *listed : read) {
    blocks = std::min(most, blocks + std::min(most, BlocksOf(size, room.blockSize)));
    ++count;
  }
  // The scanner's second name of the archive is a copy where a link cannot reach.
  if (file.stat.device != base.stat.device) {
    blocks = std::min(most, blocks + BlocksOf(file.stat.size, room.blockSize));
    ++count;
  }
  const uint64_t bytes = blocks * room.blockSize;
  const std::string unpacked = "too big to scan: " + BytesText(bytes) + " unpacked";
  if (bytes > limit) {
    *why = unpacked + ", limit " + BytesText(limit) + " (SCAN LIMIT)";
    return ScanRoom::kTooBig;
  }
  if (blocks > room.blocks || (room.files != 0 && count > room.files)) {
    *why = unpacked + " in " + std::to_string(count) + " files; the temporary directory's file " +
           "system holds " + BytesText(room.blocks * room.blockSize) + " in all";
    return ScanRoom::kTooBig;
  }
  if (blocks > room.freeBlocks || (room.files != 0 && count > room.freeFiles)) {
    *why = "no room to scan it now: " + BytesText(bytes) + " unpacked, " +
           BytesText(room.freeBlocks * room.blockSize) + " free for the temporary directory";
    return ScanRoom::kNoRoomNow;
  }
  return ScanRoom::kFits;
}

}  // namespace brimet::run
