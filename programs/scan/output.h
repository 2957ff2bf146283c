// What SCAN.EXE writes: the console's lines, the progress line, the tally of the files it could
// not certify, and the one line on standard error of an exit 3.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/shown.h"

namespace brimet::programs {

inline constexpr int kProgressWidth = 79;

// The files that were not certified, of one kind: how many, and the first of them.
struct Failures {
  int count = 0;
  std::string first;  // "PATH: why"
  void Add(const std::string& path, const std::string& why) {
    if (count++ == 0) first = path + ": " + why;
  }
  std::string Reason() const {
    if (count <= 1) return first;
    return first + " (and " + std::to_string(count - 1) + " more file" + (count > 2 ? "s" : "") +
           ")";
  }
};

struct Tally {
  int files = 0;
  int infected = 0;
  Failures forEver;
  Failures passing;
};

// The file being scanned and a count, on one line rewritten in place, on a terminal only.
class Progress {
 public:
  Progress() : shown_(isatty(STDOUT_FILENO) == 1) {}
  void Show(int count, const std::string& path) {
    if (!shown_) return;
    std::string line = "Scanning " + std::to_string(count) + ": " + files::Shown(path);
    if (line.size() > kProgressWidth) line = line.substr(0, kProgressWidth);
    std::printf("\r%-*s", kProgressWidth, line.c_str());
    std::fflush(stdout);
  }
  void Clear() {
    if (shown_) std::printf("\r%*s\r", kProgressWidth, "");
  }

 private:
  bool shown_;
};

/// A line on the console, its control bytes shown as \xNN (paths and replies come from outside).
void Say(const std::string& line);

/// Exit 3, with the one line on standard error that says of which kind and why.
int NotCertified(const char* kind, const std::string& reason);

}  // namespace brimet::programs
