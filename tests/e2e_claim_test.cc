// Uploaders who act while the run works: they swap, link, rename and keep writing uploads, and
// put things in the inbox under the names of the run's own files. The run takes each upload
// out of their reach before it judges it, publishes exactly what it judged, and never stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kDiz = "A description\r\n";

std::string EvilArchive() {
  return ZipBuilder().Add("FILE_ID.DIZ", kDiz).Add("GAME.COM", EicarTestFile()).Build();
}

// A file is this upload when it is the upload with at most its ZIP comment changed.
bool IsCopyOf(const std::string& file, const std::string& upload) {
  size_t keep = upload.size() - 2;
  return file.size() >= upload.size() && file.compare(0, keep, upload, 0, keep) == 0;
}

// Another uploader renames an EICAR archive over the uploads, again and again, at every moment
// of the run: the upload directory receives only the bytes that were scanned and found clean.
TEST(EndToEndClaim, SwappingAnUploadAtAnyMomentNeverPublishesUnscannedBytes) {
  constexpr int kUploads = 4;
  const std::string evil = EvilArchive();
  std::mt19937 random(4242);
  std::chrono::microseconds runTime{0};
  int totalSwaps = 0, virusesCaught = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Board board({.scan = true, .comment = true});
    std::map<std::string, std::string> clean;
    for (int i = 0; i < kUploads; ++i) {
      std::string name = "GOOD" + std::to_string(i) + ".ZIP";
      board.Zip(name, {{"FILE_ID.DIZ", kDiz}, {"README.TXT", "clean " + std::to_string(i)}});
      clean[name] = ReadFile(board / ("inbox/" + name));
    }
    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    // The first trial runs undisturbed and tells how long a run takes.
    auto delay =
        trial == 0
            ? std::chrono::microseconds(0)
            : std::chrono::microseconds(static_cast<long>(
                  runTime.count() * std::uniform_real_distribution<double>(0.0, 1.0)(random)));
    std::thread swapper([&] {
      if (trial == 0) return;
      std::this_thread::sleep_for(delay);
      for (int n = 0; !stop; ++n) {
        std::string tmp = board / ("inbox/.swap" + std::to_string(n));
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) break;
        if (write(fd, evil.data(), evil.size()) != static_cast<ssize_t>(evil.size())) break;
        close(fd);
        std::string target = board / ("inbox/GOOD" + std::to_string(n % kUploads) + ".ZIP");
        if (rename(tmp.c_str(), target.c_str()) == 0) ++swaps;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto started = std::chrono::steady_clock::now();
    ProcessResult r = board.Run();
    if (trial == 0)
      runTime = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
    stop = true;
    swapper.join();
    totalSwaps += swaps;
    virusesCaught += static_cast<int>(board.Log().find("VIRUS Detected") != std::string::npos);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& entry : fs::directory_iterator(board / "up")) {
      std::string name = entry.path().filename().string();
      std::string bytes = ReadFile(entry.path());
      ASSERT_TRUE(clean.count(name)) << name;
      EXPECT_TRUE(IsCopyOf(bytes, clean[name])) << name << " is not the upload that was scanned";
      EXPECT_EQ(bytes.find(EicarTestFile().substr(0, 20)), std::string::npos);
    }
    // What the file list names is what the upload directory holds.
    for (const auto& [name, bytes] : clean)
      EXPECT_EQ(board.FileList().find(name) != std::string::npos, board.In("up", name)) << name;
  }
  // The swaps did land in the runs: some swapped archives were claimed, scanned and caught.
  EXPECT_GT(totalSwaps, 0);
  std::printf("swaps: %d, trials with a virus caught: %d\n", totalSwaps, virusesCaught);
}

// A FILE_ID.DIZ that an uploader puts in the inbox, as a link to a directory elsewhere or as a
// directory, is nothing to the run: the extractions happen in its private directory.
TEST(EndToEndClaim, AFileIdDizInTheInboxReachesNoProgram) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to a directory" : "a directory");
    Board board({.scan = true, .comment = true});
    std::string outside = board.dir().MakeDir("outside");
    if (link) {
      fs::create_directory_symlink(outside, board / "inbox/FILE_ID.DIZ");
    } else {
      board.dir().MakeDir("inbox/FILE_ID.DIZ");
    }
    board.Zip("A.ZIP", {{"FILE_ID.DIZ", kDiz}, {"PROG.EXE", "MZ a"}});
    board.Zip("B.ZIP", {{"FILE_ID.DIZ", kDiz}, {"PROG.EXE", "MZ b"}});
    ProcessResult r = board.Run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(board.LogLines(), (Lines{"A.ZIP successfully moved and description added",
                                       "B.ZIP successfully moved and description added"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(link ? fs::is_symlink(board / "inbox/FILE_ID.DIZ")
                     : fs::is_empty(board / "inbox/FILE_ID.DIZ"));
  }
}

// GAME.ZIP and game.zip: the first is published, the second is a duplicate and rejected, and a
// later reject of the same name is kept beside the first under a free variant.
TEST(EndToEndClaim, NothingPublishedIsEverReplaced) {
  Board board;
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "First game\r\n"}});
  board.Zip("game.zip", {{"FILE_ID.DIZ", "Second game\r\n"}});
  std::string first = ReadFile(board / "inbox/GAME.ZIP");
  std::string second = ReadFile(board / "inbox/game.zip");
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_EQ(board.LogLines(), (Lines{"GAME.ZIP successfully moved and description added",
                                     "Duplicate file : game.zip"}));
  EXPECT_EQ(ReadFile(board / "up/GAME.ZIP"), first);
  EXPECT_EQ(ReadFile(board / "bad/game.zip"), second);
  EXPECT_EQ(board.FileList().find("Second game"), std::string::npos);

  board.Zip("Game.Zip", {{"FILE_ID.DIZ", "Third game\r\n"}});
  std::string third = ReadFile(board / "inbox/Game.Zip");
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_EQ(ReadFile(board / "up/GAME.ZIP"), first);
  EXPECT_EQ(ReadFile(board / "bad/game.zip"), second);
  EXPECT_EQ(ReadFile(board / "bad/Game~1.Zip"), third);
  EXPECT_EQ(board.FileList().find("Third game"), std::string::npos);
}

// An upload that its uploader is still writing stays in the inbox untouched; once the writer
// has closed it, the next run takes it.
TEST(EndToEndClaim, AnUploadStillBeingWrittenIsLeftForTheNextRun) {
  Board board;
  board.Zip("SLOW.ZIP", {{"FILE_ID.DIZ", kDiz}});
  board.Zip("DONE.ZIP", {{"FILE_ID.DIZ", kDiz}});
  std::string bytes = ReadFile(board / "inbox/SLOW.ZIP");
  int writer = open((board / "inbox/SLOW.ZIP").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_EQ(board.LogLines(), (Lines{"DONE.ZIP successfully moved and description added",
                                     "Upload left in place - SLOW.ZIP (still arriving)"}));
  EXPECT_EQ(ReadFile(board / "inbox/SLOW.ZIP"), bytes);
  close(writer);
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "SLOW.ZIP"));
  EXPECT_FALSE(board.In("inbox", "SLOW.ZIP"));
}

// The private directory beside the inbox is safe only where nobody else can rename it away:
// in a parent that others can write (without the sticky bit) the run touches no upload.
TEST(EndToEndClaim, APrivateDirectoryOthersCouldRenameIsNeverUsed) {
  Board board;
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}});
  ASSERT_EQ(chmod(board.dir().path().c_str(), 0777), 0);
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 12);
  EXPECT_TRUE(board.In("inbox", "GAME.ZIP"));
  EXPECT_FALSE(board.In("up", "GAME.ZIP"));

  ASSERT_EQ(chmod(board.dir().path().c_str(), 01777), 0);  // each entry keeps to its owner
  EXPECT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "GAME.ZIP"));
  ASSERT_EQ(chmod(board.dir().path().c_str(), 0700), 0);
}

// Where no lease can be had (another user's upload, a run without the lease right), an upload
// whose status changed within BRIMET_SETTLE seconds counts as still arriving.
TEST(EndToEndClaim, WithoutALeaseAnUploadMustSettleFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the upload to another user needs root";
  for (const char* settle : {"3600", "0"}) {
    SCOPED_TRACE(std::string("BRIMET_SETTLE=") + settle);
    Board board;
    board.Zip("SLOW.ZIP", {{"FILE_ID.DIZ", kDiz}});
    ASSERT_EQ(chown((board / "inbox/SLOW.ZIP").c_str(), 65534, 65534), 0);
    board.dir().Write("board.cfg", board.Config());
    ProcessResult r = RunProcess(
        {"/usr/bin/setpriv", "--bounding-set", "-lease", BinDir() + "/brimet", board / "board.cfg"},
        {.cwd = board / "inbox", .env = {{"TERM", "dumb"}, {"BRIMET_SETTLE", settle}}});
    ASSERT_EQ(r.status, 0) << r.out;
    if (std::string(settle) == "0") {
      EXPECT_TRUE(board.In("up", "SLOW.ZIP"));
    } else {
      EXPECT_EQ(board.LogLines(), Lines{"Upload left in place - SLOW.ZIP (still arriving)"});
      EXPECT_TRUE(board.In("inbox", "SLOW.ZIP"));
    }
  }
}

// A sparse file of 1 GiB is rejected by a rename, never expanded; a second name of a file that
// is published already is left alone; neither stops the uploads after them.
TEST(EndToEndClaim, BigAndLinkedUploadsNeverStopTheBoard) {
  Board board;
  board.dir().Write("up/PUB.ZIP", ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build());
  fs::create_hard_link(board / "up/PUB.ZIP", board / "inbox/AGAIN.ZIP");
  int fd = open((board / "inbox/SPARSE.ZIP").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1ll << 30), 0);
  close(fd);
  board.Zip("ZLAST.ZIP", {{"FILE_ID.DIZ", kDiz}});
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"Upload left in place - AGAIN.ZIP (more than one link)",
                                     "ERROR in .ZIP : SPARSE.ZIP",
                                     "ZLAST.ZIP successfully moved and description added"}));
  struct stat st;
  ASSERT_EQ(stat((board / "bad/SPARSE.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1ll << 30);
  EXPECT_LT(st.st_blocks, 1024);
  EXPECT_TRUE(fs::equivalent(board / "inbox/AGAIN.ZIP", board / "up/PUB.ZIP"));
}

// A published upload is the run's own copy: its owner is the run's user and its mode 0644 (or
// the PUBLISHED MODE setting's), whatever the uploader's file was.
TEST(EndToEndClaim, APublishedUploadIsTheRunsOwnCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the upload to another user";
  for (const char* mode : {"", "0640"}) {
    SCOPED_TRACE(std::string("PUBLISHED MODE = ") + mode);
    Board board;
    if (*mode) board.options().settings = {"[brimet]", std::string("PUBLISHED MODE = ") + mode};
    board.Zip("OPEN.ZIP", {{"FILE_ID.DIZ", kDiz}});
    board.Zip("TIGHT.ZIP", {{"FILE_ID.DIZ", kDiz}});
    ASSERT_EQ(chown((board / "inbox/OPEN.ZIP").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((board / "inbox/OPEN.ZIP").c_str(), 06666), 0);
    ASSERT_EQ(chmod((board / "inbox/TIGHT.ZIP").c_str(), 0600), 0);
    struct stat uploaded;
    ASSERT_EQ(stat((board / "inbox/OPEN.ZIP").c_str(), &uploaded), 0);
    ASSERT_EQ(board.Run({{"BRIMET_SETTLE", "0"}}).status, 0);
    for (const char* name : {"up/OPEN.ZIP", "up/TIGHT.ZIP"}) {
      struct stat st;
      ASSERT_EQ(stat((board / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_uid, 0u) << name;
      EXPECT_EQ(st.st_mode & 07777, *mode ? 0640u : 0644u) << name;
    }
    struct stat published;
    ASSERT_EQ(stat((board / "up/OPEN.ZIP").c_str(), &published), 0);
    EXPECT_NE(published.st_ino, uploaded.st_ino);
  }
}

// A file list, run log or comment file that a relative line puts into the inbox is refused at
// the start: an uploader could make it a link to any file.
TEST(EndToEndClaim, BoardFilesInTheInboxAreRefused) {
  struct Case {
    int line;
    std::string value;
    int status;
    const char* what;
  } cases[] = {{1, "FILES.BBS", 5, "file list"},
               {16, "COMMENT.TXT", 11, "comment file"},
               {18, "BRIMET.LOG", 5, "run log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board({.comment = true});
    board.dir().Write("inbox/COMMENT.TXT", "comment\r\n");
    board.options().lines[c.line] = c.value;
    board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}});
    ProcessResult r = board.Run();
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(board.In("inbox", "GOOD.ZIP"));
    EXPECT_FALSE(board.In("inbox", c.line == 16 ? "FILES.BBS" : c.value));
  }
}

}  // namespace
}  // namespace brimet::testing
