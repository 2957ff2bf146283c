// The one byte source of the archive reader: a read-ahead window over an open host file, so
// that walking a directory of many small headers costs a few large reads, not one per header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/host.h"

namespace brimet::archives {

class ByteWindow {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;
  static constexpr size_t kJumpFillSize = 4 * 1024;

  explicit ByteWindow(size_t capacity = kDefaultCapacity);

  /// Serves the file `fd` of `host` from now on; the window starts empty. `opened`, when given,
  /// is the file's status as its opener just looked at it, with the file still at its start and
  /// read by the window alone from now on: neither its size nor its position is asked again,
  /// and nothing past that size is read.
  void Attach(files::HostFs& host, int fd, const files::HostStat* opened = nullptr);
  /// Forgets the file; reads then give nothing.
  void Detach();

  /// Copies up to `n` bytes from the 0-based `offset` into `out` and sets `*got`: fewer than `n`
  /// only at the end of the file or before a failed read. Returns 0, or the errno of a read
  /// that failed before any byte came (then `*got` is 0).
  int Read(uint64_t offset, uint8_t* out, size_t n, size_t* got);

  /// True only when all `n` bytes at `offset` lie within the size the file had when attached
  /// and were copied into `out`; LastError() then tells a failed read from missing bytes.
  bool ReadExact(uint64_t offset, void* out, size_t n);
  /// The errno of the read that made the last ReadExact fail, 0 when the bytes were not there.
  int LastError() const { return lastError_; }

  /// The file's size when it was attached.
  uint64_t FileSize() const { return fileSize_; }

 private:
  int Fill(uint64_t offset);

  files::HostFs* host_ = nullptr;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;       // file offset of buffer_[0]
  size_t length_ = 0;        // bytes of buffer_ that hold file data
  bool reachesEnd_ = false;  // the held bytes run to the end of the file
  size_t fillSize_ = 0;      // bytes the last fill asked for
  int lastError_ = 0;
  bool sole_ = false;      // the window is the file's only reader
  int64_t position_ = -1;  // then the file's own position, where known
};

}  // namespace brimet::archives
