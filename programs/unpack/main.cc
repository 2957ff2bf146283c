// UNPACK.EXE [-options] ARCHIVE [SPEC...] [OUTDIR]
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/host.h"
#include "programs/unpack/unpack.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMET_SANITIZED 1
#endif
#endif

namespace {

// The memory an extraction may take (address space, so the decoders' tables count too);
// BRIMET_UNPACK_MEMORY in bytes, else 1 GiB. The sanitizers reserve far more address space
// than they use, so their builds run without it.
void LimitMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(BRIMET_SANITIZED)
  rlim_t limit = rlim_t{1} << 30;
  if (const char* text = std::getenv("BRIMET_UNPACK_MEMORY"); text != nullptr && *text != '\0') {
    char* stop = nullptr;
    unsigned long long value = std::strtoull(text, &stop, 10);
    if (*stop == '\0' && value > 0) limit = value;
  }
  rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  LimitMemory();
  std::vector<std::string> args(argv + 1, argv + argc);
  return brimet::programs::RunUnpack(brimet::files::RealHost(), args);
}
