// SCAN.EXE's options after the path: /DB=, /CLAMD=, /STREAMMAX=, /TIMEOUT=, /MAXAGE= and
// /ALERTSMAX, in any case; other words are kept to be named, not refused.
#pragma once

#include <cstdint>
#include <string>

namespace brimet::programs {

inline constexpr int kDefaultTimeoutSeconds = 120;

struct Options {
  std::string db;          // /DB=
  std::string clamd;       // /CLAMD=
  bool alertsMax = false;  // /ALERTSMAX: the clamd, whose clamd.conf is out of reach, alerts
  uint64_t streamMax = 0;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  long maxAgeDays = -1;  // -1: any age
  std::string bad;       // the first option whose value is not understood
  std::string unknown;   // the words that are no option of this program, blank-separated
};

/// A whole number, with an optional K or M when `sizeSuffix` (as clamd.conf writes sizes); false
/// when the text is none.
bool ParseNumber(const std::string& text, bool sizeSuffix, uint64_t* out);

/// The options of argv[2] on (argv[1] is the path).
Options ParseOptions(int argc, char** argv);

}  // namespace brimet::programs
