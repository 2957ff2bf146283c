// Moving an archive out of the current directory: a copy that keeps its date and time, then the
// deletion of the original, which happens only when the copy is complete and on disk.
#pragma once

#include <cstddef>
#include <cstdint>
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

/// The copy buffer's size: files are copied in pieces of this many bytes.
inline constexpr size_t kCopyBufferSize = 4096;

/// Copies every file matching spec (a name or a pattern, with or without drive and directory)
/// into destDir, in directory order, stopping at the first failure; count is the number copied.
/// ServiceError tells the failure (53 when nothing matches).
void CopyMatching(const std::string& spec, const std::string& destDir, int16_t& count,
                  files::FileServices& services);

/// Copies the archive (a name in the current directory) into the target's directory and then
/// deletes it here (a deletion that fails is ignored). Returns 0, or the fatal code 8 (upload)
/// or 9 (failed archives) when nothing could be copied; the archive is then untouched.
int16_t MoveArchive(const std::string& archive, MoveTarget target, const MoveSettings& dirs,
                    files::FileServices& services);

}  // namespace brimet::tools
