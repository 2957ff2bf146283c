// Throughput of the old ZIP methods' decoders: zip_methods_bench ARCHIVE [ROUNDS] decodes
// every Shrunk, Reduced and Imploded entry of the archive ROUNDS times (default 20) from
// memory and prints, per method, the output bytes and MB/s (10^6 bytes a second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/zip_methods/zip_decoder.h"
#include "testing/zip_entries.h"

namespace {

struct Tally {
  uint64_t bytes = 0;
  double seconds = 0;
};

// Decodes one entry; false when the decoder fails.
bool DecodeEntry(const brimet::archives::testing::PackedEntry& entry, std::vector<uint8_t>& out,
                 uint64_t* produced) {
  size_t at = 0;
  auto input = [&](uint8_t* buf, size_t n) -> long {
    size_t take = std::min(n, entry.packed.size() - at);
    std::copy_n(entry.packed.data() + at, take, buf);
    at += take;
    return static_cast<long>(take);
  };
  auto decoder = brimet::archives::MakeDecoder({entry.method, entry.flags, entry.size}, input);
  for (;;) {
    size_t got = 0;
    if (decoder->Read(out.data(), out.size(), &got) != brimet::archives::DecodeStatus::kOk)
      return false;
    if (got == 0) return true;
    *produced += got;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zip_methods_bench ARCHIVE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<brimet::archives::testing::PackedEntry> entries =
      brimet::archives::testing::ReadZip(argv[1]);
  std::vector<uint8_t> out(size_t{64} * 1024);
  std::map<uint16_t, Tally> tallies;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& entry : entries) {
      if (entry.method < 1 || entry.method > 6) continue;
      Tally& tally = tallies[entry.method];
      auto start = std::chrono::steady_clock::now();
      if (!DecodeEntry(entry, out, &tally.bytes)) {
        std::fprintf(stderr, "%s: damaged\n", entry.name.c_str());
        return 1;
      }
      tally.seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  for (const auto& [method, tally] : tallies)
    std::printf("method %u: %llu bytes in %.3f s, %.1f MB/s\n", method,
                static_cast<unsigned long long>(tally.bytes), tally.seconds,
                static_cast<double>(tally.bytes) / tally.seconds / 1e6);
  return 0;
}
