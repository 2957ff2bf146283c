// The snapshot of the archives waiting in the current directory, taken once per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/services.h"

namespace brimet::run {

/// One archive of the run: its name, size and last-write date.
struct CatalogueEntry {
  std::string name;   // base name, ".", extension, blank-padded to 12 characters
  uint64_t size = 0;  // bytes
  std::string date;   // mm-dd-yy, month and day two digits each
  int year = 0;       // the whole year of that date; 0 when not known
};

/// The archives in the order the run takes them (the first one at index 0).
using ArchiveCatalogue = std::vector<CatalogueEntry>;

/// Every file matching the pattern, sorted on the 8-character base-name field by unsigned
/// bytes; empty when none matches or the directory cannot be listed.
ArchiveCatalogue BuildCatalogue(const std::string& pattern, files::FileServices& services);
/// The entry BuildCatalogue makes of one file's record.
CatalogueEntry EntryOf(const files::DirRecord& record);

/// A listing date " 1-05-93" as "01-05-93": month and day get their leading zero.
std::string NormaliseDate(const std::string& date);

/// The number of characters of the text that belong to the delimiter set.
int16_t CountDelimiters(const std::string& text, const std::string& delimiters);

/// The text split at every delimiter character: CountDelimiters + 1 parts, empty ones kept.
std::vector<std::string> SplitAtDelimiters(const std::string& text, const std::string& delimiters);

}  // namespace brimet::run
