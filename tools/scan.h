// The virus-scan step: extract an archive into the temporary directory, run the scanner over it
// with the progress window set aside, and act on what the two programs say.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "files/services.h"
#include "screen/screen.h"
#include "tools/launch.h"

namespace brimet::tools {

/// The name of the temporary directory under its base.
inline constexpr const char* kTempDirName = "BR101100.$$$";
/// The subdirectory of the temporary directory that holds the archive itself for the scanner.
inline constexpr const char* kArchiveSubdir = "ARCHIVE.$$$";

struct ScanSettings {
  std::string workDir;   // empty: the start directory is the base
  std::string startDir;  // "C:\UPLOADS"
  std::string pkunzipProgram;
  std::string archiverStyle;
  std::string scanProgram;
  std::string scanOptions;
  bool testOnly = false;  // extract and check every entry, but run no scanner
  int lockWait = 50;      // seconds a shared work directory's lock is tried for
};

/// What the step needs of the run above it.
struct ScanHooks {
  std::function<void(const std::string&)> writeLogLine;
  std::function<void()> closeRunLog;
  /// Moves the archive to the failed-archives directory (it may end the run).
  std::function<void(const std::string&)> moveToFailed;
  /// Ends the run with the code and the reason for standard error; does not return.
  std::function<void(int16_t, const std::string&)> fatal;
  /// Told once, for an archive the step moved or left, why: what the program said; may be empty.
  std::function<void(const std::string&)> reason;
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

/// Scans one archive of the current directory. result 0: go on with it; 1 or 2: it was moved to
/// the failed-archives directory; 3: damaged (moved), not certified clean (the scanner said
/// anything but 0 or 1) or not truly scanned (left where it is). Every archive is judged by its own
/// files alone: the temporary directory is emptied before the extraction and after the scan.
void ScanArchive(const std::string& archive, const ScanSettings& settings, const ScanHooks& hooks,
                 files::FileServices& services, ProgramLauncher& launcher, screen::Screen& screen,
                 int16_t& result);

}  // namespace brimet::tools
