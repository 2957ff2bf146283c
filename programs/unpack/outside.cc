#include "programs/unpack/outside.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "archives/reader/outside_walk.h"
#include "files/dos_view.h"
#include "tools/exit_codes.h"
#include "tools/host_program.h"

namespace brimet::programs {
namespace {

using archives::OutsideEntry;

constexpr int kOk = 0;
constexpr int kRefused = tools::kArchiverRefused;

// The processor time an archiver may take on one upload: no sound archive a board receives
// comes near it, and a crafted one that makes the archiver loop ends.
constexpr uint64_t kArchiverSeconds = 600;

// arj's exit code for a full disk.
constexpr int kArjDiskFull = 5;

const char kArj[] = "/usr/bin/arj";
const char kNomarch[] = "/usr/bin/nomarch";

// The name an entry is written under: its last part, after a "/" or a "\".
std::string LastPart(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Whether the name can be written as a plain file in one directory, and is the name the
// archiver will give it: ARC names hold no path at all.
bool FlatName(const std::string& stored, const std::string& last, bool arc, std::string* why) {
  if (arc && last != stored) {
    *why = "a path in an ARC name";
    return false;
  }
  if (last.empty() || last == "." || last == "..") {
    *why = "no file name to write it under";
    return false;
  }
  for (unsigned char c : last) {
    if (c < 0x20 || c == 0x7F) {
      *why = "a control character in its name";
      return false;
    }
  }
  return true;
}

class OutsideExtraction {
 public:
  OutsideExtraction(files::HostFs& host, const std::string& archivePath,
                    const std::string& extension, const UnpackOptions& opt)
      : host_(host), archivePath_(archivePath), arc_(extension != "ARJ"), opt_(opt) {}
  ~OutsideExtraction() {
    if (!private_.empty()) RemoveOutsideTree(host_, private_);
  }
  OutsideExtraction(const OutsideExtraction&) = delete;
  OutsideExtraction& operator=(const OutsideExtraction&) = delete;

  int Run();

 private:
  int Walk();
  int Choose();
  int Unpack();
  int CheckUnpacked();
  int Place();

  files::HostFs& host_;
  std::string archivePath_;
  bool arc_;
  const UnpackOptions& opt_;
  std::vector<OutsideEntry> files_;
  // The entries taken, in the archive's order, with the name a plain spec gives them.
  std::vector<std::pair<const OutsideEntry*, std::string>> wanted_;
  std::string private_;
  uint64_t declaredTotal_ = 0;    // what the walk's files declare in all
  uint64_t declaredLargest_ = 0;  // and the largest of them
};

int OutsideExtraction::Run() {
  int rc = Walk();
  if (rc == kOk) rc = Choose();
  if (rc == kOk) rc = Unpack();
  if (rc == kOk) rc = CheckUnpacked();
  if (rc == kOk) rc = Place();
  return rc;
}

// The project's one reading of the directory, and the names it must lead to.
int OutsideExtraction::Walk() {
  int fd = -1;
  int err = host_.Open(archivePath_, O_RDONLY, 0, &fd);
  if (err != 0) {
    int code = tools::ResourceCode(err);
    return UnpackWhy(opt_.archive, std::strerror(err), code != 0 ? code : tools::kNotFound);
  }
  std::vector<OutsideEntry> entries;
  std::string why;
  bool walked =
      archives::WalkOutsideArchive(fd, arc_ ? archives::kArc : archives::kArj, &entries, &why);
  host_.Close(fd);
  if (!walked) return UnpackWhy(opt_.archive, why, kRefused);
  std::set<std::string> seen;
  uint64_t total = 0;
  for (const OutsideEntry& e : entries) {
    if (e.directory) continue;
    std::string last = LastPart(e.name);
    if (!FlatName(e.name, last, arc_, &why)) return UnpackWhy(e.name, why, kRefused);
    // The archiver writes every entry under its last part: two of one name (in DOS's sense)
    // would leave one of them unscanned.
    if (!seen.insert(files::UpperAscii(last)).second)
      return UnpackWhy(e.name, "a second entry of that name", kRefused);
    total += e.size;
    declaredLargest_ = std::max<uint64_t>(declaredLargest_, e.size);
    files_.push_back(e);
  }
  declaredTotal_ = total;
  if (total > ExtractorOutputLimit())
    return UnpackWhy(opt_.archive,
                     "more than the limit of " + std::to_string(ExtractorOutputLimit()), kRefused);
  return kOk;
}

// As PKUNZIP.EXE: a plain name takes its first entry only, written in capitals.
int OutsideExtraction::Choose() {
  SpecChoice choice(opt_.specs);
  std::string as;
  for (const OutsideEntry& e : files_)
    if (choice.Takes(e.name, &as)) wanted_.emplace_back(&e, as);
  if (!wanted_.empty()) return kOk;
  if (!opt_.quiet) std::fputs("UNPACK: no file matched\n", stdout);
  return UnpackWhy(opt_.archive, "no entry matched", tools::kNoMatch);
}

// The archiver writes every entry into an empty directory of this run's own, without paths,
// under the memory limit UNPACK.EXE runs under. What it writes is bounded by what the walk's
// headers declare: no file may pass the largest declared size (the file-size limit stops the
// archiver's write there), and the directory is watched while it runs, so that it is killed once
// it holds more files, or more bytes in all, than the walk's entries declare. The sizes alone
// are checked again once it has ended, each file against its own entry.
int OutsideExtraction::Unpack() {
  std::string candidate;
  int err = EEXIST;
  for (int n = 1; err == EEXIST; ++n) {
    candidate =
        opt_.outDir + "/.unpack." + std::to_string(getpid()) + "." + std::to_string(n) + ".d";
    err = host_.MakeDir(candidate, 0700);
  }
  if (err != 0) {
    int code = tools::ResourceCode(err);
    return UnpackWhy(opt_.archive, std::strerror(err), code != 0 ? code : kRefused);
  }
  private_ = candidate;
  OutsideBounds bounds{declaredLargest_, files_.size(), declaredTotal_};
  return RunOutsideArchiver(archivePath_, opt_.archive, arc_, false, private_, bounds);
}

// What the archiver wrote must be the walk's entries exactly, each a plain file: anything else
// means it read the archive otherwise than the walk did.
int OutsideExtraction::CheckUnpacked() {
  std::vector<std::string> names;
  if (int err = host_.ListDir(private_, &names); err != 0)
    return UnpackWhy(opt_.archive, std::strerror(err), kRefused);
  std::multiset<std::string> expected, got(names.begin(), names.end());
  std::map<std::string, uint64_t> declared;
  for (const OutsideEntry& e : files_) {
    expected.insert(LastPart(e.name));
    declared[LastPart(e.name)] = e.size;
  }
  if (expected != got)
    return UnpackWhy(opt_.archive, "the archiver read other entries than its directory holds",
                     kRefused);
  for (const std::string& n : names) {
    files::HostStat st;
    if (host_.LinkStat(private_ + "/" + n, &st) != 0 || st.kind != files::EntryKind::kRegular)
      return UnpackWhy(opt_.archive, "the archiver wrote something other than a file", kRefused);
    if (st.size != declared[n])
      return UnpackWhy(n,
                       "written as " + std::to_string(st.size) + " bytes, where its header " +
                           "declares " + std::to_string(declared[n]),
                       tools::kArchiverDamagedData);
  }
  return kOk;
}

int OutsideExtraction::Place() {
  for (const auto& [entry, as] : wanted_) {
    std::string from = private_ + "/" + LastPart(entry->name);
    std::string target = opt_.outDir + "/" + (as.empty() ? LastPart(entry->name) : as);
    files::HostStat existing;
    if (host_.LinkStat(target, &existing) == 0 && existing.kind == files::EntryKind::kRegular &&
        (existing.mode & 0200) == 0)
      return UnpackWhy(entry->name, "a read-only file of that name is in the way", kRefused);
    if (!opt_.quiet) std::printf("  Extracting: %s\n", entry->name.c_str());
    if (int err = host_.Rename(from, target); err != 0) {
      int code = tools::ResourceCode(err);
      return UnpackWhy(entry->name, std::strerror(err), code != 0 ? code : kRefused);
    }
  }
  return kOk;
}

}  // namespace

void RemoveOutsideTree(files::HostFs& host, const std::string& path) {
  files::HostStat st;
  if (host.LinkStat(path, &st) != 0) return;
  if (st.kind != files::EntryKind::kDirectory) {
    host.Unlink(path);
    return;
  }
  std::vector<std::string> names;
  host.ListDir(path, &names);
  for (const std::string& n : names) RemoveOutsideTree(host, path + "/" + n);
  host.RemoveDir(path);
}

int RunOutsideArchiver(const std::string& archivePath, const std::string& shown, bool arc,
                       bool keepFolders, const std::string& workDir, const OutsideBounds& bounds) {
  tools::HostProgram program;
  // arj: extract (with its folders, or without), yes to every question, no ARJ_SW defaults;
  // nomarch: names kept in the case they are stored in (ARC names hold no folders).
  program.path = arc ? kNomarch : kArj;
  program.args = arc ? std::vector<std::string>{"-U", archivePath}
                     : std::vector<std::string>{keepFolders ? "x" : "e", "-y", "-+", archivePath};
  program.workDir = workDir;
  // A limit of 0 is none: a directory of empty files still allows one byte, which the check
  // after the archiver refuses.
  program.fileSizeLimit = std::max<uint64_t>(bounds.largest, 1);
  program.cpuSeconds = kArchiverSeconds;
  // The watch sees one directory: an archiver that writes folders is held by the file size
  // limit and the check of every file after it.
  program.watched = !keepFolders;
  program.mostFiles = bounds.files;
  program.mostBytes = bounds.total;
  int status = tools::RunHostProgram(program);
  if (status < 0) {
    UnpackWhy(shown, std::string("cannot start ") + program.path + ": " + std::strerror(-status),
              0);
    int code = tools::ResourceCode(-status);
    return code != 0 ? code : tools::kNoMemory;
  }
  if (status == kOk) return kOk;
  if (!arc && status == kArjDiskFull) return UnpackWhy(shown, "disk full", tools::kNoDisk);
  // Data that grows past what the headers declare is damage, never a shortage.
  if (status == tools::kHostProgramSignalled + SIGXFSZ)
    return UnpackWhy(shown,
                     "an entry grew past the largest size the headers declare (" +
                         std::to_string(bounds.largest) + " bytes)",
                     tools::kArchiverDamagedData);
  if (status == tools::kHostProgramOverBound)
    return UnpackWhy(shown,
                     "the archiver wrote more than the " + std::to_string(bounds.files) +
                         " files of " + std::to_string(bounds.total) + " bytes the headers declare",
                     tools::kArchiverDamagedData);
  if (status == tools::kHostProgramSignalled + SIGXCPU)
    return UnpackWhy(shown, "the archiver took more than its processor time", kRefused);
  return UnpackWhy(shown, program.path + " ended with status " + std::to_string(status),
                   tools::kArchiverDamagedData);
}

bool IsOutsideType(const std::string& extension) {
  return extension == "ARJ" || extension == "ARC" || extension == "PAK";
}

int ExtractOutside(files::HostFs& host, const std::string& archivePath,
                   const std::string& extension, const UnpackOptions& opt) {
  // An absolute path, so that the archiver can take it for no switch of its own.
  std::string path = archivePath;
  if (path.empty() || path[0] != '/') {
    std::string cwd;
    if (host.CurrentDir(&cwd) != 0) return UnpackWhy(opt.archive, "not found", tools::kNotFound);
    path = cwd + "/" + path;
  }
  OutsideExtraction extraction(host, path, extension, opt);
  return extraction.Run();
}

}  // namespace brimet::programs
