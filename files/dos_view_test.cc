/*
 * Checks name resolution, current directories, wildcard searches, kept names and held directories
 * of the DOS view against an in-memory host. The lookup tests lay out a small tree, put a DosView
 * over it and compare the host paths and error numbers it gives back. Where the route to an answer
 * matters as much as the answer, the host's recorded calls show whether a directory was listed or
 * walked. Some tests also go through FileServices, to see that counts, deletes and moves act on
 * the entries the view finds.
 */
#include "files/dos_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "files/services.h"
#include "testing/memory_host.h"

namespace brimet::files {
namespace {

// One name to resolve under one drive mapping. The path is compared only for errors 0 and 53,
// because a missing last part still yields the path a create would use; rows with 76 or 77 leave
// it empty.
struct ResolveCase {
  const char* drives;  // BRIMET_DRIVES text
  const char* dosName;
  int16_t error;
  const char* hostPath;
};

// A board on two drives: C: the host root, D: a CD-ROM tree.
void AddBoard(MemoryHostFs& host) {
  host.AddFile("/srv/bbs/upload/game.zip", "z");
  host.AddFile("/srv/cdrom/files/a.zip", "a");
  host.AddFile("/var/log/brimet.log", "");
  host.AddDir("/srv/board-files/incoming");
  // Names without a leading separator start from here, so "UPLOAD\GAME.ZIP" resolves to
  // /srv/bbs/upload/game.zip.
  host.ChangeDir("/srv/bbs");
}

TEST(DosViewTest, ResolvesDrivesSeparatorsAndCase) {
  const ResolveCase cases[] = {
      {nullptr, "C:\\SRV\\BBS\\UPLOAD\\GAME.ZIP", 0, "/srv/bbs/upload/game.zip"},
      {nullptr, "/srv/bbs/upload/game.zip", 0, "/srv/bbs/upload/game.zip"},
      {nullptr, "c:/SRV\\bbs/Upload\\Game.Zip", 0, "/srv/bbs/upload/game.zip"},
      {nullptr, "UPLOAD\\GAME.ZIP", 0, "/srv/bbs/upload/game.zip"},
      {nullptr, "..\\BBS\\.\\UPLOAD\\\\GAME.ZIP", 0, "/srv/bbs/upload/game.zip"},
      {nullptr, "\\VAR\\LOG\\BRIMET.LOG", 0, "/var/log/brimet.log"},
      {nullptr, "C:\\srv\\board-files\\INCOMING", 0, "/srv/board-files/incoming"},
      {nullptr, "UPLOAD\\NEW.ZIP", 53, "/srv/bbs/upload/NEW.ZIP"},
      {nullptr, "NOSUCH\\NEW.ZIP", 76, ""},
      {nullptr, "D:\\FILES\\A.ZIP", 77, ""},
      {"C=/;D=/srv/cdrom", "D:\\FILES\\A.ZIP", 0, "/srv/cdrom/files/a.zip"},
      {"C=/;D=/srv/cdrom/", "d:files/a.zip", 0, "/srv/cdrom/files/a.zip"},
      {"C=/;D=/srv/cdrom", "E:\\A.ZIP", 77, ""},
      {"D=/srv/cdrom", "C:\\A.ZIP", 77, ""},
      {"C=/;x=junk;D=/srv/cdrom", "D:\\", 0, "/srv/cdrom"},
  };
  for (const ResolveCase& c : cases) {
    // A std::string must not be built from a null pointer, so an unset mapping gets a text of its
    // own in the trace.
    SCOPED_TRACE(std::string(c.drives ? c.drives : "(unset)") + " " + c.dosName);
    // Each row gets a new host and view, so that no row depends on the current directory or
    // lookups of another.
    MemoryHostFs host;
    AddBoard(host);
    DosView view(host, c.drives);
    DosView::Resolved r = view.Resolve(c.dosName);
    EXPECT_EQ(r.error, c.error);
    if (c.error == 0 || c.error == 53) {
      EXPECT_EQ(r.hostPath, c.hostPath);
    }
  }
}

TEST(DosViewTest, EachDriveKeepsItsOwnCurrentDirectory) {
  MemoryHostFs host;
  AddBoard(host);
  DosView view(host, "C=/;D=/srv/cdrom");
  EXPECT_EQ(view.CurrentDrive(), 'C');
  EXPECT_EQ(view.CurrentDir(0), "\\srv\\bbs");
  // The drive letter is taken in either case, and a drive with no directory chosen yet stands at
  // its root.
  EXPECT_EQ(view.CurrentDir('d'), "\\");

  EXPECT_EQ(view.ChangeDir("D:\\FILES"), 0);
  EXPECT_EQ(view.CurrentDir('D'), "\\files");
  EXPECT_EQ(view.CurrentDrive(), 'C');  // changing D's directory does not move the host
  EXPECT_EQ(view.CurrentDir('C'), "\\srv\\bbs");
  // With no separator after the colon the name starts at the drive's own directory: "D:A.ZIP" is
  // looked up in \files, not in the root of D:.
  EXPECT_EQ(view.Resolve("D:A.ZIP").hostPath, "/srv/cdrom/files/a.zip");
  EXPECT_EQ(view.Resolve("D:..\\FILES\\A.ZIP").hostPath, "/srv/cdrom/files/a.zip");

  // The host's directory inside the D: tree makes D: current (the longest root).
  host.ChangeDir("/srv/cdrom/files");
  // The host was moved directly, not through the view. The change is seen because no CwdSnapshot
  // is alive here, so the view asks the host again on its next operation.
  EXPECT_EQ(view.CurrentDrive(), 'D');
  EXPECT_EQ(view.CurrentDir(0), "\\files");
  EXPECT_EQ(view.Resolve("A.ZIP").hostPath, "/srv/cdrom/files/a.zip");
}

// Capitals sort before small letters in byte order, so at the second byte "README.TXT" comes
// before "ReadMe.txt", and both come before "readme.txt". An exact spelling must win over that
// order, or two of the three files could not be reached.
TEST(DosViewTest, ExactNameFirstThenFirstCaseFreeMatchInByteOrder) {
  MemoryHostFs host;
  host.AddFile("/d/readme.txt", "lower");
  host.AddFile("/d/ReadMe.txt", "mixed");
  host.AddFile("/d/README.TXT", "upper");
  host.AddFile("/d/only.txt", "only");
  DosView view(host, nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"\\D\\readme.txt", "/d/readme.txt"},
      {"\\D\\ReadMe.txt", "/d/ReadMe.txt"},
      {"\\D\\README.TXT", "/d/README.TXT"},
      {"\\D\\rEADME.txt", "/d/README.TXT"},  // "README.TXT" sorts first of the three
      {"\\D\\ONLY.TXT", "/d/only.txt"},
  };
  for (const auto& [dosName, hostPath] : cases) {
    SCOPED_TRACE(dosName);
    EXPECT_EQ(view.Resolve(dosName).hostPath, hostPath);
  }
}

// Only b.zip and game.zip fit 8.3 here: the others have a base over eight bytes, an empty base or
// a second dot. Such files must stay reachable by their plain name, since a name without wildcards
// is resolved rather than matched as a pattern.
TEST(DosViewTest, LongNamesAreReachedByNameButNotByPatterns) {
  MemoryHostFs host;
  for (const char* name :
       {"Cool Game v2.zip", ".hidden.zip", "game.zip", "LONGNAME1.ZIP", "a.b.zip", "b.zip"})
    host.AddFile(std::string("/up/") + name, "x");
  host.AddDir("/up/sub.zip");  // a directory is not a file
  DosView view(host, nullptr);
  std::vector<DosView::Found> found;
  ASSERT_EQ(view.Search("C:\\UP\\*.ZIP", DosView::SearchClass::kFiles, &found), 0);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b.zip", "game.zip"}));

  DosView::Resolved r = view.Resolve("C:\\UP\\cool game V2.ZIP");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.hostPath, "/up/Cool Game v2.zip");
  FileServices services(view);
  EXPECT_TRUE(services.FindFile("\\up\\LONGNAME1.ZIP"));
  EXPECT_EQ(services.CountFiles("\\UP\\*.*"), 2);
}

TEST(DosViewTest, SearchPatternsFollowTheEightThreeTemplate) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.ZIP", "game.zip", true},    {"*.*", "README", true},
      {"*", "README", true},          {"*", "A.ZIP", false},
      {"G*.Z?P", "game.zip", true},   {"????.ZIP", "gam.zip", true},
      {"???.ZIP", "game.zip", false}, {"GAME*X.ZIP", "GAME.ZIP", true},  // "*" ends the base
      {"*.Z", "A.ZIP", false},        {"A.*", "A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(MatchSearchPattern(c.pattern, c.name), c.match);
  }
}

TEST(DosViewTest, CountDirs) {
  MemoryHostFs host;
  host.AddDir("/upload/a");
  host.AddDir("/upload/b");
  host.AddDir("/upload/.cache");
  host.AddFile("/upload/file", "");
  host.AddFile("/notdir", "");
  DosView view(host, nullptr);
  FileServices services(view);
  // A plain last part counts the one directory it names, so "C:\UPLOAD" gives 1, but a trailing
  // separator or a root leaves the last part empty and gives 0. "*.*" counts a and b: ".cache" has
  // no valid 8.3 base and "file" is not a directory.
  const std::pair<const char*, int> cases[] = {
      {"C:\\UPLOAD", 1},
      {"C:\\UPLOAD\\", 0},
      {"C:\\", 0},
      {"\\", 0},
      {"C:\\NOTDIR", 0},
      {"C:\\UPLOAD\\FILE", 0},
      {"C:\\UPLOAD\\*.*", 2},
      {"/upload/*", 2},
      {"C:\\MISSING", 0},
  };
  for (const auto& [spec, count] : cases) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(services.CountDirs(spec), count);
    EXPECT_EQ(services.serviceError, 0);
  }
  // A missing last part is merely a count of 0, as "C:\MISSING" shows above; here the missing name
  // is the directory to search, which is an error.
  EXPECT_EQ(services.CountDirs("C:\\MISSING\\*.*"), 0);
  EXPECT_EQ(services.serviceError, 76);
}

// A directory whose names the caller keeps is listed only for a name they hold in another
// case; a name of the very spelling is found whatever they hold.
TEST(DosViewTest, KeptNamesSpareTheListingOfAMissingName) {
  MemoryHostFs host;
  host.AddFile("/srv/up/game.zip", "z");
  DosView view(host, nullptr);
  std::set<std::string> kept = {"GAME.ZIP"};
  // The key is the host path and the names are in capitals. The view keeps a pointer to the set,
  // so the set must live until the names are forgotten.
  view.KeepNames("/srv/up", &kept);
  // Made behind the keeper's back: the exact name is seen, the other spelling is not.
  host.AddFile("/srv/up/NEW.ZIP", "n");
  // Because the kept names lack "OTHER.ZIP", asking for that spelling gives 53 although this file
  // exists. That is the price of not listing the directory.
  host.AddFile("/srv/up/other.zip", "o");
  struct Case {
    const char* dosName;
    int16_t error;
    const char* hostPath;
    bool lists;
  } cases[] = {
      {"C:\\SRV\\UP\\GAME.ZIP", 0, "/srv/up/game.zip", true},
      {"C:\\SRV\\UP\\NEW.ZIP", 0, "/srv/up/NEW.ZIP", false},
      {"C:\\SRV\\UP\\MISSING.ZIP", 53, "/srv/up/MISSING.ZIP", false},
      {"C:\\SRV\\UP\\OTHER.ZIP", 53, "/srv/up/OTHER.ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    // Counts listings of this one directory. Parents such as "/" may be listed to match "SRV" to
    // "srv", and those must not count.
    auto listings = [&] {
      return std::count(host.calls().begin(), host.calls().end(), "ListDir /srv/up");
    };
    host.recording = true;
    auto before = listings();
    DosView::Resolved r = view.Resolve(c.dosName);
    host.recording = false;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.hostPath, c.hostPath);
    EXPECT_EQ(listings() > before, c.lists);
  }
  // Once the names are forgotten, a missing exact name leads to a listing again, and other.zip is
  // found.
  view.KeepNames("/srv/up", nullptr);
  EXPECT_EQ(view.Resolve("C:\\SRV\\UP\\OTHER.ZIP").hostPath, "/srv/up/other.zip");
}

TEST(DosViewTest, JoinAndErrnoTable) {
  EXPECT_EQ(JoinDos("C:\\UP", "A.ZIP"), "C:\\UP\\A.ZIP");
  EXPECT_EQ(JoinDos("C:\\UP\\", "A.ZIP"), "C:\\UP\\A.ZIP");
  EXPECT_EQ(JoinDos("/up/", "A.ZIP"), "/up/A.ZIP");
  // A separator here would change the meaning, from a name in D:'s current directory to one in its
  // root.
  EXPECT_EQ(JoinDos("D:", "A.ZIP"), "D:A.ZIP");
  const std::pair<int, int> table[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 75}, {EROFS, 70},        {ENOSPC, 61},
      {EDQUOT, 61}, {EFBIG, 61},   {EIO, 57},    {ENXIO, 68},        {ENOMEDIUM, 71},
      {EXDEV, 74},  {EMFILE, 78},  {EBADF, 52},  {ENAMETOOLONG, 64}, {EWOULDBLOCK, 85},
      {EBUSY, 86},  {ELOOP, 127},
  };
  for (const auto& [err, number] : table) {
    SCOPED_TRACE(err);
    EXPECT_EQ(ErrnoToServiceError(err), number);
  }
  // The table gives 53 for the same errno; the flag marks that a directory on the way was missing,
  // not the last part.
  EXPECT_EQ(ErrnoToServiceError(ENOENT, true), 76);
}

// A held directory is found once: its names then resolve in it with no walk from the root,
// whether it was named itself or as the directory of a file; other names still walk.
TEST(DosViewTest, HeldDirectoriesAreFoundOnce) {
  MemoryHostFs host;
  AddBoard(host);
  host.AddFile("/srv/bbs/files.bbs", "");
  DosView view(host, nullptr);
  view.HoldDirectory("\\SRV\\BBS\\UPLOAD");
  view.HoldDirectory("C:\\SRV\\BBS\\FILES.BBS", true);
  // This directory does not exist, so it is not held, and the later lookup below it walks the path
  // and reports 76.
  view.HoldDirectory("\\SRV\\NOSUCH");
  host.recording = true;
  EXPECT_EQ(view.Resolve("\\SRV\\BBS\\UPLOAD\\GAME.ZIP").hostPath, "/srv/bbs/upload/game.zip");
  EXPECT_EQ(view.Resolve("C:\\SRV\\BBS\\FILES.BBS").hostPath, "/srv/bbs/files.bbs");
  for (const std::string& call : host.calls()) {
    EXPECT_NE(call, "Stat /srv");
    EXPECT_NE(call, "Stat /srv/bbs/upload");
  }
  EXPECT_EQ(view.Resolve("\\SRV\\NOSUCH\\X").error, 76);
  EXPECT_EQ(view.Resolve("\\SRV\\CDROM\\FILES\\A.ZIP").hostPath, "/srv/cdrom/files/a.zip");
  // Shows that a walk from the root does record "Stat /srv", so its absence in the loop above
  // means something.
  EXPECT_NE(std::find(host.calls().begin(), host.calls().end(), "Stat /srv"), host.calls().end());
  view.ReleaseDirectories();
  host.recording = true;
  EXPECT_EQ(view.Resolve("\\SRV\\BBS\\UPLOAD\\GAME.ZIP").hostPath, "/srv/bbs/upload/game.zip");
}

// Names in a held directory are found through its descriptor: ignoring case, by 8.3 patterns,
// and missing ones as missing, even after the directory was renamed away and another one made
// under its name. The file services act on the directory that was held.
TEST(DosViewTest, NamesInAHeldDirectoryAreFoundThroughItsDescriptor) {
  MemoryHostFs host;
  host.AddFile("/srv/bbs/upload/Game.Zip", "z");
  host.AddFile("/srv/bbs/upload/README.TXT", "r");
  host.AddFile("/srv/bbs/upload/LONGNAME.TEXT", "l");
  DosView view(host, nullptr);
  int fd = view.HoldDirectory("\\SRV\\BBS\\UPLOAD");
  ASSERT_NE(fd, HostFs::kPathDir);
  // Another spelling of the same directory gives the descriptor already open, not a second one.
  EXPECT_EQ(view.HoldDirectory("\\srv\\bbs\\upload"), fd);  // held once
  ASSERT_EQ(host.Rename("/srv/bbs/upload", "/srv/bbs/moved"), 0);
  host.AddFile("/srv/bbs/upload/GAME.ZIP", "new");
  host.AddFile("/srv/bbs/upload/NOSUCH.ZIP", "new");

  struct Case {
    const char* dosName;
    int16_t error;
    const char* name;
  };
  const Case cases[] = {
      {"\\SRV\\BBS\\UPLOAD\\GAME.ZIP", 0, "Game.Zip"},
      {"c:/srv/bbs/upload/readme.txt", 0, "README.TXT"},
      {"\\SRV\\BBS\\UPLOAD\\NOSUCH.ZIP", 53, "NOSUCH.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    DosView::Resolved r = view.Resolve(c.dosName);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.name, c.name);
    // The entry is addressed by descriptor and bare name, which keeps calls on the moved directory
    // whatever now lies at its old path.
    EXPECT_EQ(r.dirFd, fd);
    EXPECT_EQ(r.at, c.name);
  }
  std::vector<DosView::Found> found;
  ASSERT_EQ(view.Search("\\SRV\\BBS\\UPLOAD\\*.*", DosView::SearchClass::kFiles, &found), 0);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Game.Zip", "README.TXT"}));  // no LONGNAME.TEXT
  ASSERT_EQ(view.Search("\\SRV\\BBS\\UPLOAD\\G*.Z?P", DosView::SearchClass::kFiles, &found), 0);
  // The vector still held two entries from the search before, so a size of one also shows that
  // results are replaced, not appended.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].stat.size, 1u);

  FileServices services(view);
  services.DeleteFile("\\SRV\\BBS\\UPLOAD\\GAME.ZIP");
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_FALSE(host.Exists("/srv/bbs/moved/Game.Zip"));
  EXPECT_TRUE(host.Exists("/srv/bbs/upload/GAME.ZIP"));
  host.AddFile("/srv/bbs/elsewhere.zip", "e");
  EXPECT_EQ(services.MoveFile("\\SRV\\BBS\\ELSEWHERE.ZIP", "\\SRV\\BBS\\UPLOAD\\E.ZIP"), 0);
  // The destination was named by the old path, yet the file lands in the held directory, now
  // called moved.
  EXPECT_TRUE(host.Exists("/srv/bbs/moved/E.ZIP"));
  view.ReleaseDirectories();
  EXPECT_EQ(host.OpenCount(), 0u);
  // With nothing held the name is walked by path again, so the same DOS name now reaches the file
  // in the new directory.
  EXPECT_EQ(view.Resolve("\\SRV\\BBS\\UPLOAD\\GAME.ZIP").hostPath, "/srv/bbs/upload/GAME.ZIP");
}

}  // namespace
}  // namespace brimet::files
