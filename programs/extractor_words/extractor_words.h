// What the two extractors, PKUNZIP.EXE and UNPACK.EXE, share so that the run can start either
// alike: the command's words, the bound on what one call writes, and how two results of one
// call combine into its exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/dos_view.h"

namespace brimet::programs {

/// The command's words once read: [-options] ARCHIVE [SPEC...] [OUTDIR] [> NUL].
struct ExtractorOptions {
  bool quiet = false;
  std::string archive;  // as given
  std::string outDir;   // host path
  std::vector<std::string> specs;
};

/// Whether the word is an option of the extractors' ("-e", "-#E": extract, "#" quietly).
bool IsOptionWord(const std::string& word);

/// Reads the words (without the program's own name). Only a word with a drive or a path
/// separator is the output directory, which must exist; every other word after the archive is
/// a file spec ("*.*" when none is given). 0, or tools::kBadOptions with the reason.
int ParseExtractorArgs(files::DosView& view, const std::vector<std::string>& args,
                       ExtractorOptions* opt, std::string* why);

/// Which entries the file specs take, asked in the archive's order. A spec with wildcards takes
/// every entry it matches. A plain name takes only the first one and writes it under that name
/// as DOS holds it, in capitals, since DOS names know no case: a stored file_id.diz asked for as
/// FILE_ID.DIZ is FILE_ID.DIZ, and a second spelling cannot replace it.
class SpecChoice {
 public:
  explicit SpecChoice(const std::vector<std::string>& specs)
      : specs_(specs), taken_(specs.size(), false) {}

  /// Whether the entry of the stored name is taken; *as is then the name a plain spec gives
  /// it, or empty.
  bool Takes(const std::string& storedName, std::string* as);

 private:
  const std::vector<std::string>& specs_;
  std::vector<bool> taken_;
};

/// The most bytes one call writes in all (BRIMET_UNZIP_LIMIT, else 4 GiB).
uint64_t ExtractorOutputLimit();

/// The exit code of a failed write: the shortage it tells, else a refusal.
int WriteFailureCode(int err);

/// The worse of two results: running out of a resource first, then refusal, then damage.
int Worse(int a, int b);

}  // namespace brimet::programs
