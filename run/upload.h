// One upload on its way through the run: what the steps learn of it, and the verdict each step
// returns. The run acts on verdicts in one place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archives/reader/entry_listing.h"
#include "files/claim.h"
#include "run/catalogue.h"
#include "run/file_list.h"
#include "tools/move.h"

namespace brimet::run {

/// Where an upload ended, for the line on standard error.
enum class Fate { kNone, kPublished, kFailed, kLeft };

/// The state of one upload, passed from step to step.
struct Upload {
  std::string name;        // the catalogue's name without its padding
  CatalogueEntry listed;   // as the catalogue found it
  bool recovered = false;  // an earlier run left it claimed
  CatalogueEntry entry;    // as claimed: the file judged and published
  files::ClaimedUpload claimed;
  std::string sha256;        // of the copy, taken while it was made; empty when not taken
  bool held = false;         // `claimed` lies in the private directory, the run's to dispose of
  bool leftClaimed = false;  // left, its copy stays claimed: the next run takes it first
  Fate fate = Fate::kLeft;
  std::string why;                 // why it was not published
  archives::EntryTable table;      // the names of its directory
  std::vector<uint64_t> declared;  // a packed upload's: the size each entry of `table` declares
  std::string description;         // the description file chosen
  bool otherSpellings = false;     // it holds FILE_ID.DIZ spelled otherwise too
  std::vector<std::string> lines;  // the description as extracted
  AppendedBlock appended;          // where its block went in the file list
  std::string convertedFrom;       // the original's name when it was converted to a ZIP
};

/// What a step decided. The run acts on every kind in one place, so a new kind is handled there.
struct Verdict {
  enum class Kind {
    kGoOn,    // the next step follows
    kDone,    // nothing more to do: published, or gone
    kReject,  // to the directory `where`, with the log line and the reason
    kLeave,   // stays for a later run, with the reason (and a log line when there is one)
    kEndRun,  // the run ends with `fatalCode` and the reason
  };
  Kind kind = Kind::kGoOn;
  std::string logLine;  // the run log's line, whole; may be empty
  std::string reason;   // for standard error
  tools::MoveTarget where = tools::MoveTarget::kFailed;
  int16_t fatalCode = 0;
  bool recorded = false;  // a leave the file base records as "left"

  static Verdict GoOn() { return {}; }
  static Verdict Done() { return Of(Kind::kDone, "", ""); }
  static Verdict Reject(std::string logLine, std::string reason) {
    return Of(Kind::kReject, std::move(logLine), std::move(reason));
  }
  static Verdict Leave(std::string logLine, std::string reason) {
    return Of(Kind::kLeave, std::move(logLine), std::move(reason));
  }
  static Verdict EndRun(int16_t code, std::string reason, std::string logLine = "") {
    Verdict v = Of(Kind::kEndRun, std::move(logLine), std::move(reason));
    v.fatalCode = code;
    return v;
  }

 private:
  static Verdict Of(Kind kind, std::string logLine, std::string reason) {
    Verdict v;
    v.kind = kind;
    v.logLine = std::move(logLine);
    v.reason = std::move(reason);
    return v;
  }
};

}  // namespace brimet::run
