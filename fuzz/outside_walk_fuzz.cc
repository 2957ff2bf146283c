// Feeds arbitrary bytes to the walk of every ARJ and ARC header that UNPACK.EXE reads before it
// lets an outside archiver at an upload: it must end, and each name it passes must be whole.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/reader/outside_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  for (brimet::archives::ArchiveType type : {brimet::archives::kArj, brimet::archives::kArc}) {
    std::vector<brimet::archives::OutsideEntry> entries;
    std::string why;
    if (!brimet::archives::WalkOutsideArchive(fd, type, &entries, &why)) continue;
    for (const auto& e : entries)
      if (e.name.find('\0') != std::string::npos) __builtin_trap();
  }
  close(fd);
  return 0;
}
