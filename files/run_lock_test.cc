/*
 * Tries the run lock on real files in a temporary directory, and the reading of lock listings on
 * fixed texts. The lock tests cover exclusion, the new file's mode, the holder's process id and a
 * link standing in the file's place. The listing test takes no lock, because the parser is handed
 * its text.
 */
#include "files/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "testing/temp_dir.h"

namespace brimet::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RunLockTest, OneHolderAtATimeAndTheOtherLearnsWho) {
  TempDir dir;
  const std::string path = dir / "board.lock";
  RunLock first, second;
  int holder = -1;
  // A wait of 0 seconds still makes one attempt, so a free lock is taken.
  ASSERT_EQ(first.Take(RealHost(), path, 0, &holder), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A lock of the same file through another descriptor is refused, even in this process.
  EXPECT_EQ(second.Take(RealHost(), path, 1, &holder), EWOULDBLOCK);
  EXPECT_EQ(holder, getpid());
  EXPECT_FALSE(second.held());
}

TEST(RunLockTest, ALinkInPlaceOfTheFileIsNeverFollowed) {
  TempDir dir;
  dir.Write("elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "board.lock");
  RunLock lock;
  EXPECT_EQ(lock.Take(RealHost(), dir / "board.lock", 0, nullptr), ELOOP);
  EXPECT_EQ(testing::ReadFile(dir / "elsewhere"), "keep");
}

TEST(RunLockTest, HolderFromProcLocks) {
  // /proc/locks prints device numbers in hexadecimal and the inode in decimal, hence 08:21:1234
  // below.
  const uint64_t device = makedev(0x08, 0x21);
  struct Case {
    const char* locks;
    int holder;
  } cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 4711 08:21:1234 0 EOF\n", 4711},
      {"1: POSIX  ADVISORY  WRITE 99 08:21:77 0 EOF\n2: FLOCK  ADVISORY  WRITE 4711 08:21:1234 "
       "0 EOF\n",
       4711},
      // A waiter is not the holder; another device or inode is another file.
      {"1: -> FLOCK  ADVISORY  WRITE 12 08:21:1234 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE 4711 08:22:1234 0 EOF\n", 0},
      {"1: FLOCK  ADVISORY  WRITE 4711 08:21:12345 0 EOF\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locks);
    EXPECT_EQ(LockHolderIn(c.locks, device, 1234), c.holder);
  }
}

}  // namespace
}  // namespace brimet::files
