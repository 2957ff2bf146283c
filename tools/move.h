// Placing an archive of the inbox into the upload or failed-archives directory: a move that never
// replaces a file there, and the free name a failed archive takes when its own is taken.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "files/services.h"

namespace brimet::tools {

/// Where an archive goes.
enum class MoveTarget : int16_t { kUpload = 2, kFailed = 3 };

/// The two destination directories of the run.
struct MoveSettings {
  std::string uploadDir;
  std::string failedDir;
};

/// How PlaceArchive ended.
enum class Placed {
  kDone,       // the archive lies in the target directory, under `name`
  kDuplicate,  // the upload directory holds that name already, in some case
  kTooBig,     // the target's file system has no room for it; the archive is where it was
  kFailed,     // the target cannot take it; `fatalCode` is 8 or 9
};
struct PlaceResult {
  Placed how = Placed::kFailed;
  std::string name;
  int16_t fatalCode = 0;
};

/// Moves the archive (a name in the current directory, `size` bytes) into the target's
/// directory without ever replacing a file there: a rename within one file system, else the
/// loss-free copy. In the upload directory a name that is taken, in any case, is a duplicate;
/// in the failed-archives directory the archive takes the first free variant of its name,
/// GAME~1.ZIP, GAME~2.ZIP, ... (the base cut so that it stays an 8.3 name). `taken`, when
/// given, holds names of the target directory known to be taken, folded to capitals: they are
/// not tried.
PlaceResult PlaceArchive(const std::string& archive, MoveTarget target, const MoveSettings& dirs,
                         uint64_t size, files::FileServices& services,
                         const std::set<std::string>* taken = nullptr);

/// The n-th free variant of a name in the failed-archives directory: GAME.ZIP gives GAME~1.ZIP
/// for 1, LONGNAME.ZIP gives LONGNA~1.ZIP.
std::string VariantName(const std::string& name, int n);

}  // namespace brimet::tools
