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
                   const std::string& program, const std::string& tail) {
  services.serviceError = 0;
  launcher.lastErrorLine.clear();
  int16_t r = launcher.RunProgram(program, tail);
  return {r, services.serviceError == 0};
}

// Ends the run: its log line, the run log closed, then the fatal code with the reason.
void EndRun(const ScanHooks& hooks, const std::string& logLine, int16_t code,
            const std::string& reason) {
  hooks.writeLogLine(logLine);
  hooks.closeRunLog();
  hooks.fatal(code, reason);
}

void Tell(const ScanHooks& hooks, const std::string& why) {
  if (hooks.reason) hooks.reason(why);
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

// The extraction's outcome. Damaged archives are moved; a shortage of memory ends the run; an
// extraction that cannot be trusted leaves the archive where it is, unscanned.
enum class Extracted { kGoOn, kDamaged, kNotScanned };

Extracted JudgeExtraction(const ProgramOutcome& r, const std::string& archive,
                          const ScanHooks& hooks, const ProgramLauncher& launcher) {
  // Codes 1 to 3 (and a missing program, whose start error is 2 or 3) tell a damaged archive.
  if (r.result > kArchiverOk && r.result <= kArchiverRefused) return Extracted::kDamaged;
  if (IsArchiverShortage(r.result)) {
    EndRun(hooks, "ERROR executing PKUNZIP - not enough memory", kFatalNoMemory,
           archive + ": PKUNZIP.EXE ran out of memory, disk space or file handles extracting it " +
               "for the scan; it stays in the inbox");
  }
  // Every start that failed otherwise (10, 11, 19, or a device error) extracted nothing.
  if (r.result >= kAbnormalEnd || !r.started) {
    hooks.writeLogLine("ERROR executing PKUNZIP : " + archive);
    Tell(hooks, "not scanned: " + Said("PKUNZIP.EXE", r, launcher));
    return Extracted::kNotScanned;
  }
  return Extracted::kGoOn;
}

// Makes the temporary directory when it is missing. A link or anything but a plain directory
// under that name is never used: nothing behind it is touched.
void PrepareTempDir(const std::string& temp, const ScanHooks& hooks,
                    files::FileServices& services) {
  auto fail = [&](const std::string& what) {
    EndRun(hooks, "Error creating TEMP DIR", kFatalTempDir,
           "line 6: the temporary directory " + temp + " " + what);
  };
  // The path reaches both programs as one word of their command lines: a blank or tab in it
  // would split it, and the extraction would land elsewhere.
  if (temp.find_first_of(" \t") != std::string::npos)
    fail("holds a blank, which would split the programs' words");
  // Whatever else bears the name goes, without being followed: the directory is the run's own.
  if (files::RemoveSquatter(services, temp))
    hooks.writeLogLine("Removed what stood in the way of the TEMP DIR - " + temp);
  // A directory of the run's own left by an earlier run is emptied below and used again.
  if (!files::IsPlainDirectory(services, temp)) {
    files::MakePrivateDir(services, temp);
    if (files::ServiceError err = services.serviceError; err != 0)
      fail("cannot be made (" + files::DosErrorText(err) + ")");
  }
  if (!files::IsPlainDirectory(services, temp)) fail("is no directory");
  if (files::ServiceError err = files::EmptyDirectory(services, temp); err != 0)
    fail("cannot be emptied (" + files::DosErrorText(err) + ")");
}

// Takes the shared work directory's lock, or ends the run: with 3 when another run held it for
// the whole LOCK WAIT, with 12 when there can be none.
void HoldWorkDirectory(const ScanSettings& settings, const ScanHooks& hooks,
                       files::FileServices& services, files::RunLock* lock) {
  files::DosView::Resolved dir = services.view().Resolve(settings.workDir);
  int holder = 0;
  std::string where;
  int err = dir.error != 0 ? ENOENT
                           : files::LockShared(services.host(), dir.hostPath, "work",
                                               settings.lockWait, lock, &holder, &where);
  if (err == 0) return;
  hooks.closeRunLog();
  if (err == EWOULDBLOCK)
    hooks.fatal(kFatalLocked, "line 6: another run" +
                                  (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                                  " holds the work directory's lock " + where +
                                  "; it was tried for " + std::to_string(settings.lockWait) +
                                  " seconds (LOCK WAIT)");
  else
    hooks.fatal(kFatalTempDir, "line 6: the work directory cannot be locked: " +
                                   (where.empty() ? settings.workDir : where) + " (" +
                                   std::strerror(err) + ")");
}

int16_t RunScanner(const std::string& archive, const std::string& temp,
                   const ScanSettings& settings, const ScanHooks& hooks,
                   files::FileServices& services, ProgramLauncher& launcher,
                   screen::Screen& screen) {
  std::vector<uint16_t> saved;
  screen.SaveRect(1, 1, 22, 80, saved);
  screen.ClearRect(1, 1, 22, 80, 7);
  screen.Locate(1, 1);
  ProgramOutcome s = Run(launcher, services, settings.scanProgram, ScannerTail(settings, temp));
  int16_t result = kScanClean;
  if (!s.started || s.result >= kAbnormalEnd) {
    hooks.writeLogLine("ERROR executing SCAN : " + archive);
    Tell(hooks, "not scanned: " + Said("SCAN.EXE", s, launcher));
    result = kScanUncertified;
  } else if (s.result == kScanInfected) {
    hooks.writeLogLine("VIRUS Detected in .ZIP : " + archive);
    Tell(hooks, "virus: " + Said("SCAN.EXE", s, launcher));
    hooks.moveToFailed(archive);
    result = kScanInfected;
  } else if (s.result != kScanClean) {
    // Only a clean verdict is clean: any other exit (an uncertified file, a loader's 126 or 127,
    // anything the scanner was not meant to say) leaves the upload here, not certified.
    hooks.writeLogLine("Uncertified file detected - " + archive);
    Tell(hooks, "not certified: " + Said("SCAN.EXE", s, launcher));
    result = kScanUncertified;
  }
  screen.RestoreRect(1, 1, 22, 80, saved);
  return result;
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
  services.RemoveDir(temp);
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
  return settings.archiverStyle == "2" ? " -#E " + archive + " *.* " + temp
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

void ScanArchive(const std::string& archive, const ScanSettings& settings, const ScanHooks& hooks,
                 files::FileServices& services, ProgramLauncher& launcher, screen::Screen& screen,
                 int16_t& result) {
  result = 0;
  if (!settings.testOnly) screen::MarkStep(screen, screen::ChecklistStep::StepVirusScan);
  std::string temp = TempPathUsed(settings);
  // Runs in other inboxes may share the work directory: one scan at a time uses it.
  files::RunLock workLock;
  if (!settings.workDir.empty()) HoldWorkDirectory(settings, hooks, services, &workLock);
  PrepareTempDir(temp, hooks, services);
  // A run stopped by a signal leaves the directory empty, whatever stage it had reached.
  files::EmptyOnBreak emptyOnBreak(services, temp);

  // The scanner examines the archive file itself too, not only what the extraction found in
  // it: a second name of the archive in a subdirectory, which no extracted file can take.
  if (files::ServiceError err =
          files::LinkIntoSubdirectory(services, archive, temp, kArchiveSubdir)) {
    // No room for the archive's copy where the extraction goes: a shortage, as PKUNZIP's.
    if (err == files::kDiskFull) {
      EndRun(hooks, "ERROR executing PKUNZIP - not enough memory", kFatalNoMemory,
             archive + ": no room for its copy in the temporary directory " + temp + " (" +
                 files::DosErrorText(err) + ")");
    }
    hooks.writeLogLine("Uncertified file detected - " + archive);
    Tell(hooks, "not scanned: its copy for the scanner could not be made in " + temp + " (" +
                    files::DosErrorText(err) + ")");
    result = kScanUncertified;
    CleanUp(temp, settings, services);
    return;
  }
  ProgramOutcome r =
      Run(launcher, services, settings.pkunzipProgram, ExtractionTail(settings, archive, temp));
  switch (JudgeExtraction(r, archive, hooks, launcher)) {
    case Extracted::kDamaged:
      hooks.writeLogLine("ERROR in .ZIP : " + archive);
      Tell(hooks, "damaged: " + Said("PKUNZIP.EXE", r, launcher));
      hooks.moveToFailed(archive);
      result = r.result;
      break;
    case Extracted::kNotScanned:
      result = kScanUncertified;
      break;
    case Extracted::kGoOn:
      // A test alone ends here: every entry came out whole and matched its CRC.
      if (settings.testOnly) break;
      result = RunScanner(archive, temp, settings, hooks, services, launcher, screen);
      break;
  }
  CleanUp(temp, settings, services);
}

}  // namespace brimet::tools
