// Whole runs over uploads of the types beyond ZIP, made by the machine's own archivers: clean ones
// published with their description, infected ones rejected by the scanner, encrypted ones never
// published, and without the setting nothing but ZIPs taken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/board.h"
#include "testing/eicar.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

const std::vector<std::string> kAllTypes = {"[brimet]",
                                            "UPLOAD TYPES = ZIP ARJ ARC 7Z RAR TAR TGZ TXZ LZH"};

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
    {"GAME.7Z", {"/usr/bin/7z", "a", "-bd", "-y"}},
    {"GAME.LZH", {"/usr/bin/lha", "a"}},
    {"GAME.TGZ", {"/usr/bin/tar", "czf"}},
    {"GAME.TXZ", {"/usr/bin/tar", "cJf"}},
    {"GAME.TAR", {"/usr/bin/tar", "cf"}},
    {"GAME.ARJ", {"/usr/bin/arj", "a", "-y"}},
    {"GAME.ARC", {"/usr/bin/arc", "a"}},
};

std::string Renamed(const std::string& name, const std::string& base) {
  return base + name.substr(name.find('.'));
}

TEST(EndToEndTypes, CleanUploadsArePublishedAndInfectedOnesRejected) {
  Board board({.scan = true, .settings = kAllTypes});
  board.options().settings.push_back("FILE BASE = " + (board / "files.db"));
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
  // The file base records each upload's type.
  ProcessResult types = RunProcess({"/usr/bin/sqlite3", board / "files.db",
                                    "SELECT name || ' ' || type FROM files ORDER BY name"});
  EXPECT_EQ(types.out,
            "GAME.7Z 7Z\nGAME.ARC ARC\nGAME.ARJ ARJ\nGAME.LZH LZH\nGAME.TAR TAR\nGAME.TGZ TGZ\n"
            "GAME.TXZ TXZ\nGAME.ZIP ZIP\n");
}

// Encrypted uploads cannot be scanned: never published, whether the names or only the data are
// hidden; a description in a folder of the archive is no description.
TEST(EndToEndTypes, EncryptedUploadsAndFolderDescriptionsAreNotPublished) {
  Board board({.scan = true, .settings = kAllTypes});
  const std::map<std::string, std::string> files = {{"FILE_ID.DIZ", "Secret\r\n"},
                                                    {"GAME.EXE", "MZ game"}};
  Pack(board, "HIDDEN.7Z", {"/usr/bin/7z", "a", "-bd", "-y", "-pSECRET", "-mhe=on"}, files);
  Pack(board, "LOCKED.7Z", {"/usr/bin/7z", "a", "-bd", "-y", "-pSECRET"}, files);
  std::filesystem::copy_file(
      std::string(BRIMET_SOURCE_DIR) + "/archives/testdata/upload_types/rar4_encrypted.rar",
      board / "inbox/LOCKED.RAR");
  Pack(board, "FOLDER.TGZ", {"/usr/bin/tar", "czf"}, {{"DOCS/FILE_ID.DIZ", "In a folder\r\n"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(),
            (Lines{"NO .DIZ found in : FOLDER.TGZ", "ERROR in .ZIP : HIDDEN.7Z",
                   "ERROR in .ZIP : LOCKED.7Z", "NO .DIZ found in : LOCKED.RAR"}));
  EXPECT_EQ(board.FileList(), "");
  for (const char* name : {"HIDDEN.7Z", "LOCKED.7Z", "LOCKED.RAR", "FOLDER.TGZ"})
    EXPECT_FALSE(board.In("up", name)) << name;
}

// The room to scan is judged from what the listing (or, for ARJ and ARC, the walk) declares, as
// for a ZIP: a few KB that unpack past the SCAN LIMIT go to the failed directory before anything
// is extracted, and one under it is scanned and published.
TEST(EndToEndTypes, DeclaredSizesOverTheScanLimitAreTooBigToScan) {
  Board board({.scan = true, .settings = kAllTypes});
  board.options().settings.push_back("SCAN LIMIT = 1M");
  const std::string zeros(2 << 20, '\0');
  const Archiver big[] = {{"BIG.TGZ", {"/usr/bin/tar", "czf"}},
                          {"BIG.7Z", {"/usr/bin/7z", "a", "-bd", "-y"}},
                          {"BIG.ARJ", {"/usr/bin/arj", "a", "-y"}}};
  for (const Archiver& a : big)
    Pack(board, a.name, a.argv, {{"FILE_ID.DIZ", "Zeros\r\n"}, {"ZEROS.BIN", zeros}});
  Pack(board, "SMALL.TGZ", {"/usr/bin/tar", "czf"},
       {{"FILE_ID.DIZ", "Small\r\n"}, {"ZEROS.BIN", zeros.substr(0, 512 << 10)}});
  // UNPACK.EXE is handed the SCAN LIMIT as its bound on what it writes in all, which holds an
  // entry that declares no size; it notes each limit it was given.
  const std::string real = board / "pk/REAL.EXE", limits = board / "limits.txt";
  std::filesystem::rename(board / "pk/UNPACK.EXE", real);
  board.dir().Write("pk/UNPACK.EXE", "#!/bin/sh\necho \"$BRIMET_UNZIP_LIMIT\" >> " + limits +
                                         "\nexec " + real + " \"$@\"\n");
  chmod((board / "pk/UNPACK.EXE").c_str(), 0755);
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(limits), "1048576\n16777216\n") << "the scan's extraction, the description's";
  EXPECT_EQ(board.LogLines(),
            (Lines{"ERROR in .ZIP : BIG.7Z", "ERROR in .ZIP : BIG.ARJ", "ERROR in .ZIP : BIG.TGZ",
                   "SMALL.TGZ successfully moved and description added"}));
  const std::string err = ReadFile(board / "stderr.txt");
  for (const Archiver& a : big) {
    EXPECT_TRUE(board.In("bad", a.name)) << a.name;
    EXPECT_NE(err.find(std::string("brimet: ") + a.name + ": to the failed directory: too big " +
                       "to scan: 2."),
              std::string::npos)
        << err;
  }
  EXPECT_NE(err.find("unpacked, limit 1 MiB (SCAN LIMIT)"), std::string::npos) << err;
}

// Without the setting only ZIPs are taken: an upload of another type stays where it is, named.
TEST(EndToEndTypes, WithoutTheSettingOnlyZipsAreTaken) {
  Board board({.scan = true});
  Pack(board, "GAME.7Z", {"/usr/bin/7z", "a", "-bd", "-y"}, {{"FILE_ID.DIZ", "A game\r\n"}});
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "The zip\r\n"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"GAME.ZIP successfully moved and description added"}));
  EXPECT_TRUE(board.In("inbox", "GAME.7Z"));
  EXPECT_NE(ReadFile(board / "stderr.txt")
                .find("not taken by any run (not an 8.3 name ending in .ZIP): GAME.7Z"),
            std::string::npos);
}

// The sanitizers' builds run without the memory limit (they reserve far more than they use).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TYPES_TEST_SANITIZED 1
#endif
#endif

// A directory whose decoder asks for more memory than the limit is read in a child process of
// the run, which alone meets the limit: the upload is damaged, the run goes on.
TEST(EndToEndTypes, AnArchiveAskingMoreMemoryThanTheLimitIsDamaged) {
#ifdef TYPES_TEST_SANITIZED
  GTEST_SKIP() << "no memory limit under the sanitizers";
#else
  Board board({.scan = true, .settings = kAllTypes});
  std::filesystem::copy_file(
      std::string(BRIMET_SOURCE_DIR) + "/archives/testdata/upload_types/bigdict.txz",
      board / "inbox/BIGDICT.TXZ");
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "The zip\r\n"}});
  ProcessResult r = board.Run({{"BRIMET_UNPACK_MEMORY", "100000000"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"ERROR in .ZIP : BIGDICT.TXZ",
                                     "GAME.ZIP successfully moved and description added"}));
  EXPECT_TRUE(board.In("bad", "BIGDICT.TXZ"));
  EXPECT_NE(ReadFile(board / "stderr.txt")
                .find("BIGDICT.TXZ: to the failed directory: its directory cannot be read"),
            std::string::npos)
      << ReadFile(board / "stderr.txt");
#endif
}

// brimet-list reads every type the run takes, as the run reads it: the entries other than
// folders, each name cut to 12 characters, and the family in the JSON form.
TEST(EndToEndTypes, BrimetListReadsEveryType) {
  Board board;
  Pack(board, "GAME.7Z", {"/usr/bin/7z", "a", "-bd", "-y"},
       {{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "MZ"}});
  Pack(board, "GAME.TGZ", {"/usr/bin/tar", "czf"}, {{"DOCS/README.TXT", "read me"}});
  std::filesystem::copy_file(
      std::string(BRIMET_SOURCE_DIR) + "/archives/testdata/upload_types/rar5_multiple_files.rar",
      board / "inbox/FOUR.RAR");
  board.dir().Write("inbox/FAKE.7Z", "not an archive");
  std::string list = BinDir() + "/brimet-list";
  ProcessResult r =
      RunProcess({list, "GAME.7Z", "GAME.TGZ", "FOUR.RAR", "FAKE.7Z"}, {.cwd = board / "inbox"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "GAME.7Z: 2 entries\nFILE_ID.DIZ\nGAME.EXE\nGAME.TGZ: 1 entries\nDOCS/README.\n"
            "FOUR.RAR: 4 entries\ntest1.bin\ntest2.bin\ntest3.bin\ntest4.bin\n"
            "FAKE.7Z: cannot be read\n");
  r = RunProcess({list, "--json", "FOUR.RAR"}, {.cwd = board / "inbox"});
  EXPECT_NE(r.out.find("\"family\":\"RAR5\",\"entries\":4"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace brimet::testing
