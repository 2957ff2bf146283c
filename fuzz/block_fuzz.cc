// Fuzz target: any description lines and columns laid out as a listing block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run/file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  brimet::run::Config config;
  int16_t columns[4];
  std::memcpy(columns, data, sizeof columns);
  config.sizeColumn = columns[0];
  config.dateColumn = columns[1];
  config.continuationColumn = columns[2];
  config.descriptionColumn = columns[3];
  config.useTodaysDate = data[8] & 1;
  brimet::run::CatalogueEntry entry;
  std::memcpy(&entry.size, data + 8, sizeof entry.size);
  entry.name = "TEST.ZIP    ";
  entry.date = "01-05-93";
  std::vector<std::string> lines(1);
  for (size_t i = 16; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  brimet::files::DosDateTime today{2026, 12, 22, 12, 0, 0};
  if (brimet::run::SizeText(entry.size).size() != 8) __builtin_trap();
  brimet::run::ListingBlock block =
      brimet::run::BuildListingBlock(entry, "TEST.ZIP", lines, config, today);
  if (block.size() != lines.size()) __builtin_trap();
  for (const std::string& line : block)
    if (line.size() != brimet::run::kListingWidth) __builtin_trap();
  return 0;
}
