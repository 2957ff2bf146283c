// Text files by lines. A line ends at CR LF, at LF alone or at CR alone; ^Z ends the text of a
// last line that has no line end.
#include <fcntl.h>

#include <algorithm>

#include "files/services.h"

namespace brimet::files {
namespace {

constexpr size_t kMaxLineName = 79;
constexpr size_t kMinCountBuffer = 256;
constexpr size_t kPiece = 4096;
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kEof = 26;

// Opens a regular file of the DOS view for reading. Returns 0 or a ServiceError number.
int16_t OpenForReading(DosView& view, const std::string& name, int* fd,
                       DosView::Resolved* where = nullptr, uint64_t* size = nullptr) {
  DosView::Resolved r = view.Resolve(name);
  if (where != nullptr) *where = r;
  if (r.error == 0 && r.stat.kind != EntryKind::kRegular)
    r.error = r.stat.kind == EntryKind::kDirectory ? kAccessError : kFileNotFound;
  if (r.error != 0) return r.error;
  // Without blocking, in case the name has become a FIFO since it was looked at.
  HostFs& host = view.host();
  if (int err = host.OpenAt(r.dirFd, r.at, O_RDONLY | O_NONBLOCK, 0, fd))
    return ErrnoToServiceError(err);
  HostStat st;
  int err = host.FileStat(*fd, &st);
  if (err == 0 && st.kind == EntryKind::kRegular) {
    if (size != nullptr) *size = st.size;
    return 0;
  }
  host.Close(*fd);
  *fd = -1;
  return err != 0 ? ErrnoToServiceError(err) : kFileNotFound;
}

// Appends up to one piece of the file to the buffer.
bool ReadPiece(HostFs& host, LineReader& lr) {
  size_t want = static_cast<size_t>(std::min<int64_t>(lr.unread, kPiece));
  size_t have = lr.buffer.size();
  lr.buffer.resize(have + want);
  size_t got = 0;
  if (host.Read(lr.fd, lr.buffer.data() + have, want, &got) != 0) return false;
  lr.buffer.resize(have + got);
  // A file that shrank while it was read ends where its bytes end.
  lr.unread = got == 0 ? 0 : lr.unread - static_cast<int64_t>(got);
  return true;
}

void CloseReader(HostFs& host, LineReader& lr) {
  if (lr.open && lr.fd >= 0) host.Close(lr.fd);
  lr = LineReader{};
}

// Starts reading a file: its length, then its first piece. False leaves nothing open.
bool OpenReader(DosView& view, const std::string& name, LineReader& lr) {
  HostFs& host = view.host();
  int fd = -1;
  if (OpenForReading(view, name.substr(0, kMaxLineName), &fd) != 0) return false;
  lr = LineReader{};
  lr.open = true;
  lr.fd = fd;
  int64_t length = 0;
  if (host.Seek(fd, 0, SEEK_END, &length) != 0 || host.Seek(fd, 0, SEEK_SET, nullptr) != 0 ||
      length == 0) {
    CloseReader(host, lr);
    return false;
  }
  lr.unread = length;
  if (!ReadPiece(host, lr) || lr.buffer.empty()) {
    CloseReader(host, lr);
    return false;
  }
  return true;
}

// Finds the next line end from the search position. The line ends before *end and the next
// line starts at *after. False when the buffer holds no complete line end yet: a CR that is
// the last byte read may still be followed by its LF.
bool FindLineEnd(const LineReader& lr, size_t* end, size_t* after) {
  for (size_t i = std::max(lr.next, lr.scan); i < lr.buffer.size(); ++i) {
    char c = lr.buffer[i];
    if (c == kLf) {
      *end = i;
      *after = i + 1;
      return true;
    }
    if (c != kCr) continue;
    if (i + 1 < lr.buffer.size()) {
      *end = i;
      *after = lr.buffer[i + 1] == kLf ? i + 2 : i + 1;
      return true;
    }
    if (lr.unread == 0) {
      *end = i;
      *after = i + 1;
      return true;
    }
    *end = i;  // where the search goes on once more bytes are in
    return false;
  }
  *end = lr.buffer.size();
  return false;
}

}  // namespace

int16_t FileServices::CountLines(const std::string& name, std::string& buffer) {
  return CountLinesKeeping(name, buffer, nullptr);
}

int16_t FileServices::CountLinesAndStart(const std::string& name, std::string& buffer) {
  return CountLinesAndStart(name, buffer, nullptr);
}

int16_t FileServices::CountLinesAndStart(const std::string& name, std::string& buffer,
                                         DosView::Resolved* where) {
  CloseReader(host(), lineReader_);
  std::string bytes;
  int16_t count = CountLinesKeeping(name, buffer, &bytes, where);
  if (count >= 0) {
    lineReader_.open = true;
    lineReader_.lastGiven = bytes.empty();  // an empty file has no line to give
    lineReader_.buffer = std::move(bytes);
  }
  return count;
}

int16_t FileServices::CountLinesKeeping(const std::string& name, std::string& buffer,
                                        std::string* kept, DosView::Resolved* where) {
  if (where != nullptr) {
    *where = DosView::Resolved{};
    where->error = kFileNotFound;
  }
  if (!Begin(name)) return -1;
  int fd = -1;
  uint64_t size = 0;
  if ((serviceError = OpenForReading(view_, name, &fd, where, &size)) != 0) return -1;
  if (buffer.size() < kMinCountBuffer) {
    host().Close(fd);
    serviceError = kBufferTooSmall;
    return -1;
  }
  int64_t count = 0;
  uint64_t total = 0;
  char last = 0;
  // The file is counted as it was when opened: its size then is its end, and a read of 0 one
  // that comes sooner.
  while (total < size) {
    size_t got = 0;
    if (int err = host().Read(fd, buffer.data(),
                              static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - total)),
                              &got)) {
      host().Close(fd);
      serviceError = ErrnoToServiceError(err);
      if (kept != nullptr) kept->clear();
      return -1;
    }
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == kCr || (c == kLf && last != kCr)) ++count;
      last = c;
    }
    if (kept != nullptr) kept->append(buffer.data(), got);
    total += got;
  }
  host().Close(fd);
  if (total > 0 && last != kCr && last != kLf) ++count;
  return static_cast<int16_t>(std::min<int64_t>(count, INT16_MAX));
}

std::string FileServices::ReadLine(const std::string& name, int16_t& status) {
  LineReader& lr = lineReader_;
  if (name.empty() || lr.lastGiven) {
    CloseReader(host(), lr);
    status = -1;
    return "";
  }
  if (!lr.open && !OpenReader(view_, name, lr)) {
    status = -1;
    return "";
  }
  status = 0;
  for (;;) {
    size_t end = 0, after = 0;
    if (FindLineEnd(lr, &end, &after)) {
      std::string line = lr.buffer.substr(lr.next, end - lr.next);
      lr.next = after;
      lr.scan = after;
      return line;
    }
    if (lr.unread == 0) {
      std::string line = lr.buffer.substr(lr.next);
      line = line.substr(0, line.find(kEof));
      lr.next = lr.buffer.size();
      lr.lastGiven = true;
      return line;
    }
    // Keep only the unfinished line, and read on after it.
    lr.buffer.erase(0, lr.next);
    lr.scan = end - lr.next;
    lr.next = 0;
    if (!ReadPiece(host(), lr)) {
      CloseReader(host(), lr);
      status = -1;
      return "";
    }
  }
}

}  // namespace brimet::files
