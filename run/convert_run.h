// Converting an accepted upload of another type into a ZIP of its base name (CONVERT TO ZIP):
// UNPACK.EXE -Z writes the ZIP under a staging name in the private directory, and the run swaps
// it in for the claimed original with two renames, so that a stop at any moment leaves exactly
// one of them to be taken up by the next run, and never a ZIP that was not written whole.
//
//  state                      | names in the private directory         | the next run (Settle)
//  ---------------------------+----------------------------------------+----------------------
//  repacking                  | NAME, .NAME.zip-new (being written)    | .NAME.zip-new goes;
//                             |                                        | NAME is taken again
//  repacked                   | NAME, .NAME.zip-new (whole, synced)    | the same
//  original set aside         | .NAME.converted, .NAME.zip-new         | NAME back; the ZIP goes
//  ZIP named                  | .NAME.converted, BASE.ZIP              | .NAME.converted goes;
//                             |                                        | BASE.ZIP is taken up
//  converted                  | BASE.ZIP                               | BASE.ZIP is taken up
#pragma once

#include <cstdint>
#include <string>

#include "files/claim.h"
#include "files/services.h"
#include "tools/launch.h"

namespace brimet::run {

/// The name an upload of another type is published under when it is converted: its base name
/// and ".ZIP", or ".zip" when its own extension is written in lower case.
std::string ConvertedName(const std::string& name);

/// Settles what a stopped conversion left in the private directory (held as `dirFd`), as the
/// table above says. Only under the board's lock, before its uploads are listed.
void SettleConversions(files::HostFs& host, int dirFd);

/// What the conversion needs to know of the board.
struct ConvertSettings {
  std::string unpackProgram;  // DOS name of UNPACK.EXE
  uint64_t limit = 0;         // the most bytes the entries may hold unpacked
  files::PublishAs publishAs;
};

enum class ConvertOutcome {
  kConverted,     // BASE.ZIP stands in the original's place
  kDamaged,       // the original cannot be repacked (damaged, or holds what is not taken)
  kShortage,      // memory, disk space or handles ran out: the original stays for a later run
  kNotConverted,  // UNPACK.EXE could not be run over it: the original stays
};

struct Conversion {
  ConvertOutcome outcome = ConvertOutcome::kNotConverted;
  std::string reason;  // what UNPACK.EXE (or the private directory) said, for standard error
};

/// Converts the claimed upload `name` of the private directory, the current directory held as
/// `dirFd`, into `zipName`, which must not exist there. On kConverted the original is gone; on
/// every other outcome it stands as it was and nothing of the conversion is left.
Conversion ConvertUpload(const std::string& name, const std::string& zipName,
                         const ConvertSettings& settings, files::FileServices& services,
                         tools::ProgramLauncher& launcher, int dirFd);

}  // namespace brimet::run
