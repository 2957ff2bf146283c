// Room to scan: before an upload is extracted for its scan, what its directory declares (a ZIP's
// central directory, an ARJ's or ARC's headers, the listing of the types read through
// libarchive; the extractors hold every entry to it) is counted in blocks of the temporary
// directory's file system and held against the SCAN LIMIT, that file system's size and its room
// of the moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/services.h"

namespace brimet::run {

enum class ScanRoom {
  kFits,       // it may be extracted; a shortage now is the machine's, not the upload's
  kTooBig,     // over the limit or the file system's size: no run could ever scan it
  kNoRoomNow,  // over the room of the moment only: a later run may
};

/// What extracting the archive (a DOS name) under the directory `tempBase` would take: every
/// entry's declared size rounded up to whole blocks, one file each, and the archive's own copy
/// when it lies on another file system. `listed` holds the sizes the listing of an upload read
/// through libarchive declared (an entry of no declared size counts as one empty file: the
/// extractor's own bound holds it); null, they are read from a ZIP's, ARJ's or ARC's directory.
/// An archive whose directory cannot be read fits here: the extraction judges it. *why says what
/// did not fit ("too big to scan: 100 MiB unpacked, limit 64 MiB").
ScanRoom JudgeScanRoom(const std::string& archive, const std::vector<uint64_t>* listed,
                       const std::string& tempBase, uint64_t limit, files::FileServices& services,
                       std::string* why);

/// A size in bytes as a person reads it: "512 bytes", "3.5 KiB", "100 MiB", "2 GiB".
std::string BytesText(uint64_t bytes);

}  // namespace brimet::run
