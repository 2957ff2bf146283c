// The run's state directory: what a run keeps for the runs after it that belongs to no inbox,
// such as the locks of work directories that several inboxes share.
#pragma once

#include <string>

#include "files/host.h"

namespace brimet::files {

/// The state directory's host path: $STATE_DIRECTORY (its first entry, as systemd sets it),
/// else /var/lib/brimet for root, else $XDG_STATE_HOME/brimet (default ~/.local/state/brimet).
/// Empty, with the reason in *why, when none can be named.
std::string StateDirectoryPath(std::string* why);

/// Makes the state directory when it is missing (mode 0700, with any missing parents) and checks
/// that it is a directory of the run's user, never a link, that nobody else can write. Returns
/// 0 with its host path in *path, or an errno with the reason in *why.
int OpenStateDirectory(HostFs& host, std::string* path, std::string* why);

}  // namespace brimet::files
