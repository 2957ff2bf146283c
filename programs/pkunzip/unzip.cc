#include "programs/pkunzip/unzip.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "archives/zip/byte_window.h"
#include "archives/zip/little_endian.h"
#include "archives/zip/zip_layout.h"
#include "archives/zip_methods/zip_decoder.h"
#include "archives/zip_methods/zip_libraries.h"
#include "archives/zip_methods/zip_methods.h"
#include "files/dos_time.h"
#include "files/dos_view.h"
#include "programs/extractor_words/extractor_words.h"
#include "tools/exit_codes.h"

namespace brimet::programs {
namespace {

using archives::ByteWindow;
using archives::LayoutStatus;
using archives::ZipEnd;
using archives::ZipEntry;

// Exit codes.
constexpr int kOk = 0;
constexpr int kDamagedData = tools::kArchiverDamagedData;
constexpr int kRefused = tools::kArchiverRefused;
using tools::kBadOptions;
using tools::kNoLibrary;
using tools::kNoMatch;
using tools::kNoMemory;
using tools::kNotFound;
using tools::ResourceCode;

constexpr size_t kChunk = 1 << 16;

using Options = ExtractorOptions;

timespec DosTimeToHost(uint16_t date, uint16_t time) {
  return files::FromDosDateTime({.year = 1980 + (date >> 9),
                                 .month = (date >> 5) & 15,
                                 .day = date & 31,
                                 .hour = time >> 11,
                                 .minute = (time >> 5) & 63,
                                 .second = (time & 31) * 2});
}

// The archive as minizip is shown it: the open file, through the layout's window, up to its end
// record, whose comment length reads 0, so that minizip takes the end record checked here at once,
// whatever the comment's length, and never opens the archive again by name. The last 64 KiB are
// held, as minizip searches them backwards in small steps for a zip64 locator.
// The minizip of Debian 12 compares the central record's fields with an all-ones value of the
// width of a long, so on this machine it never takes a value from a zip64 extra field: each
// central field that escapes to it is shown holding its value instead, when that fits.
class MinizipView {
 public:
  static constexpr uint64_t kHeldTail = 64 * 1024 + 64;

  MinizipView(ByteWindow& bytes, const ZipEnd& end, const std::vector<ZipEntry>& entries)
      : bytes_(bytes) {
    uint64_t lengthAt = end.offset + archives::ZipEndRecord::kCommentLengthOffset;
    tailStart_ = lengthAt - std::min(lengthAt, kHeldTail);
    tail_.resize(lengthAt - tailStart_ + 2, '\0');
    if (!bytes.ReadExact(tailStart_, tail_.data(), tail_.size() - 2)) error_ = EIO;
    for (const ZipEntry& e : entries)
      if (e.zip64) Unescape(e);
    std::sort(patches_.begin(), patches_.end());
  }

  /// Whether minizip can be shown `entry` whole: no value of it needs more than 32 bits.
  static bool Fits(const ZipEntry& entry) {
    return entry.size < archives::kZipEscape32 && entry.compressedSize < archives::kZipEscape32 &&
           entry.localOffset < archives::kZipEscape32;
  }

  unzFile Open() {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = [](voidpf self, const void*, int) -> voidpf { return self; };
    funcs.zread_file = [](voidpf, voidpf self, void* buf, uLong n) -> uLong {
      return static_cast<MinizipView*>(self)->Read(static_cast<uint8_t*>(buf), n);
    };
    funcs.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
    funcs.ztell64_file = [](voidpf, voidpf self) -> ZPOS64_T {
      return static_cast<MinizipView*>(self)->pos_;
    };
    funcs.zseek64_file = [](voidpf, voidpf self, ZPOS64_T offset, int origin) -> long {
      return static_cast<MinizipView*>(self)->Seek(offset, origin);
    };
    funcs.zclose_file = [](voidpf, voidpf) { return 0; };
    funcs.zerror_file = [](voidpf, voidpf self) { return static_cast<MinizipView*>(self)->error_; };
    funcs.opaque = this;
    return unzOpen2_64("archive", &funcs);
  }

 private:
  uint64_t Size() const { return tailStart_ + tail_.size(); }

  long Seek(uint64_t offset, int origin) {
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? pos_
                                                       : Size();
    // As a file allows, a position past the end may be set, and reads there give nothing:
    // minizip steps over each unknown extra-field record by its length, which a malformed one
    // may carry past the end.
    if (offset > UINT64_MAX - base) return -1;
    pos_ = base + offset;
    return 0;
  }

  uLong Read(uint8_t* buf, uLong n) {
    uint64_t at = pos_;
    uLong done = ReadHeld(buf, n);
    ApplyPatches(at, buf, done);
    return done;
  }

  uLong ReadHeld(uint8_t* buf, uLong n) {
    uLong done = 0;
    if (pos_ < tailStart_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(n, tailStart_ - pos_));
      size_t got = 0;
      int err = bytes_.Read(pos_, buf, want, &got);
      if (err != 0 || got < want) error_ = err != 0 ? err : EIO;
      done = got;
      pos_ += got;
    }
    if (done < n && pos_ >= tailStart_ && pos_ < Size() && error_ == 0) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, Size() - pos_));
      std::memcpy(buf + done, tail_.data() + (pos_ - tailStart_), take);
      done += take;
      pos_ += take;
    }
    return done;
  }

  // The escaped 32-bit fields of one central record, shown with the values they stand for.
  void Unescape(const ZipEntry& e) {
    using H = archives::ZipCentralHeader;
    if (!Fits(e)) return;
    uint8_t fixed[H::kSize];
    if (!bytes_.ReadExact(e.centralOffset, fixed, H::kSize)) return;
    const std::pair<size_t, uint64_t> fields[] = {{H::kCompressedOffset, e.compressedSize},
                                                  {H::kSizeOffset, e.size},
                                                  {H::kLocalOffset, e.localOffset}};
    for (const auto& [at, value] : fields)
      if (archives::Get32(fixed + at) == archives::kZipEscape32)
        patches_.emplace_back(e.centralOffset + at, static_cast<uint32_t>(value));
  }

  // Puts the shown values into the bytes [at, at + n) just read into `buf`.
  void ApplyPatches(uint64_t at, uint8_t* buf, size_t n) const {
    auto first = std::lower_bound(patches_.begin(), patches_.end(),
                                  std::make_pair(at - std::min<uint64_t>(at, 3), uint32_t{0}));
    for (auto it = first; it != patches_.end() && it->first < at + n; ++it) {
      const auto& [offset, value] = *it;
      uint8_t field[4];
      archives::PutLittleEndian(field, value, 4);
      for (size_t i = 0; i < 4; ++i)
        if (offset + i >= at && offset + i < at + n) buf[offset + i - at] = field[i];
    }
  }

  ByteWindow& bytes_;
  std::vector<std::pair<uint64_t, uint32_t>> patches_;  // file offset and the value shown there
  uint64_t tailStart_ = 0;
  std::string tail_;  // the held bytes and the comment length, 0
  uint64_t pos_ = 0;
  int error_ = 0;
};

// The entry's bytes, decompressed, handed out in pieces: stored and deflated entries through
// minizip, bzip2 through libbz2 on minizip's raw bytes, every other known method through the
// project's decoders on the raw bytes of the checked layout (minizip opens no other method,
// not even raw). Every failure leaves its reason in Why().
class EntryReader {
 public:
  EntryReader(unzFile zip, ByteWindow& bytes, const ZipEntry& entry)
      : zip_(zip), bytes_(bytes), entry_(entry), rawAt_(entry.dataOffset) {}
  ~EntryReader() {
    if (bzOpen_) bz2_->decompressEnd(&bz_);
    if (open_) unzCloseCurrentFile(zip_);
  }
  int Open();
  /// 0 and the next piece, up to kChunk bytes put at `out` (`*got` 0 at the end), or an exit
  /// code.
  int Next(uint8_t* out, size_t* got);
  /// 0 when the whole entry was read and its CRC matched.
  int Close();
  /// What went wrong, in the archive's terms, after a call that did not give 0.
  const std::string& Why() const { return why_; }

 private:
  int NextBzip2(uint8_t* out, size_t* got);
  int NextDecoded(uint8_t* out, size_t* got);
  // The decoders' reader: the entry's compressed bytes, as the layout check placed them.
  long ReadRaw(uint8_t* buf, size_t n);
  int Fail(int code, const std::string& why) {
    why_ = why;
    return code;
  }
  int Undecodable() { return Fail(kDamagedData, "damaged data: the packed data does not decode"); }
  int Unreadable() {
    int code = ResourceCode(readError_);
    return code != 0 ? Fail(code, std::strerror(readError_))
                     : Fail(kRefused, "the archive could not be read");
  }
  int WrongSize() { return Fail(kDamagedData, "damaged data: its sizes disagree with the data"); }
  // A minizip result below 0 as an exit code.
  int MinizipFailure(int n) {
    if (n == Z_MEM_ERROR) return Fail(kNoMemory, "out of memory");
    if (n == UNZ_ERRNO) return Fail(kRefused, "the archive could not be read");
    return Undecodable();
  }

  unzFile zip_;
  ByteWindow& bytes_;
  const ZipEntry& entry_;
  bool open_ = false;
  bool raw_ = false;
  bool bzOpen_ = false;
  bool bzDone_ = false;
  const archives::Bzip2Calls* bz2_ = nullptr;
  bz_stream bz_{};
  std::unique_ptr<archives::Decoder> decoder_;
  uint64_t rawAt_;
  int readError_ = 0;
  std::string in_;
  std::string why_;
  uLong crc_ = crc32(0, nullptr, 0);
  uint64_t produced_ = 0;
};

int EntryReader::Open() {
  const std::string unsupported = "unsupported method " + std::to_string(entry_.method) + " (" +
                                  archives::ZipMethodName(entry_.method) + ")";
  if (!archives::ZipMethodExtracted(entry_.method)) return Fail(kRefused, unsupported);
  // The library is the machine's, not the upload's: one that cannot be loaded is a shortage.
  std::string missing;
  if (!archives::LoadMethodLibrary(entry_.method, &missing)) return Fail(kNoLibrary, missing);
  if (entry_.method != archives::kStored && entry_.method != archives::kDeflated &&
      entry_.method != archives::kBzip2) {
    decoder_ = archives::MakeDecoder({entry_.method, entry_.flags, entry_.size},
                                     [this](uint8_t* buf, size_t n) { return ReadRaw(buf, n); });
    if (decoder_ == nullptr) return Fail(kRefused, unsupported);
    raw_ = true;
    return kOk;
  }
  if (!MinizipView::Fits(entry_))
    return Fail(kRefused,
                "stored, deflated or bzip2 data of 4 GiB or more, or beyond 4 GiB in "
                "the archive, is not extracted");
  // The layout check has compared the local header with the central record already; minizip
  // compares the same fields, so a refusal here is that disagreement.
  const std::string differ = "its local header does not match its central record";
  if (unzSetOffset64(zip_, entry_.centralOffset) != UNZ_OK) return Fail(kRefused, differ);
  if (entry_.method == archives::kBzip2) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) return Fail(kRefused, differ);
    raw_ = true;
    bz2_ = archives::Libbz2();
    if (bz2_->decompressInit(&bz_, 0, 0) != BZ_OK) return Fail(kNoMemory, "out of memory");
    bzOpen_ = true;
  } else if (unzOpenCurrentFile(zip_) != UNZ_OK) {
    return Fail(kRefused, differ);
  }
  open_ = true;
  // minizip must read the very bytes whose layout was checked.
  if (unzGetCurrentFileZStreamPos64(zip_) != entry_.dataOffset) return Fail(kRefused, differ);
  return kOk;
}

long EntryReader::ReadRaw(uint8_t* buf, size_t n) {
  uint64_t left = entry_.dataOffset + entry_.compressedSize - rawAt_;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
  size_t got = 0;
  int err = want == 0 ? 0 : bytes_.Read(rawAt_, buf, want, &got);
  if (err != 0) {
    readError_ = err;
    return -1;
  }
  rawAt_ += got;
  return static_cast<long>(got);
}

int EntryReader::NextBzip2(uint8_t* out, size_t* got) {
  *got = 0;
  while (*got == 0 && !bzDone_) {
    if (bz_.avail_in == 0) {
      in_.resize(kChunk);
      int n = unzReadCurrentFile(zip_, in_.data(), kChunk);
      if (n < 0) return MinizipFailure(n);
      if (n == 0) return WrongSize();  // the compressed data ends before the stream does
      bz_.next_in = in_.data();
      bz_.avail_in = static_cast<unsigned>(n);
    }
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = kChunk;
    int rc = bz2_->decompress(&bz_);
    if (rc == BZ_MEM_ERROR) return Fail(kNoMemory, "out of memory");
    if (rc != BZ_OK && rc != BZ_STREAM_END) return Undecodable();
    *got = kChunk - bz_.avail_out;
    bzDone_ = rc == BZ_STREAM_END;
  }
  return kOk;
}

int EntryReader::NextDecoded(uint8_t* out, size_t* got) {
  archives::DecodeStatus status = decoder_->Read(out, kChunk, got);
  switch (status) {
    case archives::DecodeStatus::kOk:
      return kOk;
    case archives::DecodeStatus::kNoMemory:
      return Fail(kNoMemory, "out of memory");
    case archives::DecodeStatus::kReadError:
      return Unreadable();
    case archives::DecodeStatus::kNoLibrary: {
      std::string missing;
      archives::LoadMethodLibrary(entry_.method, &missing);
      return Fail(kNoLibrary, missing);
    }
    default:
      return Undecodable();
  }
}

int EntryReader::Next(uint8_t* out, size_t* got) {
  *got = 0;
  if (!raw_) {
    int n = unzReadCurrentFile(zip_, out, kChunk);
    if (n < 0) return MinizipFailure(n);
    *got = static_cast<size_t>(n);
  } else {
    int rc = decoder_ != nullptr ? NextDecoded(out, got) : NextBzip2(out, got);
    if (rc != kOk) return rc;
    crc_ = crc32(crc_, out, static_cast<uInt>(*got));
  }
  produced_ += *got;
  if (produced_ > entry_.size) return WrongSize();
  return kOk;
}

int EntryReader::Close() {
  if (produced_ != entry_.size) return WrongSize();
  const std::string crc = "damaged data: its CRC does not match";
  if (raw_ && crc_ != entry_.crc) return Fail(kDamagedData, crc);
  if (!open_) return kOk;
  open_ = false;
  int rc = unzCloseCurrentFile(zip_);
  return rc == UNZ_OK ? kOk : Fail(kDamagedData, crc);
}

class Extractor {
 public:
  Extractor(files::HostFs& host, const Options& opt, unzFile zip, ByteWindow& bytes)
      : host_(host),
        opt_(opt),
        zip_(zip),
        bytes_(bytes),
        piece_(std::make_unique_for_overwrite<uint8_t[]>(kChunk)),
        limit_(ExtractorOutputLimit()) {}
  /// Extracts one entry, under the last part of `as` when given, else of its stored name; 0 or
  /// an exit code.
  int Extract(const ZipEntry& entry, const std::string& as = "");

 private:
  // Sets why_ when it does not give 0.
  int CopyOut(const ZipEntry& entry, int fd);
  // A name in the output directory that the DOS view never shows.
  std::string HiddenName();
  void Say(const std::string& text) {
    if (!opt_.quiet) std::fputs(text.c_str(), stdout);
  }
  // The reason an entry was not extracted whole, on standard error whatever the quiet option.
  static int Why(const std::string& entry, const std::string& why, int code) {
    std::fprintf(stderr, "PKUNZIP.EXE: %s: %s\n", entry.c_str(), why.c_str());
    return code;
  }

  files::HostFs& host_;
  const Options& opt_;
  unzFile zip_;
  ByteWindow& bytes_;
  std::unique_ptr<uint8_t[]> piece_;  // one for every entry: a fresh one each time costs more
  uint64_t limit_;
  uint64_t written_ = 0;
  int tempCounter_ = 0;
  std::set<std::string> targets_;      // host paths written in this call
  std::set<std::string> storedNames_;  // entry names as the archive stores them
  std::string why_;                    // why the last entry was not extracted
};

int Extractor::CopyOut(const ZipEntry& entry, int fd) {
  EntryReader reader(zip_, bytes_, entry);
  int rc = reader.Open();
  while (rc == kOk) {
    size_t got = 0;
    rc = reader.Next(piece_.get(), &got);
    if (rc != kOk || got == 0) break;
    if (got > limit_ - written_) {
      why_ = "more than the limit of " + std::to_string(limit_) + " bytes";
      return kRefused;
    }
    written_ += got;
    size_t put = 0;
    int err = host_.Write(fd, piece_.get(), got, &put);
    if (err != 0) {
      why_ = std::strerror(err);
      return WriteFailureCode(err);
    }
  }
  if (rc == kOk) rc = reader.Close();
  if (rc != kOk) why_ = reader.Why();
  return rc;
}

int Extractor::Extract(const ZipEntry& entry, const std::string& as) {
  std::string name = as.empty() ? entry.name : as;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string shown = entry.name;
  if (entry.Encrypted()) {
    Say("  Skipping (encrypted): " + shown + "\n");
    return Why(shown, "encrypted, cannot be extracted", kRefused);
  }
  if (name.empty() || name == "." || name == "..")
    return Why(shown, "no file name to write it under", kRefused);
  // The host name ends at a NUL byte, so two such names could land in one file and hide the
  // first entry from the scanner.
  if (name.find('\0') != std::string::npos) {
    Say("  Skipping (NUL byte in name): " + shown + "\n");
    return Why(shown, "a NUL byte in its name", kRefused);
  }
  std::string target = opt_.outDir + "/" + name;
  // Two entries under one stored name are ambiguous. Entries from different directories that
  // share their last part each keep a file of their own, so every one of them is scanned.
  if (!storedNames_.insert(entry.name).second) {
    Say("  Skipping (name used twice): " + shown + "\n");
    return Why(shown, "a second entry of that name", kRefused);
  }
  for (int n = 1; !targets_.insert(target).second; ++n)
    target = opt_.outDir + "/" + name + "~" + std::to_string(n);
  // A read-only file is not replaced, as the DOS view refuses it everywhere else.
  files::HostStat existing;
  if (host_.LinkStat(target, &existing) == 0 && existing.kind == files::EntryKind::kRegular &&
      (existing.mode & 0200) == 0) {
    Say("  Skipping (read-only file in the way): " + shown + "\n");
    return Why(shown, "a read-only file of that name is in the way", kRefused);
  }
  // The entry is written as an unnamed file of the output directory and named only when it is
  // whole, so a killed extraction leaves nothing behind; without unnamed files a hidden name
  // stands in until the rename.
  std::string temp;
  int fd = -1;
  bool unnamed = host_.OpenUnnamed(opt_.outDir, 0644, &fd) == 0;
  int err = unnamed ? 0 : EEXIST;
  while (err == EEXIST) {
    temp = HiddenName();
    err = host_.Open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, &fd);
  }
  if (err != 0) return Why(shown, std::strerror(err), WriteFailureCode(err));
  Say("  Extracting: " + shown + "\n");
  int rc = CopyOut(entry, fd);
  timespec when = DosTimeToHost(entry.dosDate, entry.dosTime);
  if (unnamed && rc == kOk) {
    host_.FileSetTimes(fd, when);
    err = host_.LinkUnnamed(fd, target);
    // A file already there is replaced through a hidden name and a rename.
    while (err == EEXIST) {
      temp = HiddenName();
      err = host_.LinkUnnamed(fd, temp);
    }
  }
  int closeErr = host_.Close(fd);
  if (rc == kOk && closeErr != 0) err = closeErr;
  if (rc == kOk && err == 0 && !temp.empty()) {
    if (!unnamed) host_.SetTimes(temp, when);
    err = host_.Rename(temp, target);
  }
  if (rc == kOk && err != 0) {
    rc = WriteFailureCode(err);
    why_ = std::strerror(err);
  }
  if (rc != kOk) {
    if (!temp.empty()) host_.Unlink(temp);
    Say("  Failed: " + shown + "\n");
    Why(shown, why_, rc);
  }
  return rc;
}

std::string Extractor::HiddenName() {
  return opt_.outDir + "/.pkunzip." + std::to_string(getpid()) + "." +
         std::to_string(++tempCounter_);
}

int Run(files::HostFs& host, const std::vector<std::string>& args) {
  files::DosView view = files::DosView::FromEnvironment(host);
  Options opt;
  std::string badOptions;
  if (ParseExtractorArgs(view, args, &opt, &badOptions) != kOk) {
    std::fprintf(stderr, "PKUNZIP.EXE: %s\n", badOptions.c_str());
    return kBadOptions;
  }
  files::DosView::Resolved archive = view.Resolve(opt.archive);
  if (archive.stat.kind != files::EntryKind::kRegular &&
      (archive.error == 0 || archive.error == 53) && archive.name.find('.') == std::string::npos)
    archive = view.Resolve(opt.archive + ".ZIP");
  if (archive.error != 0 || archive.stat.kind != files::EntryKind::kRegular) {
    if (!opt.quiet) std::fprintf(stdout, "PKUNZIP: %s not found\n", opt.archive.c_str());
    std::fprintf(stderr, "PKUNZIP.EXE: %s: not found\n", opt.archive.c_str());
    return kNotFound;
  }
  int fd = -1;
  int err = host.Open(archive.hostPath, O_RDONLY, 0, &fd);
  if (err != 0) {
    std::fprintf(stderr, "PKUNZIP.EXE: %s: %s\n", opt.archive.c_str(), std::strerror(err));
    return ResourceCode(err) != 0 ? ResourceCode(err) : kNotFound;
  }
  ByteWindow bytes;
  bytes.Attach(host, fd);
  ZipEnd end;
  std::vector<ZipEntry> entries;
  std::string why;
  LayoutStatus status = archives::CheckZipArchive(bytes, &end, &entries, &why);
  if (status != LayoutStatus::kOk) {
    bool notZip = false;
    std::string reason = archives::ZipRefusal(bytes, status, why, &notZip);
    int shortage = status == LayoutStatus::kReadError ? ResourceCode(bytes.LastError()) : 0;
    int rc = notZip ? kNotFound : shortage != 0 ? shortage : kRefused;
    host.Close(fd);
    if (!opt.quiet)
      std::fprintf(stdout, "PKUNZIP: %s is damaged or not a ZIP archive\n", opt.archive.c_str());
    std::fprintf(stderr, "PKUNZIP.EXE: %s: %s\n", opt.archive.c_str(), reason.c_str());
    return rc;
  }
  MinizipView shown(bytes, end, entries);
  unzFile zip = shown.Open();
  if (zip == nullptr) {
    host.Close(fd);
    std::fprintf(stderr, "PKUNZIP.EXE: %s: refused: its end records cannot be read alike\n",
                 opt.archive.c_str());
    return kRefused;
  }
  Extractor extractor(host, opt, zip, bytes);
  bool matched = false;
  int rc = kOk;
  SpecChoice choice(opt.specs);
  std::string as;
  for (const ZipEntry& entry : entries) {
    if (entry.IsDirectory() && entry.size == 0) continue;
    if (!choice.Takes(entry.name, &as)) continue;
    matched = true;
    int one = extractor.Extract(entry, as);
    rc = Worse(rc, one);
    // Out of memory, disk or handles: the rest would fail too.
    if (tools::IsArchiverShortage(rc)) break;
  }
  unzClose(zip);
  host.Close(fd);
  if (rc == kOk && !matched) {
    if (!opt.quiet) std::fputs("PKUNZIP: no file matched\n", stdout);
    std::fprintf(stderr, "PKUNZIP.EXE: %s: no entry matched\n", opt.archive.c_str());
    return kNoMatch;
  }
  return rc;
}

}  // namespace

int RunUnzip(files::HostFs& host, const std::vector<std::string>& args) {
  try {
    return Run(host, args);
  } catch (const std::bad_alloc&) {
    std::fputs("PKUNZIP.EXE: out of memory\n", stderr);
    return kNoMemory;
  }
}

}  // namespace brimet::programs
