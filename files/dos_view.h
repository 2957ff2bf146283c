// The DOS view of the host file system: drives A-Z mapped onto host directories, "\" and "/"
// as separators, names resolved ignoring case, and 8.3 pattern searches in byte order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/dos_errors.h"
#include "files/host.h"

namespace brimet::files {

/// A valid DOS 8.3 name: a base of 1-8 bytes, optionally "." and an extension of 1-3 bytes.
bool IsValid83(const std::string& name);

/// The DOS directory-search match of an 8.3 name against a pattern with "*" and "?",
/// ignoring ASCII case.
bool MatchSearchPattern(const std::string& pattern, const std::string& name);

/// True when the text holds "*" or "?".
bool HasWildcards(const std::string& text);

/// ASCII-only case change and comparison.
std::string UpperAscii(std::string text);

/// A DOS wildcard match (`*`, `?`) over the whole stored name of an archive entry, ignoring
/// ASCII case; "*.*" matches every name. Not the 8.3 template rule of directory searches.
bool MatchStoredName(const std::string& spec, const std::string& name);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

/// The text without its trailing blanks (the padding of a 12-character name or a listing line).
std::string TrimRight(const std::string& text);

/// Joins a host directory and a name with one "/" ("/" and "X" give "/X").
std::string HostJoin(const std::string& dir, const std::string& name);
/// The host directory that holds a path: "/" for "/X", "." for a bare name.
std::string HostParent(const std::string& path);

/// Joins a DOS directory and a name with one "\", left out when the directory already ends
/// in "\", "/" or ":" (or is empty).
std::string JoinDos(const std::string& dir, const std::string& name);

/// The ServiceError number for a host errno value. `inDirectoryPart` tells an ENOENT of a
/// directory on the way (76) from one of the last part (53).
int16_t ErrnoToServiceError(int err, bool inDirectoryPart = false);

/// The DOS function error code of a host errno value, as a failed open or program start
/// reports it: 2 file not found, 3 path not found, 4 too many open files, 5 access denied,
/// 8 not enough memory, 10 bad environment, 11 bad format, 30 read fault.
int16_t ErrnoToDosError(int err);

class DosView {
 public:
  /// `drives` is a BRIMET_DRIVES text ("C=/;D=/srv/cdrom"); nullptr or empty maps C: to "/".
  DosView(HostFs& host, const char* drives);
  ~DosView();
  DosView(DosView&&) = default;
  DosView(const DosView&) = delete;
  DosView& operator=(const DosView&) = delete;
  /// The view of the process environment (BRIMET_DRIVES) on the given host.
  static DosView FromEnvironment(HostFs& host);

  HostFs& host() const { return host_; }

  bool DriveExists(char letter) const;
  /// How many drives are mapped.
  int DriveCount() const;
  /// The current drive's capital letter.
  char CurrentDrive() const;
  /// "\" followed by the drive's current directory without a trailing "\" ("\" at the root);
  /// empty for a drive that does not exist. 0 means the current drive.
  std::string CurrentDir(char drive) const;
  /// Makes the directory current on its drive (the host's own current directory when that is
  /// the current drive). Returns 0 or a ServiceError number.
  int16_t ChangeDir(const std::string& dosPath);

  /// A DOS name taken apart: drive, the directories from the root, and the last part.
  struct Parsed {
    int16_t error = 0;  // 0, or 64 (empty, or holding a NUL byte), 77 (invalid drive)
    char drive = 0;
    std::vector<std::string> dirs;
    std::string last;  // empty when the name ends in a separator or names a root
  };
  Parsed Parse(const std::string& dosName) const;

  /// A DOS name resolved onto the host.
  struct Resolved {
    int16_t error = 0;     // 0; 53 last part missing; 76 directory part missing; 77; 64
    std::string hostDir;   // host path of the directory that holds the last part
    std::string name;      // host name of the last part, or the part as given when missing
    std::string hostPath;  // hostDir + "/" + name (hostDir itself when the last part is empty)
    HostStat stat;         // what is there (following links); kind kMissing when nothing
    /// Where the host's *At calls find the entry: `at` in the directory `dirFd`. In a held
    /// directory that is its descriptor and the entry's name, in the current directory
    /// HostFs::kPathDir and the name, elsewhere HostFs::kPathDir and hostPath.
    int dirFd = HostFs::kPathDir;
    std::string at;
  };
  /// Resolves every part: the entry of exactly that name, else the first entry in byte order
  /// that matches ignoring case, else (last part only) the name as given, for a create.
  Resolved Resolve(const std::string& dosName) const;
  /// Resolve of a name about to be made by a rename that never replaces: in a directory whose
  /// names are kept, a name they do not hold in any case is taken as missing without a look,
  /// since the rename itself refuses one made since under exactly that name.
  Resolved ResolveForNoReplace(const std::string& dosName) const;

  enum class SearchClass { kFiles, kDirectories };
  struct Found {
    std::string name;  // host name, as stored
    std::string hostPath;
    HostStat stat;
  };
  /// Finds the entries of one class matching the last part of the spec in its directory, in
  /// byte order of their names. A last part with wildcards is an 8.3 pattern that only valid
  /// 8.3 names take part in; a plain last part finds the one entry it resolves to. Files are
  /// regular files and links to them; directories are directories (not "." or ".."). Returns 0,
  /// or a ServiceError number when the directory part cannot be resolved or read.
  int16_t Search(const std::string& dosSpec, SearchClass cls, std::vector<Found>* out) const;

  /// The DOS name ("C:\DIR\NAME") of a host path, when a drive holds it; empty otherwise.
  std::string DosNameOf(const std::string& hostPath) const;

  /// Names a directory (its host path, as Resolve gives it) whose names the caller keeps
  /// itself, folded to capitals (UpperAscii), adding every name it places there. A lookup of a
  /// name that is missing there exactly then lists the directory only when the kept names hold
  /// it in another case, so that its cost does not grow with the directory. A name of another
  /// case that another process puts there meanwhile is not seen; the very name is, since every
  /// lookup asks for it first. nullptr forgets the directory; the set must outlive its use.
  void KeepNames(const std::string& hostDir, const std::set<std::string>* folded);

  /// The names the latest wildcard search of the host directory saw, every entry with no
  /// pattern applied; false when no search has listed it yet. Spares a second listing of a
  /// directory whose names are wanted once more for another purpose.
  bool LastListing(const std::string& hostDir, std::vector<std::string>* names) const;

  /// Resolves each directory (a DOS name of a directory, or with `ofName` the directory that
  /// holds the named entry) once and holds it open: names in it then resolve, and are reached,
  /// through that descriptor (the case-blind lookup lists it through the descriptor too), with
  /// no walk from the root, however often they are used. For the board's own directories: one
  /// renamed away or replaced by a link while the run works is never followed again by its
  /// path, its entries stay where they were. One that cannot be resolved or opened now is not
  /// held; on a host without descriptors of directories its path is kept instead. Returns the
  /// descriptor, or HostFs::kPathDir when there is none.
  int HoldDirectory(const std::string& dosName, bool ofName = false);
  /// Forgets every held directory and closes its descriptor.
  void ReleaseDirectories();
  /// A held directory found to be the run's user's and writable by it alone: only that user
  /// (or root) can change its mode, so the finding holds while it is held and is asked once.
  bool KnownPrivate(int heldFd) const { return privateHeld_.count(heldFd) != 0; }
  void NotePrivate(int heldFd) const { privateHeld_.insert(heldFd); }

  /// Holds the host's current directory while it lives: the view asks the host for it once,
  /// and ChangeDir through the view keeps it up to date. Each operation of the view holds it
  /// for its own length; a caller that makes many (a run over its uploads) may hold it across
  /// them. A change of the process's directory other than through the view is not seen
  /// meanwhile. Holds nest.
  class CwdSnapshot {
   public:
    explicit CwdSnapshot(const DosView& view);
    ~CwdSnapshot();
    CwdSnapshot(const CwdSnapshot&) = delete;
    CwdSnapshot& operator=(const CwdSnapshot&) = delete;

   private:
    const DosView& view_;
  };

 private:
  // A directory a name is resolved in: its host path, and how the host reaches its entries.
  struct DirAt {
    std::string hostDir;
    int fd = HostFs::kPathDir;  // a held directory's descriptor
    bool current = false;       // the current directory: entries by their names alone
    std::string At(const std::string& name) const {
      return fd != HostFs::kPathDir || current ? name : HostJoin(hostDir, name);
    }
  };
  // A held directory: where it was found, and its descriptor (kPathDir: its path alone).
  struct Held {
    std::string hostDir;
    int fd = HostFs::kPathDir;
  };

  static std::pair<char, std::vector<std::string>> HeldKey(char drive,
                                                           std::vector<std::string> dirs);
  std::string HostRoot(char drive) const { return roots_[drive - 'A']; }
  int16_t ResolveDirs(char drive, const std::vector<std::string>& dirs, DirAt* dir) const;
  bool FindName(const DirAt& dir, const std::string& name, std::string* found, HostStat* st,
                bool keptIsEnough = false) const;
  Resolved ResolveName(const std::string& dosName, bool keptIsEnough) const;
  int StatIn(const DirAt& dir, const std::string& name, HostStat* st) const;
  int ListIn(const DirAt& dir, std::vector<std::string>* names) const;

  const std::string& HostCwd() const;

  HostFs& host_;
  mutable std::string cwdSnapshot_;  // the host's current directory during an operation
  mutable int snapshotDepth_ = 0;
  std::array<std::string, 26> roots_;         // host root of each drive; empty when not mapped
  mutable std::array<std::string, 26> dirs_;  // DOS current directory of the other drives
  std::map<std::string, const std::set<std::string>*> kept_;              // see KeepNames
  mutable std::map<std::string, std::vector<std::string>> lastListings_;  // see LastListing
  std::map<std::pair<char, std::vector<std::string>>, Held> held_;        // see HoldDirectory
  mutable std::set<int> privateHeld_;                                     // see KnownPrivate
};

}  // namespace brimet::files
