// Starting the outside programs: a program file with an argument tail, or a command line
// through the built-in command interpreter. No shell is ever involved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/services.h"

namespace brimet::tools {

/// The words of a text split at blanks and tabs; nothing in it is interpreted.
std::vector<std::string> SplitWords(const std::string& text);

class Launcher {
 public:
  explicit Launcher(files::FileServices& services) : services_(services) {}

  /// Called after every program that was started, so the screen can be repainted; may be empty.
  std::function<void()> afterProgram;

  /// Starts the program (a DOS name) with the first 126 characters of the tail as its words,
  /// the environment and the terminal, and waits: the exit status 0-255, 256 + the signal
  /// number that ended it, or the DOS error of a failed start (2, 3, 4, 5, 8, 10, 11, 19) with
  /// ServiceError set.
  int16_t RunProgram(const std::string& program, const std::string& tail);

  /// Runs a command line as the built-in interpreter does: words, "< FILE" and "> FILE"
  /// (NUL is the null device), the program resolved through the DOS view. Reports nothing.
  void RunCommand(const std::string& command);

 private:
  // The standard input and output a child gets: -1 keeps the parent's.
  struct Streams {
    int in = -1;
    int out = -1;
  };
  int16_t Start(const std::string& program, const std::vector<std::string>& words, Streams streams);

  files::FileServices& services_;
};

}  // namespace brimet::tools
