#include "programs/unpack/unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "archives/upload_types/upload_types.h"
#include "files/dos_view.h"
#include "programs/unpack/outside.h"
#include "programs/unpack/unpack_words.h"
#include "tools/exit_codes.h"

namespace brimet::programs {

int UnpackWhy(const std::string& entry, const std::string& why, int code) {
  std::fprintf(stderr, "UNPACK.EXE: %s: %s\n", entry.c_str(), why.c_str());
  return code;
}

namespace {

using archives::PackedEntry;
using archives::PackedReader;

constexpr int kOk = 0;
constexpr int kDamagedData = tools::kArchiverDamagedData;
constexpr int kRefused = tools::kArchiverRefused;
constexpr size_t kChunk = 1 << 16;

using Options = UnpackOptions;

class Extractor {
 public:
  Extractor(files::HostFs& host, PackedReader& reader, const std::string& outDir, bool quiet)
      : host_(host),
        reader_(reader),
        outDir_(outDir),
        quiet_(quiet),
        piece_(std::make_unique_for_overwrite<uint8_t[]>(kChunk)),
        limit_(ExtractorOutputLimit()) {}

  /// Extracts the current entry, under the last part of `as` when given, else of its name.
  int Extract(const PackedEntry& entry, const std::string& as);

 private:
  int CopyOut(const PackedEntry& entry, int fd);
  void Say(const std::string& text) const {
    if (!quiet_) std::fputs(text.c_str(), stdout);
  }
  std::string HiddenName() {
    return outDir_ + "/.unpack." + std::to_string(getpid()) + "." + std::to_string(++counter_);
  }

  files::HostFs& host_;
  PackedReader& reader_;
  std::string outDir_;
  bool quiet_;
  std::unique_ptr<uint8_t[]> piece_;
  uint64_t limit_;
  uint64_t written_ = 0;
  int counter_ = 0;
  std::set<std::string> targets_;
  std::set<std::string> storedNames_;
};

// A symbolic link is written as a plain file that holds its target, as a ZIP stores one.
int Extractor::CopyOut(const PackedEntry& entry, int fd) {
  if (entry.kind == PackedEntry::Kind::kSymlink) {
    size_t put = 0;
    written_ += entry.linkTarget.size();
    if (written_ > limit_) return kRefused;
    int err = host_.Write(fd, entry.linkTarget.data(), entry.linkTarget.size(), &put);
    return err != 0 ? WriteFailureCode(err) : kOk;
  }
  // An entry that grows past the size it declared is damaged, whatever the library lets
  // through: the room to scan was judged from the declared sizes.
  const uint64_t declared = entry.sizeDeclared && entry.size >= 0 ? entry.size : UINT64_MAX;
  uint64_t mine = 0;
  for (;;) {
    ssize_t got = reader_.Read(piece_.get(), kChunk);
    if (got < 0) {
      // The decoders' own allocations are bounded by the memory limit: one the archive asks
      // beyond it is the archive's fault.
      UnpackWhy(entry.name, reader_.Error(), kRefused);
      return kRefused;
    }
    if (got == 0) return kOk;
    if (static_cast<uint64_t>(got) > limit_ - written_) {
      UnpackWhy(entry.name, "more than the limit of " + std::to_string(limit_) + " bytes",
                kRefused);
      return kRefused;
    }
    if (static_cast<uint64_t>(got) > declared - mine)
      return UnpackWhy(entry.name,
                       "more data than the " + std::to_string(declared) + " bytes it declares",
                       kDamagedData);
    mine += static_cast<uint64_t>(got);
    written_ += static_cast<uint64_t>(got);
    size_t put = 0;
    int err = host_.Write(fd, piece_.get(), static_cast<size_t>(got), &put);
    if (err != 0) {
      UnpackWhy(entry.name, std::strerror(err), 0);
      return WriteFailureCode(err);
    }
  }
}

int Extractor::Extract(const PackedEntry& entry, const std::string& as) {
  const std::string& shown = entry.name;
  std::string name = as.empty() ? entry.name : as;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (entry.encrypted) {
    Say("  Skipping (encrypted): " + shown + "\n");
    return UnpackWhy(shown, "encrypted, cannot be extracted", kRefused);
  }
  // A hard link, a device or a FIFO holds no data of its own to scan: refused.
  if (entry.kind == PackedEntry::Kind::kOther)
    return UnpackWhy(shown, "a hard link, device or FIFO, which is not taken", kRefused);
  if (name.empty() || name == "." || name == "..")
    return UnpackWhy(shown, "no file name to write it under", kRefused);
  if (name.find('\0') != std::string::npos)
    return UnpackWhy(shown, "a NUL byte in its name", kRefused);
  if (!storedNames_.insert(entry.name).second)
    return UnpackWhy(shown, "a second entry of that name", kRefused);
  std::string target = outDir_ + "/" + name;
  for (int n = 1; !targets_.insert(target).second; ++n)
    target = outDir_ + "/" + name + "~" + std::to_string(n);
  files::HostStat existing;
  if (host_.LinkStat(target, &existing) == 0 && existing.kind == files::EntryKind::kRegular &&
      (existing.mode & 0200) == 0)
    return UnpackWhy(shown, "a read-only file of that name is in the way", kRefused);
  // Written under a hidden name, named only when whole: a killed extraction leaves nothing
  // under an entry's name.
  std::string temp;
  int fd = -1;
  int err = EEXIST;
  while (err == EEXIST) {
    temp = HiddenName();
    err = host_.Open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, &fd);
  }
  if (err != 0) return UnpackWhy(shown, std::strerror(err), WriteFailureCode(err));
  Say("  Extracting: " + shown + "\n");
  int rc = CopyOut(entry, fd);
  int closeErr = host_.Close(fd);
  if (rc == kOk && closeErr != 0) rc = WriteFailureCode(closeErr);
  if (rc == kOk) {
    if (entry.mtime > 0) host_.SetTimes(temp, timespec{entry.mtime, 0});
    err = host_.Rename(temp, target);
    if (err != 0) rc = WriteFailureCode(err);
  }
  if (rc != kOk) host_.Unlink(temp);
  return rc;
}

// Every entry the specs ask for, in the archive's order; the rest are read past.
int ExtractAll(files::HostFs& host, PackedReader& reader, const Options& opt) {
  Extractor extractor(host, reader, opt.outDir, opt.quiet);
  SpecChoice choice(opt.specs);
  std::string as;
  bool matched = false;
  int rc = kOk;
  PackedEntry entry;
  std::string why;
  int next;
  while ((next = reader.Next(&entry, &why)) == 1) {
    if (entry.kind == PackedEntry::Kind::kDirectory) continue;
    if (!choice.Takes(entry.name, &as)) continue;
    matched = true;
    rc = Worse(rc, extractor.Extract(entry, as));
    if (tools::IsArchiverShortage(rc)) return rc;
  }
  if (next < 0) {
    UnpackWhy(opt.archive, why.empty() ? "damaged" : why, kRefused);
    return Worse(rc, kRefused);
  }
  if (rc == kOk && !matched) {
    if (!opt.quiet) std::fputs("UNPACK: no file matched\n", stdout);
    return UnpackWhy(opt.archive, "no entry matched", tools::kNoMatch);
  }
  return rc;
}

int Run(files::HostFs& host, const std::vector<std::string>& args) {
  files::DosView view = files::DosView::FromEnvironment(host);
  Options opt;
  std::string badOptions;
  if (ParseExtractorArgs(view, args, &opt, &badOptions) != kOk) {
    std::fprintf(stderr, "UNPACK.EXE: %s\n", badOptions.c_str());
    return tools::kBadOptions;
  }
  files::DosView::Resolved archive = view.Resolve(opt.archive);
  if (archive.error != 0 || archive.stat.kind != files::EntryKind::kRegular)
    return UnpackWhy(opt.archive, "not found", tools::kNotFound);
  std::string extension = archives::ExtensionOf(opt.archive);
  if (IsOutsideType(extension)) return ExtractOutside(host, archive.hostPath, extension, opt);
  if (!archives::ReadThroughLibarchive(extension))
    return UnpackWhy(opt.archive, "not an archive of a type UNPACK.EXE reads", tools::kNotFound);
  int fd = -1;
  int err = host.Open(archive.hostPath, O_RDONLY, 0, &fd);
  if (err != 0) {
    int code = tools::ResourceCode(err);
    return UnpackWhy(opt.archive, std::strerror(err), code != 0 ? code : tools::kNotFound);
  }
  PackedReader reader;
  std::string why;
  int rc;
  if (!reader.OpenFile(fd, extension, &why)) {
    // Cut short or of another type: not taken as the type its name says.
    rc = UnpackWhy(opt.archive, why, kRefused);
  } else {
    rc = ExtractAll(host, reader, opt);
  }
  host.Close(fd);
  return rc;
}

}  // namespace

int RunUnpack(files::HostFs& host, const std::vector<std::string>& args) {
  try {
    return Run(host, args);
  } catch (const std::bad_alloc&) {
    // Under the memory limit an allocation that fails is one the archive asked for.
    return UnpackWhy("UNPACK.EXE", "asks for more memory than the limit", kRefused);
  }
}

int UnpackMemory(files::HostFs& host, const void* data, size_t size, const std::string& extension,
                 const std::string& outDir) {
  PackedReader reader;
  std::string why;
  if (!reader.OpenMemory(data, size, extension, &why)) return kRefused;
  Options opt;
  opt.quiet = true;
  opt.archive = "fuzz." + extension;
  opt.outDir = outDir;
  opt.specs.push_back("*.*");
  try {
    return ExtractAll(host, reader, opt);
  } catch (const std::bad_alloc&) {
    return kRefused;
  }
}

}  // namespace brimet::programs
