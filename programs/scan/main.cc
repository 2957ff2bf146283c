// SCAN.EXE PATH [options]: scans every regular file under PATH, through a running clamd or with
// libclamav in the process. Exit 1 when a virus was found; 0 only when every file was examined
// in full and found clean; 3 otherwise, with one line on standard error that says which kind of
// failure it was:
//   SCAN.EXE: not certified (cannot scan): the scanner cannot certify anything (no engine, no
//             signatures, signatures older than /MAXAGE allows, no clamd answering, a clamd
//             that does not report what it examined only in part);
//   SCAN.EXE: not certified (for ever): a file no scan will ever certify (encrypted, over a
//             limit);
//   SCAN.EXE: not certified (passing): anything else (a file that vanished, a clamd error).
// A ZIP in PATH's subdirectory ARCHIVE.$$$ is the archive whose every entry lies extracted in
// PATH: with libclamav in the process, and a layout of one reading, its own bytes are scanned
// without unpacking it again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/zip_layout.h"
#include "files/dos_view.h"
#include "files/host.h"
#include "files/shown.h"
#include "programs/scan/engines.h"
#include "programs/scan/options.h"
#include "programs/scan/output.h"
#include "programs/scan/verdict.h"
#include "tools/exit_codes.h"

namespace brimet::programs {
namespace {

class Scanner {
 public:
  Scanner(files::HostFs& host, Engine& engine) : host_(host), engine_(engine) {}
  /// Queues a file; its verdict is reported, in order, when the queue is full or flushed.
  void ScanFile(const std::string& path);
  /// Scans every file under `dir`; `top` for the directory SCAN.EXE was given.
  void Walk(const std::string& dir, bool top = true);
  void Finish() {
    Flush();
    progress_.Clear();
  }
  Tally tally;

 private:
  void Flush();
  void WalkArchives(const std::string& dir);
  bool ListSorted(const std::string& dir, std::vector<std::string>* names);
  void ScanArchiveItself(const std::string& path);
  void Report(const std::string& path, const Verdict& v);
  // A file not examined, on the console; the one line on standard error comes at the end.
  void Unexamined(const std::string& path, const std::string& why, bool forEver) {
    Flush();
    progress_.Clear();
    (forEver ? tally.forEver : tally.passing).Add(files::Shown(path), files::Shown(why));
    std::printf("%s: not examined (%s)\n", files::Shown(path).c_str(), files::Shown(why).c_str());
  }

  files::HostFs& host_;
  Engine& engine_;
  Progress progress_;
  std::vector<std::string> queue_;
};

void Scanner::ScanFile(const std::string& path) {
  queue_.push_back(path);
  if (queue_.size() >= engine_.Batch()) Flush();
}

void Scanner::Flush() {
  std::vector<std::string> paths;
  paths.swap(queue_);
  if (paths.empty()) return;
  std::vector<Verdict> verdicts = engine_.ScanAll(paths);
  for (size_t i = 0; i < paths.size(); ++i) Report(paths[i], verdicts[i]);
}

void Scanner::Report(const std::string& path, const Verdict& v) {
  ++tally.files;
  progress_.Show(tally.files, path);
  if (v.kind == Verdict::kClean) return;
  if (v.kind != Verdict::kInfected) return Unexamined(path, v.detail, v.kind == Verdict::kForEver);
  progress_.Clear();
  ++tally.infected;
  std::string line = files::Shown(path) + ": " + files::Shown(v.detail) + " FOUND";
  std::printf("%s\n", line.c_str());
  std::fprintf(stderr, "SCAN.EXE: %s\n", line.c_str());
}

// The archive itself: a ZIP whose layout has one reading has every entry the engine's own ZIP
// parser would find extracted beside it, so its own bytes are scanned without unpacking it
// again where the engine allows. Anything else is scanned as every other file is.
void Scanner::ScanArchiveItself(const std::string& path) {
  int fd = -1;
  if (host_.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, &fd) != 0)
    return ScanFile(path);
  files::HostStat st;
  archives::ByteWindow bytes;
  bytes.Attach(host_, fd);
  archives::ZipEnd end;
  std::vector<archives::ZipEntry> entries;
  std::string why;
  bool oneReading =
      host_.FileStat(fd, &st) == 0 && st.kind == files::EntryKind::kRegular &&
      archives::CheckZipArchive(bytes, &end, &entries, &why) == archives::LayoutStatus::kOk &&
      host_.Seek(fd, 0, SEEK_SET, nullptr) == 0;
  bytes.Detach();
  // A directory entry is not extracted, so one that holds data would hold what no file beside
  // the archive shows the scanner.
  for (const archives::ZipEntry& e : entries)
    oneReading = oneReading && !(e.IsDirectory() && e.compressedSize > 0);
  if (!oneReading) {
    host_.Close(fd);
    return ScanFile(path);
  }
  Flush();
  Verdict v = engine_.ScanUnpackedZip(path, fd);
  host_.Close(fd);
  Report(path, v);
}

// The directory's names in order; a directory that cannot be listed is told as not examined.
bool Scanner::ListSorted(const std::string& dir, std::vector<std::string>* names) {
  if (int err = host_.ListDir(dir, names); err != 0) {
    Unexamined(dir, std::strerror(err), false);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

// The subdirectory that holds the archive itself: its ZIP archives are the archives whose
// entries were extracted beside it.
void Scanner::WalkArchives(const std::string& dir) {
  std::vector<std::string> names;
  if (!ListSorted(dir, &names)) return;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    files::HostStat st;
    bool zip = name.size() > 4 && files::EqualsIgnoringCase(name.substr(name.size() - 4), ".ZIP");
    if (zip && host_.LinkStat(path, &st) == 0 && st.kind == files::EntryKind::kRegular &&
        !st.isLink) {
      ScanArchiveItself(path);
    } else if (host_.LinkStat(path, &st) == 0 && st.kind == files::EntryKind::kDirectory) {
      Walk(path, false);
    } else if (host_.Stat(path, &st) == 0 && st.kind == files::EntryKind::kRegular) {
      ScanFile(path);
    } else if (host_.LinkStat(path, &st) != 0) {
      Unexamined(path, "vanished", false);
    }
  }
}

void Scanner::Walk(const std::string& dir, bool top) {
  std::vector<std::string> names;
  if (!ListSorted(dir, &names)) return;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    files::HostStat st;
    if (host_.LinkStat(path, &st) != 0) {
      Unexamined(path, "vanished", false);
      continue;
    }
    if (st.kind == files::EntryKind::kDirectory) {
      if (top && name == tools::kScanArchiveSubdir) {
        WalkArchives(path);
      } else {
        Walk(path, false);
      }
      continue;
    }
    // A link to a file is scanned; a link to a directory is not followed.
    bool file = st.kind == files::EntryKind::kRegular ||
                (st.isLink && host_.Stat(path, &st) == 0 && st.kind == files::EntryKind::kRegular);
    if (file) ScanFile(path);
  }
}

// Why signatures older than the limit, or of no known date, cannot certify a file; "" when
// they can.
std::string TooOld(const Options& o, time_t dbTime) {
  std::string limit = "/MAXAGE=" + std::to_string(o.maxAgeDays);
  if (o.maxAgeDays < 0) return "";
  if (dbTime == 0) return "the signatures' date is unknown, " + limit + " cannot be met";
  double days = std::difftime(std::time(nullptr), dbTime) / 86400.0;
  if (days <= static_cast<double>(o.maxAgeDays)) return "";
  char old[32];
  std::snprintf(old, sizeof old, "%.0f", days);
  return "the signatures are " + std::string(old) + " days old, more than " + limit +
         ": run freshclam";
}

// Exit 3 with its kind and reason, for Run to tell.
int Uncertified(const char* kind, const std::string& reason, const char** kindOut,
                std::string* reasonOut) {
  *kindOut = kind;
  *reasonOut = reason;
  return tools::kScanUncertified;
}

// Scans the path and judges: 0 or 1, or 3 with the kind and reason of the failure.
int ScanAndJudge(const Options& options, const char* path, const char** kind, std::string* reason) {
  const char* cannotScan = tools::kScanCannotScan;
  if (!options.bad.empty())
    return Uncertified(cannotScan, "bad option " + options.bad, kind, reason);
  files::HostFs& host = files::RealHost();
  files::DosView view = files::DosView::FromEnvironment(host);
  files::DosView::Resolved target = view.Resolve(path);
  if (target.error != 0 || target.stat.kind == files::EntryKind::kMissing)
    return Uncertified(tools::kScanPassing, std::string(path) + ": not found", kind, reason);
  time_t dbTime = 0;
  Choice choice = ChooseEngine(host, view, options, &dbTime);
  if (choice.engine == nullptr) return Uncertified(cannotScan, choice.cannotScan, kind, reason);
  Scanner scanner(host, *choice.engine);
  if (target.stat.kind == files::EntryKind::kDirectory) {
    scanner.Walk(target.hostPath);
  } else {
    scanner.ScanFile(target.hostPath);
  }
  scanner.Finish();
  choice.engine.reset();
  std::string stale = TooOld(options, dbTime);
  const Tally& t = scanner.tally;
  Say("SCAN: " + std::to_string(t.files) + " files, " + std::to_string(t.infected) + " infected, " +
      std::to_string(t.forEver.count + t.passing.count) + " not examined");
  if (t.infected > 0) return tools::kScanInfected;
  if (!choice.cannotScan.empty()) return Uncertified(cannotScan, choice.cannotScan, kind, reason);
  if (MeansCannotScan(gEngineError))
    return Uncertified(
        cannotScan,
        "the scanner cannot make its temporary files (" + gEngineError + "): check TMPDIR", kind,
        reason);
  if (!stale.empty()) return Uncertified(cannotScan, stale, kind, reason);
  if (t.forEver.count > 0)
    return Uncertified(tools::kScanForEver, t.forEver.Reason(), kind, reason);
  if (t.passing.count > 0)
    return Uncertified(tools::kScanPassing, t.passing.Reason(), kind, reason);
  return tools::kScanClean;
}

int Run(int argc, char** argv) {
  if (argc < 2) return NotCertified(tools::kScanCannotScan, "no path to scan");
  Options options = ParseOptions(argc, argv);
  const char* kind = tools::kScanPassing;
  std::string reason;
  int rc = ScanAndJudge(options, argv[1], &kind, &reason);
  // A DOS configuration may still carry another scanner's switches: they are named, on the
  // one line of an exit 3 or on a line of their own.
  std::string ignored =
      options.unknown.empty() ? "" : "unknown options ignored: " + options.unknown;
  if (rc == tools::kScanUncertified)
    return NotCertified(kind, ignored.empty() ? reason : reason + " (" + ignored + ")");
  if (!ignored.empty()) std::fprintf(stderr, "SCAN.EXE: %s\n", files::Shown(ignored).c_str());
  return rc;
}

}  // namespace
}  // namespace brimet::programs

int main(int argc, char** argv) { return brimet::programs::Run(argc, argv); }
