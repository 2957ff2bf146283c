// The claim's states, walked through the test host: each checkpoint has a case that another
// process's act at the right moment would get past if the check were not there.
#include "files/claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "files/host.h"
#include "testing/memory_host.h"
#include "testing/temp_dir.h"

namespace brimet::files {
namespace {

const std::string kBytes = "PK\x03\x04 the upload's bytes";
constexpr const char* kInbox = "/bbs/inbox";
constexpr const char* kPrivate = "/bbs/.brimet-inbox";
const std::string kUpload = std::string(kInbox) + "/GAME.ZIP";
const std::string kCopy = std::string(kPrivate) + "/GAME.ZIP";
const std::string kRecord = std::string(kPrivate) + "/.GAME.ZIP.claim";

class ClaimTest : public ::testing::Test {
 public:
  ClaimTest() { Reset(); }
  // A fresh host with one upload in the inbox.
  void Reset() {
    host = MemoryHostFs();
    host.unnamedFiles = true;
    host.AddDir(kInbox);
    host.AddFile(kUpload, kBytes, 0666, {735000000, 0});
  }
  // Opens the private directory, as every run does first.
  void Open() {
    std::string why;
    ASSERT_EQ(claims.Open(host, kInbox, "", &why), 0) << why;
    claims.Tidy();
    claims.SetPublishAs({0644, 77});
  }
  // The inbox as it was, and nothing of the run's in the private directory.
  void ExpectUntouched() {
    EXPECT_EQ(host.Contents(kUpload).substr(0, kBytes.size()), kBytes);
    EXPECT_TRUE(host.Names(kPrivate).empty()) << host.Names(kPrivate)[0];
  }
  // Runs the act once, just before the named call the claim makes after `skip` others of it.
  void ActBefore(const std::string& call, std::function<void()> act, int skip = 0) {
    auto seen = std::make_shared<int>(0);
    host.beforeCall = [this, call, act, skip, seen](const std::string& c) {
      if (c != call || (*seen)++ != skip) return;
      host.beforeCall = nullptr;
      act();
    };
  }
  // Ages the upload beyond any settle time.
  void Settle() { host.SetStatusTime(kUpload, {1000, 0}); }

  MemoryHostFs host;
  ClaimDirectory claims;
  ClaimedUpload upload;
};

// The whole way with a lease: the copy is the run's, whole, dated as the upload and made to be
// published; its record names the original, which is gone from the inbox.
TEST_F(ClaimTest, ALeasedUploadBecomesANamedCopyAndLeavesTheInbox) {
  Open();
  HostStat original;
  host.LinkStat(kUpload, &original);
  ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
  EXPECT_FALSE(host.Exists(kUpload));
  EXPECT_FALSE(upload.originalKept);
  EXPECT_EQ(host.Contents(kCopy), kBytes);
  HostStat copy;
  ASSERT_EQ(host.LinkStat(kCopy, &copy), 0);
  EXPECT_NE(copy.inode, original.inode);
  EXPECT_EQ(copy.mtime.tv_sec, 735000000);
  EXPECT_EQ(copy.mode, 0644u);
  EXPECT_EQ(copy.gid, 77u);
  EXPECT_EQ(upload.source.inode, original.inode);
  // The original is gone: the record has done its work, and the published file carries none.
  std::string tag;
  EXPECT_EQ(host.GetTag(kCopy, "brimet.source", &tag), ENODATA);
  EXPECT_FALSE(host.Exists(kRecord));
  EXPECT_EQ(host.OpenCount(), 2u);  // the private directory and the inbox, held for the run
}

// What an upload must be when it is opened, and while it is copied. Each case leaves the inbox
// as it was and nothing in the private directory.
TEST_F(ClaimTest, EveryCheckpointLeavesTheUploadWhereItWas) {
  struct Case {
    const char* what;
    std::function<void(ClaimTest&)> setUp;
    ClaimOutcome outcome;
  } cases[] = {
      {"a second name", [](ClaimTest& t) { t.host.AddHardLink(kUpload, "/bbs/LINK.ZIP"); },
       ClaimOutcome::kMoreThanOneLink},
      {"a directory",
       [](ClaimTest& t) {
         t.host.Unlink(kUpload);
         t.host.AddDir(kUpload);
       },
       ClaimOutcome::kNotPlainFile},
      {"a writer holds it open", [](ClaimTest& t) { t.host.BeginWriter(kUpload); },
       ClaimOutcome::kStillArriving},
      {"no lease, changed a moment ago", [](ClaimTest& t) { t.host.leases = false; },
       ClaimOutcome::kStillArriving},
      {"a writer appends during the copy",
       [](ClaimTest& t) {
         t.ActBefore("CopyRange", [&t] { t.host.AppendAsWriter(kUpload, "EICAR"); });
       },
       ClaimOutcome::kStillArriving},
      {"a writer opens it during the copy and writes after it",
       [](ClaimTest& t) { t.ActBefore("CopyRange", [&t] { t.host.BeginWriter(kUpload); }); },
       ClaimOutcome::kStillArriving},
      {"no lease, rewritten in place during the copy (same size, mtime set back)",
       [](ClaimTest& t) {
         t.host.leases = false;
         t.Settle();
         t.ActBefore("CopyRange", [&t] { t.host.SetStatusTime(kUpload, {2000, 0}); });
       },
       ClaimOutcome::kStillArriving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClaimTest& t = *this;
    Reset();
    Open();
    c.setUp(t);
    EXPECT_EQ(claims.Claim("GAME.ZIP", 60, &upload), c.outcome);
    host.beforeCall = nullptr;
    if (host.Contents(kUpload).empty()) {
      EXPECT_TRUE(host.Exists(kUpload));
    } else {
      ExpectUntouched();
    }
  }
}

// copy_file_range that cannot serve (another file system, an old kernel) hands over to a plain
// copy from where it stopped; a host without unnamed files gets a temporary name.
TEST_F(ClaimTest, TheCopyIsWholeWhateverWayItIsMade) {
  for (bool unnamed : {true, false}) {
    for (int err : {EXDEV, EOPNOTSUPP}) {
      SCOPED_TRACE(std::to_string(unnamed) + " " + std::to_string(err));
      host.unnamedFiles = unnamed;
      host.AddFile(kUpload, kBytes, 0666, {735000000, 0});
      host.Unlink(kCopy);
      Open();
      host.FailNext("CopyRange", err);
      ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
      EXPECT_EQ(host.Contents(kCopy), kBytes);
      claims.Finished(upload);
      std::vector<std::string> left = host.Names(kPrivate);
      EXPECT_EQ(left, std::vector<std::string>{"GAME.ZIP"});
    }
  }
}

// The copy is on disk, and so is the record of its original, before either has a name that
// the next run could act on; the inbox name goes last.
TEST_F(ClaimTest, TheDurableStepsComeInOrder) {
  Open();
  host.recording = true;
  ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
  std::vector<std::string> order;
  for (const std::string& call : host.calls()) {
    std::string name = call.substr(0, call.find(' '));
    if (name == "FileSetTag" || name == "Sync" || name == "LinkUnnamed" || name == "SyncDir" ||
        name == "RenameNoReplace" || (name == "Unlink" && call.find(".inbox") != std::string::npos))
      order.push_back(name + (call.find(kInbox) != std::string::npos ? " inbox" : ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"FileSetTag", "Sync", "LinkUnnamed", "SyncDir",
                                             "RenameNoReplace inbox", "Unlink", "SyncDir inbox"}));
}

// Between the copy and the removal of its inbox name an uploader renames another file over
// that name: it is not the file copied, so it goes back to the inbox; the copy is still good.
TEST_F(ClaimTest, AFileSwappedInBeforeTheInboxNameGoesIsPutBack) {
  Open();
  ActBefore("RenameNoReplace", [this] { host.AddFile(kUpload, "another upload"); });
  ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
  EXPECT_EQ(host.Contents(kCopy), kBytes);
  EXPECT_EQ(host.Contents(kUpload), "another upload");
}

// ... and before the inbox name is first looked at: it names another file, which is left in the
// inbox untouched.
TEST_F(ClaimTest, AFileSwappedInBeforeTheInboxNameIsLookedAtStays) {
  Open();
  ActBefore(
      "LinkStat", [this] { host.AddFile(kUpload, "swapped"); }, 2);
  ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
  EXPECT_EQ(host.Contents(kCopy), kBytes);
  EXPECT_EQ(host.Contents(kUpload), "swapped");
  EXPECT_FALSE(host.Exists(std::string(kPrivate) + "/.GAME.ZIP.inbox"));
}

// Without a lease the original stays until the copy proved whole; it goes then, unless it was
// written to after the copy, when the copy goes instead.
TEST_F(ClaimTest, WithoutALeaseTheOriginalGoesOnlyWhenItIsTheFileCopied) {
  for (bool written : {false, true}) {
    SCOPED_TRACE(written ? "written after the copy" : "untouched");
    host.AddFile(kUpload, kBytes, 0666, {735000000, 0});
    host.leases = false;
    Settle();
    Open();
    ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
    EXPECT_TRUE(upload.originalKept);
    EXPECT_TRUE(host.Exists(kUpload));
    if (written) host.AppendAsWriter(kUpload, "more");
    EXPECT_EQ(claims.ReleaseOriginal(&upload),
              written ? ClaimOutcome::kStillArriving : ClaimOutcome::kClaimed);
    EXPECT_EQ(host.Exists(kUpload), written);
    EXPECT_EQ(host.Exists(kCopy), !written);
    claims.Finished(upload);
    host.Unlink(kCopy);
  }
}

// A copy of that name waiting in the private directory is never replaced.
TEST_F(ClaimTest, AWaitingCopyOfTheSameNameIsKept) {
  Open();
  host.AddFile(kCopy, "waiting");
  EXPECT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kNameTaken);
  EXPECT_EQ(host.Contents(kCopy), "waiting");
  EXPECT_EQ(host.Contents(kUpload), kBytes);
}

// What a kill leaves at each step, and what the next run makes of it: exactly one of original
// and copy goes on.
TEST_F(ClaimTest, AfterAKillTheNextRunKeepsOneOfOriginalAndCopy) {
  struct Case {
    const char* what;
    const char* killedAt;  // the call that never returned
    int skip;
    bool copyGoesOn;
  } cases[] = {
      {"while copying", "CopyRange", 0, false},
      {"before the name", "LinkUnnamed", 0, false},
      {"named, the original still in the inbox", "RenameNoReplace", 0, false},
      {"the inbox name in the private directory, not yet looked at", "LinkStat", 3, true},
  };
  for (const Case& c : cases) {
    for (bool tags : {true, false}) {
      SCOPED_TRACE(std::string(c.what) +
                   (tags ? ", recorded on the copy" : ", recorded beside it"));
      Reset();
      host.tags = tags;
      Open();
      // A kill: the call and everything after it never happen; unnamed files vanish.
      struct Killed {};
      ActBefore(
          c.killedAt, [] { throw Killed{}; }, c.skip);
      EXPECT_THROW(claims.Claim("GAME.ZIP", 60, &upload), Killed);
      ClaimDirectory next;
      std::string why;
      ASSERT_EQ(next.Open(host, kInbox, "", &why), 0);
      next.Tidy();
      bool dropped = false;
      bool goesOn = host.Exists(kCopy) && next.Recover("GAME.ZIP", &upload, &dropped);
      EXPECT_EQ(goesOn, c.copyGoesOn);
      EXPECT_EQ(host.Exists(kUpload), !c.copyGoesOn);
      std::vector<std::string> left = host.Names(kPrivate);
      EXPECT_EQ(left,
                c.copyGoesOn ? std::vector<std::string>{"GAME.ZIP"} : std::vector<std::string>{});
    }
  }
}

// The private directory: never where others can rename it away; else one of the run's state
// directory named by the inbox.
TEST_F(ClaimTest, APrivateDirectoryOnlyTheRunCanChange) {
  host.SetOwner("/bbs", 12345, 12345);
  setenv("STATE_DIRECTORY", "/state", 1);
  Open();
  EXPECT_EQ(claims.path().rfind("/state/", 0), 0u) << claims.path();
  host.AddDir("/open");
  host.AddDir("/open/inbox");
  host.SetOwner("/open", 12345, 12345);
  std::string why;
  ClaimDirectory other;
  EXPECT_EQ(other.Open(host, "/open/inbox", "/open/private", &why), EPERM);
  EXPECT_NE(why.find("CLAIM DIRECTORY"), std::string::npos) << why;
  unsetenv("STATE_DIRECTORY");
}

// The directory opened and checked is the one used: once open, another directory put under
// its path receives nothing, and the copy lands in the one held.
TEST_F(ClaimTest, TheHeldDirectoryIsTheOneUsed) {
  Open();
  ASSERT_EQ(host.Rename(kPrivate, "/bbs/held"), 0);
  host.AddDir(kPrivate);
  ASSERT_EQ(claims.Claim("GAME.ZIP", 60, &upload), ClaimOutcome::kClaimed);
  EXPECT_EQ(host.Contents("/bbs/held/GAME.ZIP"), kBytes);
  EXPECT_TRUE(host.Names(kPrivate).empty());
  EXPECT_FALSE(host.Exists(kUpload));
  EXPECT_TRUE(claims.Unchanged(upload, true));
}

// On the real file system a sparse upload is copied as it is: data at its place, a hole in the
// middle and one at the end read as zeros, the length whole, and the holes still holes.
TEST(ClaimOnDisk, ASparseUploadIsCopiedWithItsHoles) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir / "inbox").c_str(), 0755), 0);
  const std::string upload = dir / "inbox/HOLES.ZIP";
  constexpr off_t kSecond = 4 << 20, kLength = 12 << 20;
  int fd = open(upload.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "first", 5, 0), 5);
  ASSERT_EQ(pwrite(fd, "second", 6, kSecond), 6);
  ASSERT_EQ(ftruncate(fd, kLength), 0);
  close(fd);
  std::string want(kLength, '\0');
  want.replace(0, 5, "first");
  want.replace(kSecond, 6, "second");
  ClaimDirectory claims;
  std::string why;
  ASSERT_EQ(claims.Open(RealHost(), dir / "inbox", "", &why), 0) << why;
  ClaimedUpload claimed;
  ASSERT_EQ(claims.Claim("HOLES.ZIP", 0, &claimed), ClaimOutcome::kClaimed);
  const std::string copy = dir / ".brimet-inbox/HOLES.ZIP";
  std::string got = testing::ReadFile(copy);
  EXPECT_TRUE(got == want) << got.size();
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, kSecond);
}

}  // namespace
}  // namespace brimet::files
