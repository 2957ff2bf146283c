// Feeds arbitrary bytes to the ZIP layout that the walk, PKUNZIP.EXE and PKZIP.EXE share: the
// end record search, the central directory and the local-header agreement check, with reads
// in awkward pieces for inputs of odd length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/zip/zip_layout.h"
#include "testing/piece_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t piece = size % 2 != 0 ? 7 : 0;
  brimet::archives::testing::OneFileHost host(
      "FUZZ.ZIP", std::string(reinterpret_cast<const char*>(data), size), piece);
  int fd = -1;
  if (host.Open("/FUZZ.ZIP", 0, 0, &fd) != 0) return 0;
  brimet::archives::ByteWindow bytes;
  bytes.Attach(host, fd);
  brimet::archives::ZipEnd end;
  bool exact = false;
  if (brimet::archives::FindEnd(bytes, &end, &exact) != brimet::archives::LayoutStatus::kOk)
    return 0;
  std::vector<brimet::archives::ZipEntry> entries;
  brimet::archives::ReadLayout(bytes, end, &entries);
  for (const auto& e : entries) {
    if (e.end < e.dataOffset || e.end > bytes.FileSize()) __builtin_trap();
  }
  return 0;
}
