// The run publishes a copy of its own, never the uploader's file: tried as an uploader would,
// against a root run and against the README's set-up (the run as its own user, uploads written
// by the BBS account, which shares the run's group).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <random>
#include <thread>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

// The README's accounts, by number: the run's user, the BBS account and the group they share.
constexpr uid_t kRunUser = 64001;
constexpr uid_t kBbsUser = 64002;
constexpr gid_t kBbsGroup = 64010;
const std::string kDiz = "A description\r\n";
const std::string kComment = "Checked by BRIMET\r\n";

std::string EvilArchive() {
  return ZipBuilder().Add("FILE_ID.DIZ", kDiz).Add("GAME.COM", EicarTestFile()).Build();
}

// The command that starts the run as the README's user, with the lease right or without it.
Lines AsRunUser(bool leaseRight) {
  Lines run = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kRunUser),
               "--regid=" + std::to_string(kBbsGroup), "--groups=" + std::to_string(kBbsGroup)};
  if (leaseRight) run.insert(run.end(), {"--inh-caps=+lease", "--ambient-caps=+lease"});
  return run;
}

// The board as the README lays it out: the board's directory the run's alone, inbox, upload and
// failed directories shared with the BBS (set-group-id), uploads the BBS account's, mode 0644.
void LayOutAsReadme(Board& board) {
  auto own = [&](const std::string& path, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), kRunUser, kBbsGroup), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  };
  own(board.dir().path(), 0755);
  for (const char* d : {"inbox", "up", "bad"}) own(board / d, 02775);
  for (const char* d : {"pk", "scan", "comment.txt"}) own(board / d, 0755);
  for (const auto& entry : std::filesystem::directory_iterator(board / "inbox")) {
    ASSERT_EQ(chown(entry.path().c_str(), kBbsUser, kBbsGroup), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
  }
}

// True when the BBS account can read the file and cannot write it.
bool BbsReadsButCannotWrite(const std::string& path) {
  const std::string script =
      "cat \"$0\" >/dev/null || exit 1; if (exec 2>/dev/null; : >>\"$0\"); then exit 1; fi";
  ProcessResult r =
      RunProcess({"/usr/bin/setpriv", "--reuid=" + std::to_string(kBbsUser),
                  "--regid=" + std::to_string(kBbsGroup), "--groups=" + std::to_string(kBbsGroup),
                  "/bin/sh", "-c", script, path});
  return r.status == 0;
}

// Under the README's set-up with the lease right, a finished upload is published at once (no
// settle time), with its comment and date, owned by the run's user, in the upload directory's
// group, readable but not writable by the BBS. Without the right, the settle time applies.
TEST(EndToEndOwnCopy, TheReadmeSetUpPublishesEachUploadAtOnceAsTheRunsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "the README's accounts need root to set up";
  for (bool leaseRight : {true, false}) {
    SCOPED_TRACE(leaseRight ? "CAP_LEASE" : "no lease right");
    Board board({.comment = true, .todaysDate = true});
    board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}, {"GAME.EXE", "MZ game"}});
    LayOutAsReadme(board);
    board.options().runUnder = AsRunUser(leaseRight);
    ProcessResult r = board.Run({{"BRIMET_SETTLE", ""}});
    ASSERT_EQ(r.status, 0) << r.out << board.Stderr();
    if (!leaseRight) {
      EXPECT_EQ(board.LogLines(), Lines{"Upload left in place - GAME.ZIP (still arriving)"});
      EXPECT_TRUE(board.In("inbox", "GAME.ZIP"));
      continue;
    }
    EXPECT_EQ(board.LogLines(), Lines{"GAME.ZIP successfully moved and description added"});
    std::string published = board / "up/GAME.ZIP";
    EXPECT_NE(ReadFile(published).find(kComment), std::string::npos) << "no comment";
    struct stat st;
    ASSERT_EQ(stat(published.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kRunUser);
    EXPECT_EQ(st.st_gid, kBbsGroup);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_GT(st.st_mtime, time(nullptr) - 3 * 86400) << "not re-dated";
    EXPECT_TRUE(BbsReadsButCannotWrite(published));
    EXPECT_FALSE(board.In("inbox", "GAME.ZIP"));
  }
}

// An uploader keeps descriptors of the upload (one for writing: a stalled receive) and, after
// the run, writes EICAR through it and through a reopening of /proc/self/fd/N. With a lease
// the upload is left, still arriving; without one (settled) the copy is published, and the
// uploader's writes never reach it.
TEST(EndToEndOwnCopy, AnUploadersDescriptorNeverReachesThePublishedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "the README's accounts need root to set up";
  struct Case {
    const char* what;
    bool readme, leaseRight, published;
  } cases[] = {{"root run", false, true, false},
               {"README set-up with CAP_LEASE", true, true, false},
               {"README set-up without a lease, settled", true, false, true}};
  const std::string evil = EvilArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board({.scan = true});
    board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}, {"README.TXT", "clean"}});
    const std::string clean = ReadFile(board / "inbox/GAME.ZIP");
    if (c.readme) {
      LayOutAsReadme(board);
      board.options().runUnder = AsRunUser(c.leaseRight);
    }
    int writer = open((board / "inbox/GAME.ZIP").c_str(), O_WRONLY);
    int reader = open((board / "inbox/GAME.ZIP").c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    ProcessResult r = board.Run({{"BRIMET_SETTLE", "0"}});
    ASSERT_EQ(r.status, 0) << r.out << board.Stderr();
    ASSERT_EQ(board.In("up", "GAME.ZIP"), c.published);
    ASSERT_EQ(pwrite(writer, evil.data(), evil.size(), 0), static_cast<ssize_t>(evil.size()));
    int reopened = open(("/proc/self/fd/" + std::to_string(reader)).c_str(), O_WRONLY);
    ASSERT_GE(reopened, 0);
    ASSERT_EQ(pwrite(reopened, evil.data(), evil.size(), 0), static_cast<ssize_t>(evil.size()));
    close(reopened);
    close(reader);
    close(writer);
    if (c.published) {
      EXPECT_EQ(ReadFile(board / "up/GAME.ZIP"), clean);
    } else {
      EXPECT_EQ(board.LogLines(), Lines{"Upload left in place - GAME.ZIP (still arriving)"});
    }
  }
}

// A root run over an inbox anyone can write: an uploader keeps a read descriptor and, at a
// random moment of the run, reopens it for writing and puts EICAR in. What is published is
// always the clean bytes that were scanned.
TEST(EndToEndOwnCopy, ReopeningTheUploadDuringTheRunNeverPublishesUnscannedBytes) {
  const std::string evil = EvilArchive();
  std::mt19937 random(2121);
  std::chrono::microseconds runTime{0};
  int published = 0, written = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Board board({.scan = true, .comment = true});
    board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}, {"README.TXT", "clean"}});
    const std::string clean = ReadFile(board / "inbox/GAME.ZIP");
    ASSERT_EQ(chmod((board / "inbox").c_str(), 0777), 0);
    int reader = open((board / "inbox/GAME.ZIP").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    auto delay = std::chrono::microseconds(static_cast<long>(
        runTime.count() * std::uniform_real_distribution<double>(0.0, 1.2)(random)));
    std::atomic<bool> wrote = false;
    std::thread uploader([&] {
      if (trial == 0) return;
      std::this_thread::sleep_for(delay);
      int fd = open(("/proc/self/fd/" + std::to_string(reader)).c_str(), O_WRONLY);
      if (fd < 0) return;
      wrote = pwrite(fd, evil.data(), evil.size(), 0) == static_cast<ssize_t>(evil.size());
      close(fd);
    });
    auto started = std::chrono::steady_clock::now();
    ProcessResult r = board.Run({{"BRIMET_SETTLE", "0"}});
    if (trial == 0)
      runTime = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
    uploader.join();
    close(reader);
    ASSERT_EQ(r.status, 0) << r.out;
    written += wrote;
    if (board.In("up", "GAME.ZIP")) {
      ++published;
      std::string file = ReadFile(board / "up/GAME.ZIP");
      EXPECT_EQ(file.compare(0, clean.size() - 2, clean, 0, clean.size() - 2), 0)
          << "published bytes that were never scanned";
      EXPECT_EQ(file.find("EICAR"), std::string::npos);
    }
  }
  EXPECT_GT(published, 0);
  EXPECT_GT(written, 0);
}

// A root run over a board tree owned by the board's user: the place beside the inbox is not
// safe, so the private directory lies in the run's state directory; where that is not safe
// either, the run ends with exit 12 and names the setting that gives it a place.
TEST(EndToEndOwnCopy, ARootRunOverTheBoardUsersTreeFindsASafePlace) {
  if (geteuid() != 0) GTEST_SKIP() << "a root run";
  Board board;
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}});
  LayOutAsReadme(board);
  ProcessResult r = board.Run();  // the state directory lies in the board's tree
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(board.Stderr().find("CLAIM DIRECTORY"), std::string::npos) << board.Stderr();
  EXPECT_TRUE(board.In("inbox", "GAME.ZIP"));

  TempDir state;
  r = board.Run({{"STATE_DIRECTORY", state.path()}});
  EXPECT_EQ(r.status, 0) << board.Stderr();
  EXPECT_TRUE(board.In("up", "GAME.ZIP"));
  struct stat inbox;
  ASSERT_EQ(stat((board / "inbox").c_str(), &inbox), 0);
  char name[64];
  std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64, uint64_t{inbox.st_dev},
                uint64_t{inbox.st_ino});
  struct stat priv;
  ASSERT_EQ(stat((state / name).c_str(), &priv), 0) << name;
  EXPECT_EQ(priv.st_mode & 07777, 0700u);

  // CLAIM DIRECTORY names the place outright.
  board.Zip("MORE.ZIP", {{"FILE_ID.DIZ", kDiz}});
  board.options().settings = {"[brimet]", "CLAIM DIRECTORY = " + (state / "named")};
  EXPECT_EQ(board.Run().status, 0) << board.Stderr();
  EXPECT_TRUE(board.In("up", "MORE.ZIP"));
  EXPECT_TRUE(std::filesystem::is_directory(state / "named"));
}

// The order of the durable steps, as the system sees them: the copy on disk, then its name,
// then the private directory on disk, and only then the inbox name goes.
TEST(EndToEndOwnCopy, TheCopyIsOnDiskBeforeTheInboxNameGoes) {
  Board board;
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}});
  std::string trace = board / "trace.txt";
  board.options().runUnder = {"/usr/bin/strace",
                              "-f",
                              "-y",
                              "-o",
                              trace,
                              "-e",
                              "trace=fsync,fdatasync,linkat,renameat2,rename,unlink"};
  // The leak check of a sanitizer build cannot work under strace.
  ASSERT_EQ(board.Run({{"ASAN_OPTIONS", "detect_leaks=0"}}).status, 0) << board.Stderr();
  ASSERT_TRUE(board.In("up", "GAME.ZIP"));
  std::istringstream in(ReadFile(trace));
  std::vector<std::string> steps;
  for (std::string line; std::getline(in, line);) {
    bool sync = line.find("fsync(") != std::string::npos;
    if (sync && line.find("(deleted)") != std::string::npos) steps.push_back("copy synced");
    if (line.find("linkat(") != std::string::npos && line.find("GAME.ZIP\", ") != std::string::npos)
      steps.push_back("copy named");
    if (sync && line.find("/.brimet-inbox>") != std::string::npos)
      steps.push_back("private directory synced");
    if (line.find("inbox/GAME.ZIP\", ") != std::string::npos &&
        line.find(".GAME.ZIP.inbox") != std::string::npos)
      steps.push_back("inbox name taken out");
  }
  auto first = [&](const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) - steps.begin();
  };
  ASSERT_LT(first("inbox name taken out"), static_cast<long>(steps.size()));
  EXPECT_LT(first("copy synced"), first("copy named")) << ReadFile(trace);
  EXPECT_LT(first("copy named"), first("private directory synced")) << ReadFile(trace);
  EXPECT_LT(first("private directory synced"), first("inbox name taken out"));
}

// The run keeps the lease right for itself: a program it starts holds no capability at all.
TEST(EndToEndOwnCopy, ProgramsTheRunStartsHoldNoCapability) {
  if (geteuid() != 0) GTEST_SKIP() << "the README's accounts need root to set up";
  Board board({.scan = true});
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", kDiz}});
  std::string caps = board / "caps.txt";
  board.dir().Write("scan/SCAN.EXE", "#!/bin/sh\ngrep ^Cap /proc/self/status > " + caps + "\n");
  LayOutAsReadme(board);
  chmod((board / "scan/SCAN.EXE").c_str(), 0755);
  board.options().runUnder = AsRunUser(true);
  ASSERT_EQ(board.Run().status, 0) << board.Stderr();
  std::string seen = ReadFile(caps);
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
    EXPECT_NE(seen.find(std::string(set) + ":\t0000000000000000"), std::string::npos)
        << set << " in\n"
        << seen;
  // The run itself took the upload at once: it held the lease right.
  EXPECT_FALSE(board.In("inbox", "GAME.ZIP"));
}

}  // namespace
}  // namespace brimet::testing
