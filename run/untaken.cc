#include "run/untaken.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <tuple>

#include "files/state_dir.h"
#include "run/tell.h"

namespace brimet::run {
namespace {

// A file as the runs remember it: a name that comes back as another file is told again.
struct Told {
  std::string name;
  uint64_t inode = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const Told& o) const = default;
  bool operator<(const Told& o) const {
    return std::tie(name, inode, seconds, nanoseconds) <
           std::tie(o.name, o.inode, o.seconds, o.nanoseconds);
  }
};

constexpr size_t kMaxMemory = 1 << 20;

// Names are kept in hexadecimal: a host name may hold any byte but "/" and NUL, a line end too.
std::string Hex(const std::string& text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string MemoryPath(files::HostFs& host, const std::string& inbox, const std::string& stateDir) {
  files::HostStat st;
  if (stateDir.empty() || host.Stat(inbox, &st) != 0) return "";
  return files::HostJoin(stateDir,
                         "untaken-" + std::to_string(st.device) + "-" + std::to_string(st.inode));
}

std::set<Told> Recall(files::HostFs& host, const std::string& path) {
  std::set<Told> told;
  int fd = -1;
  if (path.empty() || host.Open(path, O_RDONLY | O_NOFOLLOW, 0, &fd) != 0) return told;
  std::string text;
  char buf[4096];
  size_t got = 0;
  while (text.size() < kMaxMemory && host.Read(fd, buf, sizeof buf, &got) == 0 && got > 0)
    text.append(buf, got);
  host.Close(fd);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Told t;
    std::string hex;
    if (words >> t.inode >> t.seconds >> t.nanoseconds >> hex &&
        hex.find_first_not_of("0123456789abcdef") == std::string::npos)
      told.insert(Told{FromHex(hex), t.inode, t.seconds, t.nanoseconds});
  }
  return told;
}

// Writes the memory whole under a new name first, so a run that dies leaves the old one.
void Remember(files::HostFs& host, const std::string& path, const std::set<Told>& told) {
  if (path.empty()) return;
  std::string text;
  for (const Told& t : told)
    text += std::to_string(t.inode) + " " + std::to_string(t.seconds) + " " +
            std::to_string(t.nanoseconds) + " " + Hex(t.name) + "\n";
  const std::string next = path + ".new";
  host.Unlink(next);
  int fd = -1;
  if (host.Open(next, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &fd) != 0) return;
  size_t put = 0;
  bool whole = host.Write(fd, text.data(), text.size(), &put) == 0 && put == text.size();
  host.Close(fd);
  if (!whole || host.Rename(next, path) != 0) host.Unlink(next);
}

}  // namespace

void TellUntaken(files::HostFs& host, const std::string& inbox,
                 const std::vector<std::string>& names, const std::string& stateDir,
                 const std::vector<std::string>& types) {
  const std::string memory = MemoryPath(host, inbox, stateDir);
  const std::set<Told> before = Recall(host, memory);
  std::set<Told> now;
  // Two kinds: names no run takes, and names a run would take that are no plain file (a FIFO,
  // a socket, a device), which the catalogue passes over without a word.
  std::string list[2];
  size_t count[2] = {0, 0};
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : files::UpperAscii(name.substr(dot + 1));
    bool taken =
        files::IsValid83(name) && std::find(types.begin(), types.end(), ext) != types.end();
    files::HostStat st;
    std::string path = files::HostJoin(inbox, name);
    if (taken) {
      // What a link names is the run's to judge and tell; only what is none of its kinds here.
      if (host.Stat(path, &st) != 0 || st.kind != files::EntryKind::kOther) continue;
    } else if (host.LinkStat(path, &st) != 0 || st.kind == files::EntryKind::kDirectory) {
      continue;
    }
    Told t{name, st.inode, st.mtime.tv_sec, st.mtime.tv_nsec};
    now.insert(t);
    if (before.count(t) != 0) continue;
    std::string& into = list[taken ? 1 : 0];
    if (++count[taken ? 1 : 0] <= kMaxUntakenShown)
      into += (into.empty() ? "" : ", ") + Shown(name);
  }
  // What is gone is forgotten: only the files still there are remembered.
  if (now != before) Remember(host, memory, now);
  for (int k = 0; k < 2; ++k) {
    if (count[k] == 0) continue;
    if (count[k] > kMaxUntakenShown)
      list[k] += " and " + std::to_string(count[k] - kMaxUntakenShown) + " more";
    std::string why = k == 1 ? std::string("not a plain file")
                             : std::string("not an 8.3 name ending in ") +
                                   (types.size() == 1 ? "." + types[0] : "an upload type");
    Tell("brimet: not taken by any run (" + why + "): " + list[k]);
  }
}

void TellUntakenInInbox(files::FileServices& services, const std::vector<std::string>& types) {
  files::HostFs& host = services.host();
  std::string inbox, stateDir, why;
  if (host.CurrentDir(&inbox) != 0) return;
  std::vector<std::string> names;
  // The catalogue's listing of the inbox serves here too.
  if (!services.view().LastListing(inbox, &names)) {
    if (host.ListDir(inbox, &names) != 0) return;
    std::sort(names.begin(), names.end());
  }
  if (files::OpenStateDirectory(host, &stateDir, &why) != 0) stateDir.clear();
  TellUntaken(host, inbox, names, stateDir, types);
}

}  // namespace brimet::run
