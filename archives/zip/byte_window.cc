#include "archives/zip/byte_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace brimet::archives {

ByteWindow::ByteWindow(size_t capacity) : buffer_(std::max<size_t>(capacity, 128)) {}

void ByteWindow::Attach(files::HostFs& host, int fd, const files::HostStat* opened) {
  host_ = &host;
  fd_ = fd;
  start_ = 0;
  length_ = 0;
  reachesEnd_ = false;
  fillSize_ = 0;
  lastError_ = 0;
  sole_ = opened != nullptr;
  position_ = sole_ ? 0 : -1;
  files::HostStat st;
  if (opened != nullptr) {
    fileSize_ = opened->size;
  } else {
    fileSize_ = host.FileStat(fd, &st) == 0 ? st.size : 0;
  }
}

void ByteWindow::Detach() {
  host_ = nullptr;
  fd_ = -1;
  start_ = 0;
  length_ = 0;
  reachesEnd_ = false;
  fileSize_ = 0;
  sole_ = false;
  position_ = -1;
}

int ByteWindow::Fill(uint64_t offset) {
  // A walk that goes on from the window reads ahead in full; one that jumps (a ZOO chain may
  // jump back and forth) reads a small piece, so that hostile jumps cannot multiply the reading.
  bool goesOn = length_ > 0 && offset >= start_ && offset - start_ <= length_ + buffer_.size();
  fillSize_ =
      goesOn ? std::min(buffer_.size(), fillSize_ * 2) : std::min(buffer_.size(), kJumpFillSize);
  start_ = offset;
  length_ = 0;
  reachesEnd_ = false;
  // A file already where the fill begins (a walk that goes on, a fresh file) is not moved.
  if (position_ != static_cast<int64_t>(offset)) {
    position_ = -1;
    int64_t at = 0;
    if (int err = host_->Seek(fd_, static_cast<int64_t>(offset), SEEK_SET, &at)) return err;
  }
  // The host may hand out fewer bytes than asked at any time: only a read of 0 is the end,
  // or, for a file its opener just looked at, the size it had then, which is not read past.
  while (length_ < fillSize_) {
    if (sole_ && offset + length_ >= fileSize_) {
      reachesEnd_ = true;
      break;
    }
    size_t got = 0;
    int err = host_->Read(fd_, buffer_.data() + length_, fillSize_ - length_, &got);
    if (err != 0) {
      position_ = -1;
      return length_ == 0 ? err : 0;
    }
    if (got == 0) {
      reachesEnd_ = true;
      break;
    }
    length_ += got;
  }
  if (sole_) position_ = static_cast<int64_t>(offset + length_);
  return 0;
}

int ByteWindow::Read(uint64_t offset, uint8_t* out, size_t n, size_t* got) {
  *got = 0;
  if (host_ == nullptr) return 0;
  while (*got < n) {
    uint64_t at = offset + *got;
    size_t want = n - *got;
    bool inside = at >= start_ && at - start_ <= length_;
    bool covered = inside && (at - start_ + want <= length_ || reachesEnd_);
    if (!covered) {
      int err = Fill(at);
      if (err != 0) return *got == 0 ? err : 0;
    }
    size_t skip = at - start_;
    size_t take = skip < length_ ? std::min(want, length_ - skip) : 0;
    if (take == 0) break;
    std::memcpy(out + *got, buffer_.data() + skip, take);
    *got += take;
  }
  return 0;
}

bool ByteWindow::ReadExact(uint64_t offset, void* out, size_t n) {
  lastError_ = 0;
  if (offset > fileSize_ || fileSize_ - offset < n) return false;
  size_t got = 0;
  lastError_ = Read(offset, static_cast<uint8_t*>(out), n, &got);
  return lastError_ == 0 && got == n;
}

}  // namespace brimet::archives
