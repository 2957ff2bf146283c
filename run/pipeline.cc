#include "run/pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "archives/reader/entry_listing.h"
#include "files/claim.h"
#include "files/digest.h"
#include "files/shown.h"
#include "files/tree.h"
#include "run/board_lock.h"
#include "run/board_names.h"
#include "run/catalogue.h"
#include "run/commands.h"
#include "run/config.h"
#include "run/convert_run.h"
#include "run/fatal.h"
#include "run/file_base_run.h"
#include "run/file_list.h"
#include "run/run_log.h"
#include "run/scan_room.h"
#include "run/tell.h"
#include "run/untaken.h"
#include "run/upload.h"
#include "run/upload_types_run.h"
#include "screen/product.h"
#include "screen/window.h"
#include "tools/exit_codes.h"
#include "tools/move.h"
#include "tools/scan.h"

namespace brimet::run {
namespace {

using screen::ChecklistStep;

// The private directory a setting names: CLAIM DIRECTORY, else BRIMET_CLAIM_DIR; empty: none.
std::string ClaimDirectoryNamed(const Config& config) {
  if (!config.settings.claimDirectory.empty()) return config.settings.claimDirectory;
  const char* env = std::getenv("BRIMET_CLAIM_DIR");
  return env != nullptr ? env : "";
}

// The types of the uploads in the private directory: a ZIP converted from another type is taken
// up whatever types the inbox offers now.
Settings ClaimedTypes(const Settings& settings) {
  Settings s = settings;
  std::vector<std::string>& types = s.uploadTypes;
  if (std::find(types.begin(), types.end(), "ZIP") == types.end()) types.push_back("ZIP");
  return s;
}

// One run over the catalogue: what the whole run shares, and the steps of every upload.
class UploadRun {
 public:
  UploadRun(const Config& config, RunContext& context)
      : config_(config),
        ctx_(context),
        log_(config, context.services),
        fileBase_(config, context.services),
        names_(context.services, config.uploadDir, config.failedDir) {}
  ~UploadRun() {
    ctx_.launcher.errorLine = nullptr;
    ctx_.services.view().ReleaseDirectories();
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
    Start(inbox);
    // The run stays in its private directory: the view asks for it once, not at every name.
    files::DosView::CwdSnapshot cwd(ctx_.services.view());
    int32_t count = static_cast<int32_t>(catalogue_.size());
    screen::DrawMeterFrame(ctx_.screen, screen::kMeterWidth);
    for (int32_t k = 1; k <= count; ++k) {
      ProcessOne(catalogue_[k - 1], static_cast<size_t>(k) <= recovered_);
      ++processedCount_;
      screen::ShowProcessedCount(ctx_.screen, processedCount_);
      screen::ShowMeterProgress(ctx_.screen, 1, count, k, screen::kMeterWidth,
                                screen::kMeterBarAttr);
    }
    log_.CloseRunLog();
    screen::FinishScreen(ctx_.screen);
  }

 private:
  using Kind = Verdict::Kind;

  // The run log, the private directory and the catalogue, and the private directory current.
  void Start(ArchiveCatalogue* inbox) {
    screen::ShowTitle(ctx_.screen);
    log_.OpenRunLog();
    OpenClaimDirectory();
    // A command cut at the tail would extract or scan the wrong thing for every upload.
    // UNPACK.EXE's name is shorter than PKUNZIP.EXE's, in the same directory.
    tools::ScanSettings scan = ScanSettingsOf(config_, config_.pkunzipProgram);
    bool examined = config_.scanEnabled || config_.settings.testArchives;
    if (std::string why = CommandTooLong(config_, examined ? &scan : nullptr); !why.empty())
      Fatal(kFatalCommandLine, why);
    // Uploads that a stopped run left claimed come first, then the inbox's.
    catalogue_ = BuildUploadCatalogue(claimDos_, ClaimedTypes(config_.settings), ctx_.services);
    recovered_ = catalogue_.size();
    // The inbox is listed once per run, here.
    ArchiveCatalogue listed =
        inbox ? std::move(*inbox) : BuildUploadCatalogue("", config_.settings, ctx_.services);
    TellUntakenInInbox(ctx_.services, config_.settings.uploadTypes);
    for (CatalogueEntry& entry : listed) catalogue_.push_back(std::move(entry));
    if (catalogue_.empty()) {
      log_.WriteLogLine("No archive files found.");
      Fatal(kFatalNoArchives, "no upload named *.ZIP in the inbox " + Shown(claims_.inbox()));
    }
    // Every step works in the private directory: nothing an uploader puts in the inbox can
    // reach the outside programs.
    ctx_.services.ChangeDir(claimDos_);
    if (files::ServiceError err = ctx_.services.serviceError; err != 0)
      Fatal(kFatalTempDir, "the private directory " + claims_.path() + " cannot be entered (" +
                               files::DosErrorText(err) + ")");
    // The directory entered is the one opened and checked, whatever its path names now.
    if (int err = ctx_.services.host().ChangeDirAt(claims_.fd()); err != 0 && err != EOPNOTSUPP)
      Fatal(kFatalTempDir, "the private directory " + claims_.path() + " cannot be entered (" +
                               std::strerror(err) + ")");
    // The board's directories are found once a run and held open: every name in them is
    // reached through the directory found, whatever its path names later.
    files::DosView& view = ctx_.services.view();
    for (const std::string* dir :
         {&std::as_const(claimDos_), &config_.uploadDir, &config_.failedDir, &config_.archiverDir})
      view.HoldDirectory(*dir);
    if (!config_.workDir.empty()) view.HoldDirectory(config_.workDir);
    view.HoldDirectory(config_.fileListPath, true);
    if (config_.commentEnabled) view.HoldDirectory(config_.commentFile, true);
    // A run that was stopped may have left a description of any spelling behind.
    RemoveDescriptions(true);
    names_.ListPublished();
    screen::DrawMainWindow(ctx_.screen);
  }

  // One upload through its steps; one that a step left where it was stays claimed for the next
  // run, or in the inbox where its original still stands there.
  void ProcessOne(const CatalogueEntry& listed, bool recovered) {
    Upload upload;
    upload.name = files::TrimRight(listed.name);
    upload.listed = listed;
    upload.recovered = recovered;
    // The programs' reasons reach the run's standard error with the upload's name.
    ctx_.launcher.errorLine = [name = upload.name](const std::string& line) {
      Tell("brimet: " + Shown(name) + ": " + Shown(line));
    };
    screen::ShowArchiveName(ctx_.screen, listed.name);
    screen::ResetStepMarkers(ctx_.screen);
    Act(upload, Process(upload));
    PutBack(upload);
    TellFate(upload);
  }

  // The steps of one upload, in order, until one decides more than to go on.
  Verdict Process(Upload& upload) {
    using Step = Verdict (UploadRun::*)(Upload&);
    static constexpr Step kSteps[] = {
        &UploadRun::Take,
        &UploadRun::NameFree,
        &UploadRun::ReadDirectory,
        &UploadRun::FindDescription,
        &UploadRun::NewContent,
        &UploadRun::Examine,
        &UploadRun::Convert,
        &UploadRun::SetComment,
        &UploadRun::TakeDescription,
        &UploadRun::List,
        &UploadRun::Publish,
    };
    for (Step step : kSteps) {
      Verdict verdict = (this->*step)(upload);
      if (verdict.kind != Kind::kGoOn) return verdict;
    }
    return Verdict::Done();
  }

  // The one place that acts on a verdict.
  void Act(Upload& upload, const Verdict& verdict) {
    switch (verdict.kind) {
      case Kind::kGoOn:
        return;
      case Kind::kDone:
        if (upload.fate == Fate::kPublished) Published(upload);
        return;
      case Kind::kReject:
        return Reject(upload, verdict);
      case Kind::kLeave:
        return Leave(upload, verdict);
      case Kind::kEndRun:
        EndRun(upload, verdict);
    }
  }

  void Published(const Upload& upload) {
    fileBase_.Published();
    ++movedCount_;
    screen::ShowMovedCount(ctx_.screen, movedCount_);
    log_.WriteLogLine(upload.name + " successfully moved and description added");
    if (upload.lines.empty())
      Tell("brimet: " + Shown(upload.name) + ": published, but its " + upload.description +
           " holds no description line, so the file list does not show it");
  }

  // To the failed-archives directory; one that finds no room there is left.
  void Reject(Upload& upload, const Verdict& verdict) {
    // The copy goes to the failed directory only once its original has left the inbox.
    if (files::ClaimOutcome out = claims_.ReleaseOriginal(&upload.claimed);
        out != files::ClaimOutcome::kClaimed) {
      upload.held = false;
      return Leave(upload, LeftInPlace(upload, files::ClaimReason(out)));
    }
    Because(upload, verdict.reason);
    if (!verdict.logLine.empty()) log_.WriteLogLine(verdict.logLine);
    fileBase_.Outcome(upload.name, "rejected",
                      verdict.logLine.empty() ? "no description extracted" : verdict.logLine);
    Verdict placed = Place(upload, verdict.where);
    if (placed.kind == Kind::kLeave) Leave(upload, placed);
    if (placed.kind == Kind::kEndRun) EndRun(upload, placed);
  }

  void Leave(Upload& upload, const Verdict& verdict) {
    if (!verdict.logLine.empty()) log_.WriteLogLine(verdict.logLine);
    Because(upload, verdict.reason);
    if (verdict.recorded) fileBase_.Outcome(upload.name, "left", verdict.logLine);
    PutBack(upload);
  }

  // Ends the run; the upload is left first.
  [[noreturn]] void EndRun(Upload& upload, const Verdict& verdict) {
    if (!verdict.logLine.empty()) log_.WriteLogLine(verdict.logLine);
    PutBack(upload);
    Fatal(verdict.fatalCode, verdict.reason);
  }

  [[noreturn]] void Fatal(int16_t code, const std::string& why) {
    log_.CloseRunLog();
    FatalError(code, why);
  }

  // The reasons an upload was moved to the failed directory or left, told once at its end.
  static void Because(Upload& upload, const std::string& why) {
    if (why.empty()) return;
    upload.why = upload.why.empty() ? why : upload.why + "; " + why;
  }

  Verdict LeftInPlace(const Upload& upload, const std::string& why) const {
    return Verdict::Leave("Upload left in place - " + upload.name + " (" + why + ")", why);
  }

  // Takes the upload out of the inbox; the size and date of the file claimed, which is the one
  // judged and published.
  Verdict Take(Upload& upload) {
    Verdict claimed = Claim(upload);
    if (claimed.kind != Kind::kGoOn) return claimed;
    // A new copy's size and date are known from its claim; a copy a stopped run left is
    // looked at.
    if (!upload.recovered) {
      files::HostStat copy;
      copy.size = upload.claimed.size;
      copy.mtime = upload.claimed.mtime;
      upload.entry = EntryOf(files::FileServices::RecordOf(upload.claimed.name, copy));
      return claimed;
    }
    ArchiveCatalogue own = BuildCatalogue(upload.name, ctx_.services);
    upload.entry = own.empty() ? upload.listed : own[0];
    return claimed;
  }

  Verdict Claim(Upload& upload) {
    if (upload.recovered) {
      bool dropped = false;
      upload.held = claims_.Recover(upload.name, &upload.claimed, &dropped);
      if (upload.held) return Verdict::GoOn();
      // A copy whose original still stands in the inbox goes: the original is taken instead.
      if (dropped) {
        upload.fate = Fate::kNone;
        return Verdict::Done();
      }
      upload.leftClaimed = true;
      return Verdict::Leave("",
                            "what an earlier run left claimed under this name is not a plain file");
    }
    files::ClaimOutcome outcome = claims_.Claim(upload.name, settle_, &upload.claimed);
    upload.held = outcome == files::ClaimOutcome::kClaimed;
    if (upload.held && fileBase_.enabled()) upload.sha256 = copyDigest_.Sha256();
    if (outcome == files::ClaimOutcome::kGone) {
      upload.fate = Fate::kNone;
      return Verdict::Done();
    }
    if (!upload.held) return LeftInPlace(upload, files::ClaimReason(outcome));
    return Verdict::GoOn();
  }

  // An upload that is converted takes its ZIP's name: that name is the one that must be free.
  Verdict NameFree(Upload& upload) {
    if (names_.Published(upload.name)) return Duplicate(upload);
    if (Converted(upload.name) && names_.Published(ConvertedName(upload.name)))
      return Verdict::Reject(
          "Duplicate file : " + upload.name,
          "a file named " + ConvertedName(upload.name) + " is in the upload directory already");
    return Verdict::GoOn();
  }

  bool Converted(const std::string& name) const {
    return config_.settings.convertToZip && IsPackedUpload(name);
  }

  // A duplicate of a published name. A claimed upload left by a stopped run whose very bytes
  // were published already is the same upload, copied before the stop: it is removed.
  Verdict Duplicate(Upload& upload) {
    if (upload.recovered && files::SameBytes(ctx_.services, upload.name,
                                             files::JoinDos(config_.uploadDir, upload.name))) {
      ctx_.services.DeleteFile(upload.name);
      claims_.Finished(upload.claimed);
      upload.held = false;
      upload.fate = Fate::kNone;
      return Verdict::Done();
    }
    return DuplicateName(upload);
  }

  static Verdict DuplicateName(const Upload& upload) {
    return Verdict::Reject("Duplicate file : " + upload.name,
                           "a file of that name is in the upload directory already");
  }

  Verdict ReadDirectory(Upload& upload) {
    Mark(ChecklistStep::kReadingEntries);
    if (IsLibarchiveUpload(upload.name)) return ReadPackedDirectory(upload);
    archives::ReaderStatus status = 0;
    archives::ListEntries(ctx_.reader, upload.name, upload.table, status);
    // Copied without a lease: a receive that paused may go on, so its original stays.
    if (status != 0 && upload.claimed.originalKept)
      return LeftInPlace(upload, "its directory cannot be read yet (reader status " +
                                     std::to_string(status) + ")");
    if (status != 0)
      return Verdict::Reject(
          "ERROR in .ZIP : " + upload.name,
          "its directory cannot be read (reader status " + std::to_string(status) + ")");
    // The copy is whole: the inbox name of an upload copied without a lease goes now.
    if (files::ClaimOutcome out = claims_.ReleaseOriginal(&upload.claimed);
        out != files::ClaimOutcome::kClaimed) {
      upload.held = false;
      return LeftInPlace(upload, files::ClaimReason(out));
    }
    return Verdict::GoOn();
  }

  Verdict ReadPackedDirectory(Upload& upload) {
    std::string why;
    if (run::ReadPackedDirectory(upload.name, ctx_.services, &upload.table, &upload.declared, &why))
      return Verdict::GoOn();
    return Verdict::Reject("ERROR in .ZIP : " + upload.name,
                           "its directory cannot be read (" + Shown(why) + ")");
  }

  // The description file the board takes first; FILE_ID.DIZ alone unless it names others.
  // DOS names know no case: file_id.diz from another system is the description too.
  Verdict FindDescription(Upload& upload) {
    Mark(ChecklistStep::kDescriptionCheck);
    upload.description = ChooseDescription(upload.table, config_.settings);
    if (upload.description.empty())
      return Verdict::Reject("NO .DIZ found in : " + upload.name, "no FILE_ID.DIZ at its root");
    // A FILE_ID.DIZ spelled otherwise leaves its own spelling behind when it is extracted.
    for (const std::string& name : upload.table) {
      std::string trimmed = files::TrimRight(name);
      upload.otherSpellings =
          upload.otherSpellings || (trimmed != kDescriptionFileName &&
                                    files::EqualsIgnoringCase(trimmed, kDescriptionFileName));
    }
    return Verdict::GoOn();
  }

  Verdict NewContent(Upload& upload) {
    if (fileBase_.Received(upload.name, upload.sha256)) return Verdict::GoOn();
    return Verdict::Reject("Duplicate file : " + upload.name, "its content is published already");
  }

  // The scan or the test of every entry, when either is on, and the claimed file still the one
  // judged: the scan's (or the test's) second name came and went, so only its status time may
  // differ.
  Verdict Examine(Upload& upload) {
    bool examined = config_.scanEnabled || config_.settings.testArchives;
    if (examined) {
      if (Verdict room = RoomToScan(upload); room.kind != Kind::kGoOn) return room;
      tools::ScanVerdict scan = tools::ScanArchive(
          upload.name, ScanSettingsOf(config_, ExtractorOf(upload.name, config_)), ctx_.services,
          ctx_.launcher, ctx_.screen);
      for (const std::string& line : scan.notes) log_.WriteLogLine(line);
      if (config_.scanEnabled) ctx_.screen.ClearRect(screen::kMeterArea, screen::kPlainAttr);
      if (scan.outcome != tools::ScanOutcome::kClean) return FromScan(scan);
    }
    if (claims_.Recheck(&upload.claimed, !examined, true)) return Verdict::GoOn();
    return LeftInPlace(upload, "changed while it was claimed");
  }

  // An upload that could never be extracted for its scan is its own fault; one that only finds
  // no room at the moment waits for a later run, and the run goes on.
  Verdict RoomToScan(const Upload& upload) {
    std::string why;
    const std::string& base = config_.workDir.empty() ? claimDos_ : config_.workDir;
    const std::vector<uint64_t>* listed =
        IsLibarchiveUpload(upload.name) ? &upload.declared : nullptr;
    switch (
        JudgeScanRoom(upload.name, listed, base, config_.settings.scanLimit, ctx_.services, &why)) {
      case ScanRoom::kTooBig:
        return Verdict::Reject("ERROR in .ZIP : " + upload.name, why);
      case ScanRoom::kNoRoomNow: {
        Verdict left =
            Verdict::Leave("Upload left in place - " + upload.name + " (" + why + ")", why);
        left.recorded = true;
        return left;
      }
      case ScanRoom::kFits:
        break;
    }
    return Verdict::GoOn();
  }

  // An upload of another type, judged, becomes a ZIP of its base name, which is judged again and
  // is from here on the upload: scanned, given the comment, listed and published.
  Verdict Convert(Upload& upload) {
    if (!Converted(upload.name)) return Verdict::GoOn();
    const std::string original = upload.name, zipName = ConvertedName(original);
    // Another upload of this run, converted or claimed, waits under the name.
    if (ctx_.services.FileExists(zipName))
      return Verdict::Reject("Duplicate file : " + original,
                             "an upload named " + zipName + " is on its way already");
    ConvertSettings settings{config_.unpackProgram, config_.settings.scanLimit, publishAs_};
    Conversion c =
        ConvertUpload(original, zipName, settings, ctx_.services, ctx_.launcher, claims_.fd());
    switch (c.outcome) {
      case ConvertOutcome::kConverted:
        break;
      case ConvertOutcome::kDamaged:
        return Verdict::Reject("ERROR in .ZIP : " + original,
                               "it cannot be converted to ZIP: " + c.reason);
      case ConvertOutcome::kShortage:
      case ConvertOutcome::kNotConverted: {
        Verdict left = LeftInPlace(upload, "not converted to ZIP: " + c.reason);
        left.recorded = true;
        return left;
      }
    }
    log_.WriteLogLine(original + " converted to " + zipName);
    // The original's claim is finished; the ZIP is the run's own file under the claim's rules.
    claims_.Finished(upload.claimed);
    upload.convertedFrom = original;
    upload.name = zipName;
    upload.claimed.name = zipName;
    upload.claimed.recordFile = false;
    upload.claimed.originalKept = false;
    claims_.Refresh(&upload.claimed);
    ArchiveCatalogue own = BuildCatalogue(zipName, ctx_.services);
    if (!own.empty()) upload.entry = own[0];
    screen::ShowArchiveName(ctx_.screen, upload.entry.name);
    return Examine(upload);
  }

  static Verdict FromScan(const tools::ScanVerdict& scan) {
    switch (scan.outcome) {
      case tools::ScanOutcome::kClean:
        break;
      case tools::ScanOutcome::kDamaged:
      case tools::ScanOutcome::kInfected:
      case tools::ScanOutcome::kNeverCertified:
        return Verdict::Reject(scan.logLine, scan.reason);
      case tools::ScanOutcome::kUncertified:
      case tools::ScanOutcome::kNotScanned: {
        Verdict left = Verdict::Leave(scan.logLine, scan.reason);
        left.recorded = true;
        return left;
      }
      case tools::ScanOutcome::kShortage:
      case tools::ScanOutcome::kTempDirFailed:
      case tools::ScanOutcome::kCannotScan:
        return Verdict::EndRun(scan.fatalCode, scan.reason, scan.logLine);
    }
    return Verdict::GoOn();
  }

  // A claimed upload that changed since it was judged is never published.
  Verdict StillAsJudged(const Upload& upload, bool statusToo) {
    if (claims_.Unchanged(upload.claimed, statusToo)) return Verdict::GoOn();
    return LeftInPlace(upload, "changed while it was claimed");
  }

  Verdict SetComment(Upload& upload) {
    // Only a ZIP holds the board's comment.
    if (!config_.commentEnabled || IsPackedUpload(upload.name)) return Verdict::GoOn();
    ctx_.launcher.lastErrorLine.clear();
    AddZipComment(upload.name, config_, ctx_.launcher);
    // PKZIP.EXE reports nothing; an archive it did not rewrite kept no comment.
    if (claims_.Recheck(&upload.claimed, true, false)) {
      log_.WriteLogLine("ZIP comment not set - " + upload.name);
      const std::string& line = ctx_.launcher.lastErrorLine;
      Tell("brimet: " + Shown(upload.name) + ": ZIP comment not set" +
           (line.empty() ? "" : ": " + Shown(line)));
    }
    Mark(ChecklistStep::kZipComment);
    return Verdict::GoOn();
  }

  // Extracts the description and reads it; no description is left for the next upload.
  Verdict TakeDescription(Upload& upload) {
    Mark(ChecklistStep::kFileList);
    Verdict extracted = ExtractDescription(upload);
    if (extracted.kind != Kind::kGoOn) {
      RemoveDescriptions(upload.otherSpellings);
      return extracted;
    }
    bool there = true;
    upload.lines = ReadDescription(ctx_.services, upload.description, &there);
    if (!there) {
      RemoveDescriptions(upload.otherSpellings);
      return NotExtracted(upload);
    }
    if (upload.otherSpellings) RemoveDescriptions(true);
    return StillAsJudged(upload, true);
  }

  Verdict ExtractDescription(const Upload& upload) {
    const std::string& name = upload.name;
    int16_t code = IsPackedUpload(name)
                       ? ExtractPackedDescription(upload)
                       : run::ExtractDescription(name, config_, ctx_.launcher, upload.description);
    // PKUNZIP ran out of memory, disk space or handles: the upload is not at fault and stays
    // for a run with room, as in the scan step.
    if (tools::IsArchiverShortage(code))
      return Verdict::EndRun(kFatalNoMemory,
                             name + ": PKUNZIP.EXE ran out of memory, disk space or file " +
                                 "handles, or lacks a method's library, extracting " +
                                 "FILE_ID.DIZ (" + Said(code) + "); it stays for the next run",
                             "ERROR executing PKUNZIP - not enough memory");
    if (code != 0)
      return Verdict::Reject("ERROR encountered moving file : " + name,
                             "extracting FILE_ID.DIZ: " + Said(code));
    // A plain name is looked for as it is read; a pattern is looked for here.
    if (files::HasWildcards(upload.description) && !ctx_.services.FileExists(upload.description))
      return NotExtracted(upload);
    return Verdict::GoOn();
  }

  static Verdict NotExtracted(const Upload& upload) {
    return Verdict::Reject(
        "", "PKUNZIP.EXE reported " + upload.description + " extracted, but it is not there");
  }

  // The extractor of the other types takes the same words as PKUNZIP.EXE.
  int16_t ExtractPackedDescription(const Upload& upload) {
    Config unpacking = config_;
    unpacking.pkunzipProgram = config_.unpackProgram;
    return run::ExtractDescription(upload.name, unpacking, ctx_.launcher, upload.description);
  }

  // The block in the file list; one that cannot reach it whole keeps the archive here. The list
  // gives the size of the archive as it is published, with its comment.
  Verdict List(Upload& upload) {
    CatalogueEntry published = upload.entry;
    // The copy was looked at as the description was taken: its size then is its size now.
    published.size = upload.claimed.name == upload.name
                         ? upload.claimed.size
                         : PublishedSize(upload.name, upload.entry.size, ctx_.services);
    ListingBlock block = BuildListingBlock(published, upload.name, upload.lines, config_);
    if (!fileBase_.BeforeAppend(upload.name, published, upload.lines, block))
      return Verdict::Reject("Duplicate file : " + upload.name, "its content is published already");
    if (!AppendToFileList(block, config_, ctx_.services, &upload.appended)) {
      files::ServiceError err = ctx_.services.serviceError;
      return Verdict::EndRun(kFatalFileList,
                             "line 1 \"" + config_.fileListPath + "\": the description of " +
                                 upload.name + " could not be written whole" +
                                 (err != 0 ? " (" + files::DosErrorText(err) + ")" : "") +
                                 "; it stays for the next run");
    }
    fileBase_.Appended(upload.appended);
    return Verdict::GoOn();
  }

  Verdict Publish(Upload& upload) {
    Mark(ChecklistStep::kMoving);
    if (files::ServiceError err = StampArchive(upload.name, upload.entry, config_, ctx_.services);
        err != 0) {
      log_.WriteLogLine("Date not set - " + upload.name);
      Tell("brimet: " + Shown(upload.name) + ": date not set (" + files::DosErrorText(err) + ")");
    }
    Verdict placed = Place(upload, tools::MoveTarget::kUpload);
    if (placed.kind == Kind::kGoOn) return Verdict::Done();
    // Not published: its block goes too, so the list names only what the board holds.
    if (placed.kind != Kind::kEndRun) {
      TakeBackBlock(upload.appended, config_, ctx_.services);
      fileBase_.Withdrawn();
    }
    return placed;
  }

  // Places the archive in the target's directory: go on when it lies there, else what becomes
  // of it.
  Verdict Place(Upload& upload, tools::MoveTarget target) {
    const bool toUpload = target == tools::MoveTarget::kUpload;
    tools::MoveSettings dirs{config_.uploadDir, config_.failedDir};
    tools::PlaceResult r = tools::PlaceArchive(upload.name, target, dirs, upload.claimed.size,
                                               ctx_.services, &names_.Taken(target));
    switch (r.how) {
      case tools::Placed::kDone:
        claims_.Finished(upload.claimed);
        upload.held = false;
        upload.fate = toUpload ? Fate::kPublished : Fate::kFailed;
        names_.Add(target, r.name);
        return Verdict::GoOn();
      case tools::Placed::kDuplicate:
        return DuplicateName(upload);
      case tools::Placed::kTooBig:
        return LeftInPlace(upload, toUpload ? "too big for the upload directory"
                                            : "too big for the failed directory");
      case tools::Placed::kFailed:
        break;
    }
    files::ServiceError err = ctx_.services.serviceError;
    return Verdict::EndRun(
        r.fatalCode, std::string("line ") + (toUpload ? "2" : "3") + " \"" +
                         (toUpload ? config_.uploadDir : config_.failedDir) + "\": " + upload.name +
                         " could not be placed there" +
                         (err != 0 ? " (" + files::DosErrorText(err) + ")" : ""));
  }

  // An upload left: its copy stays claimed, and the next run takes it up first; only where the
  // original still stands in the inbox (no lease was held) is the copy dropped.
  void PutBack(Upload& upload) {
    if (!upload.held) return;
    upload.leftClaimed = claims_.Leave(&upload.claimed);
    upload.held = false;
  }

  // One line on standard error for every upload that was not published.
  void TellFate(const Upload& upload) {
    const char* where = nullptr;
    if (upload.fate == Fate::kFailed) {
      ++failedCount_;
      where = "to the failed directory";
    } else if (upload.fate == Fate::kLeft) {
      ++leftCount_;
      where = upload.leftClaimed ? "left for the next run" : "left in the inbox";
    }
    if (where == nullptr) return;
    Tell("brimet: " + Shown(upload.name) + ": " + where + ": " +
         Shown(upload.why.empty() ? "the run could not finish it" : upload.why));
  }

  void Mark(ChecklistStep step) { screen::MarkStep(ctx_.screen, step); }

  // Deletes every FILE_ID.DIZ of the current directory, whatever its case, so that no
  // description is left for the next archive. Other spellings come only from an archive that
  // holds them (the extractor takes names alike whatever their case) or from an earlier run
  // that was stopped, so the search, which lists the whole inbox, is made only then.
  void RemoveDescriptions(bool otherSpellings) {
    for (const std::string& other : config_.settings.descriptionFiles)
      if (other != kDescriptionFileName) ctx_.services.DeleteFile(other);
    ctx_.services.DeleteFile(kDescriptionFileName);
    for (int i = 0; otherSpellings && i < 16 && ctx_.services.FileExists(kDescriptionFileName);
         ++i) {
      ctx_.services.DeleteFile(kDescriptionFileName);
      if (ctx_.services.serviceError != 0) break;
    }
  }

  // The private directory that the CLAIM DIRECTORY setting or BRIMET_CLAIM_DIR names, else the
  // one found for the inbox, locked for this run.
  void OpenClaimDirectory() {
    files::HostFs& host = ctx_.services.host();
    std::string inbox, why;
    int err = host.CurrentDir(&inbox);
    if (err == 0) err = claims_.Open(host, inbox, ClaimDirectoryNamed(config_), &why);
    if (err == 0) claims_.Tidy();
    if (err == 0) SettleConversions(host, claims_.fd());
    publishAs_ = files::PublishAs{config_.settings.publishedMode, PublishedGroup()};
    claims_.SetPublishAs(publishAs_);
    // The file base's digest of each upload is taken on the copy's one reading of it.
    if (fileBase_.enabled()) claims_.SetTap(&copyDigest_);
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

  // What the last program said of its exit code: its last line on standard error, else the code.
  std::string Said(int16_t code) const {
    std::string exit = code >= tools::kAbnormalEnd
                           ? "ended by signal " + std::to_string(code - tools::kAbnormalEnd)
                           : "exit " + std::to_string(code);
    const std::string& line = ctx_.launcher.lastErrorLine;
    return line.empty() ? "PKUNZIP.EXE " + exit : line + " (" + exit + ")";
  }

  // The private directory is the start directory of every step of an upload.
  tools::ScanSettings ScanSettingsOf(const Config& c, const std::string& extractor) const {
    tools::ScanSettings s{c.workDir,     claimDos_,     extractor,      c.archiverStyle,
                          c.scanProgram, c.scanOptions, !c.scanEnabled, c.settings.lockWait};
    s.startDirFd = claims_.fd();
    // UNPACK.EXE is held to the SCAN LIMIT in all: the room to scan was judged from what the
    // entries declare, and an entry that declares no size is held by this alone.
    if (extractor == c.unpackProgram) s.extractorEnv = ExtractorLimit(c.settings.scanLimit);
    return s;
  }

  const Config& config_;
  RunContext& ctx_;
  RunLog log_;
  FileBaseRun fileBase_;
  BoardNames names_;
  ArchiveCatalogue catalogue_;
  size_t recovered_ = 0;  // the first entries of the catalogue lie claimed already
  files::ClaimDirectory claims_;
  files::Sha256Tap copyDigest_;
  std::string claimDos_;
  std::unique_ptr<files::DirectoryLock> claimLock_;
  files::PublishAs publishAs_;
  const int settle_ = files::SettleSeconds();
  int16_t movedCount_ = 0;
  int16_t processedCount_ = 0;
  int failedCount_ = 0;
  int leftCount_ = 0;
};

}  // namespace

bool RunUpload(const std::string& commandTail, RunContext& context, bool quiet) {
  context.screen.HideCursor();
  Config config = ReadConfig(commandTail, context.services);
  // A second run in the same inbox waits for this one to end, for LOCK WAIT seconds.
  std::string privateDir;
  std::unique_ptr<files::RunLock> boardLock = HoldBoard(context.services, config.settings.lockWait,
                                                        ClaimDirectoryNamed(config), &privateDir);
  ArchiveCatalogue inbox;
  if (quiet) {
    inbox = BuildUploadCatalogue("", config.settings, context.services);
    // Uploads that a stopped run left claimed are as much to do as the inbox's.
    std::string claimDos = privateDir.empty() ? "" : context.services.view().DosNameOf(privateDir);
    bool claimed =
        !claimDos.empty() &&
        !BuildUploadCatalogue(claimDos, ClaimedTypes(config.settings), context.services).empty();
    if (inbox.empty() && !claimed) {
      // What no run will ever take is told all the same, once per file.
      TellUntakenInInbox(context.services, config.settings.uploadTypes);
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
