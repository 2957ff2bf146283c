// Whole directory trees: what the scan step needs of its temporary directory.
#pragma once

#include <string>

#include "files/services.h"

namespace brimet::files {

/// True when the DOS path names a directory itself, not a link to one.
bool IsPlainDirectory(FileServices& services, const std::string& dosPath);

/// Removes every file and subdirectory inside the directory, whatever their names, never
/// following a link (a link is removed, not what it points to). The directory itself stays.
/// Returns 0, or the ServiceError number of the first entry that could not be removed.
ServiceError EmptyDirectory(FileServices& services, const std::string& dosPath);

}  // namespace brimet::files
