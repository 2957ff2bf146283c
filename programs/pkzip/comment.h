// PKZIP.EXE's work: sets an archive's ZIP comment by updating its end record in place, so that
// the cost does not grow with the archive, the entries stay byte-identical and the archive is
// readable at every step.
#pragma once

#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// Runs PKZIP.EXE on its words (without the program's own name), reading the comment from
/// `commentFd`; returns its exit code, and on any failure leaves the archive as it was.
int RunComment(files::HostFs& host, const std::vector<std::string>& args, int commentFd);

}  // namespace brimet::programs
