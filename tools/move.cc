#include "tools/move.h"

#include <cerrno>
#include <set>

#include "tools/exit_codes.h"

namespace brimet::tools {

std::string VariantName(const std::string& name, int n) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string tail = "~" + std::to_string(n);
  size_t keep = tail.size() < 8 ? 8 - tail.size() : 1;
  return base.substr(0, keep) + tail + ext;
}

PlaceResult PlaceArchive(const std::string& archive, MoveTarget target, const MoveSettings& dirs,
                         uint64_t size, files::FileServices& services,
                         const std::set<std::string>* taken) {
  const bool upload = target == MoveTarget::kUpload;
  const std::string& destination = upload ? dirs.uploadDir : dirs.failedDir;
  PlaceResult result;
  result.fatalCode = upload ? kFatalUploadMove : kFatalFailedMove;
  constexpr int kVariants = 9999;
  for (int n = 0; n <= kVariants; ++n) {
    result.name = n == 0 ? archive : VariantName(archive, n);
    // A name known to be taken is not tried; the rename that never replaces has the last word
    // over every other.
    if (taken != nullptr && taken->count(files::UpperAscii(result.name))) {
      if (upload) {
        result.how = Placed::kDuplicate;
        return result;
      }
      continue;
    }
    int err = services.MoveFile(archive, files::JoinDos(destination, result.name));
    if (err == 0) {
      result.how = Placed::kDone;
      return result;
    }
    if (err == EEXIST && upload) {
      result.how = Placed::kDuplicate;
      return result;
    }
    if (err == EEXIST) continue;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
      // Lack of room for this one upload is no fault of the directory: the run goes on.
      uint64_t free = 0;
      files::DosView::Resolved dir = services.view().Resolve(destination);
      if (services.host().FreeSpace(dir.hostPath, &free) != 0 || size > free)
        result.how = Placed::kTooBig;
    }
    return result;
  }
  return result;
}

}  // namespace brimet::tools
