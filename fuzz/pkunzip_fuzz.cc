// Writes arbitrary bytes as an upload's archive and extracts it as the run does, with `*.*`
// into an output directory and with FILE_ID.DIZ alone into the current one, and checks what
// the run relies on: an exit code of the documented set, nothing written outside the directory
// extracted into, no temporary file left behind, and an exit 0 only when every entry asked for
// is there whole.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/zip_layout.h"
#include "files/dos_view.h"
#include "files/host.h"
#include "fuzz/scratch.h"
#include "programs/pkunzip/unzip.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The scratch tree of this process: work/ holds UP.ZIP and OUT/, and is the current directory
// while PKUNZIP.EXE runs (only then, so libFuzzer's own files land where it was started).
fs::path scratch, work, out, home;

using brimet::testing::ReadFile;

[[noreturn]] void Fail(const std::string& why) { brimet::fuzzing::Fail("pkunzip_fuzz", why); }

void RemoveScratch() { brimet::fuzzing::RemoveTree(scratch); }

// The codes PKUNZIP.EXE documents for well-formed words: 10 (bad options) cannot happen here.
bool DocumentedCode(int rc) { return rc == 0 || (rc >= 2 && rc <= 9) || rc == 11; }

// A file PKUNZIP.EXE may leave: a plain file, never one of its temporary names.
void CheckLeftFile(const fs::directory_entry& e) {
  if (!e.is_regular_file() || e.is_symlink()) Fail("not a plain file: " + e.path().string());
  if (e.path().filename().string().rfind(".pkunzip.", 0) == 0)
    Fail("temporary file left: " + e.path().string());
}

// The scratch tree holds work/, its untouched UP.ZIP and OUT/, and in work/ only the files
// that `allowedInWork` accepts; OUT/ holds plain files and no directory.
template <typename Allowed>
void CheckTree(const std::string& archive, Allowed allowedInWork) {
  for (const fs::directory_entry& e : fs::directory_iterator(scratch))
    if (e.path() != work) Fail("written beside work/: " + e.path().string());
  for (const fs::directory_entry& e : fs::directory_iterator(work)) {
    std::string name = e.path().filename().string();
    if (name == "UP.ZIP") {
      if (e.is_symlink() || ReadFile(e.path()) != archive) Fail("the archive changed");
    } else if (name == "OUT") {
      if (e.is_symlink() || !e.is_directory()) Fail("OUT is no longer a directory");
    } else if (!allowedInWork(name)) {
      Fail("written outside the output directory: " + name);
    } else {
      CheckLeftFile(e);
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(out)) CheckLeftFile(e);
}

// The size and CRC of every entry that `*.*` asks for, as the archive's directory states them.
std::vector<std::pair<uint64_t, uint32_t>> ExpectedFiles(const fs::path& archive) {
  namespace za = brimet::archives;
  brimet::files::HostFs& host = brimet::files::RealHost();
  int fd = -1;
  if (host.Open(archive.string(), O_RDONLY, 0, &fd) != 0) Fail("the archive cannot be opened");
  za::ByteWindow bytes;
  bytes.Attach(host, fd);
  za::ZipEnd end;
  std::vector<za::ZipEntry> entries;
  std::vector<std::pair<uint64_t, uint32_t>> files;
  bool refused = za::FindEnd(bytes, &end) != za::LayoutStatus::kOk ||
                 za::ReadLayout(bytes, end, &entries) != za::LayoutStatus::kOk;
  host.Close(fd);
  if (refused) Fail("exit 0 on an archive whose layout is refused");
  for (const auto& e : entries)
    if (!(e.IsDirectory() && e.size == 0)) files.emplace_back(e.size, e.crc);
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::pair<uint64_t, uint32_t>> WrittenFiles(const fs::path& dir) {
  std::vector<std::pair<uint64_t, uint32_t>> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string bytes = ReadFile(e.path());
    uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uInt>(bytes.size()));
    files.emplace_back(bytes.size(), static_cast<uint32_t>(crc));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// FILE_ID.DIZ in any case, or the numbered name a second such entry gets.
bool IsDescriptionName(const std::string& name) {
  std::string upper = brimet::files::UpperAscii(name);
  if (upper == "FILE_ID.DIZ") return true;
  return upper.rfind("FILE_ID.DIZ~", 0) == 0 && upper.size() > 12 &&
         upper.find_first_not_of("0123456789", 12) == std::string::npos;
}

std::string Dos(const fs::path& p) {
  std::string s = "C:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small safety limit keeps every input quick; bombs still reach it.
  setenv("BRIMET_UNZIP_LIMIT", "1048576", 1);
  unsetenv("BRIMET_DRIVES");
  std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string pattern = base + "/brimet-pkunzip-fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("no scratch directory");
  scratch = pattern;
  work = scratch / "work";
  out = work / "OUT";
  fs::create_directories(out);
  home = fs::current_path();
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::files::HostFs& host = brimet::files::RealHost();
  std::string archive(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(work / "UP.ZIP", std::ios::binary | std::ios::trunc);
    file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }

  auto unzip = [&](const std::vector<std::string>& words) {
    fs::current_path(work);
    int rc = brimet::programs::RunUnzip(host, words);
    fs::current_path(home);
    return rc;
  };

  // The scan form: every entry into the temporary directory, named as a DOS path.
  int rc = unzip({"-#E", "UP.ZIP", "*.*", Dos(out)});
  if (!DocumentedCode(rc)) Fail("undocumented exit code " + std::to_string(rc));
  CheckTree(archive, [](const std::string&) { return false; });
  if (rc == 0 && WrittenFiles(out) != ExpectedFiles(work / "UP.ZIP"))
    Fail("exit 0 without every entry written whole");
  if (rc == 11 && !fs::is_empty(out)) Fail("no match, yet files written");
  for (const fs::directory_entry& e : fs::directory_iterator(out)) fs::remove(e.path());

  // The description form: FILE_ID.DIZ alone into the current directory.
  rc = unzip({"-E", "UP.ZIP", "FILE_ID.DIZ", ">", "NUL"});
  if (!DocumentedCode(rc)) Fail("undocumented exit code " + std::to_string(rc));
  CheckTree(archive, IsDescriptionName);
  if (!fs::is_empty(out)) Fail("the description form wrote into OUT");
  bool found = false;
  for (const fs::directory_entry& e : fs::directory_iterator(work)) {
    if (IsDescriptionName(e.path().filename().string())) {
      found = true;
      fs::remove(e.path());
    }
  }
  if (rc == 0 && !found) Fail("exit 0 without FILE_ID.DIZ");
  return 0;
}
