#include "run/board_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/claim.h"
#include "run/fatal.h"

namespace brimet::run {

std::unique_ptr<files::RunLock> HoldBoard(files::FileServices& services, int waitSeconds,
                                          const std::string& named, std::string* privateDir) {
  files::HostFs& host = services.host();
  std::string inbox, why;
  files::ClaimDirectory claims;
  if (host.CurrentDir(&inbox) != 0 || claims.Open(host, inbox, named, &why) != 0) return nullptr;
  *privateDir = claims.path();
  const std::string path = files::HostJoin(claims.path(), kBoardLockName);
  auto lock = std::make_unique<files::RunLock>();
  int holder = 0;
  int err = lock->Take(host, path, waitSeconds, &holder);
  if (err == 0) return lock;
  if (err == EWOULDBLOCK)
    FatalError(kFatalLocked,
               "another run" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                   " holds the lock " + path + "; it was tried for " + std::to_string(waitSeconds) +
                   (waitSeconds == 1 ? " second" : " seconds") + " (LOCK WAIT)");
  FatalError(kFatalTempDir, "the lock " + path + " cannot be used (" + std::strerror(err) + ")");
}

}  // namespace brimet::run
