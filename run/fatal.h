// The fatal end of a run: a numbered code, a fixed message, and the exit screen.
#pragma once

#include <cstdint>
#include <string>

namespace brimet::run {

/// The code of a fatal condition: 1 to 13 are the run's own, larger values file-service numbers.
using FatalCode = int16_t;

/// Thrown by FatalError and caught only in main(), which shows the exit screen and exits with
/// the code as its status.
struct FatalExit {
  FatalCode code;
};

/// Ends the run: unwinds to main() with the code. Does not return.
[[noreturn]] void FatalError(FatalCode code);

/// The message line of a code.
std::string FatalMessage(FatalCode code);

}  // namespace brimet::run
