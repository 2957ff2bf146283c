// The virus-scan step: extract an archive into the temporary directory, run the scanner over it
// with the progress window set aside, and say what the two programs made of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/services.h"
#include "screen/screen.h"
#include "tools/exit_codes.h"
#include "tools/launch.h"

namespace brimet::tools {

/// The name of the temporary directory under its base.
inline constexpr const char* kTempDirName = "BR101100.$$$";
/// The subdirectory of the temporary directory that holds the archive itself for the scanner.
inline constexpr const char* kArchiveSubdir = kScanArchiveSubdir;

/// True when the configuration's archiver style asks for the archivers' quiet command forms
/// ("-#E", "-#"), which they select by exactly "2"; any other text gives the plain forms.
inline bool QuietArchiverStyle(const std::string& style) { return style == "2"; }

struct ScanSettings {
  std::string workDir;   // empty: the start directory is the base
  std::string startDir;  // "C:\UPLOADS"
  std::string pkunzipProgram;
  std::string archiverStyle;
  std::string scanProgram;
  std::string scanOptions;
  bool testOnly = false;  // extract and check every entry, but run no scanner
  int lockWait = 50;      // seconds a shared work directory's lock is tried for
  int startDirFd = -1;    // the start directory held: it is entered through this descriptor
  ChildEnvironment extractorEnv = {};  // set for the extraction only (its output limit)
};

/// What the scan made of an archive. The step acts on nothing itself: the run writes the log
/// line, moves or leaves the archive, or ends the run.
enum class ScanOutcome {
  kClean,           // go on with it
  kDamaged,         // the extractor refused it: to the failed-archives directory
  kInfected,        // the scanner found a virus: to the failed-archives directory
  kUncertified,     // the scanner said anything but clean or infected: left where it is
  kNeverCertified,  // the scanner can never certify it (encrypted, over a limit): to the
                    // failed-archives directory
  kCannotScan,      // the scanner cannot scan at all: left where it is, and the run ends
  kNotScanned,      // a program could not be run over it: left where it is
  kShortage,        // the extractor lacked memory, disk or handles: ends the run
  kTempDirFailed,   // the temporary directory cannot be used: ends the run
};

struct ScanVerdict {
  ScanOutcome outcome = ScanOutcome::kClean;
  std::string logLine;  // the run log's line that tells it; empty for a clean archive
  std::string reason;   // what the program said, for standard error; may be empty
  /// 0 clean; damaged: the extractor's code (1 to 3); 1 infected; 3 not certified or not
  /// scanned.
  int16_t result = 0;
  int16_t fatalCode = 0;           // the run's fatal code, for the outcomes that end it
  std::vector<std::string> notes;  // log lines written on the way, before logLine
};

/// The longest archive name a command line holds: an 8.3 name.
inline constexpr size_t kMaxArchiveName = 12;
/// The longest DOS name the file services take.
inline constexpr size_t kMaxDosName = 78;

/// The temporary path: the base, "\" unless the base ends in one, and the directory name.
std::string TempPath(const ScanSettings& settings);

/// The temporary path as the step names it to the file services and to both programs: the full
/// path when it is a DOS name that fits and both command tails fit with it, else the path
/// relative to the start directory (the programs' current directory) when that is shorter.
std::string TempPathUsed(const ScanSettings& settings);

/// The tails of the extraction and of the scanner for an archive and a temporary path.
std::string ExtractionTail(const ScanSettings& settings, const std::string& archive,
                           const std::string& temp);
std::string ScannerTail(const ScanSettings& settings, const std::string& temp);

/// Scans one archive of the current directory and says what it is. Every archive is judged by
/// its own files alone: the temporary directory is emptied before the extraction and after the
/// scan (a verdict that ends the run leaves what was extracted for the sysop to see).
ScanVerdict ScanArchive(const std::string& archive, const ScanSettings& settings,
                        files::FileServices& services, ProgramLauncher& launcher,
                        screen::Screen& screen);

}  // namespace brimet::tools
