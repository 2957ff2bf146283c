// What the fuzz targets that run a program over a scratch tree share: the stop on a broken
// promise and the tree removed at the end (a file is read whole by testing::ReadFile).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace brimet::fuzzing {

/// Says which promise broke and stops, for libFuzzer to keep the input.
[[noreturn]] inline void Fail(const char* target, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", target, why.c_str());
  __builtin_trap();
}

inline void RemoveTree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace brimet::fuzzing
