// The exit codes of the outside programs, shared by the programs themselves and by the run
// that starts them and reads their results.
#pragma once

#include <cerrno>
#include <cstdint>

namespace brimet::tools {

// PKUNZIP.EXE and PKZIP.EXE.
inline constexpr int kArchiverOk = 0;
inline constexpr int kArchiverDamagedData = 2;  // an entry does not decompress to what it claims
inline constexpr int kArchiverRefused = 3;      // an entry or a layout that cannot be taken whole
inline constexpr int kNoMemory = 4;
inline constexpr int kNoDisk = 6;
inline constexpr int kNoHandles = 7;
inline constexpr int kNoLibrary = 8;  // a library that a compression method needs cannot be loaded
inline constexpr int kArchiverShortageFirst = 4;  // 4 to 8: the machine lacks a resource
inline constexpr int kArchiverShortageLast = 8;
inline constexpr int kNotFound = 9;
inline constexpr int kBadOptions = 10;
inline constexpr int kNoMatch = 11;

/// An archiver's exit code that tells a shortage of memory, disk space, handles or a library.
inline bool IsArchiverShortage(int code) {
  return code >= kArchiverShortageFirst && code <= kArchiverShortageLast;
}

// SCAN.EXE.
inline constexpr int kScanClean = 0;        // every file was examined and is clean
inline constexpr int kScanInfected = 1;     // a virus was found
inline constexpr int kScanUncertified = 3;  // some file could not be examined
// With exit 3, SCAN.EXE's one line on standard error: "SCAN.EXE: not certified (KIND): REASON",
// KIND one of the three below. A scanner that writes no such line has the passing kind.
inline constexpr const char* kScanNotCertified = "SCAN.EXE: not certified (";
inline constexpr const char* kScanCannotScan = "cannot scan";  // the scanner cannot scan at all
inline constexpr const char* kScanForEver = "for ever";        // no scan will ever certify it
inline constexpr const char* kScanPassing = "passing";         // a later scan may
// The subdirectory of the directory SCAN.EXE is given that holds the archive itself, its every
// entry extracted beside it: SCAN.EXE scans the archive's own bytes there without unpacking it
// again where the engine allows.
inline constexpr const char* kScanArchiveSubdir = "ARCHIVE.$$$";

// BRIMET itself: the fatal codes (its exit status) with which the tools' steps end a run. The
// run's whole table of them is run/fatal.h.
inline constexpr int16_t kFatalLocked = 3;      // another run held a lock for the whole LOCK WAIT
inline constexpr int16_t kFatalUploadMove = 8;  // nothing could be copied to the upload directory
inline constexpr int16_t kFatalFailedMove = 9;  // nothing could be copied to the failed directory
inline constexpr int16_t kFatalCannotScan = 4;  // the virus scanner cannot scan at all
inline constexpr int16_t kFatalTempDir = 12;    // the temporary directory cannot be made
inline constexpr int16_t kFatalNoMemory = 13;   // PKUNZIP.EXE lacked memory, disk or handles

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

}  // namespace brimet::tools
