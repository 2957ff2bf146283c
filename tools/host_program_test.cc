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

}  // namespace
}  // namespace brimet::tools
