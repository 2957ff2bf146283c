// UNPACK.EXE over real archives: the RAR and 7z archives of libarchive's test suite, compared
// byte for byte with what unar extracts from them, and archives made here by 7z and tar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace brimet::programs {
namespace {

namespace fs = std::filesystem;
using brimet::testing::ProcessResult;
using brimet::testing::ReadFile;
using brimet::testing::RunProcess;
using brimet::testing::TempDir;

std::string Unpack() { return brimet::testing::BinDir() + "/UNPACK.EXE"; }

std::string Fixture(const std::string& name) {
  return std::string(BRIMET_SOURCE_DIR) + "/archives/testdata/upload_types/" + name;
}

// The contents of every file under the directory, sorted; a symbolic link counts as its target.
std::vector<std::string> Contents(const fs::path& dir) {
  std::vector<std::string> all;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink())
      all.push_back(fs::read_symlink(e.path()).string());
    else if (e.is_regular_file())
      all.push_back(ReadFile(e.path()));
  }
  std::sort(all.begin(), all.end());
  return all;
}

class UnpackTest : public ::testing::Test {
 protected:
  // UNPACK.EXE -#E ARCHIVE SPEC OUT/ in the scratch directory; the exit code.
  int Run(const std::string& archive, const std::string& spec = "*.*") {
    fs::create_directories(dir_ / "out");
    return RunProcess({Unpack(), "-#E", archive, spec, dir_ / "out/"}, {.cwd = dir_.path()}).status;
  }
  // Packs the scratch directory's src/ with the command (archive path and "." added).
  void Pack(std::vector<std::string> argv, const std::string& archive) {
    argv.push_back(dir_ / archive);
    argv.push_back(".");
    ProcessResult r = RunProcess(argv, {.cwd = dir_ / "src"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  TempDir dir_;
};

TEST_F(UnpackTest, RarAnd7zAreExtractedByteForByteAsUnarExtractsThem) {
  for (const char* name :
       {"rar.rar", "rar_compress_normal.rar", "rar5_compressed.rar", "rar5_multiple_files.rar",
        "rar5_stored.rar", "7zip_lzma2.7z", "7zip_copy.7z"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "unar");
    EXPECT_EQ(Run(Fixture(name)), 0);
    ProcessResult r = RunProcess({"/usr/bin/unar", "-q", "-D", "-o", dir_ / "unar", Fixture(name)});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> ours = Contents(dir_ / "out");
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, Contents(dir_ / "unar"));
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "out"))
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
  }
}

TEST_F(UnpackTest, EncryptedEntriesAreRefused) {
  dir_.MakeDir("src");
  dir_.Write("src/FILE_ID.DIZ", "Secret\r\n");
  Pack({"/usr/bin/7z", "a", "-bd", "-y", "-pSECRET", "-mhe=on"}, "HEADERS.7Z");
  Pack({"/usr/bin/7z", "a", "-bd", "-y", "-pSECRET"}, "DATA.7Z");
  for (std::string archive : {"HEADERS.7Z", "DATA.7Z"}) {
    EXPECT_EQ(Run(archive), 3) << archive;
    EXPECT_EQ(Run(archive, "FILE_ID.DIZ"), 3) << archive;
  }
  // The plain entries come out, the encrypted ones do not, and the whole is refused.
  EXPECT_EQ(Run(Fixture("rar4_encrypted.rar")), 3);
  EXPECT_TRUE(fs::exists(dir_ / "out/a.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "out/b.txt"));
}

// A tar's symbolic link is written as a plain file holding its target; hard links and FIFOs,
// which hold no data of their own, are refused; names that climb out land inside.
TEST_F(UnpackTest, TarLinksFifosAndClimbingNames) {
  dir_.MakeDir("src");
  dir_.Write("src/GAME.EXE", "MZ game");
  ASSERT_EQ(symlink("/etc/passwd", (dir_ / "src/LINK").c_str()), 0);
  Pack({"/usr/bin/tar", "cf"}, "LINK.TAR");
  ASSERT_EQ(link((dir_ / "src/GAME.EXE").c_str(), (dir_ / "src/HARD.EXE").c_str()), 0);
  Pack({"/usr/bin/tar", "cf"}, "HARD.TAR");
  fs::remove(dir_ / "src/HARD.EXE");
  ASSERT_EQ(mkfifo((dir_ / "src/PIPE").c_str(), 0644), 0);
  Pack({"/usr/bin/tar", "cf"}, "FIFO.TAR");
  fs::remove(dir_ / "src/PIPE");
  ASSERT_EQ(
      RunProcess({"/usr/bin/tar", "cPf", dir_ / "CLIMB.TAR", "../src/GAME.EXE", dir_ / "src/LINK"},
                 {.cwd = dir_ / "src"})
          .status,
      0);

  EXPECT_EQ(Run("LINK.TAR"), 0);
  EXPECT_FALSE(fs::is_symlink(dir_ / "out/LINK"));
  EXPECT_EQ(ReadFile(dir_ / "out/LINK"), "/etc/passwd");
  EXPECT_EQ(Run("HARD.TAR"), 3);
  EXPECT_EQ(Run("FIFO.TAR"), 3);
  fs::remove_all(dir_ / "out");
  EXPECT_EQ(Run("CLIMB.TAR"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/GAME.EXE"), "MZ game");
  EXPECT_EQ(ReadFile(dir_ / "out/LINK"), "/etc/passwd");
  for (const char* stray : {"GAME.EXE", "LINK"}) EXPECT_FALSE(fs::exists(dir_ / stray)) << stray;
}

TEST_F(UnpackTest, DescriptionOnlyFromTheRootAndWordsAsPkunzipTakesThem) {
  dir_.MakeDir("src/DOCS");
  dir_.Write("src/DOCS/FILE_ID.DIZ", "In a folder\r\n");
  Pack({"/usr/bin/tar", "czf"}, "FOLDER.TGZ");
  dir_.Write("src/file_id.diz", "At the root\r\n");
  Pack({"/usr/bin/tar", "czf"}, "ROOT.TGZ");
  EXPECT_EQ(Run("FOLDER.TGZ", "FILE_ID.DIZ"), 11);
  EXPECT_EQ(Run("ROOT.TGZ", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "At the root\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "out/file_id.diz"));
  // A ZIP named .TGZ is not read as one; a missing archive, a missing output directory.
  fs::copy_file(dir_ / "ROOT.TGZ", dir_ / "GZIP.7Z");
  EXPECT_EQ(Run("GZIP.7Z"), 3);
  EXPECT_EQ(Run("NONE.TGZ"), 9);
  EXPECT_EQ(
      RunProcess({Unpack(), "-#E", "ROOT.TGZ", "*.*", dir_ / "nowhere/"}, {.cwd = dir_.path()})
          .status,
      10);
}

// A level-0 LZH header and its stored (-lh0-) data, from the format's published layout: no
// archiver writes a header that lies, so the test writes it.
std::string StoredLzhEntry(const std::string& name, const std::string& data, uint32_t declared) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  uint16_t crc = 0;  // CRC-16 of the data, polynomial 0xA001, as the header's last field
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  std::string body = "-lh0-" + le32(static_cast<uint32_t>(data.size())) + le32(declared) +
                     le32(0x57710000) + std::string{'\x20', '\0'} + static_cast<char>(name.size()) +
                     name + std::string{static_cast<char>(crc), static_cast<char>(crc >> 8)};
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return std::string{static_cast<char>(body.size()), static_cast<char>(sum)} + body + data;
}

// An entry that writes more than its header declares is damage: the room to scan was judged
// from the declared sizes. A stored LZH entry declaring 10 bytes over 100,000 of data is taken
// by libarchive as it stands, so UNPACK.EXE itself must hold every entry to its declared size.
TEST_F(UnpackTest, AnEntryWritingMoreThanItDeclaresIsDamaged) {
  const std::string data(100000, 'A');
  const std::string diz = StoredLzhEntry("FILE_ID.DIZ", "Grows\r\n", 7);
  std::ofstream(dir_ / "HONEST.LZH", std::ios::binary)
      << diz + StoredLzhEntry("GROWS.BIN", data, 100000) + '\0';
  std::ofstream(dir_ / "LIES.LZH", std::ios::binary)
      << diz + StoredLzhEntry("GROWS.BIN", data, 10) + '\0';
  // The layout is sound: lha tests the honest one whole.
  ASSERT_EQ(RunProcess({"/usr/bin/lha", "t", dir_ / "HONEST.LZH"}).status, 0);
  EXPECT_EQ(Run("HONEST.LZH"), 0);
  EXPECT_EQ(fs::file_size(dir_ / "out/GROWS.BIN"), data.size());
  // What the run hands it bounds the whole, which holds an entry of no declared size too.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  EXPECT_EQ(RunProcess({Unpack(), "-#E", "HONEST.LZH", "*.*", dir_ / "out/"},
                       {.cwd = dir_.path(), .env = {{"BRIMET_UNZIP_LIMIT", "50000"}}})
                .status,
            3);
  EXPECT_FALSE(fs::exists(dir_ / "out/GROWS.BIN"));
  fs::remove_all(dir_ / "out");
  EXPECT_EQ(Run("LIES.LZH"), 2);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "Grows\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1)
      << "nothing of the entry that grew is left";
}

// The sanitizers' builds run without the memory limit (they reserve far more than they use).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNPACK_TEST_SANITIZED 1
#endif
#endif

// A decoder that asks for more memory than the limit is the archive's fault, never a shortage.
TEST_F(UnpackTest, MemoryBeyondTheLimitIsDamage) {
#ifdef UNPACK_TEST_SANITIZED
  GTEST_SKIP() << "no memory limit under the sanitizers";
#else
  fs::create_directories(dir_ / "out");
  auto run = [&](const std::string& limit) {
    return RunProcess({Unpack(), "-#E", Fixture("bigdict.txz"), "*.*", dir_ / "out/"},
                      {.cwd = dir_.path(), .env = {{"BRIMET_UNPACK_MEMORY", limit}}})
        .status;
  };
  EXPECT_EQ(run("100000000"), 3);
  EXPECT_EQ(run(""), 0);
#endif
}

}  // namespace
}  // namespace brimet::programs
