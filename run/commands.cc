#include "run/commands.h"

#include <cstdlib>
#include <optional>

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

// Lowers the extractor's limit to the description limit while it exists.
class DescriptionLimit {
 public:
  DescriptionLimit() {
    if (const char* old = std::getenv(kLimitVariable)) old_ = old;
    char* end = nullptr;
    unsigned long long current = old_ ? std::strtoull(old_->c_str(), &end, 10) : 0;
    if (!old_ || *end != '\0' || current > kDescriptionLimit)
      setenv(kLimitVariable, std::to_string(kDescriptionLimit).c_str(), 1);
  }
  ~DescriptionLimit() {
    if (old_) {
      setenv(kLimitVariable, old_->c_str(), 1);
    } else {
      unsetenv(kLimitVariable);
    }
  }
  DescriptionLimit(const DescriptionLimit&) = delete;
  DescriptionLimit& operator=(const DescriptionLimit&) = delete;

 private:
  std::optional<std::string> old_;
};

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
  DescriptionLimit limit;
  return launcher.RunProgram(config.pkunzipProgram, DescriptionArguments(archive, config));
}

}  // namespace brimet::run
