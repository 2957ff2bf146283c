#include "run/board_names.h"

#include <utility>

#include "files/tree.h"

namespace brimet::run {

BoardNames::BoardNames(files::FileServices& services, std::string uploadDir, std::string failedDir)
    : services_(services), uploadDir_(std::move(uploadDir)), failedDir_(std::move(failedDir)) {}

BoardNames::~BoardNames() {
  for (const std::string& dir : keptDirs_) services_.view().KeepNames(dir, nullptr);
}

void BoardNames::ListPublished() { Keep(uploadDir_, &published_); }

bool BoardNames::Published(const std::string& name) const {
  return published_.count(files::UpperAscii(name)) != 0;
}

const std::set<std::string>& BoardNames::Taken(tools::MoveTarget target) {
  if (target == tools::MoveTarget::kUpload) return published_;
  if (rejected_ == nullptr) rejected_ = Keep(failedDir_, &failed_);
  return *rejected_;
}

void BoardNames::Add(tools::MoveTarget target, const std::string& name) {
  Taken(target);  // the failed directory is listed before a name joins its own
  std::set<std::string>* taken = target == tools::MoveTarget::kUpload ? &published_ : rejected_;
  taken->insert(files::UpperAscii(name));
}

// Lists a board directory once and keeps its names, folded, so that no lookup of a name missing
// there lists it again. Returns the set that holds them: the one given, or the upload
// directory's when this is the same directory.
std::set<std::string>* BoardNames::Keep(const std::string& dosDir, std::set<std::string>* folded) {
  files::DosView::Resolved dir = services_.view().Resolve(dosDir);
  bool known = dir.error == 0 && dir.stat.kind == files::EntryKind::kDirectory;
  if (known && !keptDirs_.empty() && keptDirs_[0] == dir.hostPath) return &published_;
  std::vector<std::string> names;
  files::ListNames(services_, dosDir, &names);
  for (const std::string& name : names) folded->insert(files::UpperAscii(name));
  if (known) {
    services_.view().KeepNames(dir.hostPath, folded);
    keptDirs_.push_back(dir.hostPath);
  }
  return folded;
}

}  // namespace brimet::run
