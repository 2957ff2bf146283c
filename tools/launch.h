// Starting the outside programs: a program file with an argument tail, or a command line
// through the built-in command interpreter. No shell is ever involved.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/services.h"

namespace brimet::tools {

/// The words of a text split at blanks and tabs; nothing in it is interpreted.
std::vector<std::string> SplitWords(const std::string& text);

/// Variables a child gets besides the run's own environment, each replacing one of that name.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

/// The most characters of a program's argument tail: RunProgram hands on no more of it.
inline constexpr size_t kMaxTail = 126;

/// The first result of RunProgram that tells an abnormal end: 256 + the signal number.
inline constexpr int16_t kAbnormalEnd = 256;

/// How the run starts the outside programs. The real one starts processes; tests put in one
/// that records the calls and plays results.
class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;

  /// Starts the program (a DOS name) with the first 126 characters of the tail as its words,
  /// the run's environment with env on top and the terminal, and waits: the exit status 0-255,
  /// kAbnormalEnd + the signal number that ended it, or the DOS error of a failed start (2, 3,
  /// 4, 5, 8, 10, 11, 19) with ServiceError set.
  virtual int16_t RunProgram(const std::string& program, const std::string& tail,
                             const ChildEnvironment& env) = 0;
  int16_t RunProgram(const std::string& program, const std::string& tail) {
    return RunProgram(program, tail, {});
  }

  /// Runs a command line as the built-in interpreter does: words, "< FILE" and "> FILE"
  /// (NUL is the null device), the program resolved through the DOS view. Reports nothing.
  virtual void RunCommand(const std::string& command) = 0;

  /// Receives each line a program writes to its standard error, while it runs (cut at
  /// kMaxErrorLine bytes, without its line end). Empty: the programs share the run's own.
  std::function<void(const std::string& line)> errorLine;
  /// The last line the most recent program wrote to its standard error; empty when none.
  std::string lastErrorLine;
};

/// The longest line of a program's standard error that is kept; the rest of it is dropped.
inline constexpr size_t kMaxErrorLine = 512;
/// The most lines of one program's standard error that are passed on; the rest is read and
/// dropped, so a program that writes without end neither blocks nor fills memory.
inline constexpr int kMaxErrorLines = 100;

/// The child's environment block: every "NAME=VALUE" of base whose name env does not set, then
/// env's variables.
std::vector<std::string> ChildEnvironmentBlock(char* const* base, const ChildEnvironment& env);

/// The launcher of real processes, through posix_spawn; no shell is ever involved.
class Launcher : public ProgramLauncher {
 public:
  explicit Launcher(files::FileServices& services) : services_(services) {}

  /// Called after every program that was started, so the screen can be repainted; may be empty.
  std::function<void()> afterProgram;

  using ProgramLauncher::RunProgram;
  int16_t RunProgram(const std::string& program, const std::string& tail,
                     const ChildEnvironment& env) override;
  void RunCommand(const std::string& command) override;

 private:
  // The standard input and output a child gets: -1 keeps the parent's.
  struct Streams {
    int in = -1;
    int out = -1;
  };
  int16_t Start(const std::string& program, const std::vector<std::string>& words, Streams streams,
                const ChildEnvironment& env);
  // The host path of a program, from the DOS view or from an earlier start; false with
  // ServiceError and findError_ set when it cannot be started.
  bool FindProgram(const std::string& program, std::string* hostPath);
  int16_t Spawn(const std::string& hostPath, const std::vector<std::string>& words, Streams streams,
                const ChildEnvironment& env);
  // Waits for the child, passing on what it writes to the pipe `errFd` (closed here).
  int WaitRelaying(pid_t pid, int errFd);
  void TakeErrorBytes(const char* bytes, size_t n);
  void EndErrorLine();

  std::string pendingLine_;  // the line being read from a child's standard error
  bool lineCut_ = false;     // pendingLine_ reached kMaxErrorLine: the rest is dropped
  int linesPassed_ = 0;

  files::FileServices& services_;
  std::map<std::string, std::string> found_;  // programs named from the root, found already
  int16_t findError_ = 0;
  bool spawnFailed_ = false;  // the latest Spawn could not start its program
};

}  // namespace brimet::tools
