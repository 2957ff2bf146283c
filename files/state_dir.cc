#include "files/state_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/services.h"

namespace brimet::files {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string StateDirectoryPath(std::string* why) {
  // systemd's StateDirectory= may list several, separated by ":": the first is the unit's own.
  std::string named = Variable("STATE_DIRECTORY");
  named = named.substr(0, named.find(':'));
  if (!named.empty() && named[0] == '/') return named;
  if (EffectiveUser() == 0) return "/var/lib/brimet";
  std::string xdg = Variable("XDG_STATE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return HostJoin(xdg, "brimet");
  std::string home = Variable("HOME");
  if (!home.empty() && home[0] == '/') return HostJoin(home, ".local/state/brimet");
  *why = "no state directory: set STATE_DIRECTORY, XDG_STATE_HOME or HOME";
  return "";
}

int OpenStateDirectory(HostFs& host, std::string* path, std::string* why) {
  std::string dir = StateDirectoryPath(why);
  if (dir.empty()) return ENOENT;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  HostStat st;
  // Every missing directory on the way is made, as private as the last; one that is there
  // needs no walk.
  int there = host.LinkStat(dir, &st);
  for (size_t at = dir.find('/', 1); there != 0; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    HostStat st;
    int err = host.LinkStat(part, &st);
    if (err == ENOENT) err = host.MakeDir(part, 0700);
    if (err != 0 && err != EEXIST) {
      *why = "the state directory " + dir + " cannot be made (" + part + ")";
      return err;
    }
    if (at == std::string::npos) break;
  }
  if (int err = there == 0 ? 0 : host.LinkStat(dir, &st); err != 0) {
    *why = "the state directory " + dir + " cannot be made";
    return err;
  }
  if (st.isLink || st.kind != EntryKind::kDirectory || st.uid != EffectiveUser() ||
      (st.mode & 022) != 0) {
    *why = "the state directory " + dir +
           " is not a directory of the run's user that only it can write";
    return EPERM;
  }
  *path = dir;
  return 0;
}

}  // namespace brimet::files
