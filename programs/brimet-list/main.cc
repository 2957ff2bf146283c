// brimet-list [--json] ARCHIVE...: for each archive, "NAME: N entries" and the names the upload
// run would see, or "NAME: cannot be read". Exit status 0 when every archive could be listed.
// With --json, one JSON array of {"archive", "family", "entries", "names"} (or "error") objects,
// the names decoded from code page 437 to UTF-8.
// Entry names come from uploads: their control and non-ASCII bytes are shown as \xNN, so that
// a hostile name cannot send escape sequences to the sysop's terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archives/entry_listing.h"
#include "archives/upload_types.h"
#include "files/dos_view.h"
#include "files/host.h"
#include "files/json.h"
#include "screen/cp437.h"
#include "screen/product.h"

namespace {

// A table name without its trailing blanks, each byte outside printable ASCII as \xNN.
std::string Printable(const std::string& element) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : brimet::files::TrimRight(element)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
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
  bool listed = family && brimet::archives::ListPackedNames(fd, ext, table, &why);
  close(fd);
  if (family) *type = *family;
  *count = static_cast<int32_t>(table->size());
  return listed;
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
  *type = reader.FetchReaderState().type;
  if (status == 0) brimet::archives::ReadEntryNames(reader, name, *table, *count, status);
  return status == 0;
}

bool ListArchive(brimet::archives::ArchiveReader& reader, const std::string& name,
                 std::string* out) {
  int32_t count = 0;
  brimet::archives::EntryTable table;
  brimet::archives::ArchiveType type;
  if (!ReadListing(reader, name, &count, &table, &type)) {
    *out += name + ": cannot be read\n";
    return false;
  }
  *out += name + ": " + std::to_string(count) + " entries\n";
  for (const std::string& element : table) {
    *out += Printable(element);
    *out += '\n';
  }
  return true;
}

constexpr const char* kUsage =
    "usage: brimet-list ARCHIVE...\n"
    "       brimet-list --json ARCHIVE...\n"
    "       brimet-list --help | --version\n"
    "Lists each archive as the upload run sees it: \"NAME: N entries\" and the entry names,\n"
    "or \"NAME: cannot be read\"; with --json, a JSON array of one object per archive (family,\n"
    "entry count, names in UTF-8). Exit status 0 when every archive could be listed, else 1.\n";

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

// The JSON object of one archive, listed as the run lists it.
bool ListArchiveJson(brimet::archives::ArchiveReader& reader, const std::string& name,
                     std::string* out) {
  using brimet::files::JsonString;
  int32_t count = 0;
  brimet::archives::EntryTable table;
  brimet::archives::ArchiveType type;
  bool listed = ReadListing(reader, name, &count, &table, &type);
  *out += "{\"archive\":" + JsonString(brimet::screen::Cp437TextToUtf8(name));
  if (!listed) {
    *out += ",\"error\":\"cannot be read\"}";
    return false;
  }
  *out += ",\"family\":" + JsonString(FamilyName(type)) + ",\"entries\":" + std::to_string(count) +
          ",\"names\":[";
  for (size_t i = 0; i < table.size(); ++i)
    *out += (i ? "," : "") +
            JsonString(brimet::screen::Cp437TextToUtf8(brimet::files::TrimRight(table[i])));
  *out += "]}";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = argc >= 2 && std::string(argv[1]) == "--json";
  int first = json ? 2 : 1;
  if (argc <= first) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("brimet-list (%s)\n", std::string(brimet::screen::kTitle).c_str());
    return 0;
  }
  brimet::files::DosView view = brimet::files::DosView::FromEnvironment(brimet::files::RealHost());
  brimet::archives::ArchiveReader reader(view);
  bool allListed = true;
  std::string out = json ? "[" : "";
  for (int i = first; i < argc; ++i) {
    if (json) {
      if (i > first) out += ",\n";
      allListed = ListArchiveJson(reader, argv[i], &out) && allListed;
    } else {
      allListed = ListArchive(reader, argv[i], &out) && allListed;
    }
    if (out.size() >= (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  if (json) out += "]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 && allListed ? 0 : 1;
}
