// The inbox's files that no run takes: names that are not 8.3 or of no upload type, and names
// of an upload type that are no plain file (a FIFO, a socket, a device). Each is
// told on standard error once, not by every run of the minute: the runs remember in the state
// directory which files they told (by name, inode and modification time), and forget a file
// once it is gone, so a file that comes back is told again.
#pragma once

#include <string>
#include <vector>

#include "files/services.h"

namespace brimet::run {

/// Tells, in one line, the files no run takes among `names` (the inbox's host names) that no
/// earlier run told; at most kMaxUntakenShown are named. `stateDir` is the state directory's
/// host path; empty: nothing is remembered and every run tells them all.
/// `types` are the extensions the runs take.
void TellUntaken(files::HostFs& host, const std::string& inbox,
                 const std::vector<std::string>& names, const std::string& stateDir,
                 const std::vector<std::string>& types = {"ZIP"});

inline constexpr size_t kMaxUntakenShown = 20;

/// The same for the inbox that is the current directory, from the view's last listing of it
/// where there is one, remembered in the run's state directory.
void TellUntakenInInbox(files::FileServices& services,
                        const std::vector<std::string>& types = {"ZIP"});

}  // namespace brimet::run
