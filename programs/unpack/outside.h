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

/// What the walk's headers declare: the largest file, how many files and their bytes in all.
struct OutsideBounds {
  uint64_t largest = 0;
  size_t files = 0;
  uint64_t total = 0;
};

/// Runs arj (or, when `arc`, nomarch) over the archive at the absolute host path in the empty
/// directory `workDir`, with folders kept when `keepFolders` (arj only), no file past the
/// largest declared size, without folders watched to hold no more than the declared files and
/// bytes, and under a processor-time limit; the exit code, told on stderr with the archive's
/// name `shown`.
int RunOutsideArchiver(const std::string& archivePath, const std::string& shown, bool arc,
                       bool keepFolders, const std::string& workDir, const OutsideBounds& bounds);

/// Removes a file or a directory with all it holds, never following a link.
void RemoveOutsideTree(files::HostFs& host, const std::string& path);

/// Extracts the entries the options ask for from the archive at the host path; the exit code.
int ExtractOutside(files::HostFs& host, const std::string& archivePath,
                   const std::string& extension, const UnpackOptions& opt);

}  // namespace brimet::programs
