// Work on an upload's bytes that must not make the run itself take more memory: done in a child
// process under the extractors' address-space limit, its result read back as bytes.
#pragma once

#include <functional>
#include <string>

namespace brimet::tools {

/// Runs `work` in a forked child under LimitUnpackMemory() and returns in *out the bytes it
/// returned. False with the reason when the child could not be made or did not end normally
/// (an allocation beyond the limit that `work` does not catch ends it so). The caller must be
/// single-threaded.
bool RunInLimitedChild(const std::function<std::string()>& work, std::string* out,
                       std::string* why);

}  // namespace brimet::tools
