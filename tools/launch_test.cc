// The launcher starts this test binary itself as the child: with the word "child" first it
// does what the following words say instead of running the tests.
#include "tools/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace brimet::tools {
namespace {

namespace fs = std::filesystem;

// child exit N | child signal N | child args FILE WORDS... | child cat | child flood N |
// child orphan FILE | child parent N (sends signal N to its parent twice, then exits 0)
int ChildMain(int argc, char** argv) {
  std::string what = argc > 2 ? argv[2] : "";
  if (what == "flood") {
    // One line of N bytes, far more than a pipe holds, then many short lines.
    std::string line(std::strtoul(argv[3], nullptr, 10), 'x');
    std::fprintf(stderr, "%s\n", line.c_str());
    for (int i = 0; i < 300; ++i) std::fprintf(stderr, "line %d\n", i);
    std::fputs("last", stderr);
    return 4;
  }
  if (what == "orphan") {
    // A program it starts keeps the pipe open long after it ended.
    pid_t pid = fork();
    if (pid == 0) {
      sleep(600);
      _exit(0);
    }
    std::ofstream(argv[3]) << pid;
    std::fputs("bye\n", stderr);
    return 0;
  }
  if (what == "exit") return std::atoi(argv[3]);
  if (what == "parent") {
    for (int i = 0; i < 2; ++i) {
      kill(getppid(), std::atoi(argv[3]));
      usleep(20000);
    }
    return 0;
  }
  if (what == "signal") {
    signal(std::atoi(argv[3]), SIG_DFL);
    raise(std::atoi(argv[3]));
    return 99;
  }
  if (what == "args") {
    std::ofstream out(argv[3]);
    for (int i = 4; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (what == "cat") {
    std::cout << std::cin.rdbuf();
    return 0;
  }
  return 98;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    self_ = fs::read_symlink("/proc/self/exe").string();
    dir_ = fs::temp_directory_path() / ("brimet_launch_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  files::DosView view_{files::RealHost(), nullptr};
  files::FileServices services_{view_};
  Launcher launcher_{services_};
  std::string self_;
  fs::path dir_;
};

TEST_F(LaunchTest, ExitStatusesAndSignals) {
  struct Case {
    std::string tail;
    int16_t result;
  } cases[] = {{" child exit 0", 0},
               {" child exit 3", 3},
               {" child exit 255", 255},
               {" child signal 15", 256 + 15},
               {" child signal 9", 256 + 9}};
  int repaints = 0;
  launcher_.afterProgram = [&] { ++repaints; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(launcher_.RunProgram(self_, c.tail), c.result);
    EXPECT_EQ(services_.serviceError, 0);
  }
  EXPECT_EQ(repaints, 5);
}

// A program's standard error reaches the run line by line, each line cut to its bound and the
// lines counted, whatever the program writes; nothing waits for a pipe's end that never comes.
TEST_F(LaunchTest, StandardErrorLinesArePassedOnBounded) {
  std::vector<std::string> lines;
  launcher_.errorLine = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_EQ(launcher_.RunProgram(self_, " child flood 1000000"), 4);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kMaxErrorLines) + 1);
  EXPECT_EQ(lines[0], std::string(kMaxErrorLine, 'x'));
  EXPECT_EQ(lines[1], "line 0");
  EXPECT_EQ(lines.back(), "(more lines not shown)");
  EXPECT_EQ(launcher_.lastErrorLine, "last");

  lines.clear();
  std::string pidFile = (dir_ / "orphan.pid").string();
  EXPECT_EQ(launcher_.RunProgram(self_, " child orphan " + pidFile), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"bye"});
  pid_t orphan = std::atoi(Slurp(pidFile).c_str());
  if (orphan > 0) kill(orphan, SIGKILL);

  // Without a receiver the program keeps the run's own standard error.
  launcher_.errorLine = nullptr;
  EXPECT_EQ(launcher_.RunProgram(self_, " child exit 0"), 0);
  EXPECT_EQ(launcher_.lastErrorLine, "");
}

// The interrupt key ends the program and then the run that waited for it.
TEST_F(LaunchTest, AnInterruptedProgramEndsTheRunToo) {
  EXPECT_EXIT(launcher_.RunProgram(self_, " child signal 2"), ::testing::KilledBySignal(SIGINT),
              "");
}

// While a program runs, the keyboard's signals are its own: the run that waits lets them pass,
// again and again, and goes on.
TEST_F(LaunchTest, KeyboardSignalsWhileAProgramRunsAreItsOwn) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          bool passed = launcher_.RunProgram(self_, " child parent " + std::to_string(sig)) == 0 &&
                        launcher_.RunProgram(self_, " child parent " + std::to_string(sig)) == 0;
          _exit(passed ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

TEST_F(LaunchTest, FailedStarts) {
  fs::path plain = dir_ / "PLAIN.EXE";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    int16_t result;
    int16_t serviceError;
  } cases[] = {
      {(dir_ / "MISSING.EXE").string(), 2, 53},
      {(dir_ / "NODIR" / "X.EXE").string(), 3, 76},
      {plain.string(), 5, 75},
      {"", 19, 64},
      {"C:\\" + std::string(76, 'A'), 19, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(launcher_.RunProgram(c.program, " child exit 0"), c.result);
    EXPECT_EQ(services_.serviceError, c.serviceError);
  }
}

// A program is found once a run; one that is gone or replaced since fails as a first look
// at it would, and one that comes back is started again.
TEST_F(LaunchTest, AProgramFoundEarlierIsLookedAtAgainWhenItsStartFails) {
  fs::path prog = dir_ / "PROG.EXE";
  fs::copy_file(self_, prog);
  ASSERT_EQ(launcher_.RunProgram(prog.string(), " child exit 7"), 7);
  fs::remove(prog);
  EXPECT_EQ(launcher_.RunProgram(prog.string(), " child exit 0"), 2);
  EXPECT_EQ(services_.serviceError, 53);
  fs::remove(dir_);
  EXPECT_EQ(launcher_.RunProgram(prog.string(), " child exit 0"), 3);
  EXPECT_EQ(services_.serviceError, 76);
  fs::create_directories(prog);
  EXPECT_EQ(launcher_.RunProgram(prog.string(), " child exit 0"), 5);
  fs::remove(prog);
  fs::copy_file(self_, prog);
  EXPECT_EQ(launcher_.RunProgram(prog.string(), " child exit 3"), 3);
  EXPECT_EQ(services_.serviceError, 0);
}

TEST_F(LaunchTest, TailIsCutAndNotInterpreted) {
  fs::path out = dir_ / "args.txt";
  std::string tail = " child args " + out.string() + " > NUL\t<\t" + std::string(200, 'x');
  ASSERT_EQ(launcher_.RunProgram(self_, tail), 0);
  std::string expected;
  for (const std::string& w : SplitWords(tail.substr(0, 126)))
    if (w != "child" && w != "args" && w != out.string()) expected += w + "\n";
  EXPECT_EQ(Slurp(out), expected);
  EXPECT_EQ(Slurp(out).substr(0, 8), ">\nNUL\n<\n");
}

TEST_F(LaunchTest, CommandRedirectsInputAndOutput) {
  fs::path in = dir_ / "in.txt", out = dir_ / "out.txt";
  std::ofstream(in) << "comment text\n";
  launcher_.RunCommand(self_ + " child cat < " + in.string() + " > " + out.string());
  EXPECT_EQ(Slurp(out), "comment text\n");
  // NUL in any case is the null device; the joined forms work as well.
  launcher_.RunCommand(self_ + " child cat <" + in.string() + " >nul");
  EXPECT_FALSE(fs::exists(dir_ / "nul"));
  EXPECT_FALSE(fs::exists("nul"));
  // A missing input file means nothing runs.
  launcher_.RunCommand(self_ + " child cat < " + (dir_ / "none").string() + " > " +
                       (dir_ / "o2").string());
  EXPECT_FALSE(fs::exists(dir_ / "o2"));
}

TEST_F(LaunchTest, CommandLineRunsNothingElse) {
  fs::path x = dir_ / "X";
  for (std::string rest :
       {"; touch " + x.string(), "$(touch " + x.string() + ")", "| touch " + x.string(),
        "`touch " + x.string() + "` && touch " + x.string()}) {
    SCOPED_TRACE(rest);
    launcher_.RunCommand(self_ + " child exit 0 " + rest);
    EXPECT_FALSE(fs::exists(x));
  }
}

}  // namespace
}  // namespace brimet::tools

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "child") return brimet::tools::ChildMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace brimet::tools {
namespace {

TEST(ChildEnvironment, ReplacesAndAddsOnTopOfTheRunsOwn) {
  char path[] = "PATH=/bin", limit[] = "BRIMET_UNZIP_LIMIT=99", limited[] = "BRIMET_UNZIP_LIMITS=1";
  char* base[] = {path, limit, limited, nullptr};
  EXPECT_EQ(ChildEnvironmentBlock(base, {{"BRIMET_UNZIP_LIMIT", "16"}, {"NEW", "x"}}),
            (std::vector<std::string>{"PATH=/bin", "BRIMET_UNZIP_LIMITS=1", "BRIMET_UNZIP_LIMIT=16",
                                      "NEW=x"}));
  EXPECT_EQ(
      ChildEnvironmentBlock(base, {}),
      (std::vector<std::string>{"PATH=/bin", "BRIMET_UNZIP_LIMIT=99", "BRIMET_UNZIP_LIMITS=1"}));
}

}  // namespace
}  // namespace brimet::tools
