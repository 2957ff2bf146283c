// Whole runs with CONVERT TO ZIP: uploads of other types, made by the machine's own archivers,
// are published as ZIPs of their base name that any unzip reads, with their folders and dates;
// what cannot be converted, or would take a name already taken, is not published; a run killed
// at any moment loses nothing and publishes nothing half-made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/board.h"
#include "testing/eicar.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

Lines ConvertSettings(const Board& board) {
  return {"[brimet]", "UPLOAD TYPES = ZIP 7Z ARJ TGZ", "CONVERT TO ZIP = Y",
          "FILE BASE = " + (board / "files.db")};
}

// Packs the files (name -> bytes, folders in the names) with the archiver's command into the
// inbox as NAME; every file dated `stamp` (touch -d), README.TXT a day later.
void Pack(Board& board, const std::string& name, std::vector<std::string> argv, const Files& files,
          const std::string& stamp = "2003-04-05 06:07:09") {
  std::string src = board.dir().MakeDir("src/" + name);
  argv.push_back(board / ("inbox/" + name));
  for (const auto& [file, bytes] : files) {
    fs::create_directories(fs::path(src + "/" + file).parent_path());
    board.dir().Write("src/" + name + "/" + file, bytes);
    bool readme = file.ends_with("README.TXT");
    RunProcess({"/usr/bin/touch", "-d", readme ? "2003-04-06 10:11:12" : stamp, src + "/" + file});
    argv.push_back(file);
  }
  ProcessResult r = RunProcess(argv, {.cwd = src});
  ASSERT_EQ(r.status, 0) << name << ": " << r.out;
}

const std::vector<std::string> k7z = {"/usr/bin/7z", "a", "-bd", "-y"};
const std::vector<std::string> kArj = {"/usr/bin/arj", "a", "-y"};
const std::vector<std::string> kTgz = {"/usr/bin/tar", "czf"};

// The date and time of every file entry of a ZIP by its name, as Info-ZIP's zipinfo shows them
// (yyyymmdd.hhmmss, local time).
std::map<std::string, std::string> ZipFiles(const std::string& zip) {
  std::istringstream in(RunProcess({"/usr/bin/zipinfo", "-T", zip}).out);
  std::map<std::string, std::string> entries;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() == 8 && w[0][0] == '-') entries[w[7]] = w[6];
  }
  return entries;
}

// Whether zipinfo's stamp is the touch -d text's time to a DOS time's two seconds: zipinfo shows
// the exact time when the entry holds one besides its DOS time.
bool SameStamp(const std::string& shown, const std::string& stamp) {
  time_t t = std::stol(RunProcess({"/usr/bin/date", "-d", stamp, "+%s"}).out);
  for (time_t each : {t, t - t % 2}) {
    tm local{};
    localtime_r(&each, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &local);
    if (shown == text) return true;
  }
  return false;
}

// The last n lines of the run log.
Lines LastLines(const Board& board, size_t n) {
  Lines all = board.LogLines();
  return Lines(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
}

TEST(EndToEndConvert, UploadsOfOtherTypesArePublishedAsZips) {
  Board board({.scan = true, .comment = true});
  board.options().settings = ConvertSettings(board);
  const Files files = {{"FILE_ID.DIZ", "A converted game\r\n"},
                       {"DOCS/README.TXT", "read me\n"},
                       {"GAME.EXE", std::string(70000, 'g') + "MZ"}};
  struct Case {
    const char* original;
    const char* zip;
    const std::vector<std::string>& archiver;
  } cases[] = {
      {"GAME.7Z", "GAME.ZIP", k7z}, {"TOOL.ARJ", "TOOL.ZIP", kArj}, {"DEMO.TGZ", "DEMO.ZIP", kTgz}};
  for (const Case& c : cases) Pack(board, c.original, c.archiver, files);
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out << board.Stderr();
  Lines expected;
  for (const Case& c : cases) {
    expected.push_back(std::string(c.original) + " converted to " + c.zip);
    expected.push_back(std::string(c.zip) + " successfully moved and description added");
  }
  std::sort(expected.begin(), expected.end());
  Lines logged = board.LogLines();
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, expected) << board.Stderr();
  std::string list = board.FileList();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.original);
    std::string zip = board / (std::string("up/") + c.zip);
    EXPECT_FALSE(board.In("up", c.original));
    EXPECT_FALSE(board.In("inbox", c.original));
    ProcessResult tested = RunProcess({"/usr/bin/unzip", "-t", zip});
    EXPECT_EQ(tested.status, 0) << tested.out;
    std::map<std::string, std::string> entries = ZipFiles(zip);
    ASSERT_EQ(entries.size(), 3u) << RunProcess({"/usr/bin/zipinfo", zip}).out;
    EXPECT_TRUE(SameStamp(entries["DOCS/README.TXT"], "2003-04-06 10:11:12"));
    EXPECT_TRUE(SameStamp(entries["FILE_ID.DIZ"], "2003-04-05 06:07:09"));
    EXPECT_TRUE(SameStamp(entries["GAME.EXE"], "2003-04-05 06:07:09"));
    EXPECT_EQ(RunProcess({"/usr/bin/unzip", "-p", zip, "DOCS/README.TXT"}).out, "read me\n");
    // The board's comment, and the block with the ZIP's own name and size.
    EXPECT_NE(RunProcess({"/usr/bin/unzip", "-z", zip}).out.find("Checked by BRIMET"),
              std::string::npos);
    char first[64];
    std::snprintf(first, sizeof first, "%-13s%8ju  ", c.zip, fs::file_size(zip));
    EXPECT_NE(list.find(first), std::string::npos) << list;
  }
  // The file base records what was published: ZIPs.
  ProcessResult types = RunProcess({"/usr/bin/sqlite3", board / "files.db",
                                    "SELECT name || ' ' || type FROM files ORDER BY name"});
  EXPECT_EQ(types.out, "DEMO.ZIP ZIP\nGAME.ZIP ZIP\nTOOL.ZIP ZIP\n");
  for (const fs::directory_entry& e : fs::directory_iterator(board / Board::kPrivateDir))
    EXPECT_EQ(e.path().filename(), ".brimet.lock") << "left in the private directory";
}

// What cannot be converted, or would be published under a name taken already, is not published;
// nothing of either is left behind.
TEST(EndToEndConvert, InfectedDamagedAndDuplicateUploadsAreNotPublished) {
  Board board;
  board.options().settings = ConvertSettings(board);
  const Files clean = {{"FILE_ID.DIZ", "Clean\r\n"}, {"GAME.EXE", "MZ game"}};
  Pack(board, "GAME.7Z", k7z, clean);
  Pack(board, "GAME.ARJ", kArj, clean);
  Pack(board, "OLD.TGZ", kTgz, clean);
  board.dir().Write("up/OLD.ZIP", "published before");
  // Stored, not compressed, so that the listing reads the directory and only the conversion
  // reads the data, whose CRC no longer matches.
  std::string noise;
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<char>(random()));
  Pack(board, "BROKEN.7Z", {"/usr/bin/7z", "a", "-bd", "-y", "-mx0"},
       {{"FILE_ID.DIZ", "Broken\r\n"}, {"DATA.BIN", noise}});
  {
    std::string bytes = ReadFile(board / "inbox/BROKEN.7Z");
    bytes[bytes.find(noise.substr(100, 16)) + 8] ^= 0x55;
    board.dir().Write("inbox/BROKEN.7Z", bytes);
  }
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"ERROR in .ZIP : BROKEN.7Z", "GAME.7Z converted to GAME.ZIP",
                                     "GAME.ZIP successfully moved and description added",
                                     "Duplicate file : GAME.ARJ", "Duplicate file : OLD.TGZ"}));
  std::string err = board.Stderr();
  EXPECT_NE(err.find("BROKEN.7Z: to the failed directory: it cannot be converted to ZIP: "),
            std::string::npos)
      << err;
  for (const char* name : {"BROKEN.7Z", "GAME.ARJ", "OLD.TGZ"}) EXPECT_TRUE(board.In("bad", name));
  EXPECT_EQ(ReadFile(board / "up/OLD.ZIP"), "published before");
  EXPECT_FALSE(board.In("up", "BROKEN.ZIP"));
  for (const fs::directory_entry& e : fs::directory_iterator(board / Board::kPrivateDir))
    EXPECT_EQ(e.path().filename(), ".brimet.lock") << "left in the private directory";
}

// The scan of the original comes first: an infected 7Z is never converted.
TEST(EndToEndConvert, AnInfected7zIsRejectedByTheScan) {
  Board board({.scan = true});
  board.options().settings = ConvertSettings(board);
  Pack(board, "VIRUS.7Z", k7z, {{"FILE_ID.DIZ", "Infected\r\n"}, {"EICAR.COM", EicarTestFile()}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_EQ(board.LogLines(), (Lines{"VIRUS Detected in .ZIP : VIRUS.7Z"}));
  EXPECT_TRUE(board.In("bad", "VIRUS.7Z"));
  EXPECT_FALSE(board.In("up", "VIRUS.ZIP"));
  EXPECT_FALSE(board.In("bad", "VIRUS.ZIP"));
}

// No room for the ZIP in the private directory (a small tmpfs there, in a mount namespace of this
// test's own): the original stays claimed, nothing of the ZIP is left, and the next run, with
// room, converts and publishes it.
TEST(EndToEndConvert, NoRoomForTheZipLeavesTheOriginalForTheNextRun) {
  Board board;
  board.options().settings = ConvertSettings(board);
  std::string noise;
  std::mt19937 random(11);
  for (int i = 0; i < 300000; ++i) noise.push_back(static_cast<char>(random()));
  Pack(board, "GAME.7Z", {"/usr/bin/7z", "a", "-bd", "-y", "-mx0"},
       {{"FILE_ID.DIZ", "Roomy\r\n"}, {"DATA.BIN", noise}});
  std::string claimDir = board.dir().MakeDir(Board::kPrivateDir);
  bool mounted = unshare(CLONE_NEWNS) == 0 &&
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", claimDir.c_str(), "tmpfs", 0, "size=480k,mode=0700") == 0;
  if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  ASSERT_EQ(board.Run().status, 0) << board.Stderr();
  Lines logged = board.LogLines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Upload left in place - GAME.7Z (not converted to ZIP: ", 0), 0u)
      << logged[0];
  EXPECT_TRUE(board.In(Board::kPrivateDir, "GAME.7Z"));
  EXPECT_FALSE(board.In(Board::kPrivateDir, ".GAME.7Z.zip-new"));
  EXPECT_FALSE(board.In(Board::kPrivateDir, "GAME.ZIP"));
  ASSERT_EQ(mount(nullptr, claimDir.c_str(), nullptr, MS_REMOUNT, "size=4m,mode=0700"), 0);
  ASSERT_EQ(board.Run().status, 0) << board.Stderr();
  EXPECT_EQ(LastLines(board, 2), (Lines{"GAME.7Z converted to GAME.ZIP",
                                        "GAME.ZIP successfully moved and description added"}));
  EXPECT_TRUE(board.In("up", "GAME.ZIP"));
  EXPECT_EQ(RunProcess({"/usr/bin/unzip", "-p", board / "up/GAME.ZIP", "DATA.BIN"}).out, noise);
  umount2(claimDir.c_str(), MNT_DETACH);
}

// A run killed at any moment of its conversions leaves each upload as its original or as a
// whole ZIP, never both and never a half-written ZIP under a name a run takes; the next run
// publishes every one once. BRIMET_CRASH_TRIALS sets the number of kills (default 20).
TEST(EndToEndConvert, KilledConversionsLoseNothing) {
  const char* env = std::getenv("BRIMET_CRASH_TRIALS");
  int trials = env ? std::atoi(env) : 20;
  constexpr int kUploads = 6;
  auto fill = [&](Board& board) {
    board.options().settings = ConvertSettings(board);
    for (int i = 0; i < kUploads; ++i) {
      std::string big(400000 + i, 'x');
      for (size_t k = 0; k < big.size(); k += 7) big[k] = static_cast<char>(k * 31 + i);
      Pack(board, "UP" + std::to_string(i) + ".7Z", k7z,
           {{"FILE_ID.DIZ", "Upload " + std::to_string(i) + "\r\n"}, {"DATA.BIN", big}});
    }
  };
  Board master({.scan = true, .comment = true});
  fill(master);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(master.Run().status, 0);
  auto runTime = std::chrono::steady_clock::now() - started;
  std::mt19937 random(4242);
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Board board({.scan = true, .comment = true});
    fill(board);
    std::map<std::string, std::string> originals;
    for (int i = 0; i < kUploads; ++i) {
      std::string name = "UP" + std::to_string(i) + ".7Z";
      originals[name] = ReadFile(board / ("inbox/" + name));
    }
    pid_t pid = board.StartRun();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                                std::uniform_real_distribution<double>(0.0, 1.0)(random));
    kill(-pid, SIGKILL);
    WaitProcess(pid);
    // Each upload is its original (in the inbox or claimed, whole) or a ZIP that unzip takes.
    for (const auto& [name, bytes] : originals) {
      std::string zip = name.substr(0, name.find('.')) + ".ZIP";
      int places = 0;
      for (const char* d : {"inbox", Board::kPrivateDir})
        if (board.In(d, name) && ReadFile(board / (std::string(d) + "/" + name)) == bytes) ++places;
      // The original set aside is the original still until its ZIP has its name.
      std::string aside = std::string(Board::kPrivateDir) + "/." + name + ".converted";
      if (!board.In(Board::kPrivateDir, zip) && fs::exists(board / aside) &&
          ReadFile(board / aside) == bytes)
        ++places;
      for (const char* d : {Board::kPrivateDir, "up"}) {
        if (!board.In(d, zip)) continue;
        ++places;
        std::string path = board / (std::string(d) + "/" + zip);
        EXPECT_EQ(RunProcess({"/usr/bin/unzip", "-tq", path}).status, 0) << path;
      }
      // A claimed original with its inbox name still standing is the one case of two.
      bool both = places == 2 && board.In("inbox", name) && board.In(Board::kPrivateDir, name);
      EXPECT_TRUE(places == 1 || both) << name << " lies in " << places << " places";
    }
    bool left = false;
    for (const auto& [name, bytes] : originals)
      left = left || board.Left(name) ||
             board.In(Board::kPrivateDir, name.substr(0, name.find('.')) + ".ZIP");
    // A run that finds nothing left to do ends with code 2.
    ASSERT_EQ(board.Run().status, left ? 0 : 2) << board.Stderr();
    for (const auto& [name, bytes] : originals) {
      std::string zip = name.substr(0, name.find('.')) + ".ZIP";
      EXPECT_TRUE(board.In("up", zip)) << zip << "\n" << board.Stderr();
      EXPECT_FALSE(board.Left(name)) << name;
      std::string block = zip + "  ";
      size_t first = board.FileList().find(block);
      EXPECT_NE(first, std::string::npos) << zip;
      EXPECT_EQ(board.FileList().find(block, first + 1), std::string::npos) << zip << " twice";
    }
    for (const fs::directory_entry& e : fs::directory_iterator(board / Board::kPrivateDir))
      EXPECT_EQ(e.path().filename(), ".brimet.lock") << "left in the private directory";
  }
}

}  // namespace
}  // namespace brimet::testing
