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

// The listing in a child process under the memory limit, so that an archive cannot make the
// run itself take more: the child sends "1" and the 12-byte names, or "0" and the reason.
bool ListInChild(int fd, const std::string& extension, archives::EntryTable* table,
                 std::string* why) {
  std::string got;
  auto list = [&]() -> std::string {
    std::vector<std::string> names;
    std::string reason;
    bool ok = false;
    try {
      ok = archives::ListPackedNames(fd, extension, &names, &reason);
    } catch (const std::bad_alloc&) {
      reason = "its directory asks for more memory than the limit";
    }
    std::string out = ok ? "1" : "0" + reason;
    if (ok)
      for (const std::string& n : names) out += n;
    return out;
  };
  std::string ended;
  if (!tools::RunInLimitedChild(list, &got, &ended) || got.empty()) {
    *why = "its reader did not finish (it asks for more memory than the limit, or is damaged)";
    return false;
  }
  if (got[0] != '1') {
    *why = got.substr(1);
    return false;
  }
  for (size_t at = 1; at + 12 <= got.size(); at += 12) table->push_back(got.substr(at, 12));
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
                         archives::EntryTable* table, std::string* why) {
  files::DosView::Resolved r = services.view().Resolve(name);
  int fd = -1;
  int err = r.error != 0 ? ENOENT : services.host().Open(r.hostPath, O_RDONLY | O_NOFOLLOW, 0, &fd);
  if (err != 0) {
    *why = "it cannot be opened";
    return false;
  }
  table->clear();
  bool ok = ListInChild(fd, UploadExtension(name), table, why);
  services.host().Close(fd);
  return ok;
}

}  // namespace brimet::run
