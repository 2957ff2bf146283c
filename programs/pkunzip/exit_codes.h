// The exit codes that PKUNZIP.EXE and PKZIP.EXE share with the run that starts them.
#pragma once

#include <cerrno>

namespace brimet::programs {

inline constexpr int kNoMemory = 4;
inline constexpr int kNoDisk = 6;
inline constexpr int kNoHandles = 7;
inline constexpr int kNotFound = 9;
inline constexpr int kBadOptions = 10;

/// The code of a host error that is a shortage of memory, disk space or handles; 0 otherwise.
inline int ResourceCode(int err) {
  switch (err) {
    case ENOMEM:
      return kNoMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kNoDisk;
    case EMFILE:
    case ENFILE:
      return kNoHandles;
    default:
      return 0;
  }
}

}  // namespace brimet::programs
