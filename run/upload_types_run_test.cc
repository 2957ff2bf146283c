#include "run/upload_types_run.h"

#include <gtest/gtest.h>

#include "run/settings.h"
#include "testing/temp_dir.h"

namespace brimet::run {
namespace {

using testing::ScopedCwd;
using testing::TempDir;

std::vector<std::string> Names(const ArchiveCatalogue& catalogue) {
  std::vector<std::string> names;
  for (const CatalogueEntry& e : catalogue) names.push_back(files::TrimRight(e.name));
  return names;
}

Settings Read(const std::string& line) { return ReadSettings({"[brimet]", line}, 19, "board.cfg"); }

TEST(UploadTypes, TheSettingNamesKnownTypesOnce) {
  EXPECT_EQ(Settings().uploadTypes, (std::vector<std::string>{"ZIP"}));
  EXPECT_EQ(Read("UPLOAD TYPES = zip 7z *.tgz").uploadTypes,
            (std::vector<std::string>{"ZIP", "7Z", "TGZ"}));
  const std::pair<const char*, const char*> kBad[] = {
      {"UPLOAD TYPES = ZIP EXE", "bad value \"EXE\" for UPLOAD TYPES (ZIP, ARJ, ARC, PAK, 7Z"},
      {"UPLOAD TYPES = ZIP zip", "UPLOAD TYPES names ZIP twice"},
      {"UPLOAD TYPES =", "UPLOAD TYPES needs at least one type"},
  };
  for (const auto& [line, message] : kBad) {
    try {
      Read(line);
      ADD_FAILURE() << line;
    } catch (const SettingsError& e) {
      EXPECT_NE(e.message.find(std::string("board.cfg line 20: ") + message), std::string::npos)
          << e.message;
    }
  }
}

// Base names in the catalogue's order; ties of one base name by the extension; only 8.3 names
// of the configured types.
TEST(UploadTypes, CatalogueOfEveryTypeInBaseNameThenExtensionOrder) {
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  std::unique_ptr<files::HostFs> host = files::MakeRealHostFs();
  files::DosView view{*host, nullptr};
  files::FileServices services{view};
  for (const char* name : {"B.ZIP", "GAME.ZIP", "GAME.7Z", "GAME.ARJ", "A.TGZ", "GAME.LZH",
                           "game.rar", "GAME.TAR.GZ", "LONG NAME.7Z", "Z.7Z"})
    dir.Write(name, name);
  Settings settings = Read("UPLOAD TYPES = ZIP 7Z RAR TGZ LZH");
  EXPECT_EQ(Names(BuildUploadCatalogue("", settings, services)),
            (std::vector<std::string>{"A.TGZ", "B.ZIP", "GAME.7Z", "GAME.LZH", "GAME.ZIP", "Z.7Z",
                                      "game.rar"}));
  EXPECT_EQ(Names(BuildUploadCatalogue("", Settings(), services)),
            (std::vector<std::string>{"B.ZIP", "GAME.ZIP"}));
  EXPECT_TRUE(IsUploadName("game.rar", settings));
  EXPECT_FALSE(IsUploadName("GAME.TAR.GZ", settings));
  EXPECT_FALSE(IsUploadName("GAME.ARJ", settings));
}

}  // namespace
}  // namespace brimet::run
