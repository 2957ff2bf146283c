// UNPACK.EXE -Z over archives made here by tar, 7z and Python's tarfile: the ZIP it makes is read
// by Info-ZIP unzip with every name made safe, links as plain files, past 65,535 entries too;
// what cannot be published whole is refused with no ZIP left behind.
#include "programs/unpack/repack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace brimet::programs {
namespace {

namespace fs = std::filesystem;
using brimet::testing::ProcessResult;
using brimet::testing::RunProcess;
using brimet::testing::TempDir;

TEST(SafeZipName, RootsDrivesAndEmptyPartsGoClimbingAndControlNamesAreRefused) {
  struct Case {
    const char* stored;
    const char* safe;  // nullptr: refused
  } cases[] = {
      {"GAME.EXE", "GAME.EXE"},
      {"DOCS/README.TXT", "DOCS/README.TXT"},
      {"/etc/passwd", "etc/passwd"},
      {"C:\\DOS\\COMMAND.COM", "DOS/COMMAND.COM"},
      {"c:AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"./A//B/./C", "A/B/C"},
      {"DOCS/", "DOCS"},
      {"../GAME.EXE", nullptr},
      {"A/../../B", nullptr},
      {"A\\..\\B", nullptr},
      {"BAD\x1B[2J", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string safe, why;
    bool ok = SafeZipName(c.stored, &safe, &why);
    EXPECT_EQ(ok, c.safe != nullptr) << why;
    if (ok && c.safe != nullptr) {
      EXPECT_EQ(safe, c.safe);
    }
  }
}

class RepackTest : public ::testing::Test {
 protected:
  // UNPACK.EXE -Z ARCHIVE OUT.ZIP in the scratch directory; the exit code.
  int Repack(const std::string& archive, const std::string& zip = "OUT.ZIP") {
    return RunProcess({brimet::testing::BinDir() + "/UNPACK.EXE", "-Z", archive, zip},
                      {.cwd = dir_.path()})
        .status;
  }
  void Pack(std::vector<std::string> argv, const std::string& archive) {
    argv.push_back(dir_ / archive);
    argv.push_back(".");
    ProcessResult r = RunProcess(argv, {.cwd = dir_ / "src"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::string Unzip(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"/usr/bin/unzip"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProcess(argv, {.cwd = dir_.path()}).out;
  }
  TempDir dir_;
};

// A symbolic link becomes a plain file holding its target, as the scan's extraction saw it; a
// hard link, a FIFO, a climbing name and encrypted entries are refused, and no ZIP is left.
TEST_F(RepackTest, LinksBecomeFilesAndWhatCannotBePublishedIsRefused) {
  dir_.MakeDir("src/DOCS");
  dir_.Write("src/DOCS/GAME.EXE", "MZ game");
  ASSERT_EQ(symlink("/etc/passwd", (dir_ / "src/LINK").c_str()), 0);
  Pack({"/usr/bin/tar", "cf"}, "LINK.TAR");
  ASSERT_EQ(
      RunProcess({"/usr/bin/tar", "cPf", dir_ / "ROOTED.TAR", dir_ / "src/DOCS/GAME.EXE"}).status,
      0);
  ASSERT_EQ(RunProcess({"/usr/bin/tar", "cPf", dir_ / "CLIMB.TAR", "../src/DOCS/GAME.EXE"},
                       {.cwd = dir_ / "src"})
                .status,
            0);
  Pack({"/usr/bin/7z", "a", "-bd", "-y", "-pSECRET"}, "LOCKED.7Z");
  ASSERT_EQ(link((dir_ / "src/DOCS/GAME.EXE").c_str(), (dir_ / "src/HARD.EXE").c_str()), 0);
  Pack({"/usr/bin/tar", "cf"}, "HARD.TAR");
  fs::remove(dir_ / "src/HARD.EXE");
  ASSERT_EQ(mkfifo((dir_ / "src/PIPE").c_str(), 0644), 0);
  Pack({"/usr/bin/tar", "cf"}, "FIFO.TAR");

  ASSERT_EQ(Repack("LINK.TAR"), 0);
  EXPECT_EQ(Unzip({"-p", "OUT.ZIP", "LINK"}), "/etc/passwd");
  EXPECT_EQ(Unzip({"-p", "OUT.ZIP", "DOCS/GAME.EXE"}), "MZ game");
  std::string names = Unzip({"-Z1", "OUT.ZIP"});
  for (const char* name : {"DOCS/\n", "DOCS/GAME.EXE\n", "LINK\n"})
    EXPECT_NE(names.find(name), std::string::npos) << names;
  EXPECT_EQ(names.size(), 25u) << names;
  EXPECT_EQ(Unzip({"-Z", "OUT.ZIP", "LINK"}).substr(0, 1), "-") << "not a plain file";
  // The ZIP is never written over.
  EXPECT_EQ(Repack("LINK.TAR"), 10);
  fs::remove(dir_ / "OUT.ZIP");
  ASSERT_EQ(Repack("ROOTED.TAR"), 0);
  std::string rooted = (dir_ / "src/DOCS/GAME.EXE").substr(1);
  EXPECT_EQ(Unzip({"-Z1", "OUT.ZIP"}), rooted + "\n");
  fs::remove(dir_ / "OUT.ZIP");
  for (const char* refused : {"CLIMB.TAR", "LOCKED.7Z", "HARD.TAR", "FIFO.TAR"}) {
    EXPECT_EQ(Repack(refused), 3) << refused;
    EXPECT_FALSE(fs::exists(dir_ / "OUT.ZIP")) << refused;
  }
  EXPECT_EQ(Repack("MISSING.TAR"), 9);
}

// More entries than the end record counts: the ZIP64 end records say how many.
TEST_F(RepackTest, MoreThan65535EntriesTakeZip64Records) {
  const std::string python =
      "import io, sys, tarfile\n"
      "t = tarfile.open(sys.argv[1], 'w')\n"
      "for i in range(70000):\n"
      "    info = tarfile.TarInfo('F%05d' % i); info.size = 1\n"
      "    t.addfile(info, io.BytesIO(b'x'))\n"
      "t.close()\n";
  ASSERT_EQ(RunProcess({"/usr/bin/python3", "-c", python, dir_ / "MANY.TAR"}).status, 0);
  ASSERT_EQ(Repack("MANY.TAR"), 0);
  ProcessResult tested = RunProcess({"/usr/bin/unzip", "-tq", dir_ / "OUT.ZIP"});
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_NE(Unzip({"-Z", "OUT.ZIP"}).find("70000 files"), std::string::npos);
}

}  // namespace
}  // namespace brimet::programs
