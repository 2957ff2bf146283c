// UNPACK.EXE over ARJ and ARC archives made here by arj and arc: what it extracts is what the
// system's archivers extract, and what they could read otherwise than the walk, or write
// outside the output directory, is refused with nothing left behind.
#include <gtest/gtest.h>
#include <zlib.h>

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

// Every entry of the directory as "name=contents", sorted; hidden ones too.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> all;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    all.push_back(e.path().filename().string() + "=" + ReadFile(e.path()));
  std::sort(all.begin(), all.end());
  return all;
}

class OutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("src/DOCS");
    dir_.Write("src/FILE_ID.DIZ", "A clean game\r\n");
    std::string game;
    for (int i = 0; i < 4000; ++i) game += "level " + std::to_string(i * 7919 % 1000) + "\n";
    dir_.Write("src/GAME.DAT", game);
    dir_.Write("src/DOCS/README.TXT", "Read me\r\n");
  }
  // UNPACK.EXE -#E ARCHIVE SPEC OUT/ on an empty out/; the exit code.
  int Run(const std::string& archive, const std::string& spec = "*.*") {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return RunProcess({Unpack(), "-#E", archive, spec, dir_ / "out/"}, {.cwd = dir_.path()}).status;
  }
  // Runs the archiver in src/ with the archive's path and the names added.
  void Pack(std::vector<std::string> argv, const std::string& archive,
            const std::vector<std::string>& names) {
    argv.push_back(dir_ / archive);
    argv.insert(argv.end(), names.begin(), names.end());
    ProcessResult r = RunProcess(argv, {.cwd = dir_ / "src"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // What the archiver's own command extracts from the archive into a fresh directory.
  std::vector<std::string> TheirOwn(std::vector<std::string> argv, const std::string& archive) {
    fs::path own = dir_ / ("own-" + archive);
    fs::create_directories(own);
    argv.push_back(dir_ / archive);
    EXPECT_EQ(RunProcess(argv, {.cwd = own}).status, 0);
    return Listing(own);
  }
  // Sets the original size in the ARJ header of the entry named, and the header's CRC-32 with
  // it, so that only the size lies.
  void DeclareArjSize(const std::string& archive, const std::string& name, uint32_t size) {
    std::string bytes = ReadFile(dir_ / archive);
    for (size_t at = bytes.find("\x60\xEA"); at != std::string::npos;
         at = bytes.find("\x60\xEA", at + 2)) {
      // 60 EA, the basic header's size (2 bytes), the basic header (its first byte the size
      // of its fixed part, the original size at 16, the name after the fixed part), its CRC-32.
      size_t basic = at + 4;
      size_t length = static_cast<uint8_t>(bytes[at + 2]) | static_cast<uint8_t>(bytes[at + 3])
                                                                << 8;
      if (bytes.compare(basic + static_cast<uint8_t>(bytes[basic]), name.size() + 1, name.c_str(),
                        name.size() + 1) != 0)
        continue;
      for (int i = 0; i < 4; ++i) bytes[basic + 16 + i] = static_cast<char>(size >> (8 * i));
      uint32_t crc = static_cast<uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(bytes.data() + basic), static_cast<uInt>(length)));
      for (int i = 0; i < 4; ++i) bytes[basic + length + i] = static_cast<char>(crc >> (8 * i));
      std::ofstream(dir_ / archive, std::ios::binary) << bytes;
      return;
    }
    FAIL() << name << " is not in " << archive;
  }
  // Changes the archive's bytes in place.
  void Patch(const std::string& archive, size_t at, const std::string& bytes) {
    std::fstream f(dir_ / archive, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TempDir dir_;
};

TEST_F(OutsideTest, ExtractedAsTheSystemsArchiversExtract) {
  const std::vector<std::string> names = {"FILE_ID.DIZ", "GAME.DAT", "DOCS/README.TXT"};
  Pack({"/usr/bin/arj", "a", "-y"}, "GAME.ARJ", names);
  Pack({"/usr/bin/arc", "a"}, "GAME.ARC", {"FILE_ID.DIZ", "GAME.DAT"});
  fs::copy_file(dir_ / "GAME.ARC", dir_ / "GAME.PAK");
  struct Case {
    const char* archive;
    std::vector<std::string> own;
  };
  for (const Case& c :
       {Case{"GAME.ARJ", {"/usr/bin/arj", "e", "-y"}}, Case{"GAME.ARC", {"/usr/bin/nomarch", "-U"}},
        Case{"GAME.PAK", {"/usr/bin/nomarch", "-U"}}}) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(Run(c.archive), 0);
    std::vector<std::string> ours = Listing(dir_ / "out");
    EXPECT_EQ(ours.size(), std::string(c.archive) == "GAME.ARJ" ? 3u : 2u);
    EXPECT_EQ(ours, TheirOwn(c.own, c.archive));
    // A plain spec takes the root's description alone, in capitals.
    EXPECT_EQ(Run(c.archive, "file_id.diz"), 0);
    EXPECT_EQ(Listing(dir_ / "out"), (std::vector<std::string>{"FILE_ID.DIZ=A clean game\r\n"}));
    EXPECT_EQ(Run(c.archive, "README.TXT"), 11);
  }
}

// Each case is refused (2: the archiver found the data damaged; 3: the layout is refused before
// the archiver runs), leaving the output directory as empty as it was and nothing beside it.
TEST_F(OutsideTest, WhatCouldBeReadOtherwiseIsRefused) {
  Pack({"/usr/bin/arj", "a", "-y", "-gSECRET"}, "LOCKED.ARJ", {"FILE_ID.DIZ"});
  dir_.Write("src/DOCS/FILE_ID.DIZ", "Another\r\n");
  Pack({"/usr/bin/arj", "a", "-y"}, "TWICE.ARJ", {"FILE_ID.DIZ", "DOCS/FILE_ID.DIZ"});
  Pack({"/usr/bin/arj", "a", "-y"}, "CUT.ARJ", {"FILE_ID.DIZ", "GAME.DAT"});
  fs::resize_file(dir_ / "CUT.ARJ", fs::file_size(dir_ / "CUT.ARJ") / 2);
  Pack({"/usr/bin/arj", "a", "-y"}, "CRC.ARJ", {"FILE_ID.DIZ", "GAME.DAT"});
  Patch("CRC.ARJ", fs::file_size(dir_ / "CRC.ARJ") - 100, "\xFF\xFF\xFF\xFF");
  dir_.Write("src/ABCDEFGH.IJK", "climbs out");
  Pack({"/usr/bin/arc", "a"}, "CLIMB.ARC", {"ABCDEFGH.IJK"});
  Patch("CLIMB.ARC", 2, std::string("../../EVIL\0", 11));
  Pack({"/usr/bin/arc", "a"}, "CRC.ARC", {"FILE_ID.DIZ", "GAME.DAT"});
  Patch("CRC.ARC", fs::file_size(dir_ / "CRC.ARC") - 100, "\xFF\xFF\xFF\xFF");
  fs::copy_file(dir_ / "CRC.ARJ", dir_ / "ARJ.ARC");
  // Stored entries whose headers lie about their size: arj copies the stored data whole, 39,560
  // bytes, whatever the header declares.
  Pack({"/usr/bin/arj", "a", "-y", "-m0"}, "GROWS.ARJ", {"FILE_ID.DIZ", "GAME.DAT"});
  fs::copy_file(dir_ / "GROWS.ARJ", dir_ / "SHRINKS.ARJ");
  DeclareArjSize("GROWS.ARJ", "GAME.DAT", 100);
  DeclareArjSize("SHRINKS.ARJ", "GAME.DAT", 60000);
  struct Case {
    const char* archive;
    int code;
  };
  for (const Case& c : {Case{"LOCKED.ARJ", 3}, Case{"TWICE.ARJ", 3}, Case{"CUT.ARJ", 3},
                        Case{"CRC.ARJ", 2}, Case{"CLIMB.ARC", 3}, Case{"CRC.ARC", 2},
                        Case{"ARJ.ARC", 3}, Case{"GROWS.ARJ", 2}, Case{"SHRINKS.ARJ", 2}}) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(Run(c.archive), c.code);
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{});
  }
  for (const char* stray : {"EVIL", "../EVIL", "FILE_ID.DIZ", "GAME.DAT"})
    EXPECT_FALSE(fs::exists(dir_ / stray)) << stray;
}

}  // namespace
}  // namespace brimet::programs
