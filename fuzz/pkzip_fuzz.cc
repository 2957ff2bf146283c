// Splits arbitrary bytes into an archive and a comment and sets the comment as the run does,
// then checks the promise: an exit 0 leaves every byte before the comment as it was and an end
// record that reads back as the last one, with the new comment; any other exit leaves the
// archive byte-identical. The archive's date and time stay in both cases.
//
// Input: a two-byte little-endian comment length n, then the archive, then its last n bytes
// (fewer when the input is shorter) are the comment.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/host.h"
#include "files/little_endian.h"
#include "fuzz/scratch.h"
#include "programs/pkzip/comment.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch, archivePath;
std::string dosArchive;  // its name on drive C:
int commentFd = -1;
const fs::file_time_type kStamp = fs::file_time_type::clock::now() - std::chrono::hours(1000);

using brimet::testing::ReadFile;

[[noreturn]] void Fail(const std::string& why) { brimet::fuzzing::Fail("pkzip_fuzz", why); }

void RemoveScratch() { brimet::fuzzing::RemoveTree(scratch); }

uint16_t Get16(const std::string& s, size_t at) {
  return brimet::files::Get16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

const std::string kEndSignature("PK\x05\x06", 4);

// After a successful update: the end record closes the file with the new comment, nothing
// before it changed, and no later signature could pass for the end record.
void CheckUpdated(const std::string& before, const std::string& after, const std::string& comment) {
  if (after.size() < 22 + comment.size()) Fail("the archive shrank below its end record");
  size_t record = after.size() - comment.size() - 22;
  if (after.compare(record, 4, kEndSignature) != 0) Fail("no end record before the comment");
  if (Get16(after, record + 20) != comment.size()) Fail("the length field is not the comment's");
  if (after.compare(record + 22, std::string::npos, comment) != 0) Fail("the comment differs");
  if (before.size() < record + 20 || before.compare(0, record + 20, after, 0, record + 20) != 0)
    Fail("bytes before the comment changed");
  if (after.find(kEndSignature, record + 1) != std::string::npos)
    Fail("an end signature after the end record");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("BRIMET_DRIVES");
  unsetenv("BRIMET_PKZIP_TEST_KILL_AFTER");
  std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string pattern = base + "/brimet-pkzip-fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("no scratch directory");
  scratch = pattern;
  archivePath = scratch / "UP.ZIP";
  dosArchive = "C:" + archivePath.string();
  std::replace(dosArchive.begin(), dosArchive.end(), '/', '\\');
  commentFd = memfd_create("comment", 0);
  if (commentFd < 0) Fail("no comment file");
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t n = std::min<size_t>(data[0] | data[1] << 8, rest.size());
  std::string archive = rest.substr(0, rest.size() - n), comment = rest.substr(rest.size() - n);
  {
    std::ofstream file(archivePath, std::ios::binary | std::ios::trunc);
    file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  fs::last_write_time(archivePath, kStamp);
  if (ftruncate(commentFd, 0) != 0 ||
      pwrite(commentFd, comment.data(), comment.size(), 0) != static_cast<ssize_t>(n) ||
      lseek(commentFd, 0, SEEK_SET) != 0)
    Fail("cannot write the comment");

  int rc =
      brimet::programs::RunComment(brimet::files::RealHost(), {"-#", dosArchive, "-z"}, commentFd);
  std::string after = ReadFile(archivePath);
  if (rc == 0) {
    CheckUpdated(archive, after, comment);
  } else if (after != archive) {
    Fail("exit " + std::to_string(rc) + " and the archive changed");
  }
  if (rc == 10 || rc < 0 || rc > 9) Fail("undocumented exit code " + std::to_string(rc));
  if (fs::last_write_time(archivePath) != kStamp) Fail("the archive's time changed");
  return 0;
}
