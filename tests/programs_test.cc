// PKUNZIP.EXE, PKZIP.EXE and SCAN.EXE as the upload run starts them, on archives that Info-ZIP
// zip makes at test time and checked against Info-ZIP unzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/eicar.h"
#include "testing/zip_builder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int rc = -1;
  std::string out;  // standard output and error together
};

// Runs a program with extra environment, in a directory, with standard input from a file.
Outcome RunTool(const std::vector<std::string>& args, const fs::path& cwd,
                const std::map<std::string, std::string>& env = {},
                const fs::path& input = "/dev/null") {
  fs::path capture = fs::temp_directory_path() / ("brimet_out_" + std::to_string(getpid()));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    if (!env.count(s.substr(0, s.find('=')))) envText.push_back(s);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  for (std::string& s : envText) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid;
  Outcome o;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return o;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
  std::ifstream in(capture, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  o.out = s.str();
  fs::remove(capture);
  return o;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every path below a directory, relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(e.path(), root).string());
  return names;
}

// Varied bytes that compress, so that stored and compressed entries differ.
std::string Content(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed + (i / 97) * 13) % 251);
  return s;
}

uint32_t Get32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xffff);
  Put16(b, at + 2, v >> 16);
}

// The small helper that writes entry names zip will not store: every occurrence of a
// placeholder name, in the local and the central headers, becomes the wanted name.
std::string ReplaceAll(std::string bytes, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// The central records of an archive without a comment, as offsets and lengths.
struct Central {
  size_t cdOffset = 0;
  std::vector<std::pair<size_t, size_t>> records;
};
Central ReadCentral(const std::string& b) {
  Central c;
  size_t end = b.size() - 22;
  EXPECT_EQ(Get32(b, end), 0x06054b50u);
  c.cdOffset = Get32(b, end + 16);
  for (size_t at = c.cdOffset; at < end;) {
    size_t len = 46 + (Get32(b, at + 28) & 0xffff) + (Get32(b, at + 30) & 0xffff) +
                 (Get32(b, at + 32) & 0xffff);
    c.records.emplace_back(at, len);
    at += len;
  }
  return c;
}

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("BRIMET_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    bin_ = bin;
    root_ = fs::temp_directory_path() /
            ("brimet_programs_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    work_ = root_ / "work";
    fs::create_directories(work_);
    fs::create_directories(root_ / "src");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Files made in src/ and zipped by Info-ZIP zip into work/NAME with the given options.
  fs::path Zip(const std::string& name, const std::map<std::string, std::string>& files,
               std::vector<std::string> options = {}) {
    std::vector<std::string> names;
    for (const auto& [n, bytes] : files) {
      fs::create_directories((root_ / "src" / n).parent_path());
      Spit(root_ / "src" / n, bytes);
      names.push_back(n);
    }
    std::vector<std::string> args{"zip", "-q", "-X"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((work_ / name).string());
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(RunTool(args, root_ / "src").rc, 0);
    return work_ / name;
  }
  Outcome Unzip(const std::vector<std::string>& words,
                const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args{(bin_ / "PKUNZIP.EXE").string()};
    args.insert(args.end(), words.begin(), words.end());
    return RunTool(args, work_, env);
  }
  // The DOS name of a host path on drive C:, with "\" separators.
  static std::string Dos(const fs::path& p) {
    std::string s = "C:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }

  fs::path bin_, root_, work_;
};

// Whatever keeps PKUNZIP.EXE from extracting an entry whole is said on its standard error, in
// one line that names the entry, also when it is quiet.
TEST_F(ProgramsTest, UnzipSaysWhyOnStandardError) {
  const std::string text = "some text that is long enough to be worth storing";
  Zip("PLAIN.ZIP", {{"A.TXT", text}}, {"-0"});
  std::string plain = Slurp(work_ / "PLAIN.ZIP");
  // The stored data, one byte changed: its CRC no longer matches.
  std::string damaged = plain;
  damaged[damaged.find(text) + 3] ^= 1;
  Spit(work_ / "CRC.ZIP", damaged);
  // A method no reader knows (17 is reserved), in the local and the central header alike.
  std::string method = plain;
  method[8] = 17;
  method[method.find("PK\x01\x02") + 10] = 17;
  Spit(work_ / "METHOD.ZIP", method);
  fs::remove_all(root_ / "src");
  Zip("SECRET.ZIP", {{"S.TXT", text}}, {"-P", "pass"});
  Spit(work_ / "NOTZIP.ZIP", "just text, no archive at all");
  struct Case {
    const char* archive;
    int rc;
    std::string line;
  } cases[] = {
      {"CRC.ZIP", 2, "PKUNZIP.EXE: A.TXT: damaged data: its CRC does not match\n"},
      {"METHOD.ZIP", 3, "PKUNZIP.EXE: A.TXT: unsupported method 17 (unknown)\n"},
      {"SECRET.ZIP", 3, "PKUNZIP.EXE: S.TXT: encrypted, cannot be extracted\n"},
      {"NOTZIP.ZIP", 9, "PKUNZIP.EXE: NOTZIP.ZIP: not a ZIP archive\n"},
      {"GONE.ZIP", 9, "PKUNZIP.EXE: GONE.ZIP: not found\n"},
  };
  fs::create_directories(work_ / "OUT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Outcome o = Unzip({"-#E", c.archive, "*.*", Dos(work_ / "OUT")});
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.out, c.line);
  }
}

TEST_F(ProgramsTest, UnzipExtractsEveryMethodByteIdentical) {
  std::map<std::string, std::string> files{
      {"A.TXT", Content(5000, 1)}, {"B.BIN", Content(70000, 2)}, {"FILE_ID.DIZ", "A game.\r\n"}};
  for (std::string method : {"-0", "-9", "-Zbzip2"}) {
    SCOPED_TRACE(method);
    fs::remove_all(root_ / "src");
    Zip("UP.ZIP", files, {method});
    fs::path out = work_ / "BR101100.$$$";
    fs::create_directories(out);
    // The run's scan form, with the output directory as a DOS path.
    Outcome o = Unzip({"-E", "UP.ZIP", "*.*", Dos(out), ">", "NUL"});
    EXPECT_EQ(o.rc, 0) << o.out;
    EXPECT_EQ(o.out, "");
    for (const auto& [name, bytes] : files) EXPECT_EQ(Slurp(out / name), bytes) << name;
    EXPECT_EQ(Tree(out).size(), files.size());
    fs::remove_all(out);
    fs::remove(work_ / "UP.ZIP");
  }
}

TEST_F(ProgramsTest, UnzipDescriptionFormsExtractOnlyTheDescription) {
  Zip("UP.ZIP", {{"FILE_ID.DIZ", "Line one\r\n"}, {"GAME.EXE", Content(3000, 3)}});
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-E", "UP.ZIP", "FILE_ID.DIZ", ">", "NUL"},
        std::vector<std::string>{"-#E", "up.zip", "file_id.diz"}}) {
    Outcome o = Unzip(words);
    EXPECT_EQ(o.rc, 0) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Slurp(work_ / "FILE_ID.DIZ"), "Line one\r\n");
    EXPECT_EQ(Tree(work_), (std::set<std::string>{"FILE_ID.DIZ", "UP.ZIP"}));
    fs::remove(work_ / "FILE_ID.DIZ");
  }
}

// A plain name takes the first entry that matches it ignoring case, and only at the root,
// written under the name in capitals; a wildcard takes every spelling under its own name.
TEST_F(ProgramsTest, UnzipAPlainNameTakesOnlyItsFirstMatch) {
  fs::path src = root_ / "src" / "CASES";
  fs::create_directories(src / "DOCS");
  Spit(src / "DOCS" / "FILE_ID.DIZ", "in a directory\r\n");
  Spit(src / "file_id.diz", "lower\r\n");
  Spit(src / "File_Id.Diz", "mixed\r\n");
  ASSERT_EQ(RunTool({"zip", "-q", "-X", (work_ / "CASES.ZIP").string(), "DOCS/FILE_ID.DIZ",
                     "file_id.diz", "File_Id.Diz"},
                    src)
                .rc,
            0);
  Outcome o = Unzip({"-#E", "CASES.ZIP", "FILE_ID.DIZ"});
  EXPECT_EQ(o.rc, 0) << o.out;
  EXPECT_EQ(Tree(work_), (std::set<std::string>{"CASES.ZIP", "FILE_ID.DIZ"}));
  EXPECT_EQ(Slurp(work_ / "FILE_ID.DIZ"), "lower\r\n");
  fs::remove(work_ / "FILE_ID.DIZ");
  o = Unzip({"-#E", "CASES.ZIP", "FILE_ID.DI?"});
  EXPECT_EQ(o.rc, 0) << o.out;
  EXPECT_EQ(Tree(work_), (std::set<std::string>{"CASES.ZIP", "File_Id.Diz", "file_id.diz"}));
}

TEST_F(ProgramsTest, UnzipWordsThatLookLikeOptionsAreNames) {
  Zip("-X.ZIP", {{"FILE_ID.DIZ", "x\r\n"}});
  EXPECT_EQ(Unzip({"-#E", "-X.ZIP", "FILE_ID.DIZ"}).rc, 0);
  EXPECT_EQ(Slurp(work_ / "FILE_ID.DIZ"), "x\r\n");
  // An existing file is replaced, a read-only one is not.
  Spit(work_ / "FILE_ID.DIZ", "old");
  EXPECT_EQ(Unzip({"-#E", "-X.ZIP", "FILE_ID.DIZ"}).rc, 0);
  EXPECT_EQ(Slurp(work_ / "FILE_ID.DIZ"), "x\r\n");
  fs::permissions(work_ / "FILE_ID.DIZ", fs::perms::owner_read);
  Spit(root_ / "src" / "FILE_ID.DIZ", "new\r\n");
  EXPECT_EQ(RunTool({"zip", "-q", (work_ / "-X.ZIP").string(), "FILE_ID.DIZ"}, root_ / "src").rc,
            0);
  EXPECT_EQ(Unzip({"-#E", "-X.ZIP", "FILE_ID.DIZ"}).rc, 3);
  EXPECT_EQ(Slurp(work_ / "FILE_ID.DIZ"), "x\r\n");
}

TEST_F(ProgramsTest, UnzipExitCodes) {
  fs::path up = Zip("UP.ZIP", {{"STORED.TXT", "UNIQUE-" + Content(4000, 4)}}, {"-0"});
  std::string good = Slurp(up);
  std::string flipped = good;
  flipped[good.find("UNIQUE-") + 100] ^= 0x20;
  Spit(work_ / "FLIP.ZIP", flipped);
  Spit(work_ / "CUT.ZIP", good.substr(0, good.size() / 2));
  Spit(work_ / "TEXT.ZIP", "just some text, not an archive\n");
  fs::remove_all(root_ / "src");
  Zip("ENC.ZIP", {{"SECRET.TXT", Content(500, 5)}}, {"-P", "pw"});
  struct Case {
    std::vector<std::string> words;
    int rc;
  } cases[] = {
      {{"-E", "FLIP.ZIP"}, 2},
      {{"-E", "CUT.ZIP"}, 3},
      {{"-E", "ENC.ZIP"}, 3},
      {{"-E", "MISSING.ZIP"}, 9},
      {{"-E", "TEXT.ZIP"}, 9},
      {{"-E", ">", "NUL"}, 10},
      {{"-E", "UP.ZIP", "NONE.TXT"}, 11},
      {{"-E", "UP"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    fs::path out = root_ / "out";
    fs::create_directories(out);
    std::vector<std::string> words = c.words;
    if (c.rc != 10) words.push_back(out.string());
    EXPECT_EQ(Unzip(words).rc, c.rc);
    // Nothing is ever left under an entry's name unless it was extracted whole.
    EXPECT_EQ(Tree(out).size(), c.rc == 0 ? 1u : 0u);
    fs::remove_all(out);
  }
}

TEST_F(ProgramsTest, UnzipWritesEveryNameInsideTheOutputDirectory) {
  // Placeholders of the wanted names' lengths, put in place by ReplaceAll.
  fs::path up = Zip("UP.ZIP", {{"AAAAAAx1", "one"}, {"BBBBBx2", "two"}, {"CCCCCCCCx3", "three"}});
  std::string b = Slurp(up);
  b = ReplaceAll(b, "AAAAAAx1", "../../x1");
  b = ReplaceAll(b, "BBBBBx2", "/abs/x2");
  b = ReplaceAll(b, "CCCCCCCCx3", "a\\..\\..\\x3");
  Spit(up, b);
  Outcome listing = RunTool({"unzip", "-Z1", up.string()}, work_);
  EXPECT_NE(listing.out.find("../../x1"), std::string::npos) << listing.out;
  fs::path out = work_ / "deep" / "out";
  fs::create_directories(out);
  EXPECT_EQ(Unzip({"-#E", "UP.ZIP", "*.*", out.string()}).rc, 0);
  EXPECT_EQ(Slurp(out / "x1"), "one");
  EXPECT_EQ(Slurp(out / "x2"), "two");
  EXPECT_EQ(Slurp(out / "x3"), "three");
  EXPECT_EQ(Tree(root_ / "work"),
            (std::set<std::string>{"UP.ZIP", "deep", "deep/out", "deep/out/x1", "deep/out/x2",
                                   "deep/out/x3"}));
}

TEST_F(ProgramsTest, UnzipWritesLinksAsPlainFiles) {
  fs::create_directories(root_ / "src");
  fs::create_symlink("/etc/hostname", root_ / "src" / "LINK");
  EXPECT_EQ(RunTool({"zip", "-q", "-y", (work_ / "UP.ZIP").string(), "LINK"}, root_ / "src").rc, 0);
  fs::path out = work_ / "out";
  fs::create_directories(out);
  EXPECT_EQ(Unzip({"-#E", "UP.ZIP", "*.*", out.string()}).rc, 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "LINK")));
  EXPECT_EQ(Slurp(out / "LINK"), "/etc/hostname");
}

TEST_F(ProgramsTest, UnzipSafetyLimitLeavesNothingBehind) {
  Zip("UP.ZIP", {{"SMALL.TXT", "small"}, {"BIG.TXT", std::string(200000, 'z')}});
  fs::path out = work_ / "out";
  fs::create_directories(out);
  EXPECT_EQ(Unzip({"-#E", "UP.ZIP", "*.*", out.string()}, {{"BRIMET_UNZIP_LIMIT", "100000"}}).rc,
            3);
  EXPECT_EQ(Tree(out), (std::set<std::string>{"SMALL.TXT"}));
  EXPECT_EQ(Tree(work_), (std::set<std::string>{"UP.ZIP", "out", "out/SMALL.TXT"}));
}

// Archives whose central directory hides or doubles an entry that the local headers hold,
// and two entries stored under one name.
TEST_F(ProgramsTest, UnzipRefusesArchivesThatDisagreeAboutEntries) {
  fs::path up = Zip("UP.ZIP", {{"CLEAN.TXT", "clean"}, {"HIDDEN.EXE", "hidden payload"}}, {"-0"});
  std::string b = Slurp(up);
  Central c = ReadCentral(b);
  ASSERT_EQ(c.records.size(), 2u);
  // The second entry left out of the central directory: Info-ZIP sees one entry.
  std::string hidden = b;
  hidden.erase(c.records[1].first, c.records[1].second);
  size_t end = hidden.size() - 22;
  Put16(hidden, end + 8, 1);
  Put16(hidden, end + 10, 1);
  Put32(hidden, end + 12, static_cast<uint32_t>(c.records[0].second));
  Spit(work_ / "HIDDEN.ZIP", hidden);
  EXPECT_EQ(RunTool({"unzip", "-Z1", "HIDDEN.ZIP"}, work_).out, "CLEAN.TXT\n");
  // The first central record twice: two entries on the same data.
  std::string twice = b;
  twice.replace(c.records[1].first, c.records[1].second,
                b.substr(c.records[0].first, c.records[0].second));
  end = twice.size() - 22;
  Put32(twice, end + 12, static_cast<uint32_t>(2 * c.records[0].second));
  Spit(work_ / "TWICE.ZIP", twice);
  Spit(work_ / "SAME.ZIP",
       brimet::testing::ZipBuilder().Add("R.TXT", "first").Add("R.TXT", "second").Build());
  for (std::string name : {"HIDDEN.ZIP", "TWICE.ZIP", "SAME.ZIP"}) {
    SCOPED_TRACE(name);
    fs::path out = work_ / "out";
    fs::create_directories(out);
    EXPECT_EQ(Unzip({"-#E", name, "*.*", out.string()}).rc, 3);
    fs::remove_all(out);
  }
}

// An output directory that does not exist is a bad command line, never the current directory.
TEST_F(ProgramsTest, UnzipRefusesAMissingOutputDirectory) {
  Zip("UP.ZIP", {{"A.TXT", "a"}});
  EXPECT_EQ(Unzip({"-#E", "UP.ZIP", "*.*", "C:\\no\\such\\dir"}).rc, 10);
  EXPECT_EQ(Tree(work_), (std::set<std::string>{"UP.ZIP"}));
}

// An entry name holding a NUL byte would end early on the host, so two could share one file.
TEST_F(ProgramsTest, UnzipRefusesNamesHoldingANulByte) {
  Spit(work_ / "NUL.ZIP", brimet::testing::ZipBuilder()
                              .Add(std::string("ab\0cd", 5), "first")
                              .Add(std::string("ab\0ef", 5), "second")
                              .Build());
  fs::path out = work_ / "out";
  fs::create_directories(out);
  EXPECT_EQ(Unzip({"-#E", "NUL.ZIP", "*.*", out.string()}).rc, 3);
}

// Entries of different directories that share their last part each get a file of their own,
// so the scan sees all of them.
TEST_F(ProgramsTest, UnzipKeepsEveryEntryOfASharedLastName) {
  Zip("TWO.ZIP", {{"D1/R.TXT", "first"}, {"D2/R.TXT", "second"}});
  fs::path out = work_ / "out";
  fs::create_directories(out);
  EXPECT_EQ(Unzip({"-#E", "TWO.ZIP", "*.*", out.string()}).rc, 0);
  EXPECT_EQ(Tree(out), (std::set<std::string>{"R.TXT", "R.TXT~1"}));
  EXPECT_EQ(Slurp(out / "R.TXT") + Slurp(out / "R.TXT~1"), "firstsecond");
}

class PkzipTest : public ProgramsTest {
 protected:
  Outcome Comment(const fs::path& archive, const std::string& comment,
                  const std::map<std::string, std::string>& env = {}) {
    Spit(root_ / "comment.txt", comment);
    return RunTool({(bin_ / "PKZIP.EXE").string(), "-#", archive.filename().string(), "-z"}, work_,
                   env, root_ / "comment.txt");
  }
};

TEST_F(PkzipTest, CommentReadsBackAndEntriesStay) {
  fs::path up = Zip("UP.ZIP", {{"A.TXT", Content(3000, 6)}, {"FILE_ID.DIZ", "d\r\n"}});
  fs::last_write_time(up, fs::file_time_type::clock::now() - std::chrono::hours(1000));
  auto stamp = fs::last_write_time(up);
  std::string before = Slurp(up);
  size_t entries = before.size() - 2;  // everything up to the comment length
  for (std::string comment : {std::string("Uploaded to The Board\r\n"), std::string(300, 'c'),
                              std::string("x"), std::string(65535, 'm'), std::string()}) {
    SCOPED_TRACE(comment.size());
    EXPECT_EQ(Comment(up, comment).rc, 0);
    std::string after = Slurp(up);
    EXPECT_EQ(after.compare(0, entries, before, 0, entries), 0);
    EXPECT_EQ(after.size(), before.size() + comment.size());
    EXPECT_EQ(RunTool({"unzip", "-tqq", "UP.ZIP"}, work_).rc, 0);
    Outcome z = RunTool({"unzip", "-z", "UP.ZIP"}, work_);
    if (comment.size() < 1000 && !comment.empty()) {
      EXPECT_NE(z.out.find(comment.substr(0, 10)), std::string::npos) << z.out;
    }
    EXPECT_EQ(fs::last_write_time(up), stamp);
  }
}

TEST_F(PkzipTest, FailedUpdateLeavesTheArchiveAsItWas) {
  fs::path up = Zip("UP.ZIP", {{"A.TXT", "a"}});
  std::string before = Slurp(up);
  // Bytes after the end record are padding only without a record signature, also one that
  // starts in the comment.
  Spit(work_ / "TRAIL.ZIP", before + "trailing PK\x03\x04 bytes");
  fs::path straddle = Zip("STRADDLE.ZIP", {{"A.TXT", "a"}});
  ASSERT_EQ(Comment(straddle, "ends in PK").rc, 0);
  Spit(straddle, Slurp(straddle) + std::string("\x05\x06", 2) + std::string(100, '\x1A'));
  Spit(work_ / "TEXT.ZIP", "not an archive");
  Spit(work_ / "RO.ZIP", before);
  fs::permissions(work_ / "RO.ZIP", fs::perms::owner_read);
  struct Case {
    std::string archive, comment;
  } cases[] = {{"UP.ZIP", std::string("fake end PK\x05\x06", 13) + " here"},
               // Every record signature, for which PKUNZIP.EXE would refuse the archive.
               {"UP.ZIP", "central PK\x01\x02"},
               {"UP.ZIP", "local PK\x03\x04 header"},
               {"UP.ZIP", "PK\x06\x06 zip64 end"},
               {"UP.ZIP", "zip64 locator PK\x06\x07"},
               // The length "PK" and the comment's first bytes make a local-header signature.
               {"UP.ZIP", std::string("\x03\x04", 2) + std::string(0x4B50 - 2, 'c')},
               // A length of 0x4B50 reads "PK" and the comment's first bytes finish the signature.
               {"UP.ZIP", std::string("\x05\x06", 2) + std::string(0x4B50 - 2, 'c')},
               {"TRAIL.ZIP", "c"},
               {"STRADDLE.ZIP", "c"},
               {"TEXT.ZIP", "c"},
               {"RO.ZIP", "c"},
               {"NONE.ZIP", "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string was = fs::exists(work_ / c.archive) ? Slurp(work_ / c.archive) : "";
    EXPECT_NE(Comment(work_ / c.archive, c.comment).rc, 0);
    if (!was.empty()) {
      EXPECT_EQ(Slurp(work_ / c.archive), was);
    }
  }
}

// An upload received by XMODEM is padded with ^Z to a whole 128-byte block; the new comment
// takes the padding's place.
TEST_F(PkzipTest, CommentCutsOffPaddingAfterTheEndRecord) {
  fs::path up = Zip("UP.ZIP", {{"A.TXT", Content(3000, 8)}});
  std::string original = Slurp(up);
  for (std::string start : {std::string(), std::string(300, 'o')}) {
    for (std::string comment : {std::string("Uploaded to The Board\r\n"), std::string(500, 'g')}) {
      SCOPED_TRACE(std::to_string(start.size()) + " -> " + std::to_string(comment.size()));
      Spit(up, original);
      ASSERT_EQ(Comment(up, start).rc, 0);
      std::string unpadded = Slurp(up);
      Spit(up, unpadded + std::string(128 - unpadded.size() % 128, '\x1A'));
      EXPECT_EQ(Comment(up, comment).rc, 0);
      std::string length = {static_cast<char>(comment.size() & 0xFF),
                            static_cast<char>(comment.size() >> 8)};
      // Everything up to the comment length stays; the padding is gone.
      EXPECT_EQ(Slurp(up), original.substr(0, original.size() - 2) + length + comment);
      Outcome t = RunTool({"unzip", "-tqq", "UP.ZIP"}, work_);
      EXPECT_EQ(t.rc, 0) << t.out;
    }
  }
}

TEST_F(PkzipTest, ArchiveStaysReadableWhenKilledAtAnyStep) {
  fs::path up = Zip("UP.ZIP", {{"A.TXT", Content(2000, 7)}});
  std::string original = Slurp(up);
  for (std::string start : {std::string(), std::string(500, 'o')}) {
    for (std::string comment : {std::string(40, 'n'), std::string(2000, 'g')}) {
      for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(std::to_string(start.size()) + " -> " + std::to_string(comment.size()) +
                     " step " + std::to_string(step));
        Spit(up, original);
        ASSERT_EQ(Comment(up, start).rc, 0);
        EXPECT_EQ(Comment(up, comment, {{"BRIMET_PKZIP_TEST_KILL_AFTER", std::to_string(step)}}).rc,
                  256 + 9);
        Outcome t = RunTool({"unzip", "-tqq", "UP.ZIP"}, work_);
        EXPECT_EQ(t.rc, 0) << t.out;
      }
    }
  }
}

class ScanTest : public ProgramsTest {
 protected:
  Outcome Scan(const fs::path& path, std::vector<std::string> options,
               const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args{(bin_ / "SCAN.EXE").string(), Dos(path)};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args, work_, env);
  }
  std::string Signatures() { return "/DB=" + (bin_ / "signatures").string(); }
  static std::string Eicar() { return brimet::testing::EicarTestFile(); }
};

TEST_F(ScanTest, FindsTheTestVirusInASubdirectory) {
  fs::path tree = work_ / "BR101100.$$$";
  fs::create_directories(tree / "SUB");
  Spit(tree / "README.TXT", "hello\n");
  Spit(tree / "SUB" / "EICAR.COM", Eicar());
  Outcome o = Scan(tree, {Signatures(), "/SUB", "/NOMEM"});
  EXPECT_EQ(o.rc, 1) << o.out;
  EXPECT_NE(o.out.find("EICAR.COM"), std::string::npos);
  EXPECT_NE(o.out.find("FOUND"), std::string::npos);
}

TEST_F(ScanTest, CleanOnlyWhenEverythingWasExamined) {
  fs::path tree = work_ / "tree";
  fs::create_directories(tree / "SUB");
  Spit(tree / "A.TXT", Content(1000, 8));
  Spit(tree / "SUB" / "B.BIN", Content(20000, 9));
  fs::create_directories(root_ / "emptydb");
  EXPECT_EQ(Scan(tree, {Signatures()}).rc, 0);
  EXPECT_EQ(Scan(tree, {}, {{"BRIMET_SCAN_DB", (bin_ / "signatures").string()}}).rc, 0);
  Outcome o = Scan(tree, {"/DB=" + (root_ / "emptydb").string()});
  EXPECT_EQ(o.rc, 3);
  EXPECT_NE(o.out.find("SCAN.EXE: not certified (cannot scan): no signatures in "),
            std::string::npos)
      << o.out;
  o = Scan(work_ / "missing", {Signatures()});
  EXPECT_EQ(o.rc, 3);
  EXPECT_NE(o.out.find("SCAN.EXE: not certified (passing): "), std::string::npos) << o.out;
  // An encrypted archive is never examined in full.
  Zip("ENC.ZIP", {{"INNER.TXT", Content(400, 10)}}, {"-P", "pw"});
  fs::rename(work_ / "ENC.ZIP", tree / "SUB" / "ENC.ZIP");
  o = Scan(tree, {Signatures()});
  EXPECT_EQ(o.rc, 3) << o.out;
  EXPECT_NE(o.out.find("SCAN.EXE: not certified (for ever): "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("ENC.ZIP: Heuristics.Encrypted"), std::string::npos) << o.out;
}

// The archive itself, in the subdirectory the run gives it beside its extracted entries, is
// scanned for what only its own bytes hold, without being unpacked again; a ZIP below the size
// up to which the engine looks for archives embedded in its bytes, or one anywhere else, is
// unpacked as before.
TEST_F(ScanTest, TheArchiveItselfIsScannedWithoutUnpackingItAgain) {
  // Beyond the engine's 1 MiB: the noise stored, the test virus deflated.
  const std::string game = Eicar() + std::string(4000, ' ');  // compresses, so it is deflated
  Zip("BIG.ZIP", {{"GAME.COM", game}, {"NOISE.BIN", Content(3 << 19, 11)}}, {"-n", ".BIN"});
  Zip("SMALL.ZIP", {{"GAME.COM", game}});
  std::string bigZip = Slurp(work_ / "BIG.ZIP");
  ASSERT_EQ(bigZip.find("EICAR-"), std::string::npos);  // deflated: only unpacking shows it
  // The deflated entry made a directory entry of size 0: the extraction skips it, its data stays.
  std::string dirZip = bigZip;
  for (size_t at = 0; (at = dirZip.find("GAME.COM", at)) != std::string::npos;)
    dirZip.replace(at, 8, "GAMECOM/");
  size_t central = dirZip.find(std::string("PK\x01\x02", 4));
  ASSERT_EQ(Get32(dirZip, 0), 0x04034b50u);
  dirZip.replace(22, 4, std::string(4, '\0'));
  dirZip.replace(central + 24, 4, std::string(4, '\0'));
  struct Case {
    const char* what;
    std::string bytes;
    bool inArchiveSubdir;
    int rc;
  } cases[] = {
      {"a directory entry that holds data", dirZip, true, 1},
      {"its entries lie extracted beside it", bigZip, true, 0},
      {"the test virus after its end record", bigZip + Eicar(), true, 1},
      {"not the archive itself", bigZip, false, 1},
      {"below the embedded-type size", Slurp(work_ / "SMALL.ZIP"), true, 1},
      {"no single reading (a local header after its end)", bigZip + "PK\x03\x04" + Eicar(), true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path tree = work_ / "BR101100.$$$";
    fs::remove_all(tree);
    fs::create_directories(tree / "ARCHIVE.$$$");
    Spit(tree / (c.inArchiveSubdir ? "ARCHIVE.$$$/UP.ZIP" : "UP.ZIP"), c.bytes);
    Outcome o = Scan(tree, {Signatures()});
    EXPECT_EQ(o.rc, c.rc) << o.out;
  }
}

// libclamav that cannot make its temporary files answers "clean" for what it never looked into:
// that is a scanner that cannot scan, not a clean tree.
TEST_F(ScanTest, AScannerWithoutTemporaryFilesCannotScan) {
  fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  Spit(tree / "EICAR.COM", Eicar());
  Outcome o = Scan(tree, {Signatures()}, {{"TMPDIR", (root_ / "no-such-dir").string()}});
  EXPECT_EQ(o.rc, 3) << o.out;
  EXPECT_NE(o.out.find("SCAN.EXE: not certified (cannot scan): the scanner cannot make its "
                       "temporary files"),
            std::string::npos)
      << o.out;
}

}  // namespace
