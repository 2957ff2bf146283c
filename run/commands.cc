#include "run/commands.h"

namespace brimet::run {
namespace {

// An archive name goes into a command line as one word: a name that could split into more
// words or redirect a stream is never handed on.
bool IsOneWord(const std::string& archive) {
  return !archive.empty() && archive.find_first_of(std::string(" \t<>|\0", 6)) == std::string::npos;
}

}  // namespace

std::string CommentCommand(const std::string& archive, const Config& config) {
  if (config.archiverStyle == "2")
    return config.pkzipProgram + " -# " + archive + " -z < " + config.commentFile;
  return config.pkzipProgram + " " + archive + " -z < " + config.commentFile + " > NUL";
}

std::string DescriptionArguments(const std::string& archive, const Config& config) {
  if (config.archiverStyle == "2") return " -#E " + archive + " " + kDescriptionFileName;
  return std::string(" -E ") + archive + " " + kDescriptionFileName + " > NUL";
}

void AddZipComment(const std::string& archive, const Config& config, tools::Launcher& launcher) {
  if (!config.commentEnabled || !IsOneWord(archive)) return;
  launcher.RunCommand(CommentCommand(archive, config));
}

int16_t ExtractDescription(const std::string& archive, const Config& config,
                           tools::Launcher& launcher) {
  // PKUNZIP's own code for a name it cannot take as an archive.
  constexpr int16_t kNotAnArchive = 9;
  if (!IsOneWord(archive)) return kNotAnArchive;
  return launcher.RunProgram(config.pkunzipProgram, DescriptionArguments(archive, config));
}

}  // namespace brimet::run
