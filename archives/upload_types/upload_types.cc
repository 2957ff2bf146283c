#include "archives/upload_types/upload_types.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace brimet::archives {
namespace {

// The bytes a signature check looks at: a tar's magic lies at 257.
constexpr size_t kSignatureBytes = 512;

bool At(const uint8_t* first, size_t length, size_t offset, const char* magic, size_t n) {
  return offset + n <= length && std::memcmp(first + offset, magic, n) == 0;
}

bool IsTar(const uint8_t* first, size_t length) {
  return At(first, length, 257, "ustar\0", 6) || At(first, length, 257, "ustar  \0", 8);
}

enum class Filter { kNone, kGzip, kXz };

struct TypeInfo {
  const char* extension;
  Filter filter;
};

constexpr TypeInfo kLibarchiveTypes[] = {
    {"7Z", Filter::kNone}, {"RAR", Filter::kNone}, {"TAR", Filter::kNone}, {"TGZ", Filter::kGzip},
    {"TXZ", Filter::kXz},  {"LZH", Filter::kNone}, {"LHA", Filter::kNone},
};

const TypeInfo* InfoOf(const std::string& extension) {
  for (const TypeInfo& t : kLibarchiveTypes)
    if (extension == t.extension) return &t;
  return nullptr;
}

}  // namespace

const std::vector<std::string>& KnownUploadTypes() {
  static const std::vector<std::string> kTypes = {"ZIP", "ARJ", "ARC", "PAK", "7Z", "RAR",
                                                  "TAR", "TGZ", "TXZ", "LZH", "LHA"};
  return kTypes;
}

bool ReadThroughLibarchive(const std::string& extension) { return InfoOf(extension) != nullptr; }

std::optional<ArchiveType> SignatureFamily(const std::string& extension, const uint8_t* first,
                                           size_t length) {
  if (extension == "ZIP")
    return At(first, length, 0, "PK\3\4", 4) ? std::optional(kZip) : std::nullopt;
  if (extension == "7Z" && At(first, length, 0, "7z\xBC\xAF\x27\x1C", 6)) return kSevenZip;
  if (extension == "RAR" && At(first, length, 0, "Rar!\x1A\x07\x00", 7)) return kRar4;
  if (extension == "RAR" && At(first, length, 0, "Rar!\x1A\x07\x01\x00", 8)) return kRar5;
  if (extension == "TAR" && IsTar(first, length)) return kTar;
  // The compressed tars: the filter's magic here, the tar's when the filter has run.
  if (extension == "TGZ" && At(first, length, 0, "\x1F\x8B\x08", 3)) return kTar;
  if (extension == "TXZ" && At(first, length, 0,
                               "\xFD"
                               "7zXZ\0",
                               6))
    return kTar;
  if ((extension == "LZH" || extension == "LHA") && length >= 7 && first[2] == '-' &&
      first[3] == 'l' && first[4] == 'h' && first[6] == '-')
    return kLzh;
  return std::nullopt;
}

std::optional<ArchiveType> FileFamily(int fd, const std::string& extension) {
  uint8_t first[kSignatureBytes];
  ssize_t got = pread(fd, first, sizeof first, 0);
  if (got < 0) return std::nullopt;
  return SignatureFamily(extension, first, static_cast<size_t>(got));
}

std::string ExtensionOf(const std::string& name) {
  size_t cut = name.find_last_of("/\\:");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  size_t dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : last.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

PackedReader::~PackedReader() {
  if (a_ != nullptr) archive_read_free(a_);
}

bool PackedReader::Start(const std::string& extension, const uint8_t* first, size_t length,
                         std::string* why) {
  const TypeInfo* info = InfoOf(extension);
  std::optional<ArchiveType> family = SignatureFamily(extension, first, length);
  if (info == nullptr || !family) {
    *why = "not a ." + extension + " archive";
    return false;
  }
  a_ = archive_read_new();
  if (a_ == nullptr) {
    *why = "out of memory";
    return false;
  }
  // One format, and one filter at most: nothing the signature did not name is tried.
  switch (*family) {
    case kSevenZip:
      archive_read_support_format_7zip(a_);
      break;
    case kRar4:
      archive_read_support_format_rar(a_);
      break;
    case kRar5:
      archive_read_support_format_rar5(a_);
      break;
    case kLzh:
      archive_read_support_format_lha(a_);
      break;
    default:
      archive_read_support_format_tar(a_);
      break;
  }
  if (info->filter == Filter::kGzip) archive_read_support_filter_gzip(a_);
  if (info->filter == Filter::kXz) archive_read_support_filter_xz(a_);
  return true;
}

bool PackedReader::OpenFile(int fd, const std::string& extension, std::string* why) {
  uint8_t first[kSignatureBytes];
  ssize_t got = pread(fd, first, sizeof first, 0);
  if (got < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!Start(extension, first, static_cast<size_t>(got), why)) return false;
  if (archive_read_open_fd(a_, fd, 1 << 16) != ARCHIVE_OK) {
    *why = Error();
    return false;
  }
  return true;
}

bool PackedReader::OpenMemory(const void* data, size_t size, const std::string& extension,
                              std::string* why) {
  if (!Start(extension, static_cast<const uint8_t*>(data), size, why)) return false;
  if (archive_read_open_memory(a_, data, size) != ARCHIVE_OK) {
    *why = Error();
    return false;
  }
  return true;
}

int PackedReader::Next(PackedEntry* entry, std::string* why) {
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(a_, &e);
  if (r == ARCHIVE_EOF) return 0;
  // A warning (an unknown extension header, say) still gives the whole entry.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    *why = Error();
    return -1;
  }
  const char* path = archive_entry_pathname(e);
  entry->name = path != nullptr ? path : "";
  while (entry->name.rfind("./", 0) == 0) entry->name.erase(0, 2);
  mode_t type = archive_entry_filetype(e);
  // A hard link names another entry's data; devices and FIFOs hold none.
  const bool hardLink = archive_entry_hardlink(e) != nullptr;
  entry->kind = PackedEntry::Kind::kOther;
  if (!hardLink && type == AE_IFDIR) entry->kind = PackedEntry::Kind::kDirectory;
  if (!hardLink && type == AE_IFLNK) entry->kind = PackedEntry::Kind::kSymlink;
  if (!hardLink && (type == AE_IFREG || type == 0)) entry->kind = PackedEntry::Kind::kFile;
  entry->encrypted = archive_entry_is_encrypted(e) != 0;
  entry->sparse = archive_entry_sparse_count(e) > 0;
  entry->sizeDeclared = archive_entry_size_is_set(e) != 0;
  entry->size = entry->sizeDeclared ? archive_entry_size(e) : 0;
  entry->mtime = archive_entry_mtime_is_set(e) ? archive_entry_mtime(e) : 0;
  const char* target = archive_entry_symlink(e);
  entry->linkTarget = target != nullptr ? target : "";
  return 1;
}

ssize_t PackedReader::Read(void* buffer, size_t n) {
  la_ssize_t got = archive_read_data(a_, buffer, n);
  return got < 0 ? -1 : got;
}

std::string PackedReader::Error() const {
  const char* text = a_ != nullptr ? archive_error_string(a_) : nullptr;
  return text != nullptr ? text : "cannot be read";
}

int PackedReader::Errno() const { return a_ != nullptr ? archive_errno(a_) : 0; }

bool ListPackedNames(int fd, const std::string& extension, std::vector<std::string>* names,
                     std::vector<uint64_t>* sizes, std::string* why) {
  PackedReader reader;
  if (!reader.OpenFile(fd, extension, why)) return false;
  PackedEntry entry;
  int r;
  while ((r = reader.Next(&entry, why)) == 1) {
    if (entry.kind == PackedEntry::Kind::kDirectory) continue;
    std::string name = entry.name.substr(0, 12);
    name.resize(12, ' ');
    names->push_back(name);
    if (sizes == nullptr) continue;
    sizes->push_back(entry.kind == PackedEntry::Kind::kSymlink ? entry.linkTarget.size()
                     : entry.size > 0                          ? static_cast<uint64_t>(entry.size)
                                                               : 0);
  }
  return r == 0;
}

}  // namespace brimet::archives
