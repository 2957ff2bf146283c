#include "programs/unpack/repack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "archives/reader/outside_walk.h"
#include "archives/upload_types/upload_types.h"
#include "files/dos_view.h"
#include "programs/unpack/outside.h"
#include "programs/unpack/unpack_words.h"
#include "tools/exit_codes.h"
#include "tools/memory_limit.h"

#if defined(BRIMET_ADDRESS_SANITIZED) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define BRIMET_WRITER_STATE_NOT_LEAKS __lsan::ScopedDisabler writerState
#else
#define BRIMET_WRITER_STATE_NOT_LEAKS
#endif

namespace brimet::programs {
namespace {

using archives::PackedEntry;

constexpr int kOk = 0;
constexpr int kDamagedData = tools::kArchiverDamagedData;
constexpr int kRefused = tools::kArchiverRefused;
constexpr size_t kChunk = 1 << 16;

// A failure to write the ZIP's bytes is the machine's, never the archive's: it waits for a run
// with room.
int WriteFailure(int err) {
  int code = tools::ResourceCode(err);
  return code != 0 ? code : tools::kNoDisk;
}

// A failure of the ZIP writer: the machine's when the system said so, else what the archive
// holds cannot be written (a name, a size), which no later run would change.
int WriterFailure(int err) {
  if (err == ENOMEM) return kRefused;
  if (tools::ResourceCode(err) != 0 || err == EIO) return WriteFailure(err);
  return kRefused;
}

// The new ZIP, written front to back through libarchive's ZIP writer: Deflate, every entry's CRC
// and sizes in its data descriptor and the central directory, ZIP64 records where an entry's
// size or offset needs them.
class ZipWriter {
 public:
  ZipWriter(int fd, const std::string& shown) : shown_(shown) {
    a_ = archive_write_new();
    if (a_ == nullptr) return;
    bool set = archive_write_set_format_zip(a_) == ARCHIVE_OK &&
               archive_write_set_options(a_, "zip:compression=deflate") == ARCHIVE_OK &&
               // Nothing after the end record: no padding to a block.
               archive_write_set_bytes_in_last_block(a_, 1) == ARCHIVE_OK &&
               archive_write_open_fd(a_, fd) == ARCHIVE_OK;
    if (!set) Fail();
  }
  ~ZipWriter() {
    if (a_ != nullptr) archive_write_free(a_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// 0, or the exit code of the failure that stopped the writer.
  int failed() const { return failed_; }

  int AddDirectory(const std::string& name, int64_t mtime) {
    return Header(name, AE_IFDIR | 0755, 0, mtime);
  }
  int BeginFile(const std::string& name, int64_t size, int64_t mtime) {
    return Header(name, AE_IFREG | 0644, size, mtime);
  }
  int Write(const void* data, size_t n) {
    if (failed_ != 0) return failed_;
    la_ssize_t put = archive_write_data(a_, data, n);
    return put == static_cast<la_ssize_t>(n) ? kOk : Fail();
  }
  /// Writes the central directory and the end records.
  int Close() {
    if (failed_ == 0 && archive_write_close(a_) != ARCHIVE_OK) Fail();
    return failed_;
  }

 private:
  int Header(const std::string& name, unsigned mode, int64_t size, int64_t mtime) {
    if (failed_ != 0) return failed_;
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    if (!e) throw std::bad_alloc();
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_mode(e.get(), mode);
    archive_entry_set_size(e.get(), size);
    if (mtime > 0) archive_entry_set_mtime(e.get(), mtime, 0);
    // libarchive frees an entry's compressor when the entry is finished, which after a failed
    // write it never is; the program ends at once then, so the leak checker is told.
    BRIMET_WRITER_STATE_NOT_LEAKS;
    // A warning (a name the locale cannot translate, written as its bytes) still wrote it.
    int r = archive_write_header(a_, e.get());
    return r == ARCHIVE_OK || r == ARCHIVE_WARN ? kOk : Fail();
  }
  int Fail() {
    int err = a_ != nullptr ? archive_errno(a_) : ENOMEM;
    const char* text = a_ != nullptr ? archive_error_string(a_) : nullptr;
    UnpackWhy(
        shown_,
        std::string("the ZIP cannot be written: ") + (text != nullptr ? text : std::strerror(err)),
        0);
    failed_ = WriterFailure(err);
    return failed_;
  }

  struct archive* a_ = nullptr;
  std::string shown_;
  int failed_ = 0;
};

// The names taken so far, in DOS's sense: a second entry of one name would leave one of them out
// of what the board offers.
class NameSet {
 public:
  bool TakeFile(const std::string& name) {
    return files_.insert(files::UpperAscii(name)).second &&
           folders_.count(files::UpperAscii(name)) == 0;
  }
  // A folder may be named again (tar archives do); not as a file's name.
  bool TakeFolder(const std::string& name) {
    folders_.insert(files::UpperAscii(name));
    return files_.count(files::UpperAscii(name)) == 0;
  }

 private:
  std::set<std::string> files_, folders_;
};

// Every entry of a libarchive type, its data streamed from the reader into the writer.
class PackedRepack {
 public:
  PackedRepack(archives::PackedReader& reader, ZipWriter& zip, const std::string& shown)
      : reader_(reader),
        zip_(zip),
        shown_(shown),
        piece_(std::make_unique_for_overwrite<uint8_t[]>(kChunk)),
        limit_(ExtractorOutputLimit()) {}

  int Run() {
    PackedEntry entry;
    std::string why;
    int next;
    while ((next = reader_.Next(&entry, &why)) == 1)
      if (int rc = One(entry); rc != kOk) return rc;
    if (next < 0) return UnpackWhy(shown_, why.empty() ? "damaged" : why, kRefused);
    return kOk;
  }

 private:
  int One(const PackedEntry& entry) {
    std::string name, why;
    // The archive's own folder, "./", names nothing.
    if (entry.kind == PackedEntry::Kind::kDirectory &&
        entry.name.find_first_not_of("/.") == std::string::npos)
      return kOk;
    if (!SafeZipName(entry.name, &name, &why)) return UnpackWhy(entry.name, why, kRefused);
    if (entry.encrypted) return UnpackWhy(entry.name, "encrypted, cannot be repacked", kRefused);
    // What was scanned is what is published: UNPACK.EXE refuses these too.
    if (entry.kind == PackedEntry::Kind::kOther)
      return UnpackWhy(entry.name, "a hard link, device or FIFO, which is not taken", kRefused);
    if (entry.kind == PackedEntry::Kind::kDirectory) {
      if (!names_.TakeFolder(name))
        return UnpackWhy(entry.name, "a folder and a file of one name", kRefused);
      return zip_.AddDirectory(name, entry.mtime);
    }
    if (!names_.TakeFile(name))
      return UnpackWhy(entry.name, "a second entry of that name", kRefused);
    // A symbolic link is a plain file that holds its target, as UNPACK.EXE writes it.
    if (entry.kind == PackedEntry::Kind::kSymlink) {
      const std::string& target = entry.linkTarget;
      if (int rc = Count(entry, target.size()); rc != kOk) return rc;
      int rc = zip_.BeginFile(name, static_cast<int64_t>(target.size()), entry.mtime);
      return rc == kOk ? zip_.Write(target.data(), target.size()) : rc;
    }
    if (int rc = zip_.BeginFile(name, entry.size, entry.mtime); rc != kOk) return rc;
    uint64_t got = 0;
    for (;;) {
      ssize_t n = reader_.Read(piece_.get(), kChunk);
      if (n < 0) return UnpackWhy(entry.name, reader_.Error(), kRefused);
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
      // The header's size goes before the data: data beyond it would be cut off unseen.
      if (got > static_cast<uint64_t>(entry.size))
        return UnpackWhy(entry.name, "more data than its header says", kDamagedData);
      if (int rc = Count(entry, static_cast<size_t>(n)); rc != kOk) return rc;
      if (int rc = zip_.Write(piece_.get(), static_cast<size_t>(n)); rc != kOk) return rc;
    }
    if (got != static_cast<uint64_t>(entry.size))
      return UnpackWhy(entry.name, "less data than its header says", kDamagedData);
    return kOk;
  }

  int Count(const PackedEntry& entry, size_t n) {
    if (n > limit_ - written_)
      return UnpackWhy(entry.name, "more than the limit of " + std::to_string(limit_) + " bytes",
                       kRefused);
    written_ += n;
    return kOk;
  }

  archives::PackedReader& reader_;
  ZipWriter& zip_;
  std::string shown_;
  std::unique_ptr<uint8_t[]> piece_;
  uint64_t limit_;
  uint64_t written_ = 0;
  NameSet names_;
};

// An ARJ or ARC/PAK archive: the walk reads its directory, the system's archiver writes its
// entries with their folders into an empty directory of this run's own, and only when what it
// wrote is exactly the walk's entries, each a plain file, are they packed in the walk's order.
class OutsideRepack {
 public:
  OutsideRepack(files::HostFs& host, const std::string& archivePath, bool arc,
                const std::string& outDir, ZipWriter& zip, const std::string& shown)
      : host_(host),
        archivePath_(archivePath),
        arc_(arc),
        outDir_(outDir),
        zip_(zip),
        shown_(shown),
        piece_(std::make_unique_for_overwrite<uint8_t[]>(kChunk)) {}
  ~OutsideRepack() {
    if (!private_.empty()) RemoveOutsideTree(host_, private_);
  }
  OutsideRepack(const OutsideRepack&) = delete;
  OutsideRepack& operator=(const OutsideRepack&) = delete;

  int Run() {
    int rc = Walk();
    if (rc == kOk) rc = Unpack();
    if (rc == kOk) rc = CheckUnpacked();
    for (size_t i = 0; rc == kOk && i < entries_.size(); ++i) rc = Pack(entries_[i]);
    return rc;
  }

 private:
  int Walk() {
    int fd = -1;
    if (int err = host_.Open(archivePath_, O_RDONLY, 0, &fd); err != 0)
      return UnpackWhy(shown_, std::strerror(err), tools::kNotFound);
    std::string why;
    bool walked =
        archives::WalkOutsideArchive(fd, arc_ ? archives::kArc : archives::kArj, &entries_, &why);
    host_.Close(fd);
    if (!walked) return UnpackWhy(shown_, why, kRefused);
    uint64_t total = 0;
    NameSet names;
    for (const archives::OutsideEntry& e : entries_) {
      std::string safe;
      if (!SafeZipName(e.name, &safe, &why)) return UnpackWhy(e.name, why, kRefused);
      // The archiver writes the stored name as it stands: only one that is already safe, and
      // whose folders are "/"-separated, lands where the ZIP says.
      if (safe != e.name || (arc_ && safe.find('/') != std::string::npos))
        return UnpackWhy(e.name, "a name the archiver would write elsewhere", kRefused);
      if (!(e.directory ? names.TakeFolder(safe) : names.TakeFile(safe)))
        return UnpackWhy(e.name, "a second entry of that name", kRefused);
      if (!e.directory) {
        expected_[safe] = e.size;
        bounds_.largest = std::max<uint64_t>(bounds_.largest, e.size);
        ++bounds_.files;
      }
      total += e.size;
    }
    bounds_.total = total;
    if (total > ExtractorOutputLimit())
      return UnpackWhy(shown_, "more than the limit of " + std::to_string(ExtractorOutputLimit()),
                       kRefused);
    return kOk;
  }

  int Unpack() {
    std::string candidate;
    int err = EEXIST;
    for (int n = 1; err == EEXIST; ++n) {
      candidate = outDir_ + "/.repack." + std::to_string(getpid()) + "." + std::to_string(n) + ".d";
      err = host_.MakeDir(candidate, 0700);
    }
    if (err != 0) return UnpackWhy(shown_, std::strerror(err), WriteFailure(err));
    private_ = candidate;
    return RunOutsideArchiver(archivePath_, shown_, arc_, true, private_, bounds_);
  }

  // Every file under the directory, by its path below it; false for anything but files and
  // folders.
  bool Files(const std::string& below, std::multiset<std::string>* found) {
    std::vector<std::string> names;
    if (host_.ListDir(private_ + below, &names) != 0) return false;
    for (const std::string& n : names) {
      std::string rel = below.empty() ? n : below.substr(1) + "/" + n;
      files::HostStat st;
      if (host_.LinkStat(private_ + "/" + rel, &st) != 0 || st.isLink) return false;
      if (st.kind == files::EntryKind::kDirectory) {
        if (!Files("/" + rel, found)) return false;
      } else if (st.kind == files::EntryKind::kRegular) {
        found->insert(rel);
      } else {
        return false;
      }
    }
    return true;
  }

  int CheckUnpacked() {
    std::multiset<std::string> found;
    if (!Files("", &found))
      return UnpackWhy(shown_, "the archiver wrote something other than a file", kRefused);
    std::multiset<std::string> expected;
    for (const auto& [name, size] : expected_) expected.insert(name);
    if (found != expected)
      return UnpackWhy(shown_, "the archiver read other entries than its directory holds",
                       kRefused);
    // Data that grew past what its header declares is damage, as in the scan's extraction.
    for (const auto& [name, size] : expected_) {
      files::HostStat st;
      if (host_.LinkStat(private_ + "/" + name, &st) != 0 || st.size != size)
        return UnpackWhy(name,
                         "written as " + std::to_string(st.size) + " bytes, where its header " +
                             "declares " + std::to_string(size),
                         tools::kArchiverDamagedData);
    }
    return kOk;
  }

  int Pack(const archives::OutsideEntry& e) {
    std::string path = private_ + "/" + e.name;
    files::HostStat st;
    if (e.directory) {
      // A folder entry the archiver did not make (an empty folder) keeps no date of its own.
      int64_t mtime = host_.LinkStat(path, &st) == 0 ? st.mtime.tv_sec : 0;
      return zip_.AddDirectory(e.name, mtime);
    }
    int fd = -1;
    if (int err = host_.Open(path, O_RDONLY | O_NOFOLLOW, 0, &fd); err != 0)
      return UnpackWhy(e.name, std::strerror(err), kRefused);
    int rc = host_.FileStat(fd, &st) != 0 ? kRefused : kOk;
    if (rc == kOk) rc = zip_.BeginFile(e.name, static_cast<int64_t>(st.size), st.mtime.tv_sec);
    uint64_t left = st.size;
    while (rc == kOk && left > 0) {
      size_t got = 0;
      if (int err = host_.Read(fd, piece_.get(), kChunk, &got); err != 0 || got == 0) {
        rc = UnpackWhy(e.name, err != 0 ? std::strerror(err) : "cut short", kRefused);
        break;
      }
      got = static_cast<size_t>(std::min<uint64_t>(got, left));
      left -= got;
      rc = zip_.Write(piece_.get(), got);
    }
    host_.Close(fd);
    return rc;
  }

  files::HostFs& host_;
  std::string archivePath_;
  bool arc_;
  std::string outDir_;
  ZipWriter& zip_;
  std::string shown_;
  std::unique_ptr<uint8_t[]> piece_;
  std::vector<archives::OutsideEntry> entries_;
  std::map<std::string, uint64_t> expected_;  // each file the walk names, with its size
  OutsideBounds bounds_;
  std::string private_;
};

int RepackOpen(files::HostFs& host, int inFd, const std::string& archivePath,
               const std::string& extension, const std::string& outDir, int outFd,
               const std::string& shown) {
  ZipWriter zip(outFd, shown);
  if (zip.failed() != 0) return zip.failed();
  int rc;
  if (IsOutsideType(extension)) {
    OutsideRepack repack(host, archivePath, extension != "ARJ", outDir, zip, shown);
    rc = repack.Run();
  } else {
    archives::PackedReader reader;
    std::string why;
    if (!reader.OpenFile(inFd, extension, &why)) return UnpackWhy(shown, why, kRefused);
    PackedRepack repack(reader, zip, shown);
    rc = repack.Run();
  }
  return rc == kOk ? zip.Close() : rc;
}

// The archive and the new ZIP, both resolved through the DOS view; the ZIP must not exist yet.
int Repack(files::HostFs& host, const std::vector<std::string>& args) {
  files::DosView view = files::DosView::FromEnvironment(host);
  if (args.size() != 2) {
    std::fputs("UNPACK.EXE: -Z takes an archive and the ZIP to make\n", stderr);
    return tools::kBadOptions;
  }
  const std::string& shown = args[0];
  files::DosView::Resolved archive = view.Resolve(args[0]);
  if (archive.error != 0 || archive.stat.kind != files::EntryKind::kRegular)
    return UnpackWhy(shown, "not found", tools::kNotFound);
  std::string extension = archives::ExtensionOf(args[0]);
  if (!IsOutsideType(extension) && !archives::ReadThroughLibarchive(extension))
    return UnpackWhy(shown, "not an archive of a type UNPACK.EXE reads", tools::kNotFound);
  files::DosView::Resolved out = view.Resolve(args[1]);
  if (out.error != 53 || files::HasWildcards(args[1]))
    return UnpackWhy(args[1], "the ZIP to make exists already, or its folder does not",
                     tools::kBadOptions);
  std::string archivePath = archive.hostPath;
  // An absolute path, so that an outside archiver can take it for no switch of its own.
  if (archivePath[0] != '/') {
    std::string cwd;
    if (host.CurrentDir(&cwd) != 0) return UnpackWhy(shown, "not found", tools::kNotFound);
    archivePath = cwd + "/" + archivePath;
  }
  int inFd = -1, outFd = -1;
  if (int err = host.Open(archivePath, O_RDONLY, 0, &inFd); err != 0)
    return UnpackWhy(shown, std::strerror(err), tools::kNotFound);
  files::HostStat source;
  host.FileStat(inFd, &source);
  int rc = kOk;
  if (int err = host.Open(out.hostPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &outFd);
      err != 0)
    rc = UnpackWhy(args[1], std::strerror(err), WriteFailure(err));
  if (rc == kOk) rc = RepackOpen(host, inFd, archivePath, extension, out.hostDir, outFd, shown);
  host.Close(inFd);
  // The ZIP is on disk before it is called whole, with the archive's own date.
  if (rc == kOk) host.FileSetTimes(outFd, source.mtime);
  if (rc == kOk)
    if (int err = host.Sync(outFd); err != 0) rc = UnpackWhy(args[1], std::strerror(err), 0);
  if (outFd >= 0 && host.Close(outFd) != 0 && rc == kOk) rc = tools::kNoDisk;
  if (rc != kOk && outFd >= 0) host.Unlink(out.hostPath);
  return rc;
}

}  // namespace

bool SafeZipName(const std::string& stored, std::string* safe, std::string* why) {
  for (unsigned char c : stored) {
    if (c < 0x20 || c == 0x7F) {
      *why = "a control character in its name";
      return false;
    }
  }
  std::string name = stored;
  for (char& c : name)
    if (c == '\\') c = '/';
  // A drive at the start ("C:", "C:/") is dropped with the root after it.
  bool letter = name.size() >= 2 &&
                ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (letter && name[1] == ':') name.erase(0, 2);
  std::string out;
  size_t at = 0;
  while (at <= name.size()) {
    size_t cut = std::min(name.find('/', at), name.size());
    std::string part = name.substr(at, cut - at);
    at = cut + 1;
    if (part == "..") {
      *why = "a \"..\" in its name, which climbs out of its folder";
      return false;
    }
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
  }
  if (out.empty()) {
    *why = "no file name to write it under";
    return false;
  }
  *safe = out;
  return true;
}

int RunRepack(files::HostFs& host, const std::vector<std::string>& args) {
  try {
    return Repack(host, args);
  } catch (const std::bad_alloc&) {
    // Under the memory limit an allocation that fails is one the archive asked for.
    return UnpackWhy("UNPACK.EXE", "asks for more memory than the limit", kRefused);
  }
}

int RepackMemory(const void* data, size_t size, const std::string& extension, int outFd) {
  try {
    archives::PackedReader reader;
    std::string why;
    if (!reader.OpenMemory(data, size, extension, &why)) return kRefused;
    ZipWriter zip(outFd, "fuzz." + extension);
    if (zip.failed() != 0) return zip.failed();
    PackedRepack repack(reader, zip, "fuzz." + extension);
    int rc = repack.Run();
    return rc == kOk ? zip.Close() : rc;
  } catch (const std::bad_alloc&) {
    return kRefused;
  }
}

}  // namespace brimet::programs
