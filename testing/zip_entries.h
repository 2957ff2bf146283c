// Test and benchmark support: the entries of a ZIP archive as the ZIP layout module reads them,
// each with its raw compressed bytes; an archive written anew from such entries (to cut or
// corrupt one entry's data and keep the records true); and the fixture archives of
// testdata/zip_methods with the bytes they must give (EXPECTED.tsv).
#pragma once

#include <fcntl.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/little_endian.h"
#include "archives/zip/zip_layout.h"
#include "files/host.h"

namespace brimet::archives::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// A name stored without the UTF-8 flag, in code page 437, as UTF-8.
inline std::string Cp437ToUtf8(std::string name) {
  iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return name;
  std::string out(name.size() * 4, '\0');
  char* in = name.data();
  char* to = out.data();
  size_t inLeft = name.size(), outLeft = out.size();
  iconv(convert, &in, &inLeft, &to, &outLeft);
  iconv_close(convert);
  out.resize(out.size() - outLeft);
  return out;
}

/// An entry as the layout module reads it, with its name in UTF-8 and its compressed bytes.
struct PackedEntry : archives::ZipEntry {
  std::string shownName;  // UTF-8, as EXPECTED.tsv spells it
  std::string packed;     // the raw compressed bytes
};

/// The entries of the archive at `path`; empty when the layout module refuses it.
inline std::vector<PackedEntry> ReadZip(const std::string& path) {
  files::HostFs& host = files::RealHost();
  int fd = -1;
  if (host.Open(path, O_RDONLY, 0, &fd) != 0) return {};
  ByteWindow bytes;
  bytes.Attach(host, fd);
  ZipEnd end;
  std::vector<archives::ZipEntry> entries;
  std::vector<PackedEntry> packed;
  if (FindEnd(bytes, &end) == LayoutStatus::kOk &&
      ReadLayout(bytes, end, &entries) == LayoutStatus::kOk) {
    for (const archives::ZipEntry& e : entries) {
      PackedEntry p;
      static_cast<archives::ZipEntry&>(p) = e;
      p.shownName = (e.flags & 0x0800) != 0 ? e.name : Cp437ToUtf8(e.name);
      p.packed.resize(e.compressedSize);
      if (!bytes.ReadExact(e.dataOffset, p.packed.data(), p.packed.size())) break;
      packed.push_back(std::move(p));
    }
  }
  host.Close(fd);
  return packed;
}

/// An archive of `entries`, written anew (no descriptors, no extra fields): each entry's
/// records tell its `packed` bytes' true length, whatever was done to them.
inline std::string WriteZip(const std::vector<PackedEntry>& entries) {
  auto put = [](std::string& b, uint64_t value, size_t width) {
    uint8_t bytes[8];
    PutLittleEndian(bytes, value, width);
    b.append(reinterpret_cast<const char*>(bytes), width);
  };
  std::string zip, central;
  for (const PackedEntry& e : entries) {
    uint16_t flags = e.flags & ~kZipSizesAfterDataFlag;
    size_t local = zip.size();
    for (std::string* b : {&zip, &central}) {
      bool c = b == &central;
      put(*b, c ? ZipCentralHeader::kSignature : ZipLocalHeader::kSignature, 4);
      if (c) put(*b, e.versionMadeBy, 2);
      put(*b, 20, 2);
      put(*b, flags, 2);
      put(*b, e.method, 2);
      put(*b, e.dosTime, 2);
      put(*b, e.dosDate, 2);
      put(*b, e.crc, 4);
      put(*b, e.packed.size(), 4);
      put(*b, e.size, 4);
      put(*b, e.name.size(), 2);
      put(*b, 0, 2);  // extra field
      if (c) {
        put(*b, 0, 6);  // comment length, disk, internal attributes
        put(*b, e.externalAttributes, 4);
        put(*b, local, 4);
      }
      *b += e.name;
      if (!c) *b += e.packed;
    }
  }
  size_t cd = zip.size();
  zip += central;
  put(zip, ZipEndRecord::kSignature, 4);
  put(zip, 0, 4);
  put(zip, entries.size(), 2);
  put(zip, entries.size(), 2);
  put(zip, central.size(), 4);
  put(zip, cd, 4);
  put(zip, 0, 2);
  return zip;
}

inline std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

inline uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

#ifdef BRIMET_SOURCE_DIR
inline std::string FixtureDir() { return BRIMET_SOURCE_DIR "/archives/testdata/zip_methods/"; }

/// One line of EXPECTED.tsv: an entry of a fixture archive and the bytes it must give.
struct Expected {
  std::string archive;
  std::string entry;  // UTF-8
  uint64_t size = 0;
  std::string md5;
};

inline std::vector<Expected> ReadExpected() {
  std::vector<Expected> rows;
  std::istringstream table(Slurp(FixtureDir() + "EXPECTED.tsv"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    Expected row;
    std::string size;
    if (std::getline(fields, row.archive, '\t') && std::getline(fields, row.entry, '\t') &&
        std::getline(fields, size, '\t') && std::getline(fields, row.md5, '\t')) {
      row.size = std::stoull(size);
      rows.push_back(row);
    }
  }
  return rows;
}
#endif

}  // namespace brimet::archives::testing
