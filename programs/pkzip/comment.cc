#include "programs/pkzip/comment.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/little_endian.h"
#include "archives/zip/zip_layout.h"
#include "files/dos_view.h"
#include "tools/exit_codes.h"

namespace brimet::programs {
namespace {

using archives::LayoutStatus;
using archives::ZipEnd;
using archives::ZipEndRecord;
using tools::kBadOptions;
using tools::kNoMemory;
using tools::kNotFound;
using tools::ResourceCode;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kDamaged = 3;
constexpr size_t kMaxComment = archives::kZipMaxComment;
// A field's bytes as they stand in the file.
std::string FieldBytes(uint64_t value, size_t width) {
  uint8_t bytes[8];
  archives::PutLittleEndian(bytes, value, width);
  return std::string(reinterpret_cast<const char*>(bytes), width);
}

// The end record's signature as it stands in the file, made by the compiler so that no
// constructor runs before main.
constexpr std::array<char, 4> kEndSignatureBytes = [] {
  std::array<char, 4> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((ZipEndRecord::kSignature >> (8 * i)) & 0xFF);
  return bytes;
}();
constexpr std::string_view kEndSignature(kEndSignatureBytes.data(), kEndSignatureBytes.size());

int FailureCode(int err) {
  int code = ResourceCode(err);
  return code != 0 ? code : kFailed;
}

struct Options {
  bool quiet = false;
  bool comment = false;
  std::string archive;
};

bool IsOptionWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  for (size_t i = 1; i < word.size(); ++i)
    if (word[i] != '#' && word[i] != 'z' && word[i] != 'Z') return false;
  return true;
}

int ParseArgs(const std::vector<std::string>& args, Options* opt) {
  for (const std::string& word : args) {
    if (IsOptionWord(word)) {
      if (word.find('#') != std::string::npos) opt->quiet = true;
      if (word.find_first_of("zZ") != std::string::npos) opt->comment = true;
    } else if (word == ">" || files::EqualsIgnoringCase(word, "NUL")) {
      opt->quiet = true;
    } else if (opt->archive.empty()) {
      opt->archive = word;
    } else {
      return kBadOptions;  // only the comment of one archive can be set
    }
  }
  return opt->archive.empty() || !opt->comment ? kBadOptions : kOk;
}

// The comment's bytes, at most the longest comment a ZIP archive can hold.
int ReadComment(files::HostFs& host, int fd, std::string* comment) {
  comment->assign(kMaxComment, '\0');
  size_t have = 0;
  while (have < kMaxComment) {
    size_t got = 0;
    int err = host.Read(fd, comment->data() + have, kMaxComment - have, &got);
    if (err == EINTR) continue;
    if (err != 0) return FailureCode(err);
    if (got == 0) break;
    have += got;
  }
  comment->resize(have);
  return kOk;
}

// Whether the bytes after the end record's comment (an upload padded to a whole block by its
// transfer, XMODEM's ^Z) hold no record signature, which a reader could take for a record: only
// then does PKUNZIP.EXE read the archive, and the new comment cuts them off.
bool TrailIsPadding(archives::ByteWindow& bytes, const ZipEnd& end) {
  uint64_t commentEnd = end.offset + ZipEndRecord::kSize + end.commentLength;
  // A signature that starts in the comment and ends in the padding counts as well.
  uint64_t from = commentEnd - 3;
  uint64_t size = bytes.FileSize();
  if (commentEnd > size) return false;
  std::vector<uint8_t> tail(size - from);
  return bytes.ReadExact(from, tail.data(), tail.size()) &&
         archives::FindRecordSignature(tail.data(), tail.size()) == std::string::npos;
}

// Tests can stop the program dead after a step, to show that every step leaves a readable
// archive behind.
void MaybeDie(int step) {
  const char* at = std::getenv("BRIMET_PKZIP_TEST_KILL_AFTER");
  if (at != nullptr && std::atoi(at) == step) raise(SIGKILL);
}

// The in-place update of one archive's end record, undone on any failure.
class CommentUpdate {
 public:
  CommentUpdate(files::HostFs& host, int fd, const ZipEnd& end, uint64_t size)
      : host_(host), fd_(fd), end_(end), oldSize_(size) {}
  int Apply(const std::string& comment);
  /// Why Apply did not give 0.
  const std::string& Why() const { return why_; }

 private:
  int WriteAt(uint64_t offset, const std::string& bytes);
  void Undo();

  files::HostFs& host_;
  int fd_;
  ZipEnd end_;
  uint64_t oldSize_;
  std::string oldTail_;  // the old length field and comment
  std::string why_;
};

int CommentUpdate::WriteAt(uint64_t offset, const std::string& bytes) {
  int64_t pos = 0;
  size_t put = 0;
  int err = host_.Seek(fd_, static_cast<int64_t>(offset), SEEK_SET, &pos);
  if (err == 0) err = host_.Write(fd_, bytes.data(), bytes.size(), &put);
  return err;
}

void CommentUpdate::Undo() {
  WriteAt(end_.offset + ZipEndRecord::kCommentLengthOffset, oldTail_);
  host_.Truncate(fd_, static_cast<int64_t>(oldSize_));
}

int CommentUpdate::Apply(const std::string& comment) {
  uint64_t lengthAt = end_.offset + ZipEndRecord::kCommentLengthOffset;
  std::string record(oldSize_ - end_.offset, '\0');
  int64_t pos = 0;
  size_t got = 0;
  int err = host_.Seek(fd_, static_cast<int64_t>(end_.offset), SEEK_SET, &pos);
  if (err == 0) err = host_.Read(fd_, record.data(), record.size(), &got);
  if (err != 0 || got != record.size()) {
    why_ = err != 0 ? std::strerror(err) : "its end record cannot be read whole";
    return err != 0 ? FailureCode(err) : kDamaged;
  }
  oldTail_ = record.substr(ZipEndRecord::kCommentLengthOffset);
  std::string length = FieldBytes(comment.size(), 2);
  // The record's own fields, the new length and the comment together must not spell another
  // end signature (a length of 0x4b50 is "PK"), which a reader would take for the real one,
  // nor any record signature that ends in the comment, for which PKUNZIP.EXE refuses the archive.
  std::string updated = record.substr(0, ZipEndRecord::kCommentLengthOffset) + length + comment;
  const char* spells = "the end record with the new comment would hold a second record signature";
  if (updated.find(kEndSignature, 1) != std::string::npos) {
    why_ = spells;
    return kFailed;
  }
  if (archives::FindRecordSignature(reinterpret_cast<const uint8_t*>(updated.data()),
                                    updated.size(), ZipEndRecord::kSize - 3) != std::string::npos) {
    why_ = spells;
    return kFailed;
  }
  // Nothing to write only when the length, the comment and the end of the file all stay; a
  // padded archive whose padding reads as the rest of the new comment still needs both.
  if (oldTail_ == length + comment) return kOk;
  // The comment bytes go first and the length last but one: until the length changes, the
  // record still describes a comment that lies wholly in the file. The cut comes last and also
  // takes off any padding after the old comment.
  err = WriteAt(lengthAt + 2, comment);
  MaybeDie(1);
  if (err == 0) err = WriteAt(lengthAt, length);
  MaybeDie(2);
  if (err == 0) err = host_.Truncate(fd_, static_cast<int64_t>(lengthAt + 2 + comment.size()));
  MaybeDie(3);
  if (err != 0) {
    Undo();
    why_ = std::strerror(err);
    return FailureCode(err);
  }
  return kOk;
}

int Run(files::HostFs& host, const std::vector<std::string>& args, int commentFd) {
  files::DosView view = files::DosView::FromEnvironment(host);
  Options opt;
  if (ParseArgs(args, &opt) != kOk) {
    std::fputs("PKZIP: usage: PKZIP [-#] NAME.ZIP -z < COMMENT\n", stderr);
    return kBadOptions;
  }
  auto say = [&](const std::string& text) {
    if (!opt.quiet) std::fputs(text.c_str(), stdout);
  };
  files::DosView::Resolved archive = view.Resolve(opt.archive);
  if (archive.error != 0 || archive.stat.kind != files::EntryKind::kRegular) {
    say("PKZIP: " + opt.archive + " not found\n");
    std::fprintf(stderr, "PKZIP.EXE: %s: not found\n", opt.archive.c_str());
    return kNotFound;
  }
  if ((archive.stat.mode & 0200) == 0) {
    say("PKZIP: " + opt.archive + " is read-only\n");
    std::fprintf(stderr, "PKZIP.EXE: %s: read-only, the comment was not set\n",
                 opt.archive.c_str());
    return kFailed;
  }
  std::string comment;
  int rc = ReadComment(host, commentFd, &comment);
  if (rc != kOk) {
    std::fputs("PKZIP.EXE: the comment cannot be read from standard input\n", stderr);
    return rc;
  }
  // A comment holding a record signature could make a reader take it for a record: PKUNZIP.EXE
  // would refuse the archive afterwards.
  if (archives::FindRecordSignature(reinterpret_cast<const uint8_t*>(comment.data()),
                                    comment.size()) != std::string::npos) {
    say("PKZIP: the comment holds a ZIP record signature and is refused\n");
    std::fputs("PKZIP.EXE: the comment holds a ZIP record signature and is refused\n", stderr);
    return kFailed;
  }
  int fd = -1;
  // A link is never written through: the file it points to may lie anywhere.
  int err = host.Open(archive.hostPath, O_RDWR | O_NOFOLLOW, 0, &fd);
  if (err != 0) {
    std::fprintf(stderr, "PKZIP.EXE: %s: %s\n", opt.archive.c_str(), std::strerror(err));
    return FailureCode(err);
  }
  files::HostStat st;
  err = host.FileStat(fd, &st);
  archives::ByteWindow bytes;
  bytes.Attach(host, fd);
  ZipEnd end;
  bool exact = false;
  std::string why;
  LayoutStatus status =
      err == 0 ? archives::FindEnd(bytes, &end, &exact, &why) : LayoutStatus::kReadError;
  if (status == LayoutStatus::kOk && (exact || TrailIsPadding(bytes, end))) {
    CommentUpdate update(host, fd, end, st.size);
    rc = update.Apply(comment);
    why = update.Why();
  } else if (status == LayoutStatus::kOk) {
    rc = kDamaged;
    why = "the bytes after its end record hold a ZIP record signature";
  } else {
    rc = status == LayoutStatus::kNotZip      ? kNotFound
         : status == LayoutStatus::kReadError ? kFailed
                                              : kDamaged;
    if (status == LayoutStatus::kReadError)
      why = std::strerror(err != 0 ? err : bytes.LastError() != 0 ? bytes.LastError() : EIO);
  }
  host.Close(fd);
  host.SetTimes(archive.hostPath, st.mtime);
  say(rc == kOk ? "PKZIP: comment set on " + opt.archive + "\n"
                : "PKZIP: the comment of " + opt.archive + " was not changed\n");
  if (rc != kOk)
    std::fprintf(stderr, "PKZIP.EXE: %s: the comment was not set: %s\n", opt.archive.c_str(),
                 why.c_str());
  return rc;
}

}  // namespace

int RunComment(files::HostFs& host, const std::vector<std::string>& args, int commentFd) {
  try {
    return Run(host, args, commentFd);
  } catch (const std::bad_alloc&) {
    std::fputs("PKZIP.EXE: out of memory\n", stderr);
    return kNoMemory;
  }
}

}  // namespace brimet::programs
