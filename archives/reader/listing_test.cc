// Listings of archives made at test time by the real archivers, each checked against an
// independent lister as well, and the brimet-list program on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "archives/reader/entry_listing.h"
#include "testing/archive_bytes.h"
#include "testing/temp_dir.h"

namespace brimet::archives {
namespace {

using brimet::testing::TempDir;
using testing::Padded;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The table an independent lister's names make, cut to 12 characters. Where the family keeps
// the directory apart from the name, directory entries have no name and a name is its last part.
EntryTable TableOf(const std::vector<std::string>& names, bool lastPartOnly) {
  EntryTable out;
  for (std::string n : names) {
    if (n.empty() || (lastPartOnly && n.back() == '/')) continue;
    if (lastPartOnly && n.find('/') != std::string::npos) n = n.substr(n.rfind('/') + 1);
    n.resize(12, ' ');
    out.push_back(n);
  }
  return out;
}

struct ArchiverCase {
  const char* label;
  const char* archive;
  const char* recipe;  // run in a directory holding A.TXT, FILE_ID.DIZ, B.TXT, DOCS/FILE_ID.DIZ
  const char* lister;  // prints one name a line, after `skip` lines
  size_t skip;
  bool lastPartOnly;  // the family holds the directory apart from the name
  bool ignoreCase;    // the lister changes the case
  EntryTable expected;
};

class ArchiverTest : public ::testing::TestWithParam<ArchiverCase> {
 protected:
  void SetUp() override {
    dir_.Write("A.TXT", "Hello from A.\r\n");
    dir_.Write("FILE_ID.DIZ", std::string(300, 'd') + "\r\n");  // long enough to be deflated
    dir_.Write("B.TXT", "b\r\n");
    dir_.Write("DOCS/FILE_ID.DIZ", "Docs.\r\n");
  }
  TempDir dir_;
};

TEST_P(ArchiverTest, ListsWhatTheArchiverWrote) {
  const ArchiverCase& c = GetParam();
  ASSERT_TRUE(dir_.Shell(c.recipe)) << c.recipe;
  std::optional<std::string> listed = dir_.Shell(c.lister);
  ASSERT_TRUE(listed) << c.lister;
  std::vector<std::string> names = Lines(*listed);
  names.erase(names.begin(), names.begin() + std::min(c.skip, names.size()));
  EntryTable independent = TableOf(names, c.lastPartOnly);

  files::DosView view(files::RealHost(), dir_.drives().c_str());
  ArchiveReader reader(view);
  testing::Listing got = testing::ListWith(reader, std::string("C:\\") + c.archive);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(got.table, c.expected);
  EntryTable ours = got.table;
  if (c.ignoreCase) {
    for (std::string& n : ours) n = Upper(n);
    for (std::string& n : independent) n = Upper(n);
  }
  EXPECT_EQ(ours, independent);
}

const ArchiverCase kArchiverCases[] = {
    {"zip_stored_deflated_dirs", "T.ZIP",
     "zip -q -0 T.ZIP A.TXT && zip -q -9 -r T.ZIP FILE_ID.DIZ DOCS B.TXT", "unzip -Z1 T.ZIP", 0,
     false, false, Padded({"A.TXT", "FILE_ID.DIZ", "DOCS/", "DOCS/FILE_ID", "B.TXT"})},
    {"zip_through_a_pipe", "PIPE.ZIP",
     "zip -q - A.TXT FILE_ID.DIZ DOCS/FILE_ID.DIZ | cat > PIPE.ZIP", "unzip -Z1 PIPE.ZIP", 0, false,
     false, Padded({"A.TXT", "FILE_ID.DIZ", "DOCS/FILE_ID"})},
    {"zip_of_standard_input", "STDIN.ZIP", "cat A.TXT | zip -q STDIN.ZIP - FILE_ID.DIZ",
     "unzip -Z1 STDIN.ZIP", 0, false, false, Padded({"-", "FILE_ID.DIZ"})},
    // An encrypted entry keeps its sizes in the local header and adds a descriptor after its
    // data; the entries after it are still listed.
    {"zip_encrypted_with_descriptor", "ENC.ZIP",
     "zip -q -P secret ENC.ZIP A.TXT && zip -q ENC.ZIP FILE_ID.DIZ B.TXT", "unzip -Z1 ENC.ZIP", 0,
     false, false, Padded({"A.TXT", "FILE_ID.DIZ", "B.TXT"})},
    {"arj", "T.ARJ", "arj a -y -r T.ARJ A.TXT FILE_ID.DIZ DOCS B.TXT >/dev/null", "lsar T.ARJ", 1,
     false, false, Padded({"A.TXT", "FILE_ID.DIZ", "DOCS/FILE_ID", "B.TXT"})},
    {"arc", "T.ARC", "arc a T.ARC A.TXT FILE_ID.DIZ B.TXT >/dev/null",
     "nomarch -l T.ARC | cut -f1 | sed 's/ *$//'", 0, false, true,
     Padded({"A.TXT", "B.TXT", "FILE_ID.DIZ"})},  // arc keeps its entries sorted
    {"lzh_level_0", "L0.LZH", "jlha a0 L0.LZH A.TXT FILE_ID.DIZ DOCS/FILE_ID.DIZ >/dev/null",
     "lsar L0.LZH | sed 's|/|\\\\|g'", 1, false, false,
     Padded({"A.TXT", "FILE_ID.DIZ", "DOCS\\FILE_ID"})},
    {"lzh_level_1", "L1.LZH", "jlha a1 L1.LZH A.TXT FILE_ID.DIZ DOCS >/dev/null", "lsar L1.LZH", 1,
     true, false, Padded({"A.TXT", "FILE_ID.DIZ", "FILE_ID.DIZ"})},
    {"lzh_level_2", "L2.LZH", "jlha a L2.LZH A.TXT FILE_ID.DIZ DOCS >/dev/null", "lsar L2.LZH", 1,
     true, false, Padded({"A.TXT", "FILE_ID.DIZ", "FILE_ID.DIZ"})},
};

INSTANTIATE_TEST_SUITE_P(Archivers, ArchiverTest, ::testing::ValuesIn(kArchiverCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BrimetList, ListsEachArchiveOrSaysItCannotBeRead) {
  TempDir dir;
  dir.Write("GOOD.ZIP",
            testing::ZipBytes({{"README.TXT", "r"}, {"FILE_ID.DIZ", "d"}, {"DOCS/PROG.EXE", "p"}}));
  dir.Write("NOTES.ZIP", "not an archive");
  const char* bin = std::getenv("BRIMET_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::string list = std::string(bin) + "/brimet-list";
  EXPECT_EQ(dir.Shell(list + " GOOD.ZIP good.zip"),
            "GOOD.ZIP: 3 entries\nREADME.TXT\nFILE_ID.DIZ\nDOCS/PROG.EX\n"
            "good.zip: 3 entries\nREADME.TXT\nFILE_ID.DIZ\nDOCS/PROG.EX\n");
  dir.Write("ODD.ZIP", testing::ZipBytes({{"A\x1B[2J.TXT", "a"}, {"\x8EPFEL.TXT", "b"}}));
  EXPECT_EQ(dir.Shell(list + " ODD.ZIP"), "ODD.ZIP: 2 entries\nA\\x1B[2J.TXT\n\\x8EPFEL.TXT\n");
  EXPECT_EQ(dir.Shell(list + " NOTES.ZIP GOOD.ZIP; echo rc=$?"),
            "NOTES.ZIP: cannot be read\nGOOD.ZIP: 3 entries\nREADME.TXT\nFILE_ID.DIZ\n"
            "DOCS/PROG.EX\nrc=1\n");
}

}  // namespace
}  // namespace brimet::archives
