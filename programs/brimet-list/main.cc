// brimet-list [-v] [--json] ARCHIVE...: for each archive, "NAME: N entries" and the names the
// upload run would see, or "NAME: cannot be read". Exit status 0 when every archive could be
// listed. With -v, the long form: per ZIP entry its full name, sizes, method, encryption and
// date, and for an archive that PKUNZIP.EXE would not take, the reason it would give. With
// --json, one JSON array of {"archive", "family", "entries", "names"} (or "error") objects, the
// names decoded from code page 437 to UTF-8; with -v as well, each ZIP archive with the long
// form's "members" and, when it would be refused, "reason".
// Entry names come from uploads: their control and non-ASCII bytes are shown as \xNN, so that
// a hostile name cannot send escape sequences to the sysop's terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archives/reader/entry_listing.h"
#include "archives/upload_types/upload_types.h"
#include "archives/zip/byte_window.h"
#include "archives/zip/zip_layout.h"
#include "files/dos_view.h"
#include "files/host.h"
#include "files/json.h"
#include "files/shown.h"
#include "screen/cp437.h"
#include "screen/product.h"

namespace {

// Appends the name with each byte outside printable ASCII as \xNN.
void AppendPrintable(std::string_view name, std::string* out) {
  *out += brimet::files::ShownAscii(name);
}

// The listing of an archive of the types read through libarchive, as the run reads it.
bool ReadPackedListing(brimet::files::DosView& view, const std::string& name, int32_t* count,
                       brimet::archives::EntryTable* table, brimet::archives::ArchiveType* type) {
  std::string ext = brimet::archives::ExtensionOf(name);
  brimet::files::DosView::Resolved r = view.Resolve(name);
  int fd = r.error == 0 ? open(r.hostPath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  std::optional<brimet::archives::ArchiveType> family = brimet::archives::FileFamily(fd, ext);
  std::string why;
  bool listed = family && brimet::archives::ListPackedNames(fd, ext, table, nullptr, &why);
  close(fd);
  if (family) *type = *family;
  *count = static_cast<int32_t>(table->size());
  return listed;
}

// The entries of a ZIP archive as PKUNZIP.EXE takes them, or the reason it would give; the
// whole directory is held.
struct ZipDetail {
  bool read = false;      // the layout was checked (false: the file could not be opened)
  bool layoutOk = false;  // and passed: `entries` holds them all
  std::string reason;     // empty when PKUNZIP.EXE would take the layout and every entry
  std::vector<brimet::archives::ZipEntry> entries;
};

// The reason PKUNZIP.EXE would give for the first entry it would not extract, or "".
std::string EntryRefusal(const std::vector<brimet::archives::ZipEntry>& entries) {
  for (const brimet::archives::ZipEntry& e : entries) {
    if (e.IsDirectory() && e.size == 0) continue;
    if (e.Encrypted()) return e.name + ": encrypted, cannot be extracted";
    if (!brimet::archives::ZipMethodExtracted(e.method))
      return e.name + ": unsupported method " + std::to_string(e.method) + " (" +
             brimet::archives::ZipMethodName(e.method) + ")";
  }
  return "";
}

ZipDetail ReadZipDetail(brimet::files::DosView& view, const std::string& name) {
  ZipDetail d;
  brimet::files::HostFs& host = brimet::files::RealHost();
  brimet::files::DosView::Resolved r = view.Resolve(name);
  int fd = -1;
  if (r.error != 0 || r.stat.kind != brimet::files::EntryKind::kRegular) {
    d.reason = "not found";
    return d;
  }
  int err = host.Open(r.hostPath, O_RDONLY, 0, &fd);
  if (err != 0) {
    d.reason = std::strerror(err);
    return d;
  }
  brimet::archives::ByteWindow bytes;
  bytes.Attach(host, fd);
  brimet::archives::ZipEnd end;
  std::string why;
  brimet::archives::LayoutStatus status =
      brimet::archives::CheckZipArchive(bytes, &end, &d.entries, &why);
  d.read = true;
  d.layoutOk = status == brimet::archives::LayoutStatus::kOk;
  if (!d.layoutOk) d.entries.clear();
  d.reason =
      d.layoutOk ? EntryRefusal(d.entries) : brimet::archives::ZipRefusal(bytes, status, why);
  host.Close(fd);
  return d;
}

std::string DosDate(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

// The long form's lines for the entries of one ZIP archive.
std::string LongLines(const std::vector<brimet::archives::ZipEntry>& entries) {
  std::string out =
      "        size      packed  method          encrypted  date                 name\n";
  for (const brimet::archives::ZipEntry& e : entries) {
    std::string method = std::to_string(e.method) + " " + brimet::archives::ZipMethodName(e.method);
    char line[160];
    std::snprintf(line, sizeof line, "%12llu%12llu  %-16s%-11s%-21s",
                  static_cast<unsigned long long>(e.size),
                  static_cast<unsigned long long>(e.compressedSize), method.c_str(),
                  e.Encrypted() ? "yes" : "no", DosDate(e.dosDate, e.dosTime).c_str());
    out += line + brimet::files::ShownAscii(e.name) + "\n";
  }
  return out;
}

// The listing of one archive, as the run builds it: count first, then the table; false when
// the archive cannot be read.
bool ReadListing(brimet::archives::ArchiveReader& reader, const std::string& name, int32_t* count,
                 brimet::archives::EntryTable* table, brimet::archives::ArchiveType* type) {
  *type = brimet::archives::kZip;
  if (brimet::archives::ReadThroughLibarchive(brimet::archives::ExtensionOf(name)))
    return ReadPackedListing(reader.view(), name, count, table, type);
  brimet::archives::ReaderStatus status = 0;
  brimet::archives::CountEntries(reader, name, *count, status);
  *type = reader.SavedState().type;
  if (status == 0) brimet::archives::ReadEntryNames(reader, name, *table, *count, status);
  return status == 0;
}

struct Options {
  bool json = false;
  bool verbose = false;
};

// The output, written out in pieces of about 64 KiB so that a listing is never held whole.
class Output {
 public:
  std::string& text() { return text_; }
  void FlushSome() {
    if (text_.size() >= kPiece) Flush();
  }
  void Flush() {
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 16;
  std::string text_;
};

bool ListArchive(brimet::archives::ArchiveReader& reader, brimet::files::DosView& view,
                 const std::string& name, const Options& opt, Output* output) {
  std::string* out = &output->text();
  if (opt.verbose) {
    int32_t count = 0;
    brimet::archives::EntryTable table;
    brimet::archives::ArchiveType type;
    bool listed = ReadListing(reader, name, &count, &table, &type);
    bool zip =
        listed ? type == brimet::archives::kZip : brimet::files::UpperAscii(name).ends_with("ZIP");
    if (zip) {
      ZipDetail d = ReadZipDetail(view, name);
      if (!d.read) {
        *out += name + ": cannot be read: " + d.reason + "\n";
        return false;
      }
      if (d.layoutOk)
        *out +=
            name + ": " + std::to_string(d.entries.size()) + " entries\n" + LongLines(d.entries);
      if (!d.reason.empty()) *out += name + ": PKUNZIP.EXE would refuse it: " + d.reason + "\n";
      return listed && d.reason.empty();
    }
  }
  auto line = [&](const std::string& element) {
    std::string_view shown = element;
    shown.remove_suffix(shown.size() - (shown.find_last_not_of(' ') + 1));
    AppendPrintable(shown, out);
    *out += '\n';
    output->FlushSome();
  };
  int32_t count = 0;
  bool listed = false;
  if (brimet::archives::ReadThroughLibarchive(brimet::archives::ExtensionOf(name))) {
    // The other types come as a table, as the run reads them.
    brimet::archives::EntryTable table;
    brimet::archives::ArchiveType type;
    listed = ReadListing(reader, name, &count, &table, &type);
    if (listed) {
      *out += name + ": " + std::to_string(count) + " entries\n";
      for (const std::string& element : table) line(element);
    }
  } else {
    // The plain form: counted in one walk, the names printed during a second, as the run reads
    // them; no table is kept, so a directory of any size lists in the same memory.
    brimet::archives::ReaderStatus status = 0;
    brimet::archives::CountEntries(reader, name, count, status);
    listed = status == 0 &&
             brimet::archives::WalkEntryNames(
                 reader, name, count,
                 [&] { *out += name + ": " + std::to_string(count) + " entries\n"; }, line);
  }
  if (!listed) {
    *out += name + ": cannot be read\n";
    return false;
  }
  return true;
}

constexpr const char* kUsage =
    "usage: brimet-list ARCHIVE...\n"
    "       brimet-list -v ARCHIVE...\n"
    "       brimet-list [-v] --json ARCHIVE...\n"
    "       brimet-list --help | --version\n"
    "Lists each archive as the upload run sees it: \"NAME: N entries\" and the entry names,\n"
    "or \"NAME: cannot be read\"; with -v, every ZIP entry's full name, sizes, method,\n"
    "encryption and date, and the reason PKUNZIP.EXE would give for refusing the archive;\n"
    "with --json, a JSON array of one object per archive (family, entry count, names in UTF-8;\n"
    "with -v too, a ZIP archive's members and any reason). Exit status 0 when every archive could\n"
    "be listed (with -v: and would be taken), 1 otherwise, 2 for a bad command line.\n";

const char* FamilyName(brimet::archives::ArchiveType type) {
  switch (type) {
    case brimet::archives::kArc:
      return "ARC";
    case brimet::archives::kLzh:
      return "LZH";
    case brimet::archives::kZip:
      return "ZIP";
    case brimet::archives::kZoo:
      return "ZOO";
    case brimet::archives::kArj:
      return "ARJ";
    case brimet::archives::kSevenZip:
      return "7Z";
    case brimet::archives::kRar4:
      return "RAR";
    case brimet::archives::kRar5:
      return "RAR5";
    case brimet::archives::kTar:
      return "TAR";
  }
  return "?";
}

// An entry's name in UTF-8: as stored when its UTF-8 flag is set, else from code page 437.
std::string Utf8Name(const brimet::archives::ZipEntry& e) {
  return (e.flags & 0x0800) != 0 ? e.name : brimet::screen::Cp437TextToUtf8(e.name);
}

// The long form of a ZIP archive as JSON members: ,"members":[...] and ,"reason":"..." .
std::string JsonDetail(const ZipDetail& d) {
  using brimet::files::JsonString;
  std::string out;
  if (d.layoutOk) {
    out += ",\"members\":[";
    for (size_t i = 0; i < d.entries.size(); ++i) {
      const brimet::archives::ZipEntry& e = d.entries[i];
      out += std::string(i ? "," : "") + "{\"name\":" + JsonString(Utf8Name(e)) +
             ",\"size\":" + std::to_string(e.size) +
             ",\"packed\":" + std::to_string(e.compressedSize) +
             ",\"method\":" + std::to_string(e.method) +
             ",\"methodName\":" + JsonString(brimet::archives::ZipMethodName(e.method)) +
             ",\"encrypted\":" + (e.Encrypted() ? "true" : "false") +
             ",\"date\":" + JsonString(DosDate(e.dosDate, e.dosTime)) + "}";
    }
    out += "]";
  }
  if (!d.reason.empty())
    out += ",\"reason\":" + JsonString(brimet::screen::Cp437TextToUtf8(d.reason));
  return out;
}

// The JSON object of one archive, listed as the run lists it, with a ZIP archive's long form.
bool ListArchiveJson(brimet::archives::ArchiveReader& reader, brimet::files::DosView& view,
                     const std::string& name, const Options& opt, std::string* out) {
  using brimet::files::JsonString;
  int32_t count = 0;
  brimet::archives::EntryTable table;
  brimet::archives::ArchiveType type;
  bool listed = ReadListing(reader, name, &count, &table, &type);
  bool zip =
      listed ? type == brimet::archives::kZip : brimet::files::UpperAscii(name).ends_with("ZIP");
  ZipDetail detail;
  if (opt.verbose && zip) detail = ReadZipDetail(view, name);
  *out += "{\"archive\":" + JsonString(brimet::screen::Cp437TextToUtf8(name));
  if (!listed) {
    *out += ",\"error\":\"cannot be read\"" + JsonDetail(detail) + "}";
    return false;
  }
  *out += ",\"family\":" + JsonString(FamilyName(type)) + ",\"entries\":" + std::to_string(count) +
          ",\"names\":[";
  for (size_t i = 0; i < table.size(); ++i)
    *out += (i ? "," : "") +
            JsonString(brimet::screen::Cp437TextToUtf8(brimet::files::TrimRight(table[i])));
  *out += "]" + JsonDetail(detail) + "}";
  return listed && (!opt.verbose || detail.reason.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brimet-list (%s)\n", std::string(brimet::screen::kTitle).c_str());
    return 0;
  }
  Options opt;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    std::string word = argv[first];
    if (word == "--") {
      ++first;
      break;
    }
    if (word == "--json") {
      opt.json = true;
    } else if (word == "-v") {
      opt.verbose = true;
    } else {
      std::fprintf(stderr, "brimet-list: unknown option %s\n", word.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (argc <= first) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  brimet::files::DosView view = brimet::files::DosView::FromEnvironment(brimet::files::RealHost());
  brimet::archives::ArchiveReader reader(view);
  bool allListed = true;
  Output output;
  std::string& out = output.text();
  if (opt.json) out = "[";
  for (int i = first; i < argc; ++i) {
    if (opt.json) {
      if (i > first) out += ",\n";
      allListed = ListArchiveJson(reader, view, argv[i], opt, &out) && allListed;
    } else {
      allListed = ListArchive(reader, view, argv[i], opt, &output) && allListed;
    }
    output.FlushSome();
  }
  if (opt.json) out += "]\n";
  output.Flush();
  return std::fflush(stdout) == 0 && allListed ? 0 : 1;
}
