// SCAN.EXE's engines: libclamav in the process, or a running clamd, and the choice between them
// that the options and the system's clamd.conf make.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "files/dos_view.h"
#include "files/host.h"
#include "programs/scan/options.h"
#include "programs/scan/verdict.h"

namespace brimet::programs {

/// Where the signatures come from, and what they say about one file.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Verdict Scan(const std::string& path) = 0;
  /// The verdict on a ZIP archive, open as `fd`, whose every entry lies extracted beside it and
  /// is scanned there, and whose layout has one reading: its own bytes (its comment, its extra
  /// fields, what follows its end record, signatures of the whole file) without unpacking it
  /// again, where the engine can tell it so and so misses nothing; else a full scan.
  virtual Verdict ScanUnpackedZip(const std::string& path, int fd) {
    (void)fd;
    return Scan(path);
  }
  /// How many files ScanAll takes at once to good effect.
  virtual size_t Batch() const { return 1; }
  /// The verdicts on several files, in their order; an engine may work on them together.
  virtual std::vector<Verdict> ScanAll(const std::vector<std::string>& paths) {
    std::vector<Verdict> verdicts;
    for (const std::string& path : paths) verdicts.push_back(Scan(path));
    return verdicts;
  }
};

// The engine to scan with, and why no file can be certified even so.
struct Choice {
  std::unique_ptr<Engine> engine;  // null: nothing can be scanned
  std::string cannotScan;          // empty: a file examined in full and clean is certified
};

/// The first error libclamav reported while scanning, from its message callback: a file it
/// could not look into (its temporary files could not be made, say) may still come back clean.
extern std::string gEngineError;

/// An engine error that every later scan would meet as well.
bool MeansCannotScan(const std::string& error);

/// The engine the options and the system ask for, and the signatures' time in *dbTime (0 when
/// unknown).
Choice ChooseEngine(files::HostFs& host, files::DosView& view, const Options& o, time_t* dbTime);

}  // namespace brimet::programs
