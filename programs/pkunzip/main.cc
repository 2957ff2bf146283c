// PKUNZIP.EXE [-options] ZIPFILE [SPEC...] [OUTDIR]
#include <string>
#include <vector>

#include "files/host.h"
#include "programs/pkunzip/unzip.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brimet::programs::RunUnzip(brimet::files::RealHost(), args);
}
