#include "testing/fake_launcher.h"

#include <utility>

namespace brimet::tools {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

FakeLauncher::Play FakeLauncher::Play::Exit(int16_t code, std::function<void()> effect) {
  return Play{code, 0, std::move(effect), ""};
}

FakeLauncher::Play FakeLauncher::Play::Says(int16_t code, std::string line) {
  Play play = Exit(code);
  play.stderrLine = std::move(line);
  return play;
}

FakeLauncher::Play FakeLauncher::Play::Signal(int sig) {
  return Play{static_cast<int16_t>(kAbnormalEnd + sig), 0, {}, ""};
}

FakeLauncher::Play FakeLauncher::Play::FailedStart(int16_t dosError, files::ServiceError error) {
  return Play{dosError, error, {}, ""};
}

void FakeLauncher::Set(const std::string& name, std::vector<Play> plays) {
  plays_[name] = std::deque<Play>(plays.begin(), plays.end());
}

std::vector<FakeLauncher::Call> FakeLauncher::CallsOf(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (EndsWith(c.program, name)) out.push_back(c);
  return out;
}

int16_t FakeLauncher::RunProgram(const std::string& program, const std::string& tail,
                                 const ChildEnvironment& env) {
  calls_.push_back(Call{program, tail, env});
  services_.serviceError = 0;
  for (auto& [name, plays] : plays_) {
    if (!EndsWith(program, name) || plays.empty()) continue;
    Play play = plays.front();
    if (plays.size() > 1) plays.pop_front();
    if (play.effect) play.effect();
    lastErrorLine = play.stderrLine;
    if (!play.stderrLine.empty() && errorLine) errorLine(play.stderrLine);
    services_.serviceError = play.startError;
    return play.result;
  }
  return 0;
}

void FakeLauncher::RunCommand(const std::string& command) {
  calls_.push_back(Call{command, "", {}});
}

}  // namespace brimet::tools
