#include "run/upload_types_run.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "archives/upload_types/upload_types.h"
#include "files/dos_view.h"
#include "tools/limited_child.h"

namespace brimet::run {
namespace {

// The base name and the extension of a catalogue name, for the order.
std::pair<std::string, std::string> Parts(const std::string& name) {
  std::string trimmed = files::TrimRight(name);
  size_t dot = trimmed.rfind('.');
  if (dot == std::string::npos) return {trimmed, ""};
  return {trimmed.substr(0, dot), trimmed.substr(dot + 1)};
}

bool UnsignedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An entry's record in the child's answer: its 12-byte name, then its declared size in eight
// bytes, least significant first.
constexpr size_t kNameBytes = 12;
constexpr size_t kRecordBytes = kNameBytes + 8;

// The listing in a child process under the memory limit, so that an archive cannot make the
// run itself take more: the child sends "1" and a record of each entry, or "0" and the reason.
bool ListInChild(int fd, const std::string& extension, archives::EntryTable* table,
                 std::vector<uint64_t>* sizes, std::string* why) {
  auto list = [&]() -> std::string {
    std::vector<std::string> names;
    std::vector<uint64_t> declared;
    std::string reason;
    bool ok = false;
    try {
      ok = archives::ListPackedNames(fd, extension, &names, &declared, &reason);
    } catch (const std::bad_alloc&) {
      reason = "its directory asks for more memory than the limit";
    }
    if (!ok) return "0" + reason;
    std::string out = "1";
    for (size_t i = 0; i < names.size(); ++i) {
      out += names[i];
      for (int shift = 0; shift < 64; shift += 8)
        out += static_cast<char>((declared[i] >> shift) & 0xFF);
    }
    return out;
  };
  std::string got, ended;
  if (!tools::RunInLimitedChild(list, &got, &ended) || got.empty()) {
    *why = "its reader did not finish (it asks for more memory than the limit, or is damaged)";
    return false;
  }
  if (got[0] != '1') {
    *why = got.substr(1);
    return false;
  }
  for (size_t at = 1; at + kRecordBytes <= got.size(); at += kRecordBytes) {
    table->push_back(got.substr(at, kNameBytes));
    uint64_t size = 0;
    for (size_t i = 0; i < 8; ++i)
      size |= uint64_t{static_cast<unsigned char>(got[at + kNameBytes + i])} << (8 * i);
    sizes->push_back(size);
  }
  return true;
}

}  // namespace

std::string UploadExtension(const std::string& name) {
  return files::UpperAscii(Parts(name).second);
}

bool IsUploadName(const std::string& name, const Settings& settings) {
  const std::vector<std::string>& types = settings.uploadTypes;
  return files::IsValid83(name) &&
         std::find(types.begin(), types.end(), UploadExtension(name)) != types.end();
}

ArchiveCatalogue BuildUploadCatalogue(const std::string& dir, const Settings& settings,
                                      files::FileServices& services) {
  ArchiveCatalogue all;
  for (const std::string& type : settings.uploadTypes) {
    std::string pattern = "*." + LowerAscii(type);
    ArchiveCatalogue one =
        BuildCatalogue(dir.empty() ? pattern : files::JoinDos(dir, pattern), services);
    for (CatalogueEntry& entry : one) all.push_back(std::move(entry));
  }
  if (settings.uploadTypes.size() > 1)
    std::stable_sort(all.begin(), all.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) {
      auto [baseA, extA] = Parts(a.name);
      auto [baseB, extB] = Parts(b.name);
      if (baseA != baseB) return UnsignedLess(baseA, baseB);
      return UnsignedLess(files::UpperAscii(extA), files::UpperAscii(extB));
    });
  return all;
}

bool IsPackedUpload(const std::string& name) {
  std::string extension = UploadExtension(name);
  return extension != "ZIP" && !extension.empty();
}

bool IsLibarchiveUpload(const std::string& name) {
  return archives::ReadThroughLibarchive(UploadExtension(name));
}

const std::string& ExtractorOf(const std::string& name, const Config& config) {
  return IsPackedUpload(name) ? config.unpackProgram : config.pkunzipProgram;
}

bool ReadPackedDirectory(const std::string& name, files::FileServices& services,
                         archives::EntryTable* table, std::vector<uint64_t>* sizes,
                         std::string* why) {
  files::DosView::Resolved r = services.view().Resolve(name);
  int fd = -1;
  int err = r.error != 0 ? ENOENT : services.host().Open(r.hostPath, O_RDONLY | O_NOFOLLOW, 0, &fd);
  if (err != 0) {
    *why = "it cannot be opened";
    return false;
  }
  table->clear();
  sizes->clear();
  bool ok = ListInChild(fd, UploadExtension(name), table, sizes, why);
  services.host().Close(fd);
  return ok;
}

}  // namespace brimet::run
