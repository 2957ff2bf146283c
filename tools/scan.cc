#include "tools/scan.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/dos_errors.h"
#include "files/run_lock.h"
#include "files/tree.h"
#include "screen/window.h"
#include "tools/exit_codes.h"

namespace brimet::tools {
namespace {

struct ProgramOutcome {
  int16_t result;
  bool started;  // false: the program could not be started at all
};

ProgramOutcome Run(ProgramLauncher& launcher, files::FileServices& services,
                   const std::string& program, const std::string& tail,
                   const ChildEnvironment& env = {}) {
  services.serviceError = 0;
  launcher.lastErrorLine.clear();
  int16_t r = launcher.RunProgram(program, tail, env);
  return {r, services.serviceError == 0};
}

ScanVerdict Verdict(ScanOutcome outcome, const std::string& logLine, const std::string& reason,
                    int16_t result) {
  ScanVerdict v;
  v.outcome = outcome;
  v.logLine = logLine;
  v.reason = reason;
  v.result = result;
  return v;
}

// The extractor lacked memory, disk space or handles: the upload is not at fault.
ScanVerdict Shortage(const std::string& reason) {
  ScanVerdict v = Verdict(ScanOutcome::kShortage, "ERROR executing PKUNZIP - not enough memory",
                          reason, kScanClean);
  v.fatalCode = kFatalNoMemory;
  return v;
}

// What became of a program, with the last line it wrote to its standard error: "PKUNZIP.EXE:
// GAME.EXE: encrypted (exit 3)", "SCAN.EXE could not be started (2: file not found)".
std::string Said(const std::string& name, const ProgramOutcome& r,
                 const ProgramLauncher& launcher) {
  if (!r.started) return name + " could not be started (" + files::DosErrorText(r.result) + ")";
  if (r.result >= kAbnormalEnd)
    return name + " was ended by signal " + std::to_string(r.result - kAbnormalEnd);
  std::string exit = "exit " + std::to_string(r.result);
  return launcher.lastErrorLine.empty() ? name + " ended with " + exit
                                        : launcher.lastErrorLine + " (" + exit + ")";
}

// The extraction's verdict. Damaged archives are moved; a shortage of memory ends the run; an
// extraction that cannot be trusted leaves the archive where it is, unscanned.
ScanVerdict JudgeExtraction(const ProgramOutcome& r, const std::string& archive,
                            const ProgramLauncher& launcher) {
  // Codes 1 to 3 (and a missing program, whose start error is 2 or 3) tell a damaged archive.
  if (r.result > kArchiverOk && r.result <= kArchiverRefused)
    return Verdict(ScanOutcome::kDamaged, "ERROR in .ZIP : " + archive,
                   "damaged: " + Said("PKUNZIP.EXE", r, launcher), r.result);
  if (IsArchiverShortage(r.result))
    return Shortage(archive +
                    ": PKUNZIP.EXE ran out of memory, disk space or file handles, or lacks a " +
                    "method's library, extracting it for the scan (" +
                    Said("PKUNZIP.EXE", r, launcher) + "); it stays for the next run");
  // Every start that failed otherwise (10, 11, 19, or a device error) extracted nothing.
  if (r.result >= kAbnormalEnd || !r.started)
    return Verdict(ScanOutcome::kNotScanned, "ERROR executing PKUNZIP : " + archive,
                   "not scanned: " + Said("PKUNZIP.EXE", r, launcher), kScanUncertified);
  return ScanVerdict{};
}

// Makes the temporary directory when it is missing. A link or anything but a plain directory
// under that name is never used: nothing behind it is touched.
ScanVerdict PrepareTempDir(const std::string& temp, files::FileServices& services) {
  ScanVerdict v;
  auto fail = [&](const std::string& what) {
    ScanVerdict failed = Verdict(ScanOutcome::kTempDirFailed, "Error creating TEMP DIR",
                                 "line 6: the temporary directory " + temp + " " + what, 0);
    failed.fatalCode = kFatalTempDir;
    failed.notes = v.notes;
    return failed;
  };
  // The path reaches both programs as one word of their command lines: a blank or tab in it
  // would split it, and the extraction would land elsewhere.
  if (temp.find_first_of(" \t") != std::string::npos)
    return fail("holds a blank, which would split the programs' words");
  // Whatever else bears the name goes, without being followed: the directory is the run's own.
  if (files::RemoveSquatter(services, temp))
    v.notes.push_back("Removed what stood in the way of the TEMP DIR - " + temp);
  // A directory of the run's own left by an earlier run is emptied below and used again.
  if (!files::IsPlainDirectory(services, temp)) {
    files::MakePrivateDir(services, temp);
    if (files::ServiceError err = services.serviceError; err != 0)
      return fail("cannot be made (" + files::DosErrorText(err) + ")");
  }
  if (!files::IsPlainDirectory(services, temp)) return fail("is no directory");
  if (files::ServiceError err = files::EmptyDirectory(services, temp); err != 0)
    return fail("cannot be emptied (" + files::DosErrorText(err) + ")");
  return v;
}

// The kind of failure SCAN.EXE's exit 3 says on its standard error, and its reason after
// "SCAN.EXE: not certified (KIND): "; a scanner that says none has the passing kind.
std::string FailureKind(const ProgramLauncher& launcher, std::string* reason) {
  const std::string& line = launcher.lastErrorLine;
  const std::string start = kScanNotCertified;
  size_t close = line.find("): ", start.size());
  if (line.rfind(start, 0) != 0 || close == std::string::npos) return kScanPassing;
  *reason = line.substr(close + 3);
  return line.substr(start.size(), close - start.size());
}

// The scanner's verdict: only a clean exit is clean.
ScanVerdict JudgeScan(const ProgramOutcome& s, const std::string& archive,
                      const ProgramLauncher& launcher) {
  if (!s.started || s.result >= kAbnormalEnd)
    return Verdict(ScanOutcome::kNotScanned, "ERROR executing SCAN : " + archive,
                   "not scanned: " + Said("SCAN.EXE", s, launcher), kScanUncertified);
  if (s.result == kScanInfected)
    return Verdict(ScanOutcome::kInfected, "VIRUS Detected in .ZIP : " + archive,
                   "virus: " + Said("SCAN.EXE", s, launcher), kScanInfected);
  if (s.result == kScanClean) return ScanVerdict{};
  const std::string logLine = "Uncertified file detected - " + archive;
  std::string reason, kind = s.result == kScanUncertified ? FailureKind(launcher, &reason) : "";
  // A scanner that cannot scan would leave every upload so, run after run, while the run
  // reported success: the run ends at the first, with the scanner's reason and its fix.
  if (kind == kScanCannotScan) {
    ScanVerdict v = Verdict(
        ScanOutcome::kCannotScan, logLine,
        "the virus scanner cannot scan: " + reason + " (" + archive + " stays for the next run)",
        kScanUncertified);
    v.fatalCode = kFatalCannotScan;
    return v;
  }
  // One that no scan will ever certify would be retried on every run for ever.
  if (kind == kScanForEver)
    return Verdict(ScanOutcome::kNeverCertified, logLine,
                   "never to be certified: " + Said("SCAN.EXE", s, launcher), kScanUncertified);
  // Any other exit (a passing failure, a loader's 126 or 127, anything the scanner was not
  // meant to say) leaves the upload here, not certified.
  return Verdict(ScanOutcome::kUncertified, logLine,
                 "not certified: " + Said("SCAN.EXE", s, launcher), kScanUncertified);
}

ScanVerdict RunScanner(const std::string& archive, const std::string& temp,
                       const ScanSettings& settings, files::FileServices& services,
                       ProgramLauncher& launcher, screen::Screen& screen) {
  std::vector<uint16_t> saved;
  screen.SaveRect(screen::kScannerArea, saved);
  screen.ClearRect(screen::kScannerArea, screen::kPlainAttr);
  screen.Locate(1, 1);
  ProgramOutcome s = Run(launcher, services, settings.scanProgram, ScannerTail(settings, temp));
  ScanVerdict v = JudgeScan(s, archive, launcher);
  screen.RestoreRect(screen::kScannerArea, saved);
  return v;
}

// Leaves the temporary directory current on no drive and the start directory current again,
// then removes the directory when it is empty.
void CleanUp(const std::string& temp, const ScanSettings& settings, files::FileServices& services) {
  files::EmptyDirectory(services, temp);
  std::string drive, path, name, ext;
  services.SplitSpec(temp, drive, path, name, ext);
  if (path.size() > 1 && path.back() == '\\') path.pop_back();
  services.ChangeDir(drive + path);
  services.ChangeDir(settings.startDir);
  if (settings.startDirFd >= 0) services.host().ChangeDirAt(settings.startDirFd);
  services.RemoveDir(temp);
}

// Takes the shared work directory's lock: a verdict that ends the run with 3 when another run
// held it for the whole LOCK WAIT, with 12 when there can be none.
ScanVerdict HoldWorkDirectory(const ScanSettings& settings, files::FileServices& services,
                              files::RunLock* lock) {
  files::DosView::Resolved dir = services.view().Resolve(settings.workDir);
  int holder = 0;
  std::string where;
  int err = dir.error != 0 ? ENOENT
                           : files::LockShared(services.host(), dir.hostPath, "work",
                                               settings.lockWait, lock, &holder, &where);
  if (err == 0) return ScanVerdict{};
  ScanVerdict v;
  v.outcome = ScanOutcome::kTempDirFailed;
  if (err == EWOULDBLOCK) {
    v.fatalCode = kFatalLocked;
    v.reason = "line 6: another run" +
               (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
               " holds the work directory's lock " + where + "; it was tried for " +
               std::to_string(settings.lockWait) + " seconds (LOCK WAIT)";
  } else {
    v.fatalCode = kFatalTempDir;
    v.reason = "line 6: the work directory cannot be locked: " +
               (where.empty() ? settings.workDir : where) + " (" + std::strerror(err) + ")";
  }
  return v;
}

// The parts of a DOS path between its separators, the drive kept with the first.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The path `to` as seen from the directory `from`, both full DOS paths on one drive: "..\" for
// every part of `from` below what the two share, then the rest of `to`; a name of `from` itself
// gets ".\", so a program still takes it for a directory. Empty on different drives.
std::string RelativeDosPath(const std::string& from, const std::string& to) {
  std::vector<std::string> a = PathParts(from), b = PathParts(to);
  // A path from the root without a drive lies on the current drive, the one of `from`.
  auto hasDrive = [](const std::vector<std::string>& parts) {
    return !parts.empty() && parts[0].size() == 2 && parts[0][1] == ':';
  };
  if (hasDrive(a) && !hasDrive(b) && !to.empty() && (to[0] == '\\' || to[0] == '/'))
    b.insert(b.begin(), a[0]);
  bool drives = a.size() > 0 && b.size() > 0 && a[0].size() == 2 && a[0][1] == ':' &&
                files::EqualsIgnoringCase(a[0], b[0]);
  if (!drives) return "";
  size_t shared = 0;
  while (shared < a.size() && shared < b.size() && files::EqualsIgnoringCase(a[shared], b[shared]))
    ++shared;
  std::string relative;
  for (size_t i = shared; i < a.size(); ++i) relative += "..\\";
  if (relative.empty()) relative = ".\\";
  for (size_t i = shared; i < b.size(); ++i) relative += b[i] + (i + 1 < b.size() ? "\\" : "");
  return relative;
}

}  // namespace

std::string TempPath(const ScanSettings& settings) {
  std::string base = settings.workDir.empty() ? settings.startDir : settings.workDir;
  bool endsInSeparator = !base.empty() && (base.back() == '\\' || base.back() == '/');
  return base + (endsInSeparator ? "" : "\\") + kTempDirName;
}

std::string ExtractionTail(const ScanSettings& settings, const std::string& archive,
                           const std::string& temp) {
  return QuietArchiverStyle(settings.archiverStyle) ? " -#E " + archive + " *.* " + temp
                                                    : " -E " + archive + " *.* " + temp + " > NUL";
}

std::string ScannerTail(const ScanSettings& settings, const std::string& temp) {
  return temp + " " + settings.scanOptions;
}

std::string TempPathUsed(const ScanSettings& settings) {
  const std::string full = TempPath(settings);
  auto fits = [&](const std::string& temp) {
    return temp.size() <= kMaxDosName &&
           ExtractionTail(settings, std::string(kMaxArchiveName, 'X'), temp).size() <= kMaxTail &&
           (settings.testOnly || ScannerTail(settings, temp).size() <= kMaxTail);
  };
  if (fits(full)) return full;
  std::string relative = RelativeDosPath(settings.startDir, full);
  return !relative.empty() && relative.size() < full.size() ? relative : full;
}

namespace {

// Extracts the archive and scans what came out, in the prepared temporary directory.
ScanVerdict ExtractAndScan(const std::string& archive, const std::string& temp,
                           const ScanSettings& settings, files::FileServices& services,
                           ProgramLauncher& launcher, screen::Screen& screen) {
  // The scanner examines the archive file itself too, not only what the extraction found in
  // it: a second name of the archive in a subdirectory, which no extracted file can take.
  if (files::ServiceError err =
          files::LinkIntoSubdirectory(services, archive, temp, kArchiveSubdir)) {
    std::string why = temp + " (" + files::DosErrorText(err) + ")";
    // No room for the archive's copy where the extraction goes: a shortage, as PKUNZIP's.
    if (err == files::kDiskFull)
      return Shortage(archive + ": no room for its copy in the temporary directory " + why);
    return Verdict(ScanOutcome::kNotScanned, "Uncertified file detected - " + archive,
                   "not scanned: its copy for the scanner could not be made in " + why,
                   kScanUncertified);
  }
  ScanVerdict v =
      JudgeExtraction(Run(launcher, services, settings.pkunzipProgram,
                          ExtractionTail(settings, archive, temp), settings.extractorEnv),
                      archive, launcher);
  // A test alone ends with the extraction: every entry came out whole and matched its CRC.
  if (v.outcome != ScanOutcome::kClean || settings.testOnly) return v;
  return RunScanner(archive, temp, settings, services, launcher, screen);
}

}  // namespace

ScanVerdict ScanArchive(const std::string& archive, const ScanSettings& settings,
                        files::FileServices& services, ProgramLauncher& launcher,
                        screen::Screen& screen) {
  if (!settings.testOnly) screen::MarkStep(screen, screen::ChecklistStep::kVirusScan);
  std::string temp = TempPathUsed(settings);
  // Runs in other inboxes may share the work directory: one scan at a time uses it.
  files::RunLock workLock;
  if (!settings.workDir.empty())
    if (ScanVerdict held = HoldWorkDirectory(settings, services, &workLock); held.fatalCode != 0)
      return held;
  ScanVerdict prepared = PrepareTempDir(temp, services);
  if (prepared.outcome != ScanOutcome::kClean) return prepared;
  // A run stopped by a signal leaves the directory empty, whatever stage it had reached.
  files::EmptyOnBreak emptyOnBreak(services, temp);
  ScanVerdict v = ExtractAndScan(archive, temp, settings, services, launcher, screen);
  v.notes.insert(v.notes.begin(), prepared.notes.begin(), prepared.notes.end());
  // What ends the run leaves what was extracted for the sysop to see; a scanner that cannot
  // scan leaves nothing to see.
  if (v.fatalCode == 0 || v.outcome == ScanOutcome::kCannotScan) CleanUp(temp, settings, services);
  return v;
}

}  // namespace brimet::tools
