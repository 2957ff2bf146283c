// UNPACK.EXE [-options] ARCHIVE [SPEC...] [OUTDIR]
// UNPACK.EXE -Z ARCHIVE ZIPFILE

#include <string>
#include <vector>

#include "files/host.h"
#include "programs/unpack/repack.h"
#include "programs/unpack/unpack.h"
#include "tools/memory_limit.h"

// Hands the arguments to the repacker when the first is exactly its mode word, otherwise to the
// extractor, and exits with the code returned.
int main(int argc, char** argv) {
  // Set before either mode runs, so an archiver started later works under it too.
  brimet::tools::LimitUnpackMemory();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == brimet::programs::kRepackWord)
    return brimet::programs::RunRepack(brimet::files::RealHost(),
                                       std::vector<std::string>(args.begin() + 1, args.end()));
  return brimet::programs::RunUnpack(brimet::files::RealHost(), args);
}
