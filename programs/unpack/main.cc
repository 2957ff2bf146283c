// UNPACK.EXE [-options] ARCHIVE [SPEC...] [OUTDIR]

#include <string>
#include <vector>

#include "files/host.h"
#include "programs/unpack/unpack.h"
#include "tools/memory_limit.h"

int main(int argc, char** argv) {
  brimet::tools::LimitUnpackMemory();
  std::vector<std::string> args(argv + 1, argv + argc);
  return brimet::programs::RunUnpack(brimet::files::RealHost(), args);
}
