// Extracts arbitrary bytes as an upload of every type whose signature they bear, with `*.*` into
// a scratch directory, and checks what the run relies on: an exit code of the documented set,
// only plain files left and none of the extractor's temporary names, nothing written elsewhere.
// Then repacks the same bytes into a ZIP, as a converted upload is: a documented code, and a
// ZIP with at least its end record when it says the ZIP is whole.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archives/upload_types/upload_types.h"
#include "files/host.h"
#include "programs/unpack/repack.h"
#include "programs/unpack/unpack.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;

void Fail(const std::string& why) {
  std::fprintf(stderr, "unpack_fuzz: %s\n", why.c_str());
  __builtin_trap();
}

void RemoveScratch() {
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

bool DocumentedCode(int rc) { return rc == 0 || (rc >= 2 && rc <= 8) || rc == 11; }

}  // namespace

// libarchive asks malloc for whatever size a damaged header claims (16 EiB, say) and copes with a
// refusal. UNPACK.EXE runs under a 1 GiB address-space limit, so malloc refuses there; here the
// sanitizer refuses what is over 1 GiB the same way, before libFuzzer's own limit would stop.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer runtime looks for this name.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (scratch.empty()) {
    char pattern[] = "/tmp/unpack_fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("no scratch directory");
    scratch = pattern;
    std::atexit(RemoveScratch);
  }
  for (const std::string& type : brimet::archives::KnownUploadTypes()) {
    if (!brimet::archives::ReadThroughLibarchive(type) ||
        !brimet::archives::SignatureFamily(type, data, size))
      continue;
    fs::path out = scratch / "OUT";
    fs::create_directories(out);
    int rc = brimet::programs::UnpackMemory(brimet::files::RealHost(), data, size, type, out);
    if (!DocumentedCode(rc)) Fail("undocumented exit " + std::to_string(rc));
    for (const fs::directory_entry& e : fs::directory_iterator(scratch))
      if (e.path() != out) Fail("written outside the output directory: " + e.path().string());
    for (const fs::directory_entry& e : fs::directory_iterator(out)) {
      if (!e.is_regular_file() || e.is_symlink()) Fail("not a plain file: " + e.path().string());
      if (e.path().filename().string().rfind(".unpack.", 0) == 0)
        Fail("temporary file left: " + e.path().string());
    }
    fs::remove_all(out);
    std::string zip = (scratch / "OUT.ZIP").string();
    int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("no scratch ZIP");
    rc = brimet::programs::RepackMemory(data, size, type, fd);
    close(fd);
    if (!DocumentedCode(rc)) Fail("undocumented exit " + std::to_string(rc) + " repacking");
    constexpr uintmax_t kEndRecord = 22;
    if (rc == 0 && fs::file_size(zip) < kEndRecord) Fail("a ZIP said whole without its end");
    fs::remove(zip);
  }
  return 0;
}
