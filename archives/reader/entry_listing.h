// The entry listing: the number of entries of an archive and the table of their names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archives/reader/archive_reader.h"

namespace brimet::archives {

/// The entries' names in directory order: element i-1 holds entry i, 12 characters
/// blank-padded, case and directory part as stored.
using EntryTable = std::vector<std::string>;

/// The number of entries with a name; status 0, or -1 with count 0 when the archive cannot be
/// read.
void CountEntries(ArchiveReader& reader, const std::string& name, int32_t& count,
                  ReaderStatus& status);
/// Fills the table with the names of the first `count` entries (the table gets `count`
/// elements); status 0, or -1 with count 0 when the archive cannot be read.
void ReadEntryNames(ArchiveReader& reader, const std::string& name, EntryTable& table,
                    int32_t& count, ReaderStatus& status);
/// CountEntries and ReadEntryNames in one walk of the archive: the table holds every entry's
/// name; status 0, or -1 with an empty table when the archive cannot be read.
void ListEntries(ArchiveReader& reader, const std::string& name, EntryTable& table,
                 ReaderStatus& status);
/// The same names one at a time, none of them kept: opens the archive, calls `opened` once,
/// then `each` with the names of the first `count` entries, as ReadEntryNames would store them.
/// False, with neither called, when the archive cannot be opened.
bool WalkEntryNames(ArchiveReader& reader, const std::string& name, int32_t count,
                    const std::function<void()>& opened,
                    const std::function<void(const std::string&)>& each);

}  // namespace brimet::archives
