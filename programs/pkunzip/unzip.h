// PKUNZIP.EXE's work: extracts entries of a ZIP archive into one directory, every entry as a
// plain file under the last part of its stored name, with the exit codes the upload run reads.
#pragma once

#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// Runs PKUNZIP.EXE on its words (without the program's own name); returns its exit code.
int RunUnzip(files::HostFs& host, const std::vector<std::string>& args);

}  // namespace brimet::programs
