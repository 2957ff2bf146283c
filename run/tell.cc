#include "run/tell.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

namespace brimet::run {
namespace {

// Standard error is the process's own, so what waits for it is too.
bool gHolding = false;
std::vector<std::string> gHeld;
size_t gDropped = 0;
std::string gRunLog;

constexpr const char* kSystemLogSocket = "/dev/log";

void Write(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string Cut(const std::string& line) { return line.substr(0, kBelowWindowWidth); }

}  // namespace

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

void TellRunLogIs(const std::string& logPath) { gRunLog = logPath; }

std::vector<std::string> LinesBelowWindow(const std::vector<std::string>& held, size_t dropped,
                                          const ToldElsewhere& elsewhere) {
  std::vector<std::string> shown;
  if (dropped == 0 && held.size() <= kLinesBelowWindow) {
    for (const std::string& line : held) shown.push_back(Cut(line));
    return shown;
  }
  // The first lines, the sum, and the line that says where the rest are.
  const size_t first = kLinesBelowWindow - 2;
  for (size_t i = 0; i < first && i + 1 < held.size(); ++i) shown.push_back(Cut(held[i]));
  if (!held.empty()) shown.push_back(Cut(held.back()));
  const size_t more = held.size() + dropped - shown.size();
  std::string line = "brimet: " + std::to_string(more) + " more lines";
  if (elsewhere.systemLog) {
    line += ": journalctl -t brimet";
    if (!elsewhere.runLog.empty()) line += "; each upload in " + elsewhere.runLog;
  } else if (!elsewhere.runLog.empty()) {
    line += " not shown; each upload is in " + elsewhere.runLog;
  } else {
    line += " not shown; run with 2>FILE to keep them all";
  }
  shown.push_back(Cut(line));
  return shown;
}

void ReleaseBelowWindow() {
  if (!gHolding) return;
  gHolding = false;
  ToldElsewhere elsewhere;
  struct stat st {};
  elsewhere.systemLog = stat(kSystemLogSocket, &st) == 0 && S_ISSOCK(st.st_mode);
  elsewhere.runLog = gRunLog;
  std::vector<std::string> shown = LinesBelowWindow(gHeld, gDropped, elsewhere);
  // When a line is not shown or not whole, every line goes to the system log in full.
  bool whole = gDropped == 0 && shown.size() == gHeld.size();
  for (const std::string& line : gHeld) whole = whole && line.size() <= kBelowWindowWidth;
  if (elsewhere.systemLog && !whole) {
    openlog("brimet", LOG_PID, LOG_USER);
    for (const std::string& line : gHeld) syslog(LOG_NOTICE, "%s", line.c_str());
    closelog();
  }
  // From the parked cursor on row 21 to row 22; the last line end leaves it on row 25.
  std::string text;
  for (const std::string& line : shown) text += "\r\n" + line;
  if (!text.empty()) text += "\r\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  gHeld.clear();
  gDropped = 0;
}

}  // namespace brimet::run
