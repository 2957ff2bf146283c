// Full disks: every place a run writes to, on a small file system that fills up. Each case ends
// the way the run's rules say, loses no upload, leaves no partial or temporary file, and the next
// run, with room again, finishes the job.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "testing/board.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kTempDirName = "BR101100.$$$";
constexpr const char* kFiller = "FILLER";

// A small tmpfs mounted over a directory, in a mount namespace of this test process's own so
// that nobody else sees it; the runs the test starts inherit it.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    static const bool ownNamespace =
        unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ =
        ownNamespace && mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  /// Takes every free page with the file FILLER; true when the disk is then full.
  bool Fill() const {
    int fd = open((dir_ + "/" + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    const std::string page(4096, 'f');
    while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
  }

  /// Makes the file system larger, keeping everything on it.
  bool Grow(const std::string& size) const {
    return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

struct Upload {
  std::string name;
  std::map<std::string, std::string> files;
  std::string bytes;  // the archive as uploaded
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// A.ZIP with a description and B.ZIP without one, each larger than the small disk (data that
// does not compress), so that a copy or an extraction onto that disk fails halfway.
std::vector<Upload> MakeUploads(Board& board) {
  std::vector<Upload> uploads = {
      {"A.ZIP",
       {{"DATA.BIN", RandomBytes(200000, 1)}, {"FILE_ID.DIZ", "Big upload\r\nsecond line\r\n"}}},
      {"B.ZIP", {{"DATA.BIN", RandomBytes(200000, 2)}, {"README.TXT", "no description\r\n"}}}};
  for (Upload& u : uploads) {
    board.Zip(u.name, u.files);
    u.bytes = ReadFile(board / ("inbox/" + u.name));
  }
  return uploads;
}

std::string BlockOf(const Upload& u, const std::string& firstLine) {
  char head[64];
  std::snprintf(head, sizeof head, "%-13s%8zu  01-05-93  ", u.name.c_str(), u.bytes.size());
  return head + firstLine + "\r\n" + std::string(33, ' ') + "second line\r\n";
}

// The log lines after the last run header; nullopt when the log holds no header.
std::optional<Lines> LastRunLines(const std::string& log) {
  const std::string header = std::string(45, '*') + "\r\n";
  size_t at = log.rfind(header);
  if (at == std::string::npos) return std::nullopt;
  at += header.size();
  for (int skip = 0; skip < 2 && at != std::string::npos; ++skip) {
    at = log.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  Lines lines;
  while (at != std::string::npos && at < log.size()) {
    size_t end = log.find("\r\n", at);
    lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : end + 2;
  }
  return lines;
}

// Every upload is whole in at least one of inbox, up and bad; nothing else lies there but the
// filler of the small disk; a temporary scan directory holds only whole extracted entries.
void CheckNothingLost(const Board& board, const std::vector<Upload>& uploads) {
  std::map<std::string, const Upload*> byName;
  std::set<std::string> entries;
  for (const Upload& u : uploads) {
    byName[u.name] = &u;
    for (const auto& [name, bytes] : u.files) entries.insert(bytes);
  }
  for (const Upload& u : uploads) {
    int whole = 0;
    for (const char* d : {"inbox", Board::kPrivateDir, "up", "bad"})
      whole += board.In(d, u.name) && ReadFile(board / (d + ("/" + u.name))) == u.bytes;
    EXPECT_GE(whole, 1) << u.name << " is lost";
  }
  for (const char* d : {"inbox", "up", "bad", "disk"}) {
    if (!fs::exists(board / d)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(board / d)) {
      std::string where = fs::relative(entry.path(), board.dir().path()).string();
      std::string name = entry.path().filename().string();
      std::string parent = entry.path().parent_path().filename().string();
      if (entry.is_directory()) {
        EXPECT_EQ(name, kTempDirName) << where;
      } else if (parent == kTempDirName) {
        EXPECT_TRUE(entries.count(ReadFile(entry.path()))) << where << " is partial";
      } else if (name != kFiller && std::string(d) != "disk") {
        auto it = byName.find(name);
        ASSERT_NE(it, byName.end()) << where << " is not an upload";
        EXPECT_EQ(ReadFile(entry.path()), it->second->bytes) << where << " is partial";
      }
    }
  }
}

struct DiskCase {
  std::string name;
  std::string disk;  // the board directory on the small disk ("disk" is an extra one)
  bool fill;         // fill the disk first; else the uploads are simply larger than it
  bool listOnDisk, logOnDisk, workOnDisk;
  std::string listBefore, logBefore;
  int status;
  std::string message;            // the exit screen's message; empty for a run that completes
  std::optional<Lines> logLines;  // nullopt: the run header could not be written
  int blocks;                     // A.ZIP's blocks in the file list after the run
  bool scan = true;
  std::string size = "64k";    // the small disk's size
  std::string homeOfA = "up";  // where A.ZIP ends once there is room
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// What the run printed from its exit screen on; the scanner's own report comes before it.
std::string ExitScreen(const std::string& out) {
  size_t at = out.find("BRIMET v 1.41");
  return at == std::string::npos ? "" : out.substr(at);
}

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, EndsAsTheRulesSayLosesNothingAndTheNextRunFinishes) {
  const DiskCase& c = GetParam();
  Board board(
      {.scan = c.scan, .listIn = c.listOnDisk ? "disk" : "", .logIn = c.logOnDisk ? "disk" : ""});
  board.dir().MakeDir("disk");
  if (c.workOnDisk) board.options().workDir = board / "disk";
  std::vector<Upload> uploads = MakeUploads(board);
  SmallDisk disk(board / c.disk, c.size);
  if (!disk.mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.why();
  }
  if (c.disk == "inbox") {
    for (const Upload& u : uploads) board.dir().Write("inbox/" + u.name, u.bytes);
    for (const Upload& u : uploads) board.SetDate("inbox/" + u.name, "199301051407");
  }
  board.dir().Write(c.listOnDisk ? "disk/files.bbs" : "files.bbs", c.listBefore);
  if (!c.logBefore.empty()) board.dir().Write("disk/BRIMET.LOG", c.logBefore);
  if (c.fill) {
    ASSERT_TRUE(disk.Fill());
  }
  const std::string block = BlockOf(uploads[0], "Big upload");
  auto listWith = [&](int blocks) {
    std::string list = c.listBefore;
    for (int i = 0; i < blocks; ++i) list += block;
    return list;
  };

  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_EQ(ExitScreen(r.out),
            c.message.empty() ? "" : "BRIMET v 1.41\r\n\r\n" + c.message + "\r\n");
  EXPECT_EQ(board.Log().substr(0, c.logBefore.size()), c.logBefore);
  EXPECT_EQ(LastRunLines(board.Log()), c.logLines);
  if (!c.logLines) {
    EXPECT_EQ(board.Log(), c.logBefore);
  }
  EXPECT_EQ(board.FileList(), listWith(c.blocks));
  CheckNothingLost(board, uploads);

  // With room again the next run takes what was left; an archive whose block went in before
  // its move failed is listed once more.
  ASSERT_TRUE(disk.Grow("4m"));
  Lines expected;
  int blocks = c.blocks;
  if (board.Left("A.ZIP")) {
    expected.push_back("A.ZIP successfully moved and description added");
    ++blocks;
  }
  if (board.Left("B.ZIP")) expected.push_back("NO .DIZ found in : B.ZIP");
  bool left = !expected.empty();
  if (!left) expected.push_back("No archive files found.");
  r = board.Run();
  EXPECT_EQ(r.status, left ? 0 : 2) << r.out;
  EXPECT_EQ(LastRunLines(board.Log()), expected);
  EXPECT_EQ(board.FileList(), listWith(blocks));
  CheckNothingLost(board, uploads);
  for (const auto& [name, home] :
       {std::pair{"A.ZIP", c.homeOfA.c_str()}, std::pair{"B.ZIP", "bad"}})
    for (const char* d : {"inbox", "up", "bad"})
      EXPECT_EQ(board.In(d, name), std::string(d) == home) << d << "/" << name;
  EXPECT_FALSE(board.In("inbox", kTempDirName));
  EXPECT_FALSE(board.In("disk", kTempDirName));
  EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));
}

// The file list ends 30 bytes before the end of its last page, so the block fails after its
// first bytes; the log that fills during the run has room for exactly its run header.
const std::string kOldList = std::string(4064, 'L') + "\r\n";
const std::string kOldLog = std::string(4024, 'x') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    , FullDisk,
    ::testing::Values(
        // An upload larger than the room left stays in the inbox, its block taken back, and
        // the run goes on: the next run lists it once.
        DiskCase{"UploadDirectory", "up", false, false, false, false, "", "", 0, "",
                 Lines{"Upload left in place - A.ZIP (too big for the upload directory)",
                       "NO .DIZ found in : B.ZIP"},
                 0},
        DiskCase{"FailedDirectory", "bad", false, false, false, false, "", "", 0, "",
                 Lines{"A.ZIP successfully moved and description added", "NO .DIZ found in : B.ZIP",
                       "Upload left in place - B.ZIP (too big for the failed directory)"},
                 1},
        DiskCase{"FileList", "disk", true, true, false, false, kOldList, "", 5,
                 "ERROR: - Specified FILE LIST path is not valid.", Lines{}, 0},
        DiskCase{"LogAtTheStart", "disk", true, false, true, false, "", "", 61,
                 "ERROR: - Fatal DOS error number :  61", std::nullopt, 0},
        DiskCase{"LogDuringTheRun", "disk", true, false, true, false, "", kOldLog, 0, "", Lines{},
                 1},
        // An upload larger than the whole file system of the temporary directory could never
        // be scanned: it is its own fault, not a shortage of the machine's.
        DiskCase{"TemporaryDirectory", "disk", false, false, false, true, "", "", 0, "",
                 Lines{"ERROR in .ZIP : A.ZIP", "NO .DIZ found in : B.ZIP"}, 0, true, "64k", "bad"},
        // A full inbox takes nothing of the run: the uploads are claimed out of it by a copy
        // into the private directory, where FILE_ID.DIZ is extracted.
        DiskCase{
            "Inbox", "inbox", true, false, false, false, "", "", 0, "",
            Lines{"A.ZIP successfully moved and description added", "NO .DIZ found in : B.ZIP"}, 1,
            false, "1m"}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return info.param.name; });

// Too big to scan is the upload's fault: one that could never be extracted where the scan works
// (over the SCAN LIMIT, or over the whole of the temporary directory's file system) goes to the
// failed directory; one that only finds no room at the moment is left for a later run. Either
// way the run goes on with the next upload.
TEST(ScanRoom, TooBigToScanIsTheUploadsFaultNoRoomNowWaits) {
  struct Case {
    const char* what;
    std::string size;  // the small disk that holds the work directory
    size_t filler;     // bytes put on it first
    std::vector<std::string> settings;
    const char* where;  // where BIG.ZIP goes
    std::string reason;
  } cases[] = {
      {"bigger than the file system",
       "64m",
       0,
       {},
       "bad",
       "to the failed directory: too big to scan: 100.2 MiB unpacked in 3 files; the temporary "
       "directory's file system holds 64 MiB in all"},
      {"over the scan limit",
       "4g",
       0,
       {"[brimet]", "SCAN LIMIT = 64M"},
       "bad",
       "to the failed directory: too big to scan: 100.2 MiB unpacked, limit 64 MiB (SCAN LIMIT)"},
      {"no room at the moment",
       "160m",
       100 << 20,
       {},
       Board::kPrivateDir,
       "left for the next run: no room to scan it now: 100.2 MiB unpacked, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board({.scan = true});
    board.options().workDir = board.dir().MakeDir("disk");
    board.options().settings = c.settings;
    // 102 KB that inflate to 100 MiB, and an ordinary upload after it.
    std::string src = board.dir().MakeDir("src/big");
    board.dir().Write("src/big/FILE_ID.DIZ", "Mostly nothing\r\n");
    fs::resize_file(board.dir().Write("src/big/ZEROS.BIN", ""), 100 << 20);
    RunProcess({"/usr/bin/zip", "-q", board / "inbox/BIG.ZIP", "FILE_ID.DIZ", "ZEROS.BIN"},
               {.cwd = src});
    board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}, {"PROG.EXE", "MZ good"}});
    SmallDisk disk(board / "disk", c.size);
    if (!disk.mounted()) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.why();
    }
    if (c.filler > 0) board.dir().Write("disk/" + std::string(kFiller), std::string(c.filler, 'f'));
    ProcessResult r = board.Run();
    EXPECT_EQ(r.status, 0) << r.out << board.Stderr();
    EXPECT_TRUE(board.In(c.where, "BIG.ZIP"));
    EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
    EXPECT_NE(board.Stderr().find("brimet: BIG.ZIP: " + c.reason), std::string::npos)
        << board.Stderr();
    std::string logged = board.LogLines().empty() ? "" : board.LogLines()[0];
    EXPECT_EQ(logged.rfind(std::string(c.where) == "bad" ? "ERROR in .ZIP : BIG.ZIP"
                                                         : "Upload left in place - BIG.ZIP (no "
                                                           "room to scan it now: ",
                           0),
              0u)
        << logged;
    if (std::string(c.where) == Board::kPrivateDir) {
      // With room again the next run takes it.
      fs::remove(board / ("disk/" + std::string(kFiller)));
      EXPECT_EQ(board.Run().status, 0);
      EXPECT_TRUE(board.In("up", "BIG.ZIP"));
    }
  }
}

}  // namespace
}  // namespace brimet::testing
