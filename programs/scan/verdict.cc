#include "programs/scan/verdict.h"

namespace brimet::programs {

bool MeansUnexaminable(const std::string& name) {
  return name.rfind("Heuristics.Limits.Exceeded", 0) == 0 ||
         name.rfind("Heuristics.Encrypted", 0) == 0;
}

Verdict Found(const std::string& name) {
  return {MeansUnexaminable(name) ? Verdict::kForEver : Verdict::kInfected, name};
}

Verdict FromClamdReply(const std::string& reply) {
  size_t colon = reply.find(": ");
  if (colon != std::string::npos && reply.compare(colon, std::string::npos, ": OK") == 0)
    return {Verdict::kClean, ""};
  if (colon != std::string::npos && reply.ends_with(" FOUND") && reply.size() > colon + 8)
    return Found(reply.substr(colon + 2, reply.size() - colon - 8));
  bool tooLong = reply.starts_with("INSTREAM size limit exceeded");
  return {tooLong ? Verdict::kForEver : Verdict::kPassing, "clamd: " + reply};
}

}  // namespace brimet::programs
