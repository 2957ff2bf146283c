#include "files/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace brimet::files {
namespace {

// Large reads keep the digest at the speed of the hash rather than of the system calls.
constexpr size_t kDigestBuffer = 1 << 20;

struct ContextDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL 3 looks an algorithm up in its providers on every EVP_sha256() init: fetched once, the
// digest of a small upload costs microseconds, not the lookup.
const EVP_MD* Sha256Method() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

std::string Hex(const unsigned char* digest, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace

struct Sha256Tap::Context {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> md{EVP_MD_CTX_new()};
};

Sha256Tap::Sha256Tap() : context_(std::make_unique<Context>()) {}
Sha256Tap::~Sha256Tap() = default;

void Sha256Tap::Start() {
  started_ = true;
  failed_ = !context_->md || EVP_DigestInit_ex(context_->md.get(), Sha256Method(), nullptr) != 1;
}

void Sha256Tap::Take(const void* bytes, size_t n) {
  if (started_ && !failed_) failed_ = EVP_DigestUpdate(context_->md.get(), bytes, n) != 1;
}

std::string Sha256Tap::Sha256() {
  if (!started_ || failed_) return "";
  started_ = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) return "";
  return Hex(digest, length);
}

int DigestDescriptor(HostFs& host, int fd, FileDigest* out) {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), Sha256Method(), nullptr) != 1) return ENOMEM;
  // A small upload gets a buffer of its own size, not a megabyte to clear.
  HostStat st;
  size_t bufferSize = kDigestBuffer;
  if (host.FileStat(fd, &st) == 0 && st.size < kDigestBuffer) bufferSize = st.size + 1;
  std::vector<unsigned char> buffer(bufferSize);
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (;;) {
    size_t got = 0;
    if (int err = host.Read(fd, buffer.data(), buffer.size(), &got)) return err;
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), got);
    crc = crc32_z(crc, buffer.data(), got);
    size += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  out->sha256 = Hex(digest, length);
  out->crc32 = static_cast<uint32_t>(crc);
  out->size = size;
  return 0;
}

int16_t DigestFile(const DosView& view, const std::string& dosName, FileDigest* out) {
  DosView::Resolved r = view.Resolve(dosName);
  if (r.error != 0) return r.error;
  if (r.stat.kind != EntryKind::kRegular) return kFileNotFound;
  HostFs& host = view.host();
  int fd = -1;
  // The upload is read as it is, never through a link someone put in its place.
  if (int err = host.Open(r.hostPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &fd))
    return ErrnoToServiceError(err);
  HostStat st;
  int16_t result = 0;
  if (host.FileStat(fd, &st) != 0 || st.kind != EntryKind::kRegular)
    result = kFileNotFound;
  else if (int err = DigestDescriptor(host, fd, out))
    result = ErrnoToServiceError(err);
  host.Close(fd);
  return result;
}

int16_t ReadBytesAt(const DosView& view, const std::string& dosName, uint64_t offset, size_t length,
                    std::string* out, uint64_t* size) {
  out->clear();
  DosView::Resolved r = view.Resolve(dosName);
  if (r.error != 0) return r.error;
  if (r.stat.kind != EntryKind::kRegular) return kFileNotFound;
  HostFs& host = view.host();
  int fd = -1;
  if (int err = host.Open(r.hostPath, O_RDONLY | O_NONBLOCK, 0, &fd))
    return ErrnoToServiceError(err);
  HostStat st;
  int16_t result = 0;
  int64_t pos = 0;
  if (int err = host.FileStat(fd, &st)) {
    result = ErrnoToServiceError(err);
  } else if (int err = host.Seek(fd, static_cast<int64_t>(offset), SEEK_SET, &pos)) {
    result = ErrnoToServiceError(err);
  } else {
    *size = st.size;
    std::string buffer(length, '\0');
    size_t have = 0;
    while (have < length) {
      size_t got = 0;
      if (int err = host.Read(fd, buffer.data() + have, length - have, &got)) {
        result = ErrnoToServiceError(err);
        break;
      }
      if (got == 0) break;
      have += got;
    }
    buffer.resize(have);
    *out = std::move(buffer);
  }
  host.Close(fd);
  return result;
}

std::string CrcText(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

}  // namespace brimet::files
