// Uploads made to hurt: each is rejected, left in place or processed as the run's rules say,
// nothing is written outside the board's directories, and every run ends in bounded time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kDiz = "A description\r\n";

// The files below `root`, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec))
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// Runs the board under a time bound and checks that nothing appeared outside the inbox, the
// upload, failed and work directories, the file list and the log.
ProcessResult RunBounded(Board& board, std::map<std::string, std::string> env = {}) {
  std::set<std::string> before = Tree(board.dir().path());
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = board.Run(env);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 120.0);
  for (const std::string& path : Tree(board.dir().path())) {
    if (before.count(path)) continue;
    std::string top = path.substr(0, path.find('/'));
    EXPECT_TRUE(top == "inbox" || top == ".brimet-inbox" || top == "up" || top == "bad" ||
                top == "work" || top == "files.bbs" || top == "brimet.log" || top == "board.cfg" ||
                top == "screen.txt" || top == "stderr.txt" || top == "state")
        << "written outside the board's directories: " << path;
  }
  return r;
}

struct HostileCase {
  const char* what;
  std::function<void(Board&)> make;  // puts HOSTILE.ZIP (or more) into the inbox
  const char* where;                 // "up", "bad" or "inbox"
  const char* logLine;               // expected log line, "" for none checked
};

// The scanner is not made to unpack the archive itself again, since the extraction holds every
// entry. That holds only because a ZIP with bytes another reader could take for more entries is
// refused by the extraction, before any scanner is started: here a scanner that only notes that
// it ran.
TEST(EndToEndHostile, BytesThatCouldBeMoreEntriesAreRefusedBeforeTheScan) {
  const std::string evil = ZipBuilder().Add("EVIL.COM", EicarTestFile()).Build();
  const std::string evilLocal = evil.substr(0, evil.find(std::string("PK\x01\x02", 4)));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a local header after the last entry",
       ZipBuilder().Add("FILE_ID.DIZ", kDiz).AddHidden("EVIL.COM", EicarTestFile()).Build()},
      {"a local header after the end record",
       ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build() + evilLocal},
      {"a second archive, central directory and end record after the first",
       ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build() + evil},
      {"two central records over one entry's data", ZipBuilder()
                                                        .Add("FILE_ID.DIZ", kDiz)
                                                        .Add("GAME.COM", "game")
                                                        .AddAlias("EVIL.COM", 1)
                                                        .Build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.options().scan = true;
    board.dir().Write("scan/SCAN.EXE", "#!/bin/sh\necho \"$1\" >> " + (board / "scanned") + "\n");
    chmod((board / "scan/SCAN.EXE").c_str(), 0755);
    board.dir().Write("inbox/HOSTILE.ZIP", c.bytes);
    board.dir().Write("inbox/GOOD.ZIP", ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build());
    ASSERT_EQ(board.Run().status, 0);
    EXPECT_TRUE(board.In("bad", "HOSTILE.ZIP"));
    EXPECT_NE(board.Log().find("ERROR in .ZIP : HOSTILE.ZIP"), std::string::npos) << board.Log();
    EXPECT_NE(board.Stderr().find("HOSTILE.ZIP: to the failed directory: damaged: PKUNZIP.EXE"),
              std::string::npos)
        << board.Stderr();
    // The scanner ran once, for the honest upload only.
    EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
    std::string scanned = ReadFile(board / "scanned");
    EXPECT_EQ(std::count(scanned.begin(), scanned.end(), '\n'), 1) << scanned;
  }
}

TEST(EndToEndHostile, UploadsMadeToHurt) {
  std::string escape = "ESCAPE" + std::to_string(getpid()) + ".TXT";
  std::vector<HostileCase> cases = {
      {"a local entry that the central directory hides",
       [](Board& b) {
         b.dir().Write("inbox/HOSTILE.ZIP", ZipBuilder()
                                                .Add("FILE_ID.DIZ", kDiz)
                                                .AddHidden("EVIL.COM", EicarTestFile())
                                                .Add("README.TXT", "readme")
                                                .Build());
       },
       "bad", "ERROR in .ZIP : HOSTILE.ZIP"},
      {"two central records sharing one entry's data",
       [](Board& b) {
         b.dir().Write("inbox/HOSTILE.ZIP", ZipBuilder()
                                                .Add("FILE_ID.DIZ", kDiz)
                                                .Add("GAME.EXE", std::string(5000, 'g'))
                                                .AddAlias("OTHER.EXE", 1)
                                                .Build());
       },
       "bad", "ERROR in .ZIP : HOSTILE.ZIP"},
      {"names that climb out, absolute names and backslashes",
       [escape](Board& b) {
         b.dir().Write("inbox/HOSTILE.ZIP", ZipBuilder()
                                                .Add("FILE_ID.DIZ", kDiz)
                                                .Add("../../1" + escape, "x")
                                                .Add("/tmp/2" + escape, "x")
                                                .Add("a\\..\\..\\3" + escape, "x")
                                                .Build());
       },
       "up", "HOSTILE.ZIP successfully moved and description added"},
      {"a link entry",
       [](Board& b) {
         std::string src = b.dir().MakeDir("src/link");
         b.dir().Write("src/link/FILE_ID.DIZ", kDiz);
         fs::create_symlink("/etc/passwd", src + "/PASSWD");
         RunProcess({"/usr/bin/zip", "-q", "-y", b / "inbox/HOSTILE.ZIP", "FILE_ID.DIZ", "PASSWD"},
                    {.cwd = src});
       },
       "up", "HOSTILE.ZIP successfully moved and description added"},
      {"a high-ratio bomb beyond the extraction limit",
       [](Board& b) {
         std::string src = b.dir().MakeDir("src/bomb");
         b.dir().Write("src/bomb/FILE_ID.DIZ", kDiz);
         fs::resize_file(b.dir().Write("src/bomb/ZEROS.BIN", ""), 64 << 20);
         RunProcess({"/usr/bin/zip", "-q", b / "inbox/HOSTILE.ZIP", "FILE_ID.DIZ", "ZEROS.BIN"},
                    {.cwd = src});
       },
       "bad", "ERROR in .ZIP : HOSTILE.ZIP"},
      {"an encrypted entry",
       [](Board& b) {
         std::string src = b.dir().MakeDir("src/enc");
         b.dir().Write("src/enc/FILE_ID.DIZ", kDiz);
         b.dir().Write("src/enc/SECRET.TXT", "secret");
         RunProcess({"/usr/bin/zip", "-q", "-P", "pw", b / "inbox/HOSTILE.ZIP", "FILE_ID.DIZ",
                     "SECRET.TXT"},
                    {.cwd = src});
       },
       "bad", "ERROR in .ZIP : HOSTILE.ZIP"},
      {"an unsupported compression method",
       [](Board& b) {
         std::string zip = ZipBuilder().Add("FILE_ID.DIZ", kDiz).Add("DATA.BIN", "data").Build();
         // Method 99 in the second local header and its central record.
         size_t local = zip.find(std::string("PK\x03\x04", 4), 4);
         zip[local + 8] = 99;
         size_t central = zip.rfind(std::string("PK\x01\x02", 4));
         zip[central + 10] = 99;
         b.dir().Write("inbox/HOSTILE.ZIP", zip);
       },
       "bad", "ERROR in .ZIP : HOSTILE.ZIP"},
      {"a nested archive holding the test virus",
       [](Board& b) {
         b.dir().Write("src/INNER.ZIP", ZipBuilder().Add("GAME.COM", EicarTestFile()).Build());
         b.dir().Write("inbox/HOSTILE.ZIP", ZipBuilder()
                                                .Add("FILE_ID.DIZ", kDiz)
                                                .Add("INNER.ZIP", ReadFile(b / "src/INNER.ZIP"))
                                                .Build());
       },
       "bad", "VIRUS Detected in .ZIP : HOSTILE.ZIP"},
      {"sizes that wrap",
       [](Board& b) {
         std::string zip = ZipBuilder().Add("FILE_ID.DIZ", kDiz).Add("DATA.BIN", "data").Build();
         size_t local = zip.find(std::string("PK\x03\x04", 4), 4);
         for (int i = 0; i < 4; ++i) zip[local + 18 + i] = static_cast<char>(0xF0 | i);
         b.dir().Write("inbox/HOSTILE.ZIP", zip);
       },
       "bad", ""},
      {"an entry name of 65,535 bytes",
       [](Board& b) {
         b.dir().Write("inbox/HOSTILE.ZIP", ZipBuilder()
                                                .Add("FILE_ID.DIZ", kDiz)
                                                .Add(std::string(65531, 'N') + ".TXT", "x")
                                                .Build());
       },
       "bad", ""},
      {"a name that looks like an option",
       [](Board& b) {
         b.dir().Write("inbox/-E.ZIP", ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build());
       },
       "up", "-E.ZIP successfully moved and description added"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board({.scan = true, .comment = true});
    c.make(board);
    ProcessResult r = RunBounded(board, {{"BRIMET_UNZIP_LIMIT", std::to_string(16 << 20)}});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string name =
        board.In("inbox", "-E.ZIP") || board.In("up", "-E.ZIP") ? "-E.ZIP" : "HOSTILE.ZIP";
    EXPECT_TRUE(board.In(c.where, name)) << "not in " << c.where;
    if (*c.logLine) {
      EXPECT_EQ(board.LogLines(), (Lines{c.logLine}));
    }
    for (const char* n : {"1", "2", "3"}) EXPECT_FALSE(fs::exists("/tmp/" + (n + escape)));
    EXPECT_FALSE(board.In("inbox", "BR101100.$$$"));
  }
}

TEST(EndToEndHostile, ThingsNamedLikeArchivesThatAreNotFiles) {
  Board board;
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}});
  ASSERT_EQ(mkfifo((board / "inbox/FIFO.ZIP").c_str(), 0644), 0);
  board.dir().MakeDir("inbox/DIR.ZIP");
  fs::create_symlink(board / "nowhere.zip", board / "inbox/LINK.ZIP");
  ProcessResult r = RunBounded(board);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"GOOD.ZIP successfully moved and description added"}));
  EXPECT_TRUE(fs::is_fifo(board / "inbox/FIFO.ZIP"));
  EXPECT_TRUE(fs::is_directory(board / "inbox/DIR.ZIP"));
  EXPECT_TRUE(fs::is_symlink(board / "inbox/LINK.ZIP"));
}

// A squatter named like the temporary directory: in the inbox it is nothing to the run, which
// makes that directory in its private one; in a work directory it is removed without being
// followed, and the run goes on.
TEST(EndToEndHostile, ASquatterNamedLikeTheTemporaryDirectoryNeverStopsTheBoard) {
  for (bool inWorkDir : {false, true}) {
    for (bool isLink : {false, true}) {
      SCOPED_TRACE(std::string(inWorkDir ? "work directory, " : "inbox, ") +
                   (isLink ? "a link" : "a plain file"));
      Board board({.scan = true});
      board.dir().Write("elsewhere/PRECIOUS.TXT", "keep me");
      std::string where = inWorkDir ? board.dir().MakeDir("work") : board / "inbox";
      if (inWorkDir) board.options().workDir = where;
      if (isLink) {
        fs::create_directory_symlink(board / "elsewhere", where + "/BR101100.$$$");
      } else {
        board.dir().Write(fs::relative(where + "/BR101100.$$$", board.dir().path()), "squat");
      }
      board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}, {"PROG.EXE", "MZ"}});
      ProcessResult r = RunBounded(board);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(board / "elsewhere/PRECIOUS.TXT"), "keep me");
      EXPECT_EQ(Tree(board / "elsewhere"), (std::set<std::string>{"PRECIOUS.TXT"}));
      EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
      Lines expected = {"GOOD.ZIP successfully moved and description added"};
      if (inWorkDir)
        expected.insert(expected.begin(), "Removed what stood in the way of the TEMP DIR - " +
                                              where + "\\BR101100.$$$");
      EXPECT_EQ(board.LogLines(), expected);
      // In the inbox the squatter is the uploader's own file and stays as it was.
      EXPECT_EQ(fs::exists(fs::symlink_status(where + "/BR101100.$$$")), !inWorkDir);
    }
  }
}

TEST(EndToEndHostile, HugeDirectoriesAndDescriptions) {
  Board board;
  ZipBuilder many;
  many.Add("FILE_ID.DIZ", kDiz);
  for (int i = 1; i < 65535; ++i) many.Add("F" + std::to_string(i), "");
  board.dir().Write("inbox/MANY.ZIP", many.Build());
  std::string longLines;
  for (int i = 0; i < 100000; ++i) longLines += "line " + std::to_string(i) + "\r\n";
  board.dir().Write("inbox/LINES.ZIP", ZipBuilder().Add("FILE_ID.DIZ", longLines).Build());
  board.dir().Write("inbox/WIDE.ZIP",
                    ZipBuilder().Add("FILE_ID.DIZ", std::string(10 << 20, 'w')).Build());
  // Beyond 16 MiB a FILE_ID.DIZ is no description: it is refused before it reaches the inbox.
  board.Zip("VAST.ZIP", {{"FILE_ID.DIZ", std::string((16 << 20) + 1, 'v')}});
  ProcessResult r = RunBounded(board);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* name : {"MANY.ZIP", "LINES.ZIP", "WIDE.ZIP"}) EXPECT_TRUE(board.In("up", name));
  EXPECT_TRUE(board.In("bad", "VAST.ZIP"));
  EXPECT_NE(board.Log().find("ERROR encountered moving file : VAST.ZIP"), std::string::npos);
  EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));
  std::string list = board.FileList();
  // A description is counted in 16 bits: the block holds its first 32,767 lines, each on a
  // line of its own, none wider than 78 columns.
  EXPECT_NE(list.find(std::string(33, ' ') + "line 32766\r\n"), std::string::npos);
  EXPECT_EQ(list.find("line 32767\r\n"), std::string::npos);
  size_t wide = list.find("WIDE.ZIP");
  ASSERT_NE(wide, std::string::npos);
  EXPECT_EQ(list.find("\r\n", wide) - wide, 78u);
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// The temporary path is one word on the programs' command lines: with a blank in it, the run
// ends before anything is extracted, instead of extracting into the inbox.
TEST(EndToEndHostile, AWorkDirectoryWithABlankIsNeverUsed) {
  Board board({.scan = true});
  board.options().workDir = board.dir().MakeDir("my work");
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}, {"OTHER.ZIP", "would replace the next upload"}});
  board.Zip("OTHER.ZIP", {{"FILE_ID.DIZ", kDiz}});
  std::string other = ReadFile(board / "inbox/OTHER.ZIP");
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, "BRIMET v 1.41\r\n\r\nERROR: - Creating TEMP DIR.\r\n");
  EXPECT_EQ(ReadFile(board / "inbox/OTHER.ZIP"), other);
  EXPECT_TRUE(board.Left("GOOD.ZIP"));
  EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// An upload that is a link, symbolic or hard, to a file elsewhere (a secret of root's) is left
// in the inbox as it is: nothing of the file it names is read, copied or written.
TEST(EndToEndHostile, ALinkedUploadIsLeftInPlace) {
  Board board({.comment = true, .todaysDate = true});
  board.dir().Write("outside/SECRET.ZIP", ZipBuilder().Add("FILE_ID.DIZ", kDiz).Build());
  fs::permissions(board / "outside/SECRET.ZIP", fs::perms::owner_read | fs::perms::owner_write);
  board.SetDate("outside/SECRET.ZIP", "199301051407");
  std::string before = ReadFile(board / "outside/SECRET.ZIP");
  auto mtime = fs::last_write_time(board / "outside/SECRET.ZIP");
  fs::create_symlink(board / "outside/SECRET.ZIP", board / "inbox/LINK.ZIP");
  fs::create_hard_link(board / "outside/SECRET.ZIP", board / "inbox/HARD.ZIP");
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}});
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(board / "outside/SECRET.ZIP"), before);
  EXPECT_EQ(fs::last_write_time(board / "outside/SECRET.ZIP"), mtime);
  EXPECT_TRUE(fs::is_symlink(board / "inbox/LINK.ZIP"));
  EXPECT_TRUE(fs::equivalent(board / "inbox/HARD.ZIP", board / "outside/SECRET.ZIP"));
  for (const char* d : {"up", "bad"})
    for (const char* n : {"LINK.ZIP", "HARD.ZIP"}) EXPECT_FALSE(board.In(d, n)) << d << "/" << n;
  EXPECT_EQ(board.LogLines(), (Lines{"GOOD.ZIP successfully moved and description added",
                                     "Upload left in place - HARD.ZIP (more than one link)",
                                     "Upload left in place - LINK.ZIP (a link)"}));
}

// A comment file in a directory that others can write may be swapped for a link to a secret;
// the run never reads through that link, so the secret never reaches a published comment.
TEST(EndToEndHostile, ACommentFileSwappedForALinkIsNeverRead) {
  Board board({.comment = true});
  board.dir().Write("secret.txt", "root's own secret\r\n");
  fs::create_directory(board / "shared");
  fs::permissions(board / "shared", fs::perms::all);
  fs::create_symlink(board / "secret.txt", board / "shared/comment.txt");
  board.options().lines[16] = board / "shared/comment.txt";
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", kDiz}});
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
  std::string comment = RunProcess({"/usr/bin/unzip", "-z", board / "up/GOOD.ZIP"}).out;
  EXPECT_EQ(comment.find("secret"), std::string::npos) << comment;
}

// The upload and failed directories renamed away while the run works, and links to another
// directory put in their places: the run goes on with the directories it found at its start,
// and nothing reaches the links' target.
TEST(EndToEndHostile, BoardDirectoriesSwappedForLinksMidRunAreNeverFollowed) {
  Board board;
  board.Zip("A.ZIP", {{"FILE_ID.DIZ", kDiz}});
  board.Zip("B.ZIP", {{"README.TXT", "no description"}});
  board.Zip("C.ZIP", {{"FILE_ID.DIZ", kDiz}});
  fs::create_directory(board / "elsewhere");
  // The first start of the extractor, during A.ZIP, swaps both directories once.
  fs::rename(board / "pk/PKUNZIP.EXE", board / "pk/REAL.EXE");
  std::string swap;
  for (const char* d : {"up", "bad"})
    swap += "/bin/mv " + board / d + " " + board / (std::string(d) + ".moved") + " && /bin/ln -s " +
            board / "elsewhere" + " " + board / d + "\n";
  board.dir().Write("pk/PKUNZIP.EXE", "#!/bin/sh\nif [ ! -L " + board / "up" + " ]; then\n" + swap +
                                          "fi\nexec " + board / "pk/REAL.EXE" + " \"$@\"\n");
  fs::permissions(board / "pk/PKUNZIP.EXE", fs::perms::owner_all);
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 0) << board.Stderr();
  ASSERT_TRUE(fs::is_symlink(board / "up"));
  EXPECT_EQ(Tree(board / "elsewhere"), std::set<std::string>{});
  EXPECT_EQ(Tree(board / "up.moved"), (std::set<std::string>{"A.ZIP", "C.ZIP"}));
  EXPECT_EQ(Tree(board / "bad.moved"), std::set<std::string>{"B.ZIP"});
}

}  // namespace
}  // namespace brimet::testing
