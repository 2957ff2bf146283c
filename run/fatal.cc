/*
 * Turns a fatal condition into an exception and, once that is caught, into text. FatalMessage maps
 * a code to its fixed line, and FatalReasonLine falls back on that line when the exception brought
 * no reason. Nothing is kept between calls.
 */
#include "run/fatal.h"

namespace brimet::run {

void FatalError(FatalCode code, const std::string& reason) { throw FatalExit{code, reason}; }

std::string FatalReasonLine(const FatalExit& fatal) {
  std::string reason = fatal.reason;
  // An own code keeps its empty reason here and takes it from its message below.
  if (reason.empty() && fatal.code > kFatalLastOwn) reason = files::DosErrorText(fatal.code);
  const std::string prefix = "ERROR: - ";
  std::string message = FatalMessage(fatal.code);
  // Cuts off the nine characters of the prefix, so code 2 gives "brimet: No ZIP files in current
  // DIR.". A code with no message, such as 0, skips this and ends as "fatal code 0".
  if (reason.empty() && message.size() > prefix.size()) reason = message.substr(prefix.size());
  if (reason.empty()) reason = "fatal code " + std::to_string(fatal.code);
  return "brimet: " + reason;
}

std::string FatalMessage(FatalCode code) {
  switch (code) {
    case kFatalNoArguments:
      return "ERROR: - No command line parameters.";
    case kFatalNoArchives:
      return "ERROR: - No ZIP files in current DIR.";
    case kFatalLocked:
      return "ERROR: - Another run holds this board.";
    case kFatalCannotScan:
      return "ERROR: - The virus scanner cannot scan.";
    case kFatalFileList:
      return "ERROR: - Specified FILE LIST path is not valid.";
    case kFatalCommandLine:
      return "ERROR: - A command line is too long.";
    case kFatalNoPkzip:
      return "ERROR: - No PKZIP path.";
    case kFatalUploadDir:
      return "ERROR: - The specified upload path is not valid.";
    case kFatalFailedDir:
      return "ERROR: - The path for failed archives is not valid.";
    case kFatalScanPath:
      return "ERROR: - The specified SCAN Path is not valid.";
    case kFatalCommentFile:
      return "ERROR: - The specfied ZIP comment file not found.";
    case kFatalTempDir:
      return "ERROR: - Creating TEMP DIR.";
    case kFatalNoMemory:
      return "ERROR: - Insufficent memory to execute PKUNZIP.";
    default:
      break;
  }
  if (code > kFatalLastOwn) {
    // The number keeps its sign position, a blank, so two blanks follow the colon.
    return "ERROR: - Fatal DOS error number :  " + std::to_string(code);
  }
  return "";
}

}  // namespace brimet::run
