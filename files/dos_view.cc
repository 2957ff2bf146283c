#include "files/dos_view.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brimet::files {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool Is83Char(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_{}~`", c) != nullptr && c != 0;
}

// Whether the host directory `root` holds `path` (is it or lies below it).
bool RootHolds(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// The parts of a host path below a root.
std::vector<std::string> PartsBelow(const std::string& root, const std::string& path) {
  std::vector<std::string> parts;
  size_t i = root == "/" ? 1 : root.size() + 1;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// An 8.3 name or pattern as the 11-byte template of the DOS directory search.
std::string SearchTemplate(const std::string& text, bool pattern) {
  std::string out(11, ' ');
  size_t dot = text.find('.');
  std::string base = text.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
  auto fill = [&](const std::string& part, size_t at, size_t width) {
    for (size_t i = 0; i < width && i < part.size(); ++i) {
      if (pattern && part[i] == '*') {
        std::fill(out.begin() + at + i, out.begin() + at + width, '?');
        return;
      }
      out[at + i] = UpperChar(part[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

}  // namespace

bool IsValid83(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    for (unsigned char c : ext)
      if (!Is83Char(c)) return false;
  }
  for (unsigned char c : base)
    if (!Is83Char(c)) return false;
  return true;
}

bool HasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool MatchSearchPattern(const std::string& pattern, const std::string& name) {
  std::string p = SearchTemplate(pattern, true);
  std::string n = SearchTemplate(name, false);
  for (size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// A DOS wildcard match over the whole stored name, ignoring ASCII case; "*.*" matches all.
bool MatchStoredName(const std::string& spec, const std::string& name) {
  if (spec == "*.*") return true;
  std::string p = UpperAscii(spec), s = UpperAscii(name);
  size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi, ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++, mark = si;
    } else if (star != std::string::npos) {
      pi = star + 1, si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperChar(c);
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

std::string TrimRight(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string HostJoin(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string HostParent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinDos(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '\\' || last == '/' || last == ':') return dir + name;
  return dir + "\\" + name;
}

int16_t ErrnoToServiceError(int err, bool inDirectoryPart) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return inDirectoryPart ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
      return kAccessError;
    case EROFS:
      return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EIO:
      return kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case ENOMEDIUM:
      return kDiskNotReady;
    case EMEDIUMTYPE:
      return kDiskMediaError;
    case EXDEV:
      return kRenameAcrossDisks;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EBADF:
      return kBadHandle;
    case ENAMETOOLONG:
      return kBadFileName;
    case EWOULDBLOCK:
      return kWouldBlock;
    case ETXTBSY:
    case EBUSY:
      return kFileBusy;
    default:
      return kOtherError;
  }
}

int16_t ErrnoToDosError(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case ENOMEM:
      return kDosNoMemory;
    case E2BIG:
      return kDosBadEnvironment;
    case ENOEXEC:
      return kDosBadFormat;
    case EIO:
      return kDosReadFault;
    default:
      return kDosAccessDenied;  // EACCES, EPERM and anything else that refuses it
  }
}

DosView::DosView(HostFs& host, const char* drives) : host_(host) {
  std::string spec = drives ? drives : "";
  size_t i = 0;
  while (i <= spec.size() && !spec.empty()) {
    size_t j = spec.find(';', i);
    if (j == std::string::npos) j = spec.size();
    std::string entry = spec.substr(i, j - i);
    if (entry.size() >= 3 && entry[1] == '=' && entry[2] == '/' &&
        std::isalpha(static_cast<unsigned char>(entry[0]))) {
      std::string root = entry.substr(2);
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      roots_[UpperChar(entry[0]) - 'A'] = root;
    }
    i = j + 1;
  }
  if (std::none_of(roots_.begin(), roots_.end(), [](const std::string& r) { return !r.empty(); }))
    roots_['C' - 'A'] = "/";
  for (auto& d : dirs_) d = "\\";
}

DosView::CwdSnapshot::CwdSnapshot(const DosView& view) : view_(view) {
  if (view_.snapshotDepth_++ == 0) view_.host_.CurrentDir(&view_.cwdSnapshot_);
}

DosView::CwdSnapshot::~CwdSnapshot() { --view_.snapshotDepth_; }

const std::string& DosView::HostCwd() const {
  if (snapshotDepth_ == 0) host_.CurrentDir(&cwdSnapshot_);
  return cwdSnapshot_;
}

DosView DosView::FromEnvironment(HostFs& host) {
  return DosView(host, std::getenv("BRIMET_DRIVES"));
}

bool DosView::DriveExists(char letter) const {
  letter = UpperChar(letter);
  return letter >= 'A' && letter <= 'Z' && !roots_[letter - 'A'].empty();
}

int DosView::DriveCount() const {
  return static_cast<int>(
      std::count_if(roots_.begin(), roots_.end(), [](const std::string& r) { return !r.empty(); }));
}

char DosView::CurrentDrive() const {
  CwdSnapshot snapshot(*this);
  const std::string& cwd = HostCwd();
  char best = 0;
  size_t bestLen = 0;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = roots_[d];
    if (root.empty() || !RootHolds(root, cwd)) continue;
    if (best == 0 || root.size() > bestLen) {
      best = static_cast<char>('A' + d);
      bestLen = root.size();
    }
  }
  if (best != 0) return best;
  // The host's directory lies on no drive: the first drive stands in, at its own record.
  for (int d = 0; d < 26; ++d)
    if (!roots_[d].empty()) return static_cast<char>('A' + d);
  return 'C';
}

std::string DosView::CurrentDir(char drive) const {
  CwdSnapshot snapshot(*this);
  char cur = CurrentDrive();
  drive = drive == 0 ? cur : UpperChar(drive);
  if (!DriveExists(drive)) return "";
  const std::string& cwd = HostCwd();
  if (drive == cur && RootHolds(HostRoot(drive), cwd)) {
    std::string dos;
    for (const std::string& p : PartsBelow(HostRoot(drive), cwd)) dos += "\\" + p;
    return dos.empty() ? "\\" : dos;
  }
  return dirs_[drive - 'A'];
}

DosView::Parsed DosView::Parse(const std::string& dosNameIn) const {
  CwdSnapshot snapshot(*this);
  Parsed out;
  // A NUL byte would cut the host name short and name another file: such a name is refused.
  const std::string& name = dosNameIn;
  if (name.empty() || name.find('\0') != std::string::npos) {
    out.error = kBadFileName;
    return out;
  }
  std::string rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    out.drive = UpperChar(name[0]);
    rest = name.substr(2);
  } else {
    out.drive = CurrentDrive();
  }
  if (!DriveExists(out.drive)) {
    out.error = kInvalidDrive;
    return out;
  }
  if (rest.empty() || !IsSeparator(rest[0])) {
    std::string cur = CurrentDir(out.drive);
    size_t i = 1;
    while (i < cur.size()) {
      size_t j = cur.find('\\', i);
      if (j == std::string::npos) j = cur.size();
      if (j > i) out.dirs.push_back(cur.substr(i, j - i));
      i = j + 1;
    }
  }
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    pieces.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    const std::string& p = pieces[k];
    bool isLast = k + 1 == pieces.size();
    if (p == "..") {
      if (!out.dirs.empty()) out.dirs.pop_back();
    } else if (p.empty() || p == ".") {
      // nothing: a doubled or trailing separator, or the directory itself
    } else if (isLast) {
      out.last = p;
    } else {
      out.dirs.push_back(p);
    }
  }
  return out;
}

int DosView::StatIn(const DirAt& dir, const std::string& name, HostStat* st) const {
  if (dir.fd != HostFs::kPathDir) return host_.StatAt(dir.fd, name, st);
  return host_.Stat(dir.At(name), st);
}

int DosView::ListIn(const DirAt& dir, std::vector<std::string>* names) const {
  if (dir.fd != HostFs::kPathDir) return host_.ListDirAt(dir.fd, names);
  return host_.ListDir(dir.hostDir, names);
}

bool DosView::FindName(const DirAt& dir, const std::string& name, std::string* found, HostStat* st,
                       bool keptIsEnough) const {
  if (keptIsEnough) {
    if (auto kept = kept_.find(dir.hostDir);
        kept != kept_.end() && !kept->second->count(UpperAscii(name))) {
      *st = HostStat{};
      return false;
    }
  }
  if (StatIn(dir, name, st) == 0) {
    *found = name;
    return true;
  }
  // In a directory whose names are kept, a name they do not hold in any case is missing.
  if (auto kept = kept_.find(dir.hostDir);
      kept != kept_.end() && !kept->second->count(UpperAscii(name))) {
    *st = HostStat{};
    return false;
  }
  std::vector<std::string> names;
  if (ListIn(dir, &names) != 0) return false;
  // Only the few names that match ignoring case are put in byte order, not the directory.
  std::vector<std::string> matches;
  for (std::string& n : names)
    if (EqualsIgnoringCase(n, name)) matches.push_back(std::move(n));
  std::sort(matches.begin(), matches.end());
  for (const std::string& n : matches) {
    if (StatIn(dir, n, st) == 0) {
      *found = n;
      return true;
    }
  }
  *st = HostStat{};
  return false;
}

int16_t DosView::ResolveDirs(char drive, const std::vector<std::string>& dirs, DirAt* out) const {
  CwdSnapshot snapshot(*this);
  *out = DirAt{};
  const std::string& root = HostRoot(drive);
  if (auto held = held_.find(HeldKey(drive, dirs)); held != held_.end()) {
    out->hostDir = held->second.hostDir;
    out->fd = held->second.fd;
    return 0;
  }
  // A name relative to the current directory needs no walk from the root.
  const std::string& cwd = HostCwd();
  if (drive == CurrentDrive() && !cwd.empty() && RootHolds(root, cwd) &&
      PartsBelow(root, cwd) == dirs) {
    out->hostDir = cwd;
    out->current = true;
    return 0;
  }
  DirAt dir{root};
  for (const std::string& part : dirs) {
    std::string found;
    HostStat st;
    if (!FindName(dir, part, &found, &st) || st.kind != EntryKind::kDirectory) return kPathNotFound;
    dir.hostDir = HostJoin(dir.hostDir, found);
  }
  *out = dir;
  return 0;
}

DosView::Resolved DosView::Resolve(const std::string& dosName) const {
  return ResolveName(dosName, false);
}

DosView::Resolved DosView::ResolveForNoReplace(const std::string& dosName) const {
  return ResolveName(dosName, true);
}

DosView::Resolved DosView::ResolveName(const std::string& dosName, bool keptIsEnough) const {
  CwdSnapshot snapshot(*this);
  Resolved out;
  Parsed parsed = Parse(dosName);
  if (parsed.error != 0) {
    out.error = parsed.error;
    return out;
  }
  DirAt dir;
  out.error = ResolveDirs(parsed.drive, parsed.dirs, &dir);
  if (out.error != 0) return out;
  out.hostDir = dir.hostDir;
  if (parsed.last.empty()) {
    out.hostPath = out.hostDir;
    out.at = out.hostPath;
    if (dir.fd != HostFs::kPathDir) {
      host_.FileStat(dir.fd, &out.stat);
    } else {
      host_.Stat(out.hostPath, &out.stat);
    }
    return out;
  }
  if (!FindName(dir, parsed.last, &out.name, &out.stat, keptIsEnough)) {
    out.name = parsed.last;
    out.error = kFileNotFound;
  }
  out.hostPath = HostJoin(out.hostDir, out.name);
  out.dirFd = dir.fd;
  out.at = dir.At(out.name);
  return out;
}

int16_t DosView::Search(const std::string& dosSpec, SearchClass cls,
                        std::vector<Found>* out) const {
  out->clear();
  CwdSnapshot snapshot(*this);
  Parsed parsed = Parse(dosSpec);
  if (parsed.error != 0) return parsed.error;
  DirAt dir;
  if (int16_t err = ResolveDirs(parsed.drive, parsed.dirs, &dir)) return err;
  const std::string& hostDir = dir.hostDir;
  if (parsed.last.empty()) return 0;
  auto wanted = [cls](const HostStat& st) {
    return cls == SearchClass::kFiles ? st.kind == EntryKind::kRegular
                                      : st.kind == EntryKind::kDirectory;
  };
  if (!HasWildcards(parsed.last)) {
    Found f;
    if (FindName(dir, parsed.last, &f.name, &f.stat) && wanted(f.stat)) {
      f.hostPath = HostJoin(hostDir, f.name);
      out->push_back(std::move(f));
    }
    return 0;
  }
  std::vector<std::string> names;
  if (int err = ListIn(dir, &names)) return ErrnoToServiceError(err, true);
  std::sort(names.begin(), names.end());
  // A few directories are kept, the ones a run lists: never the listings of a whole tree.
  if (lastListings_.size() >= 4 && !lastListings_.count(hostDir)) lastListings_.clear();
  lastListings_[hostDir] = names;
  for (const std::string& n : names) {
    if (!IsValid83(n) || !MatchSearchPattern(parsed.last, n)) continue;
    Found f;
    f.name = n;
    f.hostPath = HostJoin(hostDir, n);
    if (StatIn(dir, n, &f.stat) == 0 && wanted(f.stat)) out->push_back(std::move(f));
  }
  return 0;
}

bool DosView::LastListing(const std::string& hostDir, std::vector<std::string>* names) const {
  auto it = lastListings_.find(hostDir);
  if (it == lastListings_.end()) return false;
  *names = it->second;
  return true;
}

int16_t DosView::ChangeDir(const std::string& dosPath) {
  Parsed parsed = Parse(dosPath);
  if (parsed.error != 0) return parsed.error;
  std::vector<std::string> dirs = parsed.dirs;
  if (!parsed.last.empty()) dirs.push_back(parsed.last);
  DirAt dir;
  if (int16_t err = ResolveDirs(parsed.drive, dirs, &dir)) return err;
  const std::string& hostDir = dir.hostDir;
  if (parsed.drive == CurrentDrive()) {
    int err = dir.fd != HostFs::kPathDir ? host_.ChangeDirAt(dir.fd) : host_.ChangeDir(hostDir);
    if (err != 0) return ErrnoToServiceError(err, true);
    if (snapshotDepth_ > 0) host_.CurrentDir(&cwdSnapshot_);
    return 0;
  }
  std::string dos;
  for (const std::string& p : PartsBelow(HostRoot(parsed.drive), hostDir)) dos += "\\" + p;
  dirs_[parsed.drive - 'A'] = dos.empty() ? "\\" : dos;
  return 0;
}

int DosView::HoldDirectory(const std::string& dosName, bool ofName) {
  CwdSnapshot snapshot(*this);
  Parsed parsed = Parse(dosName);
  if (parsed.error != 0) return HostFs::kPathDir;
  if (!ofName && !parsed.last.empty()) parsed.dirs.push_back(parsed.last);
  if (auto held = held_.find(HeldKey(parsed.drive, parsed.dirs)); held != held_.end())
    return held->second.fd;
  DirAt dir;
  if (ResolveDirs(parsed.drive, parsed.dirs, &dir) != 0) return HostFs::kPathDir;
  Held held{dir.hostDir};
  // Found by its path this once, a link the sysop made included; from now on by descriptor.
  int err = host_.OpenDirectory(dir.hostDir, &held.fd, true);
  if (err != 0) held.fd = HostFs::kPathDir;
  // A host that cannot hold a directory keeps its path; one that is not there now is not held.
  if (err != 0 && err != EOPNOTSUPP) return HostFs::kPathDir;
  held_[HeldKey(parsed.drive, parsed.dirs)] = held;
  return held.fd;
}

// DOS names know no case: a held directory is one however its parts are spelled.
std::pair<char, std::vector<std::string>> DosView::HeldKey(char drive,
                                                           std::vector<std::string> dirs) {
  for (std::string& part : dirs) part = UpperAscii(std::move(part));
  return {drive, std::move(dirs)};
}

void DosView::ReleaseDirectories() {
  for (const auto& [key, held] : held_)
    if (held.fd != HostFs::kPathDir) host_.Close(held.fd);
  held_.clear();
  privateHeld_.clear();
}

DosView::~DosView() { ReleaseDirectories(); }

void DosView::KeepNames(const std::string& hostDir, const std::set<std::string>* folded) {
  if (folded == nullptr) {
    kept_.erase(hostDir);
  } else {
    kept_[hostDir] = folded;
  }
}

std::string DosView::DosNameOf(const std::string& hostPath) const {
  int best = -1;
  for (int d = 0; d < 26; ++d) {
    if (roots_[d].empty() || !RootHolds(roots_[d], hostPath)) continue;
    if (best < 0 || roots_[d].size() > roots_[best].size()) best = d;
  }
  if (best < 0) return "";
  std::string dos = std::string(1, static_cast<char>('A' + best)) + ":";
  std::vector<std::string> parts = PartsBelow(roots_[best], hostPath);
  if (parts.empty()) return dos + "\\";
  for (const std::string& p : parts) dos += "\\" + p;
  return dos;
}

}  // namespace brimet::files
