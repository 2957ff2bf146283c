// The digests of a file's bytes: its SHA-256, by which the file base knows an upload it has seen
// before under any name, and its CRC-32, the check value boards have always listed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "files/claim.h"
#include "files/dos_view.h"

namespace brimet::files {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint32_t crc32 = 0;
  uint64_t size = 0;
};

/// Digests an open host descriptor from its current position to its end. 0, or the errno of the
/// failed read.
int DigestDescriptor(HostFs& host, int fd, FileDigest* out);

/// Digests the regular file that a DOS name resolves to, opened without following a link. 0, or
/// the ServiceError number of the failure (53 missing or not a regular file).
int16_t DigestFile(const DosView& view, const std::string& dosName, FileDigest* out);

/// Reads the bytes of a regular file at [offset, offset + length) into *out, and its whole
/// size into *size; fewer bytes when the file ends first. 0, or the ServiceError number.
int16_t ReadBytesAt(const DosView& view, const std::string& dosName, uint64_t offset, size_t length,
                    std::string* out, uint64_t* size);

/// The SHA-256 of a claimed copy, taken while the claim copies it: the bytes are read once.
class Sha256Tap : public CopyTap {
 public:
  Sha256Tap();
  ~Sha256Tap() override;
  Sha256Tap(const Sha256Tap&) = delete;
  Sha256Tap& operator=(const Sha256Tap&) = delete;
  void Start() override;
  void Take(const void* bytes, size_t n) override;
  /// The digest of everything taken since Start, as 64 lower-case hexadecimal digits; empty when
  /// nothing was started or the digest failed.
  std::string Sha256();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool started_ = false;
  bool failed_ = false;
};

/// The CRC-32 as eight upper-case hexadecimal digits.
std::string CrcText(uint32_t crc);

}  // namespace brimet::files
