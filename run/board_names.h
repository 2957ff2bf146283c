// The names of the board's two directories, listed once per run and kept folded to capitals, so
// that the duplicate and case checks of every upload cost no listing however full they are.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "files/services.h"
#include "tools/move.h"

namespace brimet::run {

class BoardNames {
 public:
  /// The DOS paths of the upload and failed-archives directories. Nothing is listed yet.
  BoardNames(files::FileServices& services, std::string uploadDir, std::string failedDir);
  /// The view stops asking for the kept names.
  ~BoardNames();
  BoardNames(const BoardNames&) = delete;
  BoardNames& operator=(const BoardNames&) = delete;

  /// Lists the upload directory; the view asks the kept names before it lists it again.
  void ListPublished();
  /// True when the upload directory holds the name in some case.
  bool Published(const std::string& name) const;
  /// The names known taken in the target's directory, folded. The failed directory is listed
  /// the first time its names are wanted; when it is the upload directory, their names are one.
  const std::set<std::string>& Taken(tools::MoveTarget target);
  /// The run placed a file of that name in the target's directory.
  void Add(tools::MoveTarget target, const std::string& name);

 private:
  std::set<std::string>* Keep(const std::string& dosDir, std::set<std::string>* folded);

  files::FileServices& services_;
  const std::string uploadDir_, failedDir_;
  std::set<std::string> published_;            // the upload directory's names
  std::set<std::string> failed_;               // the failed directory's, once it is listed
  std::set<std::string>* rejected_ = nullptr;  // failed_, or published_ for the same directory
  std::vector<std::string> keptDirs_;  // the host directories whose names the view asks us for
};

}  // namespace brimet::run
