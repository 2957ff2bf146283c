// The entries of an ARJ or ARC/PAK archive as the walk of their family modules finds them,
// every header and not only those with a listable name, with what an extractor must know to
// take or refuse them: the whole stored name, whether it is a folder, encrypted or of a method
// the system's extractor does not know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/reader/family.h"

namespace brimet::archives {

/// One file or folder header of the archive.
struct OutsideEntry {
  std::string name;  // the whole stored name, path included
  bool directory = false;
  uint32_t size = 0;  // the size the header gives it unpacked
};

/// Walks the open archive (not taken over) of the family (kArj or kArc) from its start, as the
/// run's walk does, to its end marker. False with the reason when it holds a header that would
/// not be read alike by another reader or that no extractor takes: a name not ended within its
/// field, an encrypted or multi-volume entry, a method or file type of no known meaning, or a
/// directory that ends on anything but the end marker.
bool WalkOutsideArchive(int fd, ArchiveType type, std::vector<OutsideEntry>* entries,
                        std::string* why);

}  // namespace brimet::archives
