#include "run/tell.h"

#include <cstdio>
#include <vector>

namespace brimet::run {
namespace {

// Standard error is the process's own, so what waits for it is too.
bool gHolding = false;
std::vector<std::string> gHeld;
size_t gDropped = 0;

void Write(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c != 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void Tell(const std::string& line) {
  if (!gHolding) return Write(line);
  if (gHeld.size() < kMaxHeldLines) {
    gHeld.push_back(line);
  } else {
    ++gDropped;
  }
}

void HoldTold(bool hold) {
  gHolding = hold;
  if (hold) return;
  for (const std::string& line : gHeld) Write(line);
  if (gDropped > 0) Write("brimet: " + std::to_string(gDropped) + " more lines not shown");
  gHeld.clear();
  gDropped = 0;
}

}  // namespace brimet::run
