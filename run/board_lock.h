// The board's lock: one run at a time works on an inbox, and the next one waits for it only so
// long.
#pragma once

#include <memory>

#include "files/run_lock.h"
#include "files/services.h"

namespace brimet::run {

/// The name of the lock file in the run's private directory.
inline constexpr const char* kBoardLockName = ".brimet.lock";

/// Takes the lock of the inbox that is the current directory: a file in the private directory
/// that only the run's user can open, tried for waitSeconds. Ends the run with kFatalLocked when
/// another run held it all that time. nullptr when the private directory cannot be used: the run
/// then ends as it opens that directory for its uploads. `named` is the private directory a
/// setting names (empty: found for the inbox); *privateDir gets its host path.
std::unique_ptr<files::RunLock> HoldBoard(files::FileServices& services, int waitSeconds,
                                          const std::string& named, std::string* privateDir);

}  // namespace brimet::run
