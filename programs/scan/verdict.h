// What SCAN.EXE makes of one file, whichever engine looked at it.
#pragma once

#include <string>

namespace brimet::programs {

struct Verdict {
  enum Kind {
    kClean,
    kInfected,
    kForEver,  // never to be examined in full: encrypted, or over a limit
    kPassing,  // not examined this time
  } kind = kPassing;
  std::string detail;  // the virus's name, or why the file was not examined
};

/// True for a heuristic alert that says a file could not be looked into, not that it is
/// infected ("Heuristics.Limits.Exceeded...", "Heuristics.Encrypted..."): such a file is no
/// better examined the next time.
bool MeansUnexaminable(const std::string& name);

/// The verdict of a signature name an engine reported: infected, or for ever unexamined.
Verdict Found(const std::string& name);

/// The verdict of clamd's reply to a scan: "fd[5]: OK" clean, "stream: NAME FOUND" as Found;
/// everything else ("... ERROR") says the file was not examined, for ever when it is longer
/// than clamd's StreamMaxLength.
Verdict FromClamdReply(const std::string& reply);

}  // namespace brimet::programs
