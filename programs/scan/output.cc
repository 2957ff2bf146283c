#include "programs/scan/output.h"

#include "tools/exit_codes.h"

namespace brimet::programs {

void Say(const std::string& line) { std::printf("%s\n", files::Shown(line).c_str()); }

int NotCertified(const char* kind, const std::string& reason) {
  std::string line = std::string(tools::kScanNotCertified) + kind + "): " + reason;
  Say(line);
  std::fprintf(stderr, "%s\n", files::Shown(line).c_str());
  return tools::kScanUncertified;
}

}  // namespace brimet::programs
