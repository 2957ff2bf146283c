// ZIP64 uploads and data descriptors through the reader (brimet-list lists as the run does),
// PKUNZIP.EXE and whole runs: two archives from other projects' test suites, and rows built by
// hand from the published layout in the shapes those writers use, each refusal with the reason
// PKUNZIP.EXE gives for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

using Shape = ZipBuilder::Shape;

const std::string kGame = "MZ a small game, stored so that its bytes can be compared";
const std::string kDiz = "A ZIP64 game\r\n";

std::string Fixture(const std::string& name) {
  return std::string(BRIMET_SOURCE_DIR) + "/archives/testdata/zip64/" + name;
}

// GAME.EXE in the row's shape, then FILE_ID.DIZ: a walk that loses the entries after the first
// loses the description.
std::string Upload(const Shape& shape, bool zip64End = false) {
  ZipBuilder b;
  b.Add("GAME.EXE", kGame, shape).Add("FILE_ID.DIZ", kDiz);
  if (zip64End) b.Zip64End();
  return b.Build();
}

struct Row {
  const char* label;
  std::string bytes;
  int rc;              // PKUNZIP.EXE's exit code
  std::string reason;  // what it says on standard error after "PKUNZIP.EXE: "
};

std::vector<Row> Rows() {
  // An extended timestamp that says it holds a time but is one byte long, then an unknown
  // record whose length runs past the end of the extra field.
  const std::string badExtras("UT\x01\x00\x01\xFE\xCA\x64\x00\x01\x02", 11);
  std::string flipped = Upload({});
  flipped[flipped.find(kGame) + 3] ^= 1;
  const std::string junk = "PK\x05\x06 junk";
  std::string comment = Upload({});
  comment.replace(comment.size() - 2, 2, std::string(1, static_cast<char>(junk.size())) + '\0');
  comment += junk;
  return {
      {"the offset only in the zip64 field", Upload({.offsetInExtra = true}), 0, ""},
      {"the sizes only in the zip64 field", Upload({.sizesInExtra = true}), 0, ""},
      {"sizes, offset and disk 0 in the zip64 field, a zip64 end record",
       Upload({.sizesInExtra = true, .offsetInExtra = true, .disk = 0}, true), 0, ""},
      {"both sizes in a local zip64 field too", Upload({.sizesInExtra = true, .localZip64 = true}),
       0, ""},
      {"a 12-byte descriptor", Upload({.descriptor = 12}), 0, ""},
      {"a 16-byte descriptor", Upload({.descriptor = 16}), 0, ""},
      {"a 20-byte descriptor after a local header without a zip64 field",
       Upload({.descriptor = 20}), 0, ""},
      {"a 24-byte descriptor, the sizes only in the zip64 field",
       Upload({.sizesInExtra = true, .descriptor = 24}, true), 0, ""},
      // Its first 16 bytes are a whole 32-bit descriptor of an empty entry as well.
      {"an empty entry's 24-byte descriptor",
       ZipBuilder().Add("EMPTY.TXT", "", {.descriptor = 24}).Add("FILE_ID.DIZ", kDiz).Build(), 0,
       ""},
      {"malformed extra fields that hold nothing the reader needs",
       Upload({.otherExtra = badExtras}), 0, ""},
      {"disk 1 in the zip64 field",
       Upload({.sizesInExtra = true, .offsetInExtra = true, .disk = 1}), 3,
       "refused: entry GAME.EXE lies on disk 2 of an archive split over several disks"},
      {"sizes escaped, no zip64 field", Upload({.sizesInExtra = true, .extraCut = 16}), 3,
       "damaged: the ZIP64 extra field of entry GAME.EXE is missing or too short"},
      {"sizes and offset escaped, a zip64 field too short for the offset",
       Upload({.sizesInExtra = true, .offsetInExtra = true, .extraCut = 1}), 3,
       "damaged: the ZIP64 extra field of entry GAME.EXE is missing or too short"},
      // The local zip64 field's id changed to one nobody uses.
      {"local sizes escaped, no local zip64 field",
       Upload({.sizesInExtra = true, .localZip64 = true}).replace(30 + 8, 2, "\x99\x99"), 3,
       "damaged: the ZIP64 extra field of the local header of entry GAME.EXE is missing or too "
       "short"},
      {"a descriptor whose CRC differs from the central record's",
       Upload({.descriptor = 16, .descriptorCrcXor = 1}), 3,
       "refused: the data descriptor of entry GAME.EXE does not end where the next record "
       "begins or differs from its central record"},
      {"bytes between a descriptor and the next entry",
       Upload({.descriptor = 12, .afterDescriptor = "pad!"}), 3,
       "refused: the data descriptor of entry GAME.EXE does not end where the next record "
       "begins or differs from its central record"},
      {"a comment holding an end record signature", comment, 3,
       "refused: its comment, or the bytes after it, hold a ZIP record signature"},
      {"stored data with one bit changed", flipped, 2,
       "GAME.EXE: damaged data: its CRC does not match"},
  };
}

// The name of row i in the inbox.
std::string RowName(size_t i) { return "ROW" + std::to_string(10 + i) + ".ZIP"; }

TEST(EndToEndZip64, EveryRowThroughTheReaderPkunzipAndARun) {
  Board board({.scan = true});
  std::vector<Row> rows = Rows();
  std::string out = board.dir().MakeDir("out");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    std::string name = RowName(i);
    board.dir().Write("inbox/" + name, row.bytes);
    std::string inbox = board / "inbox";
    ProcessResult list = RunProcess({BinDir() + "/brimet-list", name}, {.cwd = inbox});
    if (row.rc == 0) {
      std::string first = row.label == std::string("an empty entry's 24-byte descriptor")
                              ? "EMPTY.TXT"
                              : "GAME.EXE";
      EXPECT_EQ(list.out, name + ": 2 entries\n" + first + "\nFILE_ID.DIZ\n");
    }
    ProcessResult unzip = RunProcess({BinDir() + "/PKUNZIP.EXE", "-#E", name, "*.*", out + "/"},
                                     {.cwd = inbox, .stderrFile = board / "unzip.err"});
    EXPECT_EQ(unzip.status, row.rc);
    std::string err = ReadFile(board / "unzip.err");
    if (row.rc == 0) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(ReadFile(out + "/FILE_ID.DIZ"), kDiz);
    } else if (!row.reason.empty()) {
      std::string who = row.rc == 2 ? "" : name + ": ";
      EXPECT_EQ(err, "PKUNZIP.EXE: " + who + row.reason + "\n");
    } else {
      EXPECT_NE(err.find("PKUNZIP.EXE: " + name + ": "), std::string::npos) << err;
    }
    // A supported method is never the cause.
    EXPECT_EQ(err.find("method"), std::string::npos) << err;
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
  }
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    std::string name = RowName(i);
    EXPECT_EQ(board.In("up", name), rows[i].rc == 0);
    EXPECT_EQ(board.In("bad", name), rows[i].rc != 0);
    if (rows[i].rc != 0) {
      EXPECT_NE(r.err.find("brimet: " + name + ": to the failed directory"), std::string::npos)
          << r.err;
    }
  }
  EXPECT_NE(board.FileList().find("A ZIP64 game"), std::string::npos);
}

// The ZIP64 forms that the archivers on this machine write: Info-ZIP zip's -fz, to a file and
// from standard input, Python's zipfile forced to ZIP64, and 7-Zip; each listed, extracted as
// Info-ZIP unzip extracts it, and published by a run.
TEST(EndToEndZip64, ArchiversOfThisMachineInTheirZip64Forms) {
  Board board({.scan = true});
  std::string src = board.dir().MakeDir("src/z64");
  board.dir().Write("src/z64/FILE_ID.DIZ", kDiz);
  board.dir().Write("src/z64/GAME.EXE", kGame + std::string(5000, 'g'));
  const std::string inbox = board / "inbox";
  const char* python =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name in ('GAME.EXE', 'FILE_ID.DIZ'):\n"
      "    with z.open(name, 'w', force_zip64=True) as f: f.write(open(name, 'rb').read())\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> made = {
      {"ZIPFZ.ZIP", {"/usr/bin/zip", "-q", "-fz", inbox + "/ZIPFZ.ZIP", "GAME.EXE", "FILE_ID.DIZ"}},
      {"PYTHON.ZIP", {"/usr/bin/python3", "-c", python, inbox + "/PYTHON.ZIP"}},
      {"SEVENZ.ZIP",
       {"/usr/bin/7z", "a", "-bd", "-tzip", inbox + "/SEVENZ.ZIP", "GAME.EXE", "FILE_ID.DIZ"}},
  };
  for (const auto& [name, argv] : made) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunProcess(argv, {.cwd = src}).status, 0);
    // 7-Zip puts the entries in order of their names.
    std::string listed = RunProcess({BinDir() + "/brimet-list", name}, {.cwd = inbox}).out;
    EXPECT_TRUE(listed == name + ": 2 entries\nGAME.EXE\nFILE_ID.DIZ\n" ||
                listed == name + ": 2 entries\nFILE_ID.DIZ\nGAME.EXE\n")
        << listed;
    std::string out = board.dir().MakeDir("out" + name);
    EXPECT_EQ(RunProcess({BinDir() + "/PKUNZIP.EXE", "-#E", name, "*.*", out + "/"}, {.cwd = inbox})
                  .status,
              0);
    EXPECT_EQ(ReadFile(out + "/GAME.EXE"), kGame + std::string(5000, 'g'));
    EXPECT_EQ(ReadFile(out + "/FILE_ID.DIZ"), kDiz);
  }
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, argv] : made) EXPECT_TRUE(board.In("up", name)) << name << r.err;
}

// The two archives from other suites: listed whole, extracted as Info-ZIP unzip extracts them,
// given a comment by PKZIP.EXE, and still read the same afterwards.
TEST(EndToEndZip64, ArchivesFromOtherSuitesAreReadAsUnzipReadsThem) {
  TempDir dir;
  const std::string list = BinDir() + "/brimet-list";
  struct Case {
    const char* fixture;
    std::string listed;
  } cases[] = {
      {"yauzl__zip64.zip", "Y.ZIP: 2 entries\ntest1.txt\ntest2.txt\n"},
      {"ZIPFoundation__testRemoveEntryWithZIP64ExtendedInformation.zip",
       "Y.ZIP: 4 entries\ndata1.random\ndata2.random\ndata3.random\ndata4.random\n"},
  };
  dir.Write("comment.txt", "Checked\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::remove(dir / "Y.ZIP");
    std::filesystem::copy_file(Fixture(c.fixture), dir / "Y.ZIP");
    std::filesystem::permissions(dir / "Y.ZIP", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    for (bool commented : {false, true}) {
      SCOPED_TRACE(commented ? "with a comment" : "as it came");
      EXPECT_EQ(RunProcess({list, "Y.ZIP"}, {.cwd = dir.path()}).out, c.listed);
      ProcessResult v = RunProcess({list, "-v", "Y.ZIP"}, {.cwd = dir.path()});
      EXPECT_EQ(v.status, 0) << v.out;
      ASSERT_TRUE(dir.Shell("rm -rf out && mkdir out"));
      ProcessResult unzip = RunProcess({BinDir() + "/PKUNZIP.EXE", "-#E", "Y.ZIP", "*.*", "out/"},
                                       {.cwd = dir.path()});
      EXPECT_EQ(unzip.status, 0);
      EXPECT_EQ(dir.Shell("cat out/* | md5sum"), dir.Shell("unzip -p Y.ZIP | md5sum"));
      ProcessResult set = RunProcess({BinDir() + "/PKZIP.EXE", "-#", "Y.ZIP", "-z"},
                                     {.cwd = dir.path(), .stdinFile = dir / "comment.txt"});
      EXPECT_EQ(set.status, 0);
    }
    EXPECT_EQ(dir.Shell("unzip -z Y.ZIP | tail -1"), "Checked\n");
  }
}

TEST(EndToEndZip64, TheLongListingShowsEachEntryAndTheReasonForARefusal) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("yauzl__zip64.zip"), dir / "Y.ZIP");
  dir.Write("SPLIT.ZIP", Upload({.offsetInExtra = true, .disk = 3}));
  dir.Write("TEXT.ZIP", "not an archive");
  const std::string list = BinDir() + "/brimet-list";
  ProcessResult r =
      RunProcess({list, "-v", "Y.ZIP", "SPLIT.ZIP", "TEXT.ZIP", "GONE.ZIP"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Y.ZIP: 2 entries\n"
            "        size      packed  method          encrypted  date                 name\n"
            "           3           5  8 deflate       no         2016-08-11 15:45:14  test1.txt\n"
            "           3           5  8 deflate       no         2016-08-11 15:45:30  test2.txt\n"
            "SPLIT.ZIP: PKUNZIP.EXE would refuse it: refused: entry GAME.EXE lies on disk 4 of an "
            "archive split over several disks\n"
            "TEXT.ZIP: PKUNZIP.EXE would refuse it: not a ZIP archive\n"
            "GONE.ZIP: cannot be read: not found\n");
  r = RunProcess({list, "-v", "--json", "Y.ZIP", "TEXT.ZIP"}, {.cwd = dir.path()});
  EXPECT_EQ(r.out,
            "[{\"archive\":\"Y.ZIP\",\"family\":\"ZIP\",\"entries\":2,\"names\":[\"test1.txt\","
            "\"test2.txt\"],\"members\":[{\"name\":\"test1.txt\",\"size\":3,\"packed\":5,"
            "\"method\":8,\"methodName\":\"deflate\",\"encrypted\":false,\"date\":\"2016-08-11 "
            "15:45:14\"},{\"name\":\"test2.txt\",\"size\":3,\"packed\":5,\"method\":8,"
            "\"methodName\":\"deflate\",\"encrypted\":false,\"date\":\"2016-08-11 15:45:30\"}]},\n"
            "{\"archive\":\"TEXT.ZIP\",\"error\":\"cannot be read\","
            "\"reason\":\"not a ZIP archive\"}]\n");
  // An option it does not know is not a file name.
  r = RunProcess({list, "-x", "Y.ZIP"}, {.cwd = dir.path(), .stderrFile = dir / "err.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "err.txt").substr(0, 46),
            "brimet-list: unknown option -x\nusage: brimet-l");
}

}  // namespace
}  // namespace brimet::testing
