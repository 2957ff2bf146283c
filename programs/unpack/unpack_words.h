// What UNPACK.EXE's two ways of extracting share: its command's words (read as PKUNZIP.EXE
// reads them) and the line that says why an entry or an archive was not taken.
#pragma once

#include <string>

#include "programs/extractor_words/extractor_words.h"

namespace brimet::programs {

/// The command's words, read as PKUNZIP.EXE reads them.
using UnpackOptions = ExtractorOptions;

/// Says on standard error why the entry (or archive) was not taken; returns the code.
int UnpackWhy(const std::string& entry, const std::string& why, int code);

}  // namespace brimet::programs
