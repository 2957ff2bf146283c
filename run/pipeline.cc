#include "run/pipeline.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "archives/entry_listing.h"
#include "files/claim.h"
#include "files/tree.h"
#include "run/catalogue.h"
#include "run/commands.h"
#include "run/config.h"
#include "run/fatal.h"
#include "run/file_base_run.h"
#include "run/file_list.h"
#include "run/run_log.h"
#include "run/tell.h"
#include "screen/product.h"
#include "screen/window.h"
#include "tools/exit_codes.h"
#include "tools/move.h"
#include "tools/scan.h"

namespace brimet::run {
namespace {

using screen::ChecklistStep;

constexpr const char* kDescriptionFile = "FILE_ID.DIZ";
// The inbox's names that no run takes are told up to this many; then only how many more.
constexpr size_t kMaxUntakenShown = 20;

// A name or a program's line as it may stand on one line of standard error: control bytes,
// which an uploader could use to forge lines, are shown as \xNN.
std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c != 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// The private directory a setting names: CLAIM DIRECTORY, else BRIMET_CLAIM_DIR; empty: none.
std::string ClaimDirectoryNamed(const Config& config) {
  if (!config.settings.claimDirectory.empty()) return config.settings.claimDirectory;
  const char* env = std::getenv("BRIMET_CLAIM_DIR");
  return env != nullptr ? env : "";
}

// Where an upload ended, for the line on standard error.
enum class Fate { kNone, kPublished, kFailed, kLeft };

// One run over the catalogue: the steps of every archive and what they share.
class UploadRun {
 public:
  UploadRun(const Config& config, RunContext& context)
      : config_(config),
        ctx_(context),
        log_(config, context.services),
        fileBase_(config, context.services) {
    // The programs' reasons reach the run's standard error with the upload's name.
    ctx_.launcher.errorLine = [this](const std::string& line) {
      Tell("brimet: " + Shown(archive_) + ": " + Shown(line));
    };
  }
  ~UploadRun() {
    ctx_.launcher.errorLine = nullptr;
    for (const std::string& dir : keptDirs_) ctx_.services.view().KeepNames(dir, nullptr);
  }
  UploadRun(const UploadRun&) = delete;
  UploadRun& operator=(const UploadRun&) = delete;

  /// One line on standard error that sums the run up.
  void Summary() const {
    Tell("brimet: " + std::to_string(processedCount_) + " processed, " +
         std::to_string(movedCount_) + " moved, " + std::to_string(failedCount_) + " failed, " +
         std::to_string(leftCount_) + " left");
  }

  /// `inbox` is the inbox's catalogue when it has been built already.
  void Run(ArchiveCatalogue* inbox) {
    screen::ShowTitle(ctx_.screen);
    log_.OpenRunLog();
    OpenClaimDirectory();
    // Uploads that a stopped run left claimed come first, then the inbox's.
    catalogue_ = BuildCatalogue(files::JoinDos(claimDos_, "*.zip"), ctx_.services);
    recovered_ = catalogue_.size();
    // The inbox is listed once per run, here.
    ArchiveCatalogue listed = inbox ? std::move(*inbox) : BuildCatalogue("*.zip", ctx_.services);
    TellUntaken();
    for (CatalogueEntry& entry : listed) catalogue_.push_back(std::move(entry));
    if (catalogue_.empty()) {
      log_.WriteLogLine("No archive files found.");
      log_.CloseRunLog();
      FatalError(kFatalNoArchives, "no upload named *.ZIP in the inbox " + Shown(claims_.inbox()));
    }
    // Every step works in the private directory: nothing an uploader puts in the inbox can
    // reach the outside programs.
    ctx_.services.ChangeDir(claimDos_);
    if (files::ServiceError err = ctx_.services.serviceError; err != 0)
      Fatal(kFatalTempDir, "the private directory " + claims_.path() + " cannot be entered (" +
                               files::DosErrorText(err) + ")");
    // A run that was stopped may have left a description of any spelling behind.
    RemoveDescriptions(true);
    ListPublished();
    screen::DrawMainWindow(ctx_.screen);
    int32_t count = static_cast<int32_t>(catalogue_.size());
    screen::ProgressMeter(ctx_.screen, 1, 1, count, 1, 70, 14);
    for (int32_t k = 1; k <= count; ++k) {
      archive_ = files::TrimRight(catalogue_[k - 1].name);
      fate_ = Fate::kLeft;
      why_.clear();
      ProcessArchive(catalogue_[k - 1], static_cast<size_t>(k) <= recovered_);
      // An upload that a step left where it was goes back to the inbox.
      PutBack();
      TellFate();
      ++processedCount_;
      screen::ShowProcessedCount(ctx_.screen, processedCount_);
      screen::ProgressMeter(ctx_.screen, 0, 1, count, k, 70, 14);
    }
    log_.CloseRunLog();
    screen::FinishScreen(ctx_.screen);
  }

 private:
  void Mark(ChecklistStep step) { screen::MarkStep(ctx_.screen, step); }

  // Deletes every FILE_ID.DIZ of the current directory, whatever its case, so that no
  // description is left for the next archive. Other spellings come only from an archive that
  // holds them (the extractor takes names alike whatever their case) or from an earlier run
  // that was stopped, so the search, which lists the whole inbox, is made only then.
  void RemoveDescriptions(bool otherSpellings) {
    for (const std::string& other : config_.settings.descriptionFiles)
      if (other != kDescriptionFile) ctx_.services.DeleteFile(other);
    ctx_.services.DeleteFile(kDescriptionFile);
    for (int i = 0; otherSpellings && i < 16 && ctx_.services.FileExists(kDescriptionFile); ++i) {
      ctx_.services.DeleteFile(kDescriptionFile);
      if (ctx_.services.serviceError != 0) break;
    }
  }

  // Ends the run; the upload being processed goes back to the inbox first.
  [[noreturn]] void Fatal(int16_t code, const std::string& why) {
    PutBack();
    log_.CloseRunLog();
    FatalError(code, why);
  }

  // The reason an upload was moved to the failed directory or left, told once at its end.
  void Because(const std::string& why) {
    if (why_.empty()) why_ = why;
  }

  // One line on standard error for every upload that was not published.
  void TellFate() {
    const char* where = nullptr;
    if (fate_ == Fate::kFailed) {
      ++failedCount_;
      where = "to the failed directory";
    } else if (fate_ == Fate::kLeft) {
      ++leftCount_;
      where = leftClaimed_ ? "left for the next run" : "left in the inbox";
    }
    leftClaimed_ = false;
    if (where == nullptr) return;
    Tell("brimet: " + Shown(archive_) + ": " + where + ": " +
         Shown(why_.empty() ? "the run could not finish it" : why_));
  }

  // Names, once per run, what lies in the inbox that no run takes: names that are not 8.3 or do
  // not end in .ZIP. Directories are not named.
  void TellUntaken() {
    std::vector<std::string> names;
    files::HostFs& host = ctx_.services.host();
    // The catalogue's listing of the inbox serves here too.
    if (!ctx_.services.view().LastListing(claims_.inbox(), &names)) {
      if (host.ListDir(claims_.inbox(), &names) != 0) return;
      std::sort(names.begin(), names.end());
    }
    std::string list;
    size_t count = 0;
    for (const std::string& name : names) {
      size_t dot = name.rfind('.');
      bool zip = dot != std::string::npos && files::EqualsIgnoringCase(name.substr(dot), ".ZIP");
      if (files::IsValid83(name) && zip) continue;
      files::HostStat st;
      if (host.LinkStat(claims_.inbox() + "/" + name, &st) != 0 ||
          st.kind == files::EntryKind::kDirectory)
        continue;
      if (++count <= kMaxUntakenShown) list += (list.empty() ? "" : ", ") + Shown(name);
    }
    if (count == 0) return;
    if (count > kMaxUntakenShown)
      list += " and " + std::to_string(count - kMaxUntakenShown) + " more";
    Tell("brimet: not taken by any run (not an 8.3 name ending in .ZIP): " + list);
  }

  // The private directory that the CLAIM DIRECTORY setting or BRIMET_CLAIM_DIR names, else the
  // one found for the inbox, locked for this run.
  void OpenClaimDirectory() {
    files::HostFs& host = ctx_.services.host();
    std::string inbox, why;
    std::string named = ClaimDirectoryNamed(config_);
    int err = host.CurrentDir(&inbox);
    if (err == 0) err = claims_.Open(host, inbox, named, &why);
    claims_.SetPublishAs(files::PublishAs{config_.settings.publishedMode, PublishedGroup()});
    if (err == 0) claimDos_ = ctx_.services.view().DosNameOf(claims_.path());
    if (err != 0 || claimDos_.empty()) {
      log_.WriteLogLine("Error creating TEMP DIR");
      Fatal(kFatalTempDir, why.empty() ? "the private directory lies on no drive" : why);
    }
    claimLock_ = std::make_unique<files::DirectoryLock>(ctx_.services, claimDos_);
  }

  // A published upload takes the upload directory's group when that directory hands its group
  // on (set-group-id) and the run's user belongs to it; else the run's own.
  uint32_t PublishedGroup() {
    files::DosView::Resolved dir = ctx_.services.view().Resolve(config_.uploadDir);
    if (dir.error != 0 || (dir.stat.mode & 02000) == 0 || dir.stat.gid == getegid())
      return UINT32_MAX;
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
      if (groups[static_cast<size_t>(i)] == dir.stat.gid) return dir.stat.gid;
    Tell("brimet: the upload directory " + Shown(dir.hostPath) +
         " hands on a group the run's user is not in: uploads are published with the run's group");
    return UINT32_MAX;
  }

  // The upload directory's names, case-folded, once per run; the run's own moves join them.
  void ListPublished() { KeepNamesOf(config_.uploadDir, &published_); }

  // Lists a board directory once and keeps its names, case-folded, so that no lookup of a
  // name missing there lists it again.
  // Returns the set that holds them: the one given, or the upload directory's when the
  // failed directory is the same.
  std::set<std::string>* KeepNamesOf(const std::string& dosDir, std::set<std::string>* folded) {
    files::DosView::Resolved dir = ctx_.services.view().Resolve(dosDir);
    bool known = dir.error == 0 && dir.stat.kind == files::EntryKind::kDirectory;
    if (known && !keptDirs_.empty() && keptDirs_[0] == dir.hostPath) return &published_;
    std::vector<std::string> names;
    files::ListNames(ctx_.services, dosDir, &names);
    for (const std::string& name : names) folded->insert(files::UpperAscii(name));
    if (known) {
      ctx_.services.view().KeepNames(dir.hostPath, folded);
      keptDirs_.push_back(dir.hostPath);
    }
    return folded;
  }

  // Takes the upload out of the inbox; false, with a log line, when it is left there.
  bool ClaimUpload(const std::string& archive, bool recovered) {
    if (recovered) {
      bool dropped = false;
      claimed_ = claims_.Recover(archive, &current_, &dropped);
      // A copy whose original still stands in the inbox goes: the original is taken instead.
      if (dropped) fate_ = Fate::kNone;
      if (!claimed_ && !dropped) {
        Because("what an earlier run left claimed under this name is not a plain file");
        leftClaimed_ = true;
      }
      return claimed_;
    }
    files::ClaimOutcome outcome = claims_.Claim(archive, settle_, &current_);
    claimed_ = outcome == files::ClaimOutcome::kClaimed;
    if (!claimed_ && outcome != files::ClaimOutcome::kGone)
      LeftInPlace(archive, files::ClaimReason(outcome));
    if (outcome == files::ClaimOutcome::kGone) fate_ = Fate::kNone;
    return claimed_;
  }

  void LeftInPlace(const std::string& archive, const std::string& why) {
    log_.WriteLogLine("Upload left in place - " + archive + " (" + why + ")");
    Because(why);
  }

  // Puts the claimed upload back into the inbox; when its name has been taken there meanwhile
  // it stays claimed, and the next run takes it up first.
  void PutBack() {
    if (!claimed_) return;
    leftClaimed_ = claims_.PutBack(&current_) != 0;
    claimed_ = false;
  }

  // A claimed upload that changed since it was judged is never published.
  bool StillAsJudged(const std::string& archive, bool statusToo) {
    if (claims_.Unchanged(current_, statusToo)) return true;
    LeftInPlace(archive, "changed while it was claimed");
    PutBack();
    return false;
  }

  // Sends the archive to the failed-archives directory, with a log line when there is one.
  void Reject(const std::string& archive, const std::string& logLine, const std::string& why) {
    // The copy goes to the failed directory only once its original has left the inbox.
    if (files::ClaimOutcome out = claims_.ReleaseOriginal(&current_);
        out != files::ClaimOutcome::kClaimed) {
      claimed_ = false;
      return LeftInPlace(archive, files::ClaimReason(out));
    }
    Because(why);
    if (!logLine.empty()) log_.WriteLogLine(logLine + archive);
    fileBase_.Outcome(archive, "rejected",
                      logLine.empty() ? "no description extracted" : logLine + archive);
    Move(archive, tools::MoveTarget::kFailed);
  }

  // Places the archive in the target's directory; the outcome other than a duplicate is dealt
  // with here.
  tools::Placed Move(const std::string& archive, tools::MoveTarget target) {
    const bool upload = target == tools::MoveTarget::kUpload;
    // The failed directory's names are listed when the run first rejects an upload.
    if (!upload && rejected_ == nullptr) rejected_ = KeepNamesOf(config_.failedDir, &failed_);
    std::set<std::string>& taken = upload ? published_ : *rejected_;
    tools::MoveSettings dirs{config_.uploadDir, config_.failedDir};
    tools::PlaceResult r =
        tools::PlaceArchive(archive, target, dirs, current_.size, ctx_.services, &taken);
    switch (r.how) {
      case tools::Placed::kDone:
        claims_.Finished(current_);
        claimed_ = false;
        fate_ = upload ? Fate::kPublished : Fate::kFailed;
        taken.insert(files::UpperAscii(r.name));
        break;
      case tools::Placed::kDuplicate:
        break;
      case tools::Placed::kTooBig: {
        std::string why =
            upload ? "too big for the upload directory" : "too big for the failed directory";
        why_ = why_.empty() ? why : why_ + "; " + why;
        LeftInPlace(archive, why);
        PutBack();
        break;
      }
      case tools::Placed::kFailed: {
        files::ServiceError err = ctx_.services.serviceError;
        Fatal(r.fatalCode, std::string("line ") + (upload ? "2" : "3") + " \"" +
                               (upload ? config_.uploadDir : config_.failedDir) + "\": " + archive +
                               " could not be placed there" +
                               (err != 0 ? " (" + files::DosErrorText(err) + ")" : ""));
      }
    }
    return r.how;
  }

  // A duplicate of a published name. A claimed upload left by a stopped run whose very bytes
  // were published already is the same upload, copied before the stop: it is removed.
  void Duplicate(const std::string& archive, bool recovered) {
    if (recovered &&
        files::SameBytes(ctx_.services, archive, files::JoinDos(config_.uploadDir, archive))) {
      ctx_.services.DeleteFile(archive);
      claims_.Finished(current_);
      claimed_ = false;
      fate_ = Fate::kNone;
      return;
    }
    Reject(archive, "Duplicate file : ", "a file of that name is in the upload directory already");
  }

  void ProcessArchive(const CatalogueEntry& listed, bool recovered) {
    screen::ShowArchiveName(ctx_.screen, listed.name);
    screen::ResetStepMarkers(ctx_.screen);
    std::string archive = files::TrimRight(listed.name);
    if (!ClaimUpload(archive, recovered)) return;
    // The size and date of the file claimed, which is the one judged and published.
    ArchiveCatalogue own = BuildCatalogue(archive, ctx_.services);
    const CatalogueEntry& entry = own.empty() ? listed : own[0];
    if (published_.count(files::UpperAscii(archive))) return Duplicate(archive, recovered);

    Mark(ChecklistStep::StepReading);
    int32_t count = 0;
    archives::ReaderStatus status = 0;
    archives::CountEntries(ctx_.reader, archive, count, status);
    archives::EntryTable table;
    if (status == 0) {
      table.assign(static_cast<size_t>(count), std::string(12, ' '));
      archives::ReadEntryNames(ctx_.reader, archive, table, count, status);
    }
    if (status != 0 && current_.originalKept) {
      // Copied without a lease: a receive that paused may go on, so its original stays.
      LeftInPlace(archive, "its directory cannot be read yet (reader status " +
                               std::to_string(status) + ")");
      PutBack();
      return;
    }
    if (status != 0)
      return Reject(archive, "ERROR in .ZIP : ",
                    "its directory cannot be read (reader status " + std::to_string(status) + ")");
    // The copy is whole: the inbox name of an upload copied without a lease goes now.
    if (files::ClaimOutcome out = claims_.ReleaseOriginal(&current_);
        out != files::ClaimOutcome::kClaimed) {
      claimed_ = false;
      return LeftInPlace(archive, files::ClaimReason(out));
    }

    Mark(ChecklistStep::StepDizCheck);
    // The description file the board takes first; FILE_ID.DIZ alone unless it names others.
    // DOS names know no case: file_id.diz from another system is the description too.
    std::string description = ChooseDescription(table, config_.settings);
    if (description.empty())
      return Reject(archive, "NO .DIZ found in : ", "no FILE_ID.DIZ at its root");
    // A FILE_ID.DIZ spelled otherwise leaves its own spelling behind when it is extracted.
    bool otherSpellings = false;
    for (const std::string& name : table) {
      std::string trimmed = files::TrimRight(name);
      otherSpellings = otherSpellings || (trimmed != kDescriptionFile &&
                                          files::EqualsIgnoringCase(trimmed, kDescriptionFile));
    }
    if (!fileBase_.Received(archive))
      return Reject(archive, "Duplicate file : ", "its content is published already");

    if (config_.scanEnabled || config_.settings.testArchives) {
      int16_t result = 0;
      tools::ScanArchive(archive, ScanSettingsOf(config_), ScanHooks(), ctx_.services,
                         ctx_.launcher, ctx_.screen, result);
      if (config_.scanEnabled) ctx_.screen.ClearRect(14, 1, 25, 80, 7);
      if (result != 0) {
        bool left = ctx_.services.FileExists(archive);
        return fileBase_.Outcome(archive, left ? "left" : "rejected", lastLogLine_);
      }
    }
    // The scan's (or the test's) second name came and went: only the status time may differ.
    bool examined = config_.scanEnabled || config_.settings.testArchives;
    if (!StillAsJudged(archive, !examined)) return;
    claims_.Refresh(&current_);
    if (config_.commentEnabled) {
      ctx_.launcher.lastErrorLine.clear();
      AddZipComment(archive, config_, ctx_.launcher);
      // PKZIP.EXE reports nothing; an archive it did not rewrite kept no comment.
      if (claims_.Unchanged(current_, true)) {
        log_.WriteLogLine("ZIP comment not set - " + archive);
        const std::string& line = ctx_.launcher.lastErrorLine;
        Tell("brimet: " + Shown(archive) + ": ZIP comment not set" +
             (line.empty() ? "" : ": " + Shown(line)));
      }
      claims_.Refresh(&current_);
      Mark(ChecklistStep::StepComment);
    }
    Mark(ChecklistStep::StepFileList);
    int16_t extracted = ExtractDescription(archive, config_, ctx_.launcher, description);
    if (tools::IsArchiverShortage(extracted)) {
      // PKUNZIP ran out of memory, disk space or handles: the upload is not at fault and stays
      // for a run with room, as in the scan step.
      RemoveDescriptions(otherSpellings);
      log_.WriteLogLine("ERROR executing PKUNZIP - not enough memory");
      Fatal(kFatalNoMemory, archive + ": PKUNZIP.EXE ran out of memory, disk space or file " +
                                "handles extracting FILE_ID.DIZ (" + Said(extracted) +
                                "); it stays in the inbox");
    }
    if (extracted != 0) {
      Reject(archive,
             "ERROR encountered moving file : ", "extracting FILE_ID.DIZ: " + Said(extracted));
      RemoveDescriptions(otherSpellings);
      return;
    }
    if (!ctx_.services.FileExists(description)) {
      Reject(archive, "",
             "PKUNZIP.EXE reported " + description + " extracted, but it is not there");
      RemoveDescriptions(otherSpellings);
      return;
    }
    std::vector<std::string> lines = ReadDescription(ctx_.services, description);
    if (otherSpellings) RemoveDescriptions(true);
    if (!StillAsJudged(archive, true)) return;
    // The list gives the size of the archive as it is published, with its comment.
    CatalogueEntry published = entry;
    published.size = PublishedSize(archive, entry.size, ctx_.services);
    ListingBlock block = BuildListingBlock(published, archive, lines, config_);
    if (!fileBase_.BeforeAppend(archive, published, lines, block))
      return Reject(archive, "Duplicate file : ", "its content is published already");
    AppendedBlock appended;
    // A description that cannot reach the file list whole keeps the archive here.
    if (!AppendToFileList(block, config_, ctx_.services, &appended)) {
      files::ServiceError err = ctx_.services.serviceError;
      Fatal(kFatalFileList, "line 1 \"" + config_.fileListPath + "\": the description of " +
                                archive + " could not be written whole" +
                                (err != 0 ? " (" + files::DosErrorText(err) + ")" : "") +
                                "; it stays in the inbox");
    }
    fileBase_.Appended(appended);
    Mark(ChecklistStep::StepMoving);
    if (files::ServiceError err = StampArchive(archive, entry, config_, ctx_.services); err != 0) {
      log_.WriteLogLine("Date not set - " + archive);
      Tell("brimet: " + Shown(archive) + ": date not set (" + files::DosErrorText(err) + ")");
    }
    tools::Placed placed = Move(archive, tools::MoveTarget::kUpload);
    if (placed != tools::Placed::kDone) {
      // Not published: its block goes too, so the list names only what the board holds.
      TakeBackBlock(appended, config_, ctx_.services);
      fileBase_.Withdrawn();
      if (placed == tools::Placed::kDuplicate) Duplicate(archive, false);
      return;
    }
    fileBase_.Published();
    ++movedCount_;
    screen::ShowMovedCount(ctx_.screen, movedCount_);
    log_.WriteLogLine(archive + " successfully moved and description added");
  }

  // What the last program said of its exit code: its last line on standard error, else the code.
  std::string Said(int16_t code) const {
    std::string exit = code >= tools::kAbnormalEnd
                           ? "ended by signal " + std::to_string(code - tools::kAbnormalEnd)
                           : "exit " + std::to_string(code);
    const std::string& line = ctx_.launcher.lastErrorLine;
    return line.empty() ? "PKUNZIP.EXE " + exit : line + " (" + exit + ")";
  }

  // The private directory is the start directory of every step of an upload.
  tools::ScanSettings ScanSettingsOf(const Config& c) const {
    return tools::ScanSettings{c.workDir,     claimDos_,     c.pkunzipProgram, c.archiverStyle,
                               c.scanProgram, c.scanOptions, !c.scanEnabled};
  }

  tools::ScanHooks ScanHooks() {
    tools::ScanHooks hooks;
    hooks.writeLogLine = [this](const std::string& line) {
      lastLogLine_ = line;
      log_.WriteLogLine(line);
    };
    hooks.closeRunLog = [this] { log_.CloseRunLog(); };
    hooks.moveToFailed = [this](const std::string& archive) {
      Move(archive, tools::MoveTarget::kFailed);
    };
    hooks.fatal = [this](int16_t code, const std::string& why) {
      PutBack();
      FatalError(code, why);
    };
    hooks.reason = [this](const std::string& why) { Because(why); };
    return hooks;
  }

  const Config& config_;
  RunContext& ctx_;
  RunLog log_;
  FileBaseRun fileBase_;
  std::string lastLogLine_;  // the scan step's last line, the reason of what it decided
  ArchiveCatalogue catalogue_;
  size_t recovered_ = 0;  // the first entries of the catalogue lie claimed already
  files::ClaimDirectory claims_;
  std::string claimDos_;
  std::unique_ptr<files::DirectoryLock> claimLock_;
  files::ClaimedUpload current_;
  bool claimed_ = false;  // current_ lies in the private directory, the run's to dispose of
  const int settle_ = files::SettleSeconds();
  std::set<std::string> published_;            // the upload directory's names, case-folded
  std::set<std::string> failed_;               // the failed directory's, once it is listed
  std::set<std::string>* rejected_ = nullptr;  // failed_, or published_ for the same directory
  std::vector<std::string> keptDirs_;  // the host directories whose names the view asks us for
  int16_t movedCount_ = 0;
  int16_t processedCount_ = 0;
  int failedCount_ = 0;
  int leftCount_ = 0;
  std::string archive_;  // the upload being processed
  Fate fate_ = Fate::kNone;
  std::string why_;           // why it was not published
  bool leftClaimed_ = false;  // it could not go back to the inbox: the next run takes it
};

// True when the private directory holds copies of uploads that an earlier run left there: a
// quiet run over an empty inbox still has them to finish.
bool CopiesWaiting(const Config& config, files::FileServices& services) {
  files::HostFs& host = services.host();
  std::string inbox, why;
  std::string named = ClaimDirectoryNamed(config);
  files::ClaimDirectory claims;
  if (host.CurrentDir(&inbox) != 0) return false;
  // A private directory that cannot be opened is the full run's to report.
  if (claims.Open(host, inbox, named, &why) != 0) return true;
  std::string dos = services.view().DosNameOf(claims.path());
  return dos.empty() || !BuildCatalogue(files::JoinDos(dos, "*.zip"), services).empty();
}

}  // namespace

bool RunUpload(const std::string& commandTail, RunContext& context, bool quiet) {
  context.screen.HideCursor();
  // A second run in the same inbox waits for this one to end.
  files::DirectoryLock inboxLock(context.services, ".");
  Config config = ReadConfig(commandTail, context.services);
  ArchiveCatalogue inbox;
  if (quiet) {
    inbox = BuildCatalogue("*.zip", context.services);
    if (inbox.empty() && !CopiesWaiting(config, context.services)) {
      context.screen.ShowCursor();
      return false;
    }
  }
  UploadRun run(config, context);
  try {
    run.Run(quiet ? &inbox : nullptr);
  } catch (FatalExit& fatal) {
    // The reason comes first, then what the run had done by then.
    Tell(FatalReasonLine(fatal));
    fatal.told = true;
    run.Summary();
    throw;
  }
  run.Summary();
  return true;
}

void ShowExitScreen(screen::Screen& screen, int16_t code) {
  screen.ClearScreen();
  screen.WriteOutput(std::string(screen::kTitle) + "\r\n\r\n" + FatalMessage(code) + "\r\n");
  screen.ShowCursor();
}

}  // namespace brimet::run
