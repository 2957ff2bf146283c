// A launcher for tests: starts nothing, records every call, and plays the results a test has
// set for each program, with what the program would have done to the files.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/services.h"
#include "tools/launch.h"

namespace brimet::tools {

class FakeLauncher : public ProgramLauncher {
 public:
  /// One call as the launcher saw it.
  struct Call {
    std::string program;  // the DOS name, or the command line of RunCommand
    std::string tail;
    ChildEnvironment env;
  };
  /// What one start of a program does.
  struct Play {
    int16_t result = 0;  // the exit status, kAbnormalEnd + a signal, or a start error
    files::ServiceError startError = 0;  // non-zero: the start failed, with this ServiceError
    std::function<void()> effect;        // what the program did to the files; may be empty
    std::string stderrLine;  // the one line it wrote to its standard error; may be empty
    static Play Exit(int16_t code, std::function<void()> effect = {});
    /// Exits with the code, having written the line to its standard error.
    static Play Says(int16_t code, std::string line);
    static Play Signal(int sig);
    static Play FailedStart(int16_t dosError, files::ServiceError error);
  };

  explicit FakeLauncher(files::FileServices& services) : services_(services) {}

  /// The next starts of the program whose DOS name ends in `name` ("SCAN.EXE"), in order;
  /// the last one is played again for every further start. Unknown programs exit 0.
  void Set(const std::string& name, std::vector<Play> plays);

  /// Forgets every call and every result set.
  void Reset() {
    plays_.clear();
    calls_.clear();
  }

  const std::vector<Call>& calls() const { return calls_; }
  /// The calls of the program whose name ends in `name`.
  std::vector<Call> CallsOf(const std::string& name) const;

  using ProgramLauncher::RunProgram;
  int16_t RunProgram(const std::string& program, const std::string& tail,
                     const ChildEnvironment& env) override;
  void RunCommand(const std::string& command) override;

 private:
  files::FileServices& services_;
  std::map<std::string, std::deque<Play>> plays_;
  std::vector<Call> calls_;
};

}  // namespace brimet::tools
