// The fatal end of a run: a numbered code, a fixed message, and the exit screen.
#pragma once

#include <cstdint>
#include <string>

#include "files/dos_errors.h"
#include "tools/exit_codes.h"

namespace brimet::run {

/// The code of a fatal condition: 1 to 13 are the run's own, larger values file-service numbers.
using FatalCode = int16_t;

/// The run's own fatal codes.
enum FatalCodes : FatalCode {
  kFatalNoArguments = 1,  // the command line holds no argument
  kFatalNoArchives = 2,   // no "*.zip" file in the current directory
  kFatalLocked = tools::kFatalLocked,
  kFatalCannotScan = tools::kFatalCannotScan,
  kFatalFileList = 5,     // the file list's line is empty, or the list cannot take a block
  kFatalCommandLine = 6,  // a command the run would build cannot fit the 126-character tail
  kFatalNoPkzip = 7,      // the archivers' line is empty or too long
  kFatalUploadDir = tools::kFatalUploadMove,
  kFatalFailedDir = tools::kFatalFailedMove,
  kFatalScanPath = 10,     // SCAN.EXE is not where its line says
  kFatalCommentFile = 11,  // the comment file does not exist
  kFatalTempDir = tools::kFatalTempDir,
  kFatalNoMemory = tools::kFatalNoMemory,
  kFatalLastOwn = kFatalNoMemory,  // above it: a file-service number passed on
  // File-service numbers that reach the exit screen when the run log cannot be opened.
  kFatalLogAccess = files::kAccessError,
  kFatalLogPath = files::kPathNotFound,
};

/// Thrown by FatalError and caught only in main(), which shows the exit screen, writes the
/// reason to standard error and exits with the code as its status.
struct FatalExit {
  FatalCode code;
  std::string reason;  // what the sysop must mend: the setting, its value, the host's reason
  bool told = false;   // the reason is on standard error already
};

/// Ends the run: unwinds to main() with the code and the reason (empty: one made from the code).
/// Does not return.
[[noreturn]] void FatalError(FatalCode code, const std::string& reason = "");

/// The message line of a code.
std::string FatalMessage(FatalCode code);

/// The standard-error line of a fatal end (without its line end): "brimet: " and the reason,
/// else the code's meaning.
std::string FatalReasonLine(const FatalExit& fatal);

}  // namespace brimet::run
