/*
 * Lists an archive's entry names in two passes that each open the archive afresh and close it:
 * CountEntries steps through the matching entries to get their number, and ReadEntryNames takes a
 * count from its caller to size the table before it walks again.
 */
#include "archives/entry_listing.h"

#include <algorithm>

namespace brimet::archives {

namespace {
const char kEveryName[] = "*.*";
}

void CountEntries(ArchiveReader& reader, const std::string& name, int32_t& count,
                  ReaderStatus& status) {
  OpenArchive(reader, name, kEveryName, status);
  if (status != 0) {
    status = kEmptyRead;
    count = 0;
    return;
  }
  count = 0;
  ReaderStatus walk = 0;
  do {
    // A successful open already stands on the first match, so it is counted before the first step.
    ++count;
    NextEntry(reader, walk);
  } while (walk == 0);
  CloseArchive(reader);
}

void ReadEntryNames(ArchiveReader& reader, const std::string& name, EntryTable& table,
                    int32_t& count, ReaderStatus& status) {
  ReaderStatus walk = 0;
  OpenArchive(reader, name, kEveryName, walk);
  if (walk != 0) {
    count = 0;
    status = kEmptyRead;
    return;
  }
  table.assign(static_cast<size_t>(std::max<int32_t>(count, 0)), std::string());
  for (std::string& element : table) {
    std::string entry(12, ' ');
    int16_t length = 0;
    EntryName(reader, entry, length);
    element = entry.substr(0, std::clamp<int16_t>(length, 0, 12));
    element.resize(12, ' ');
    NextEntry(reader, walk);
  }
  CloseArchive(reader);
  status = 0;
}

}  // namespace brimet::archives
