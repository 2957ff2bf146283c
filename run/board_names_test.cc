#include "run/board_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/memory_host.h"

namespace brimet::run {
namespace {

using tools::MoveTarget;

// A board with an upload and a failed directory, each holding a name in small letters.
class BoardNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.AddFile("/board/upload/game.zip", "");
    host.AddFile("/board/failed/bad.zip", "");
    host.recording = true;
  }
  size_t Listings(const std::string& dir) const {
    return static_cast<size_t>(
        std::count(host.calls().begin(), host.calls().end(), "ListDir " + dir));
  }
  // A lookup of a name missing there, as every check of a new upload's name makes.
  void LookUp(const std::string& dosName) { view.Resolve(dosName); }

  files::MemoryHostFs host;
  files::DosView view{host, "C=/"};
  files::FileServices services{view};
};

// Each directory is listed once, the failed one only when its names are first wanted; the names
// are known in any case, the run's own placements join them, and lookups of missing names do not
// list the directories again while the names are kept.
TEST_F(BoardNamesTest, EachDirectoryIsListedOnceAndItsNamesKeptInAnyCase) {
  {
    BoardNames names(services, "C:\\BOARD\\UPLOAD", "C:\\BOARD\\FAILED");
    names.ListPublished();
    EXPECT_TRUE(names.Published("GAME.ZIP"));
    EXPECT_TRUE(names.Published("Game.Zip"));
    EXPECT_FALSE(names.Published("OTHER.ZIP"));
    EXPECT_EQ(Listings("/board/failed"), 0u);
    EXPECT_EQ(names.Taken(MoveTarget::kFailed), (std::set<std::string>{"BAD.ZIP"}));
    names.Add(MoveTarget::kUpload, "new.zip");
    names.Add(MoveTarget::kFailed, "BAD~1.ZIP");
    EXPECT_TRUE(names.Published("NEW.ZIP"));
    EXPECT_EQ(names.Taken(MoveTarget::kFailed), (std::set<std::string>{"BAD.ZIP", "BAD~1.ZIP"}));
    for (int i = 0; i < 5; ++i) {
      LookUp("C:\\BOARD\\UPLOAD\\MISSING" + std::to_string(i) + ".ZIP");
      LookUp("C:\\BOARD\\FAILED\\MISSING" + std::to_string(i) + ".ZIP");
    }
    EXPECT_EQ(Listings("/board/upload"), 1u);
    EXPECT_EQ(Listings("/board/failed"), 1u);
  }
  // Once the run is over the view no longer trusts the names: it lists again.
  LookUp("C:\\BOARD\\UPLOAD\\MISSING.ZIP");
  EXPECT_EQ(Listings("/board/upload"), 2u);
}

// A failed directory that is the upload directory shares its names: a rejected upload's name is
// taken for the next one published, and the directory is listed once.
TEST_F(BoardNamesTest, OneDirectoryForBothTargetsHasOneSetOfNames) {
  BoardNames names(services, "C:\\BOARD\\UPLOAD", "C:\\BOARD\\UPLOAD");
  names.ListPublished();
  EXPECT_EQ(&names.Taken(MoveTarget::kFailed), &names.Taken(MoveTarget::kUpload));
  names.Add(MoveTarget::kFailed, "REJECT.ZIP");
  EXPECT_TRUE(names.Published("reject.zip"));
  EXPECT_EQ(Listings("/board/upload"), 1u);
}

}  // namespace
}  // namespace brimet::run
