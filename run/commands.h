// The two steps that hand an archive to the archivers: its ZIP comment and its description.
#pragma once

#include <cstdint>
#include <string>

#include "run/config.h"
#include "tools/launch.h"
#include "tools/scan.h"

namespace brimet::run {

/// The comment command line for the archive in the configured style.
std::string CommentCommand(const std::string& archive, const Config& config);

/// The argument text that extracts the archive's description (FILE_ID.DIZ unless the archive's
/// description is another file) in the configured style.
std::string DescriptionArguments(const std::string& archive, const Config& config,
                                 const std::string& description = kDescriptionFileName);

/// Sets the archive's ZIP comment from the comment file through the command interpreter, when
/// the comment feature is on. The outcome is not examined.
void AddZipComment(const std::string& archive, const Config& config,
                   tools::ProgramLauncher& launcher);

/// Extracts FILE_ID.DIZ of the archive into the current directory: 0 on success, any failure
/// (the archiver's or the start's) non-zero.
int16_t ExtractDescription(const std::string& archive, const Config& config,
                           tools::ProgramLauncher& launcher,
                           const std::string& description = kDescriptionFileName);

/// The extractor's environment that holds what it writes in one call to `most` bytes
/// (BRIMET_UNZIP_LIMIT); empty when the run's own limit is that low already.
tools::ChildEnvironment ExtractorLimit(uint64_t most);

/// Why a program command of the run could not fit the 126-character tail, or its temporary path
/// the file services, naming the line to shorten; empty when everything fits. `scan` is the scan
/// step's settings, nullptr when the run neither scans nor tests archives. The comment goes
/// through the built-in interpreter, which takes a line of any length.
std::string CommandTooLong(const Config& config, const tools::ScanSettings* scan);

}  // namespace brimet::run
