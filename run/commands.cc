#include "run/commands.h"

#include <cstdlib>

#include "tools/exit_codes.h"

namespace brimet::run {
namespace {

// An archive name goes into a command line as one word: a name that could split into more
// words or redirect a stream is never handed on.
bool IsOneWord(const std::string& archive) {
  return !archive.empty() && archive.find_first_of(std::string(" \t<>|\0", 6)) == std::string::npos;
}

// A FILE_ID.DIZ larger than this is no description: the extractor refuses it as damaged, so
// one upload can neither fill the inbox nor the run's memory with it.
constexpr unsigned long long kDescriptionLimit = 16ull << 20;
constexpr const char* kLimitVariable = "BRIMET_UNZIP_LIMIT";

}  // namespace

tools::ChildEnvironment ExtractorLimit(uint64_t most) {
  const char* old = std::getenv(kLimitVariable);
  char* end = nullptr;
  unsigned long long current = old != nullptr ? std::strtoull(old, &end, 10) : 0;
  if (old != nullptr && *end == '\0' && current <= most) return {};
  return {{kLimitVariable, std::to_string(most)}};
}

std::string CommentCommand(const std::string& archive, const Config& config) {
  if (tools::QuietArchiverStyle(config.archiverStyle))
    return config.pkzipProgram + " -# " + archive + " -z < " + config.commentFile;
  return config.pkzipProgram + " " + archive + " -z < " + config.commentFile + " > NUL";
}

std::string DescriptionArguments(const std::string& archive, const Config& config,
                                 const std::string& description) {
  if (tools::QuietArchiverStyle(config.archiverStyle)) return " -#E " + archive + " " + description;
  return std::string(" -E ") + archive + " " + description + " > NUL";
}

void AddZipComment(const std::string& archive, const Config& config,
                   tools::ProgramLauncher& launcher) {
  if (!config.commentEnabled || !IsOneWord(archive)) return;
  launcher.RunCommand(CommentCommand(archive, config));
}

int16_t ExtractDescription(const std::string& archive, const Config& config,
                           tools::ProgramLauncher& launcher, const std::string& description) {
  // PKUNZIP's own code for a name it cannot take as an archive.
  if (!IsOneWord(archive)) return tools::kNotFound;
  return launcher.RunProgram(config.pkunzipProgram,
                             DescriptionArguments(archive, config, description),
                             ExtractorLimit(kDescriptionLimit));
}

std::string CommandTooLong(const Config& config, const tools::ScanSettings* scan) {
  const std::string archive(tools::kMaxArchiveName, 'X');
  auto tooLong = [](size_t length) {
    return " would be " + std::to_string(length) + " characters long; at most " +
           std::to_string(tools::kMaxTail) + " fit";
  };
  for (const std::string& description : config.settings.descriptionFiles)
    if (size_t n = DescriptionArguments(archive, config, description).size(); n > tools::kMaxTail)
      return "line 5 \"" + config.archiverStyle + "\": PKUNZIP.EXE's command for " + description +
             tooLong(n);
  if (scan == nullptr) return "";
  const std::string temp = tools::TempPathUsed(*scan);
  const std::string line6 = "line 6 \"" + config.workDir + "\": the temporary path " + temp;
  if (temp.size() > tools::kMaxDosName)
    return line6 + " is " + std::to_string(temp.size()) + " characters long, even from " +
           "the private directory; at most " + std::to_string(tools::kMaxDosName) + " fit";
  if (size_t n = tools::ExtractionTail(*scan, archive, temp).size(); n > tools::kMaxTail)
    return line6 + " makes PKUNZIP.EXE's command for the scan" + tooLong(n);
  if (size_t n = tools::ScannerTail(*scan, temp).size(); !scan->testOnly && n > tools::kMaxTail)
    return "line 14 \"" + config.scanOptions + "\": SCAN.EXE's command, with the temporary path " +
           temp + tooLong(n);
  return "";
}

}  // namespace brimet::run
