// The run log: a header per run, then one line per outcome, each on disk as soon as written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "files/dos_time.h"
#include "files/services.h"
#include "run/config.h"

namespace brimet::run {

/// The log of a run. With logging off nothing is created, opened or written.
class RunLog {
 public:
  RunLog(const Config& config, files::FileServices& services)
      : RunLog(config.logEnabled, config.logPath, services) {}
  RunLog(bool logEnabled, std::string logPath, files::FileServices& services)
      : logEnabled_(logEnabled), logPath_(std::move(logPath)), services_(services) {}
  ~RunLog() { CloseRunLog(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  /// Where the header's date and time come from.
  std::function<files::DosDateTime()> clock = files::Now;

  /// Opens the log after its last byte and writes the run header (45 "*", "mm-dd-yyyy
  /// hh:mm:ss", an empty line). A file error closes it and ends the run with that number.
  void OpenRunLog();
  /// Writes the text and CR LF at the end of the log in one write; errors are not examined.
  void WriteLogLine(const std::string& text);
  /// Closes the log; nothing when it is not open.
  void CloseRunLog();

  bool IsOpen() const { return handle_ >= 0; }

 private:
  bool logEnabled_;
  std::string logPath_;
  files::FileServices& services_;
  int16_t handle_ = -1;
};

/// A date and time as "mm-dd-yyyy hh:mm:ss".
std::string LogStamp(const files::DosDateTime& when);

}  // namespace brimet::run
