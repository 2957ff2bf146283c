// Starting one of the host's own programs (an archiver of the system, by its absolute path) in a
// directory of the caller's choosing, with nothing of the terminal: its standard input, output
// and error are the null device, so it can neither ask nor be answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimet::tools {

/// One start of a host program.
struct HostProgram {
  std::string path;               // absolute host path of the program
  std::vector<std::string> args;  // its words after its own name
  std::string workDir;            // host directory it starts in
  uint64_t fileSizeLimit = 0;     // the largest file it may write (RLIMIT_FSIZE); 0: no limit
  uint64_t cpuSeconds = 0;        // the processor time it may take (RLIMIT_CPU); 0: no limit
  // With `watched`, what it may hold in workDir while it runs: at most `mostFiles` plain files
  // of `mostBytes` in all, and nothing else (no folder, link or device).
  bool watched = false;
  uint64_t mostFiles = 0;
  uint64_t mostBytes = 0;
};

/// The first result of RunHostProgram that tells an abnormal end: 256 + the signal number.
inline constexpr int kHostProgramSignalled = 256;
/// The result of a watched program that was killed for passing what it may hold in workDir.
inline constexpr int kHostProgramOverBound = 512;

/// Starts the program with the caller's environment and its memory limits and waits: its exit
/// status 0-255, kHostProgramSignalled + the signal that ended it, kHostProgramOverBound, or
/// -errno when it could not be started (or its directory could not be watched).
int RunHostProgram(const HostProgram& program);

}  // namespace brimet::tools
