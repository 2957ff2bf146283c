#include "files/tree.h"

namespace brimet::files {
namespace {

ServiceError EmptyHostDirectory(HostFs& host, const std::string& dir, int depth) {
  // A tree deeper than any archive can make is not walked further.
  if (depth > 256) return 75;
  std::vector<std::string> names;
  if (int err = host.ListDir(dir, &names)) return ErrnoToServiceError(err, true);
  ServiceError first = 0;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    HostStat st;
    if (host.LinkStat(path, &st) != 0) continue;
    ServiceError err = 0;
    if (st.kind == EntryKind::kDirectory && !st.isLink) {
      err = EmptyHostDirectory(host, path, depth + 1);
      if (err == 0) err = ErrnoToServiceError(host.RemoveDir(path));
    } else {
      err = ErrnoToServiceError(host.Unlink(path));
    }
    if (first == 0) first = err;
  }
  return first;
}

}  // namespace

bool IsPlainDirectory(FileServices& services, const std::string& dosPath) {
  DosView::Resolved r = services.view().Resolve(dosPath);
  if (r.error != 0) return false;
  HostStat st;
  return services.host().LinkStat(r.hostPath, &st) == 0 && !st.isLink &&
         st.kind == EntryKind::kDirectory;
}

ServiceError EmptyDirectory(FileServices& services, const std::string& dosPath) {
  services.serviceError = 0;
  if (!IsPlainDirectory(services, dosPath)) {
    services.serviceError = 76;
    return 76;
  }
  DosView::Resolved r = services.view().Resolve(dosPath);
  services.serviceError = EmptyHostDirectory(services.host(), r.hostPath, 0);
  return services.serviceError;
}

}  // namespace brimet::files
