// What a stopped conversion leaves in the private directory, settled by the next run: every state
// of the swap ends with exactly one of the original and the ZIP under its name.
#include "run/convert_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "files/host.h"
#include "testing/temp_dir.h"

namespace brimet::run {
namespace {

namespace fs = std::filesystem;

TEST(ConvertRun, ConvertedNameKeepsTheBaseAndTheCaseOfTheExtension) {
  EXPECT_EQ(ConvertedName("GAME.7Z"), "GAME.ZIP");
  EXPECT_EQ(ConvertedName("game.arj"), "game.zip");
  EXPECT_EQ(ConvertedName("Game.Tgz"), "Game.zip");
  EXPECT_EQ(ConvertedName("GAME.7z"), "GAME.zip");
}

TEST(ConvertRun, SettleLeavesOneOfOriginalAndZip) {
  using Names = std::set<std::string>;
  struct Case {
    const char* state;
    Names before, after;
  } cases[] = {
      {"repacking", {"GAME.7Z", ".GAME.7Z.zip-new"}, {"GAME.7Z"}},
      {"original set aside", {".GAME.7Z.converted", ".GAME.7Z.zip-new"}, {"GAME.7Z"}},
      {"ZIP named", {".GAME.7Z.converted", "GAME.ZIP"}, {"GAME.ZIP"}},
      {"converted", {"GAME.ZIP"}, {"GAME.ZIP"}},
      {"set aside, no ZIP", {".GAME.7Z.converted"}, {"GAME.7Z"}},
      // Another upload's claimed ZIP is no part of it.
      {"two uploads", {"GAME.7Z", ".GAME.7Z.zip-new", "TOOL.ZIP"}, {"GAME.7Z", "TOOL.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    testing::TempDir dir;
    for (const std::string& name : c.before) dir.Write(name, name);
    files::HostFs& host = files::RealHost();
    int fd = -1;
    ASSERT_EQ(host.OpenDirectory(dir.path(), &fd), 0);
    SettleConversions(host, fd);
    close(fd);
    Names after;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
      after.insert(e.path().filename().string());
    EXPECT_EQ(after, c.after);
    // The original comes back with its own bytes.
    if (after.count("GAME.7Z") != 0 && c.before.count("GAME.7Z") == 0) {
      EXPECT_EQ(testing::ReadFile(dir / "GAME.7Z"), ".GAME.7Z.converted");
    }
  }
}

}  // namespace
}  // namespace brimet::run
