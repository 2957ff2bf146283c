// The configuration: 18 lines read in order, each setting checked as soon as its line is read.
#pragma once

#include <cstdint>
#include <string>

#include "files/services.h"
#include "run/settings.h"

namespace brimet::run {

/// Every setting of a run, filled once by ReadConfig and read-only afterwards.
struct Config {
  std::string fileListPath;
  std::string uploadDir;
  std::string failedDir;
  std::string archiverDir;  // always ends in "\"
  std::string pkzipProgram;
  std::string pkunzipProgram;
  std::string unpackProgram;  // the extractor of the upload types beyond ZIP
  std::string archiverStyle;
  std::string workDir;  // empty when none
  int16_t sizeColumn = 14;
  int16_t dateColumn = 24;
  int16_t continuationColumn = 0;
  int16_t descriptionColumn = 34;
  bool useTodaysDate = false;
  bool scanEnabled = false;
  std::string scanProgram;
  std::string scanOptions;
  bool commentEnabled = false;
  std::string commentFile;
  bool logEnabled = false;
  std::string logPath;   // as written
  std::string startDir;  // "C:\UPLOADS" or "C:\"; captured only when scanning
  Settings settings;     // the "[brimet]" section after line 18
};

/// Reads the configuration named by the command tail. A failed check ends the run through
/// FatalError (it throws FatalExit).
Config ReadConfig(const std::string& commandTail, files::FileServices& services);

/// The first existing candidate of name in the current directory and along PATH (";"-separated
/// DOS form), spelled as it was built; empty when none exists.
std::string FindOnPath(const std::string& name, const std::string& pathValue,
                       files::FileServices& services);

/// The host's PATH in DOS form: ":" separators become ";".
std::string DosPathVariable();

}  // namespace brimet::run
