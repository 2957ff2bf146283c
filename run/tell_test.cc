#include "run/tell.h"

#include <gtest/gtest.h>

namespace brimet::run {
namespace {

using Lines = std::vector<std::string>;

// What stands under the window: all lines when three fit, else the first, the sum and where
// the rest are; never a line that would wrap.
TEST(TellTest, LinesBelowTheWindow) {
  Lines ten;
  for (int i = 1; i <= 9; ++i) ten.push_back("brimet: U" + std::to_string(i) + ".ZIP: rejected");
  ten.push_back("brimet: 10 processed, 0 moved, 10 failed, 0 left");
  const Lines three(ten.end() - 3, ten.end());
  ToldElsewhere nowhere, logOnly, both;
  logOnly.runLog = "/l";
  both.systemLog = true;
  both.runLog = "/srv/bbs/brimet.log";

  EXPECT_EQ(LinesBelowWindow(three, 0, nowhere), three);
  EXPECT_EQ(
      LinesBelowWindow(ten, 0, both),
      (Lines{ten[0], ten[9],
             "brimet: 8 more lines: journalctl -t brimet; each upload in /srv/bbs/brimet.log"}));
  EXPECT_EQ(LinesBelowWindow(ten, 0, logOnly),
            (Lines{ten[0], ten[9], "brimet: 8 more lines not shown; each upload is in /l"}));
  // Lines beyond what was kept count among the more.
  EXPECT_EQ(
      LinesBelowWindow(ten, 5, nowhere),
      (Lines{ten[0], ten[9], "brimet: 13 more lines not shown; run with 2>FILE to keep them all"}));
  const std::string longLine = "brimet: " + std::string(100, 'x');
  EXPECT_EQ(LinesBelowWindow({longLine}, 0, nowhere), Lines{longLine.substr(0, 79)});
}

}  // namespace
}  // namespace brimet::run
