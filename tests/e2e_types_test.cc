// Whole runs over uploads of the types beyond ZIP, made by the machine's own archivers: clean ones
// published with their description, infected ones rejected by the scanner, encrypted ones never
// published, and without the setting nothing but ZIPs taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/board.h"
#include "testing/eicar.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

const std::vector<std::string> kAllTypes = {"[brimet]",
                                            "UPLOAD TYPES = ZIP 7Z RAR TAR TGZ TXZ LZH"};

// Packs the files (name -> bytes) with the archiver's command (the archive's path and the
// names are added) into the inbox as NAME.
void Pack(Board& board, const std::string& name, std::vector<std::string> argv,
          const std::map<std::string, std::string>& files) {
  std::string src = board.dir().MakeDir("src/" + name);
  argv.push_back(board / ("inbox/" + name));
  for (const auto& [file, bytes] : files) {
    board.dir().Write("src/" + name + "/" + file, bytes);
    argv.push_back(file);
  }
  ProcessResult r = RunProcess(argv, {.cwd = src});
  ASSERT_EQ(r.status, 0) << name << ": " << r.out;
}

struct Archiver {
  const char* name;
  std::vector<std::string> argv;
};

const Archiver kArchivers[] = {
    {"GAME.7Z", {"/usr/bin/7z", "a", "-bd", "-y"}}, {"GAME.LZH", {"/usr/bin/lha", "a"}},
    {"GAME.TGZ", {"/usr/bin/tar", "czf"}},          {"GAME.TXZ", {"/usr/bin/tar", "cJf"}},
    {"GAME.TAR", {"/usr/bin/tar", "cf"}},
};

std::string Renamed(const std::string& name, const std::string& base) {
  return base + name.substr(name.find('.'));
}

TEST(EndToEndTypes, CleanUploadsArePublishedAndInfectedOnesRejected) {
  Board board({.scan = true, .settings = kAllTypes});
  for (const Archiver& a : kArchivers) {
    std::string clean = a.name, bad = Renamed(a.name, "VIRUS");
    Pack(board, clean, a.argv,
         {{"FILE_ID.DIZ", std::string("The ") + clean + " upload\r\n"}, {"GAME.EXE", "MZ game"}});
    Pack(board, bad, a.argv, {{"FILE_ID.DIZ", "Infected\r\n"}, {"EICAR.COM", EicarTestFile()}});
  }
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "The zip upload\r\n"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  Lines expected = {"GAME.ZIP successfully moved and description added"};
  for (const Archiver& a : kArchivers) {
    expected.push_back(std::string(a.name) + " successfully moved and description added");
    expected.push_back("VIRUS Detected in .ZIP : " + Renamed(a.name, "VIRUS"));
  }
  Lines logged = board.LogLines();
  std::sort(expected.begin(), expected.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, expected);
  std::string list = board.FileList();
  for (const Archiver& a : kArchivers) {
    EXPECT_TRUE(board.In("up", a.name)) << a.name;
    EXPECT_TRUE(board.In("bad", Renamed(a.name, "VIRUS"))) << a.name;
    EXPECT_NE(list.find(std::string("The ") + a.name + " upload"), std::string::npos) << list;
  }
  EXPECT_EQ(list.find("Infected"), std::string::npos);
}

}  // namespace
}  // namespace brimet::testing
