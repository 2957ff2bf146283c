// The host archiver's start: its directory, its limits and how its end is told.
#include "tools/host_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "testing/temp_dir.h"

namespace brimet::tools {
namespace {

TEST(HostProgram, StartsInItsDirectoryUnderItsFileSizeLimit) {
  brimet::testing::TempDir dir;
  HostProgram dd{"/usr/bin/dd", {"if=/dev/zero", "of=OUT", "bs=1000", "count=10"}, dir.path(), 0};
  EXPECT_EQ(RunHostProgram(dd), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "OUT"), 10000u);
  dd.fileSizeLimit = 4096;
  EXPECT_EQ(RunHostProgram(dd), kHostProgramSignalled + SIGXFSZ);
  EXPECT_EQ(std::filesystem::file_size(dir / "OUT"), 4096u);
  // The caller keeps its own limits: it can write beyond the child's.
  dd.fileSizeLimit = 0;
  EXPECT_EQ(RunHostProgram(dd), 0);
  EXPECT_EQ(RunHostProgram({"/usr/bin/false", {}, dir.path()}), 1);
  EXPECT_EQ(RunHostProgram({"/nonexistent/arj", {}, dir.path()}), -ENOENT);
}

// A watched program may hold no more than its files and bytes in its directory, and nothing but
// plain files: past that it is killed (the program itself: the archivers watched start no
// others), however much more it meant to write.
TEST(HostProgram, AWatchedProgramIsKilledOncePastWhatItMayHold) {
  struct Case {
    const char* script;
    int result;
  } cases[] = {
      {"head -c 3000 /dev/zero > A; head -c 1000 /dev/zero > B", 0},
      {"head -c 3000 /dev/zero > A; head -c 1001 /dev/zero > B; exec sleep 30",
       kHostProgramOverBound},
      {"exec head -c 400000000 /dev/zero > A", kHostProgramOverBound},
      {": > A; : > B; : > C; exec sleep 30", kHostProgramOverBound},
      {"mkdir D; exec sleep 30", kHostProgramOverBound},
      {"ln -s /etc/passwd L; exec sleep 30", kHostProgramOverBound},
      // What is gone no longer counts.
      {"head -c 4000 /dev/zero > A; rm A; head -c 4000 /dev/zero > B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    brimet::testing::TempDir dir;
    HostProgram sh{"/bin/sh", {"-c", c.script}, dir.path()};
    sh.watched = true;
    sh.mostFiles = 2;
    sh.mostBytes = 4000;
    EXPECT_EQ(RunHostProgram(sh), c.result);
    uint64_t held = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.is_regular_file()) held += e.file_size();
    // The kill follows within moments, far from the 400 MB asked for.
    EXPECT_LT(held, 4000u + (32u << 20));
  }
}

}  // namespace
}  // namespace brimet::tools
