// The address space an extraction, or the reading of a packed upload's directory, may take.
#pragma once

#include <sys/resource.h>

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMET_ADDRESS_SANITIZED 1
#endif
#endif

namespace brimet::tools {

/// Limits this process's address space (so the decoders' tables count too) to
/// BRIMET_UNPACK_MEMORY bytes, else 1 GiB: an archive that asks for more is the archive's fault.
/// The sanitizers reserve far more address space than they use, so their builds run without it.
inline void LimitUnpackMemory() {
#if !defined(BRIMET_ADDRESS_SANITIZED) && !defined(__SANITIZE_ADDRESS__)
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

}  // namespace brimet::tools
