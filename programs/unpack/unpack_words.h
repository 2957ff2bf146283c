// What UNPACK.EXE's two ways of extracting share: its command's words once read, the match of a
// file spec, the output limit and the line that says why an entry or an archive was not taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimet::programs {

/// The command's words as PKUNZIP.EXE reads them.
struct UnpackOptions {
  bool quiet = false;
  std::string archive;  // as given
  std::string outDir;   // host path
  std::vector<std::string> specs;
};

/// A DOS wildcard match over the whole stored name, ignoring ASCII case; "*.*" matches all.
bool MatchSpec(const std::string& spec, const std::string& name);

/// The most bytes one run of UNPACK.EXE writes (BRIMET_UNZIP_LIMIT, else 4 GiB).
uint64_t UnpackLimit();

/// Says on standard error why the entry (or archive) was not taken; returns the code.
int UnpackWhy(const std::string& entry, const std::string& why, int code);

}  // namespace brimet::programs
