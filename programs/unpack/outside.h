// ARJ and ARC/PAK archives, extracted by the system's own archivers (arj, nomarch) behind
// UNPACK.EXE's contract. The project's walk reads the directory first and refuses what the
// archivers could read otherwise; the archiver then writes into an empty private directory,
// and only files that are exactly the walk's entries, each a plain file, are moved into place.
#pragma once

#include <string>

#include "files/host.h"
#include "programs/unpack/unpack_words.h"

namespace brimet::programs {

/// Whether the extension (upper case) is extracted by an outside archiver.
bool IsOutsideType(const std::string& extension);

/// Extracts the entries the options ask for from the archive at the host path; the exit code.
int ExtractOutside(files::HostFs& host, const std::string& archivePath,
                   const std::string& extension, const UnpackOptions& opt);

}  // namespace brimet::programs
