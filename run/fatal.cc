#include "run/fatal.h"

namespace brimet::run {

void FatalError(FatalCode code) { throw FatalExit{code}; }

std::string FatalMessage(FatalCode code) {
  switch (code) {
    case 1:
      return "ERROR: - No command line parameters.";
    case 2:
      return "ERROR: - No ZIP files in current DIR.";
    case 5:
      return "ERROR: - Specified FILE LIST path is not valid.";
    case 7:
      return "ERROR: - No PKZIP path.";
    case 8:
      return "ERROR: - The specified upload path is not valid.";
    case 9:
      return "ERROR: - The path for failed archives is not valid.";
    case 10:
      return "ERROR: - The specified SCAN Path is not valid.";
    case 11:
      return "ERROR: - The specfied ZIP comment file not found.";
    case 12:
      return "ERROR: - Creating TEMP DIR.";
    case 13:
      return "ERROR: - Insufficent memory to execute PKUNZIP.";
    default:
      break;
  }
  if (code > 13) {
    // The number keeps its sign position, a blank, so two blanks follow the colon.
    return "ERROR: - Fatal DOS error number :  " + std::to_string(code);
  }
  return "";
}

}  // namespace brimet::run
