// Killing a run at random moments loses nothing: every upload stays whole somewhere, no file is
// left partial or under a temporary name, the file list holds only whole blocks, and the next
// run finishes the job. BRIMET_CRASH_TRIALS sets the number of kills (default 20).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "testing/board.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kArchives = 30;
const std::string kComment = "Checked by BRIMET\r\n";

struct Upload {
  std::string name;
  std::string bytes;
  bool good;  // has a description and is clean
};

std::vector<Upload> MakeUploads(Board& board) {
  std::vector<Upload> uploads;
  for (int i = 0; i < kArchives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "UP%03d.ZIP", i);
    std::map<std::string, std::string> files = {{"PROG.EXE", "MZ program " + std::to_string(i)},
                                                {"DATA.TXT", std::string(3000 + i, 'd')}};
    bool good = i % 7 != 3;
    if (good) files["FILE_ID.DIZ"] = "Upload " + std::to_string(i) + "\r\nsecond line\r\n";
    if (i % 11 == 5) {
      files["GAME.COM"] = EicarTestFile();
      good = false;
    }
    board.Zip(name, files);
    uploads.push_back({name, ReadFile(board / ("inbox/" + std::string(name))), good});
  }
  return uploads;
}

// A file is this upload, whole, when it is the upload with at most its ZIP comment changed: the
// bytes before the comment length field agree.
bool IsWholeCopy(const std::string& file, const Upload& upload) {
  size_t keep = upload.bytes.size() - 2;
  return file.size() >= upload.bytes.size() && file.compare(0, keep, upload.bytes, 0, keep) == 0;
}

// Today's date as a block shows it.
std::string Today() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%y", &local);
  return text;
}

// The blocks a file list may hold for an upload: its size before or after the comment, and its
// own date or, when a kill fell inside the comment's update before the date was put back,
// the date of that moment.
std::set<std::string> ValidBlocks(const Upload& u) {
  std::set<std::string> blocks;
  for (const std::string& date : {std::string("01-05-93"), Today()}) {
    for (size_t size : {u.bytes.size(), u.bytes.size() + kComment.size()}) {
      char line[128];
      std::snprintf(line, sizeof line, "%-13s%8zu  %s  ", u.name.c_str(), size, date.c_str());
      std::string first = line;
      std::string number = u.name.substr(2, 3);
      blocks.insert(first + "Upload " + std::to_string(std::stoi(number)) + "\r\n" +
                    std::string(33, ' ') + "second line\r\n");
    }
  }
  return blocks;
}

// The run's private directory beside the inbox, where it claims each upload before judging it.
constexpr const char* kClaimed = ".brimet-inbox";

// The record of which inbox file a copy in the private directory was made of: an attribute of
// the copy, or a file beside it.
bool HasRecord(Board& board, const std::string& name) {
  std::string copy = board / (std::string(kClaimed) + "/" + name);
  return getxattr(copy.c_str(), "user.brimet.source", nullptr, 0) > 0 ||
         fs::exists(board / (std::string(kClaimed) + "/." + name + ".claim"));
}

// Every upload lies whole in exactly one place: one of inbox, upload and failed directory after
// a whole run. After a kill it may lie in the private directory too, or in both the inbox and
// the private directory, when the copy has the record of its original, so that the next run
// keeps one of the two.
void CheckNothingLost(Board& board, const std::vector<Upload>& uploads, bool afterKill) {
  std::map<std::string, const Upload*> byName;
  for (const Upload& u : uploads) byName[u.name] = &u;
  std::vector<const char*> places = {"inbox", "up", "bad"};
  if (afterKill) places.push_back(kClaimed);
  for (const Upload& u : uploads) {
    int whole = 0;
    for (const char* d : places)
      if (board.In(d, u.name) && IsWholeCopy(ReadFile(board / (std::string(d) + "/" + u.name)), u))
        ++whole;
    bool copyAndOriginal = whole == 2 && board.In("inbox", u.name) && board.In(kClaimed, u.name) &&
                           HasRecord(board, u.name);
    EXPECT_TRUE(whole == 1 || copyAndOriginal)
        << u.name << (whole == 0 ? " is lost" : " lies in two places");
  }
  for (const Upload& u : uploads) {
    if (!afterKill) {
      EXPECT_FALSE(board.In(kClaimed, u.name)) << u.name << " is left claimed";
    }
  }
  for (const char* d : {"inbox", "up", "bad", kClaimed}) {
    if (!fs::exists(board / d)) continue;
    for (const auto& entry : fs::directory_iterator(board / d)) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory()) continue;    // the temporary scan directory may be left
      if (name == ".brimet.lock") continue;  // the board's lock stays, whoever holds it
      // A copy's record, or an inbox name caught on its way out, which the next run settles.
      if (afterKill && d == std::string(kClaimed) && name[0] == '.' &&
          (name.ends_with(".claim") || name.ends_with(".inbox")))
        continue;
      EXPECT_NE(name[0], '.') << d << "/" << name << " is left under a temporary name";
      if (name == "FILE_ID.DIZ") continue;
      auto it = byName.find(name);
      ASSERT_NE(it, byName.end()) << d << "/" << name << " is not an upload";
      EXPECT_TRUE(IsWholeCopy(ReadFile(entry.path()), *it->second)) << d << "/" << name;
    }
  }
  // The file list: whole blocks only, of good uploads.
  std::set<std::string> valid;
  for (const Upload& u : uploads)
    if (u.good) valid.merge(ValidBlocks(u));
  std::string list = board.FileList();
  size_t at = 0;
  while (at < list.size()) {
    bool matched = false;
    for (const std::string& block : valid) {
      if (list.compare(at, block.size(), block) == 0) {
        at += block.size();
        matched = true;
        break;
      }
    }
    ASSERT_TRUE(matched) << "a partial block at " << at << ": " << list.substr(at, 80);
  }
}

// With the file base on, every block of the file list has exactly one published row, which names
// that block's place and bytes, and every row has its block and its file in the upload directory.
void CheckRowsMatchBlocks(Board& board, const std::vector<Upload>& uploads) {
  std::set<std::string> valid;
  for (const Upload& u : uploads)
    if (u.good) valid.merge(ValidBlocks(u));
  std::string list = board.FileList();
  std::map<size_t, std::string> blocks;  // offset -> bytes
  for (size_t at = 0; at < list.size();) {
    size_t before = at;
    for (const std::string& block : valid)
      if (list.compare(at, block.size(), block) == 0) {
        blocks[at] = block;
        at += block.size();
        break;
      }
    ASSERT_NE(at, before) << "a partial block at " << at;
  }
  const std::string query =
      "SELECT state, list_offset, list_length, name, crc32, hex(block) FROM files "
      "ORDER BY list_offset";
  std::string out =
      RunProcess({"/usr/bin/sqlite3", "-separator", "|", board / "files.db", query}).out;
  std::istringstream in(out);
  size_t rows = 0;
  for (std::string line; std::getline(in, line); ++rows) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
    ASSERT_EQ(f.size(), 6u) << line;
    EXPECT_EQ(f[0], "published") << line;
    auto it = blocks.find(std::stoul(f[1]));
    ASSERT_NE(it, blocks.end()) << "a row without its block: " << line;
    EXPECT_EQ(std::stoul(f[2]), it->second.size()) << line;
    EXPECT_EQ(it->second.substr(0, f[3].size()), f[3]) << line;
    std::string file = ReadFile(board / ("up/" + f[3]));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lX",
                  crc32(0, reinterpret_cast<const Bytef*>(file.data()), file.size()));
    EXPECT_EQ(f[4], crc) << "the row's file is not in the upload directory: " << line;
  }
  EXPECT_EQ(rows, blocks.size()) << "blocks and published rows differ in number";
}

TEST(EndToEndCrash, KilledRunsLoseNothing) {
  const char* env = std::getenv("BRIMET_CRASH_TRIALS");
  int trials = env ? std::atoi(env) : 20;
  Board master({.scan = true, .comment = true});
  std::vector<Upload> uploads = MakeUploads(master);

  // One whole run tells how long a run takes, and what it ends with.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(master.Run().status, 0);
  auto runTime = std::chrono::steady_clock::now() - started;

  std::mt19937 random(12345);
  int archivesChecked = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Board board({.scan = true, .comment = true});
    // Every other trial keeps a file base and refuses duplicates by content.
    bool fileBase = trial % 4 >= 2;
    if (fileBase)
      board.options().settings = {"[brimet]", "FILE BASE = " + (board / "files.db"),
                                  "DUPLICATES = hash"};
    for (const Upload& u : uploads) board.dir().Write("inbox/" + u.name, u.bytes);
    for (const Upload& u : uploads) board.SetDate("inbox/" + u.name, "199301051407");
    // Kill once or twice in a row before the run that finishes.
    int kills = 1 + trial % 2;
    for (int k = 0; k < kills; ++k) {
      pid_t pid = board.StartRun();
      ASSERT_GT(pid, 0);
      auto delay = std::chrono::duration_cast<std::chrono::microseconds>(runTime) *
                   std::uniform_real_distribution<double>(0.0, 1.0)(random);
      std::this_thread::sleep_for(delay);
      kill(-pid, SIGKILL);
      WaitProcess(pid);
      CheckNothingLost(board, uploads, true);
    }
    bool left = false;
    for (const Upload& u : uploads)
      left = left || board.In("inbox", u.name) || board.In(kClaimed, u.name);
    // A run that finds nothing left to do ends with code 2.
    ASSERT_EQ(board.Run().status, left ? 0 : 2);
    CheckNothingLost(board, uploads, false);
    for (const Upload& u : uploads) {
      EXPECT_FALSE(board.In("inbox", u.name)) << u.name << " was not finished";
      EXPECT_TRUE(board.In(u.good ? "up" : "bad", u.name)) << u.name;
      if (u.good) {
        bool listed = false;
        for (const std::string& block : ValidBlocks(u))
          listed = listed || board.FileList().find(block) != std::string::npos;
        EXPECT_TRUE(listed) << u.name << " has no block";
      }
      ++archivesChecked;
    }
    if (fileBase) CheckRowsMatchBlocks(board, uploads);
  }
  RecordProperty("archives_checked", archivesChecked);
  std::printf("crash trials: %d, archives checked: %d\n", trials, archivesChecked);
}

}  // namespace
}  // namespace brimet::testing
