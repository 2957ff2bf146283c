#include "run/scan_room.h"

#include <fcntl.h>

#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/zip_layout.h"

namespace brimet::run {
namespace {

// What the archive's files take in blocks of `blockSize`, and how many files they are; false
// when its directory cannot be read.
bool DeclaredBlocks(files::HostFs& host, const std::string& hostPath, uint64_t blockSize,
                    uint64_t* blocks, uint64_t* files) {
  int fd = -1;
  if (host.Open(hostPath, O_RDONLY | O_NOFOLLOW, 0, &fd) != 0) return false;
  archives::ByteWindow bytes;
  bytes.Attach(host, fd);
  archives::ZipEnd end;
  std::vector<archives::ZipEntry> entries;
  bool read = archives::FindEnd(bytes, &end) == archives::LayoutStatus::kOk &&
              archives::ReadLayout(bytes, end, &entries) == archives::LayoutStatus::kOk;
  bytes.Detach();
  host.Close(fd);
  if (!read) return false;
  *blocks = 0;
  *files = 0;
  for (const archives::ZipEntry& e : entries) {
    if (e.IsDirectory() && e.size == 0) continue;
    *blocks += e.size / blockSize + (e.size % blockSize != 0 ? 1 : 0);
    ++*files;
  }
  return true;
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
  uint64_t tenths = (bytes * 10 + scale - 1) / scale;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

ScanRoom JudgeScanRoom(const std::string& archive, const std::string& tempBase, uint64_t limit,
                       files::FileServices& services, std::string* why) {
  files::HostFs& host = services.host();
  files::DosView::Resolved file = services.view().Resolve(archive);
  files::DosView::Resolved base = services.view().Resolve(tempBase);
  files::FsRoom room;
  if (file.error != 0 || base.error != 0 || host.FileSystemRoom(base.hostPath, &room) != 0 ||
      room.blockSize == 0)
    return ScanRoom::kFits;
  uint64_t blocks = 0, count = 0;
  if (!DeclaredBlocks(host, file.hostPath, room.blockSize, &blocks, &count)) return ScanRoom::kFits;
  // The scanner's second name of the archive is a copy where a link cannot reach.
  if (file.stat.device != base.stat.device) {
    blocks += file.stat.size / room.blockSize + (file.stat.size % room.blockSize != 0 ? 1 : 0);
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
