#include "archives/reader/entry_listing.h"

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
    ++count;
    NextEntry(reader, walk);
  } while (walk == 0);
  CloseArchive(reader);
}

void ReadEntryNames(ArchiveReader& reader, const std::string& name, EntryTable& table,
                    int32_t& count, ReaderStatus& status) {
  table.clear();
  table.reserve(static_cast<size_t>(std::max<int32_t>(count, 0)));
  if (!WalkEntryNames(
          reader, name, count, [] {},
          [&table](const std::string& element) { table.push_back(element); })) {
    count = 0;
    status = kEmptyRead;
    return;
  }
  status = 0;
}

void ListEntries(ArchiveReader& reader, const std::string& name, EntryTable& table,
                 ReaderStatus& status) {
  table.clear();
  ReaderStatus walk = 0;
  OpenArchive(reader, name, kEveryName, walk);
  if (walk != 0) {
    status = kEmptyRead;
    return;
  }
  std::string entry;
  do {
    entry.assign(12, ' ');
    int16_t length = 0;
    EntryName(reader, entry, length);
    entry.resize(static_cast<size_t>(std::clamp<int16_t>(length, 0, 12)));
    entry.resize(12, ' ');
    table.push_back(entry);
    NextEntry(reader, walk);
  } while (walk == 0);
  CloseArchive(reader);
  status = 0;
}

bool WalkEntryNames(ArchiveReader& reader, const std::string& name, int32_t count,
                    const std::function<void()>& opened,
                    const std::function<void(const std::string&)>& each) {
  ReaderStatus walk = 0;
  OpenArchive(reader, name, kEveryName, walk);
  if (walk != 0) return false;
  opened();
  std::string entry(12, ' ');
  std::string element;
  for (int32_t i = 0; i < count; ++i) {
    entry.assign(12, ' ');
    int16_t length = 0;
    EntryName(reader, entry, length);
    element.assign(entry, 0, static_cast<size_t>(std::clamp<int16_t>(length, 0, 12)));
    element.resize(12, ' ');
    each(element);
    NextEntry(reader, walk);
  }
  CloseArchive(reader);
  return true;
}

}  // namespace brimet::archives
