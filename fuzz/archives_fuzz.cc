// Fuzz target: the first byte picks the family (its value mod 5) and whether reads come in
// awkward pieces (bit 3); the rest is the archive, opened and listed as the run lists it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archives/reader/entry_listing.h"
#include "testing/piece_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"FUZZ.ARC", "FUZZ.LZH", "FUZZ.ZIP", "FUZZ.ZOO", "FUZZ.ARJ"};
  const char* name = kNames[data[0] % 5];
  size_t piece = (data[0] & 0x08) != 0 ? 7 : 0;
  brimet::archives::testing::OneFileHost host(
      name, std::string(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
  brimet::files::DosView view(host, "C=/");
  brimet::archives::ArchiveReader reader(view);
  int32_t count = 0;
  brimet::archives::ReaderStatus status = 0;
  brimet::archives::CountEntries(reader, std::string("C:\\") + name, count, status);
  if (status == 0) {
    brimet::archives::EntryTable table;
    brimet::archives::ReadEntryNames(reader, std::string("C:\\") + name, table, count, status);
    if (status != 0 || table.size() != static_cast<size_t>(count)) __builtin_trap();
    for (const std::string& element : table)
      if (element.size() != 12) __builtin_trap();
    // The run lists in one walk: the same table.
    brimet::archives::EntryTable once;
    brimet::archives::ListEntries(reader, std::string("C:\\") + name, once, status);
    if (status != 0 || once != table) __builtin_trap();
  }
  return 0;
}
