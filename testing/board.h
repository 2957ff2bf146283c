// A board for end-to-end runs: an inbox, the upload and failed directories, the archiver and
// scanner directories holding the built programs, a comment file, and a configuration.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/eicar.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace brimet::testing {

struct BoardOptions {
  bool scan = false;
  bool comment = false;
  bool log = true;
  std::string style = "2";
  std::string workDir;  // empty: NONE
  int continuationColumn = 0;
  bool todaysDate = false;
  std::string listIn;  // the board's subdirectory holding the file list; empty: the board itself
  std::string logIn;   // the same for the run log
  std::map<int, std::string> lines;   // configuration lines (1-based) put in place of the above
  std::string scanOptions;            // line 14, the scanner's options; empty: the test signatures
  std::vector<std::string> settings;  // lines after the 18, "[brimet]" and its settings
  std::vector<std::string> runUnder;  // a command the run is started through (setpriv ...)
};

class Board {
 public:
  explicit Board(BoardOptions options = {}) : options_(options) {
    for (const char* d : {"inbox", "up", "bad", "pk", "scan", "src"}) dir_.MakeDir(d);
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "UNPACK.EXE"})
      std::filesystem::copy_file(BinDir() + "/" + p, dir_ / ("pk/" + std::string(p)));
    std::filesystem::copy_file(BinDir() + "/SCAN.EXE", dir_ / "scan/SCAN.EXE");
    dir_.Write("comment.txt", "Checked by BRIMET\r\n");
  }

  const TempDir& dir() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  BoardOptions& options() { return options_; }

  /// Makes NAME in the inbox with Info-ZIP zip from files given as name -> bytes.
  void Zip(const std::string& name, const std::map<std::string, std::string>& files,
           const std::string& date = "199301051407") {
    std::string src = dir_.MakeDir("src/" + name);
    std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", dir_ / ("inbox/" + name)};
    for (const auto& [file, bytes] : files) {
      dir_.Write("src/" + name + "/" + file, bytes);
      argv.push_back(file);
    }
    RunProcess(argv, {.cwd = src});
    SetDate("inbox/" + name, date);
  }

  /// Sets a file's modification time from [[CC]YY]MMDDhhmm, as touch -t does.
  void SetDate(const std::string& name, const std::string& date) {
    RunProcess({"/usr/bin/touch", "-t", date, dir_ / name});
  }

  std::string Config() const {
    std::string list = dir_ / Under(options_.listIn, "files.bbs");
    std::vector<std::string> lines = {list,
                                      dir_ / "up",
                                      dir_ / "bad",
                                      dir_ / "pk",
                                      options_.style,
                                      options_.workDir.empty() ? "NONE" : options_.workDir,
                                      "0",
                                      "0",
                                      std::to_string(options_.continuationColumn),
                                      "0",
                                      options_.todaysDate ? "T" : "O",
                                      options_.scan ? "Y" : "N",
                                      dir_ / "scan",
                                      "/DB=" + BinDir() + "/signatures",
                                      options_.comment ? "Y" : "N",
                                      dir_ / "comment.txt",
                                      options_.log ? "Y" : "N",
                                      dir_ / Under(options_.logIn, "brimet.log")};
    for (const auto& [number, line] : options_.lines) lines[number - 1] = line;
    if (!options_.scanOptions.empty()) lines[13] = options_.scanOptions;
    std::string text;
    lines.insert(lines.end(), options_.settings.begin(), options_.settings.end());
    for (const auto& l : lines) text += l + "\r\n";
    return text;
  }

  /// Runs brimet in the inbox, headless, and keeps the final logical screen.
  ProcessResult Run(std::map<std::string, std::string> env = {}) {
    dir_.Write("board.cfg", Config());
    env["TERM"] = "dumb";
    env["BRIMET_SCREEN_DUMP"] = dir_ / "screen.txt";
    // A private directory that cannot lie beside the inbox goes here, never into the host's.
    env.emplace("STATE_DIRECTORY", dir_ / "state");
    // What the run says on stderr is kept for the test to read (Stderr()).
    std::vector<std::string> argv = options_.runUnder;
    argv.insert(argv.end(), {BinDir() + "/brimet", dir_ / "board.cfg"});
    ProcessResult r =
        RunProcess(argv, {.cwd = dir_ / "inbox", .env = env, .stderrFile = dir_ / "stderr.txt"});
    std::istringstream in(ReadFile(dir_ / "screen.txt"));
    screen_.clear();
    for (std::string line; std::getline(in, line);) screen_.push_back(line);
    return r;
  }

  /// Starts brimet in the inbox in a process group of its own and returns at once.
  pid_t StartRun(std::map<std::string, std::string> env = {}) {
    dir_.Write("board.cfg", Config());
    env["TERM"] = "dumb";
    env.emplace("STATE_DIRECTORY", dir_ / "state");
    return StartProcessGroup({BinDir() + "/brimet", dir_ / "board.cfg"},
                             {.cwd = dir_ / "inbox", .env = env});
  }

  /// Starts n runs in the inbox at once, headless, and waits for them all.
  std::vector<ProcessResult> RunTogether(int n) {
    dir_.Write("board.cfg", Config());
    std::vector<internal::Spawned> runs;
    for (int i = 0; i < n; ++i)
      runs.push_back(internal::Spawn(
          {BinDir() + "/brimet", dir_ / "board.cfg"},
          {.cwd = dir_ / "inbox", .env = {{"TERM", "dumb"}, {"STATE_DIRECTORY", dir_ / "state"}}},
          true, false));
    // Each run's output is a few lines, so reading one pipe to its end never blocks another run.
    std::vector<ProcessResult> results(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].pid < 0) continue;
      char buf[4096];
      ssize_t got;
      while ((got = read(runs[i].outFd, buf, sizeof buf)) > 0)
        results[i].out.append(buf, static_cast<size_t>(got));
      close(runs[i].outFd);
      results[i].status = WaitProcess(runs[i].pid);
    }
    return results;
  }

  /// The text of a screen row (1-based) of the last run, or one cell's attribute.
  std::string Row(int row) const {
    return row <= static_cast<int>(screen_.size()) ? screen_[row - 1] : "";
  }
  int Attr(int row, int col) const {
    std::string hex = screen_.size() >= 50 ? screen_[25 + row - 1].substr((col - 1) * 2, 2) : "";
    return hex.empty() ? -1 : std::stoi(hex, nullptr, 16);
  }
  /// Reached markers of the checklist rows 6 to 11, as six 0/1 characters.
  std::string Markers() const {
    std::string m;
    for (int r = 6; r <= 11; ++r) m += Attr(r, 6) == 10 ? '1' : '0';
    return m;
  }

  /// What the last Run wrote on standard error.
  std::string Stderr() const { return ReadFile(dir_ / "stderr.txt"); }
  /// The run log: the run makes it under its configured name; a test may have put one in
  /// capitals there first, which the run then finds and keeps.
  std::string Log() const {
    std::string name = dir_ / Under(options_.logIn, "brimet.log");
    if (!std::filesystem::exists(name)) name = dir_ / Under(options_.logIn, "BRIMET.LOG");
    return ReadFile(name);
  }
  std::string FileList() const { return ReadFile(dir_ / Under(options_.listIn, "files.bbs")); }
  bool In(const std::string& where, const std::string& name) const {
    return std::filesystem::exists(dir_ / (where + "/" + name));
  }
  /// The upload waits for a later run: in the inbox, or as the run's copy in the private
  /// directory, where a left upload whose original has gone stays.
  bool Left(const std::string& name) const { return In("inbox", name) || In(kPrivateDir, name); }
  static constexpr const char* kPrivateDir = ".brimet-inbox";
  /// The log lines after the run header.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string log = Log();
    size_t i = 0;
    while (i < log.size()) {
      size_t j = log.find("\r\n", i);
      if (j == std::string::npos) j = log.size();
      lines.push_back(log.substr(i, j - i));
      i = j + 2;
    }
    return lines.size() > 3 ? std::vector<std::string>(lines.begin() + 3, lines.end())
                            : std::vector<std::string>{};
  }

 private:
  static std::string Under(const std::string& subdir, const std::string& name) {
    return subdir.empty() ? name : subdir + "/" + name;
  }

  TempDir dir_;
  BoardOptions options_;
  std::vector<std::string> screen_;
};

}  // namespace brimet::testing
