// What the upload run does with the file base: it opens it at start and settles what a killed
// run left, refuses an upload whose content is already published, and records every published,
// rejected and left upload. Without a FILE BASE setting every call does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/services.h"
#include "run/catalogue.h"
#include "run/config.h"
#include "run/file_base.h"
#include "run/file_list.h"

namespace brimet::run {

class FileBaseRun {
 public:
  /// Opens the file base of the configuration, resolved once through the DOS view, and settles
  /// the pending rows of this inbox. A base that cannot be opened throws SettingsError.
  FileBaseRun(const Config& config, files::FileServices& services);
  /// Writes the readers' copy of the base when this run changed it (or there is none yet).
  ~FileBaseRun();
  FileBaseRun(const FileBaseRun&) = delete;
  FileBaseRun& operator=(const FileBaseRun&) = delete;

  bool enabled() const { return base_ != nullptr; }

  /// Takes the upload's SHA-256 as received: `copied`, taken while the claim copied it, else
  /// (a copy a stopped run left) read from the file. False when duplicates are refused and a
  /// published file has the same content; the published file is then named on stderr.
  bool Received(const std::string& archive, const std::string& copied);

  /// Just before the block is appended: the pending row. False when the content turned out to
  /// be a duplicate after all (another run published it meanwhile).
  bool BeforeAppend(const std::string& archive, const CatalogueEntry& entry,
                    const std::vector<std::string>& lines, const ListingBlock& block);
  /// The block is in the file list at that place.
  void Appended(const AppendedBlock& where);
  /// The archive is in the upload directory.
  void Published();
  /// The upload stays in the inbox after all (its block was taken back).
  void Withdrawn();

  /// A rejected ("rejected") or left ("left") upload and the log line that tells why.
  void Outcome(const std::string& archive, const std::string& outcome, const std::string& reason);

 private:
  void Settle(const FileRecord& row);
  [[noreturn]] void Fail(const std::string& what) const;

  const Config& config_;
  files::FileServices& services_;
  std::unique_ptr<FileBase> base_;
  std::string hostPath_;  // where the base is
  bool changed_ = false;  // this run wrote to the base
  std::string inbox_;
  std::string sha256_;  // of the upload being processed, as received
  int64_t pendingId_ = 0;
  AppendedBlock appended_;  // where the pending row's block went
};

/// The description lines as the file base keeps them: joined by LF, code page 437 as UTF-8.
std::string DescriptionText(const std::vector<std::string>& lines);

}  // namespace brimet::run
