#include "run/convert_run.h"

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "files/dos_errors.h"
#include "tools/exit_codes.h"

namespace brimet::run {
namespace {

constexpr const char* kStagedEnd = ".zip-new";      // the ZIP being written, or written whole
constexpr const char* kSetAsideEnd = ".converted";  // the original, while the ZIP takes its place

std::string Staged(const std::string& name) { return "." + name + kStagedEnd; }
std::string SetAside(const std::string& name) { return "." + name + kSetAsideEnd; }

bool Exists(files::HostFs& host, int dirFd, const std::string& name) {
  files::HostStat st;
  return host.LinkStatAt(dirFd, name, &st) == 0;
}

// The name of the upload that a staging name of the ending belongs to; empty when it is none.
std::string OwnerOf(const std::string& entry, const std::string& end) {
  if (entry.size() <= end.size() + 1 || entry[0] != '.' || !entry.ends_with(end)) return "";
  return entry.substr(1, entry.size() - 1 - end.size());
}

// The board's mode and group on the new ZIP, as the claim gives a copy, and its bytes on disk.
int Publishable(files::HostFs& host, int dirFd, const std::string& staged,
                const files::PublishAs& as) {
  int fd = -1;
  if (int err = host.OpenAt(dirFd, staged, O_RDONLY | O_NOFOLLOW, 0, &fd); err != 0) return err;
  files::HostStat st;
  int err = host.FileStat(fd, &st);
  if (err == 0 && st.kind != files::EntryKind::kRegular) err = EINVAL;
  if (err == 0) err = host.FileChmod(fd, as.mode);
  if (err == 0 && as.group != UINT32_MAX) err = host.FileChown(fd, UINT32_MAX, as.group);
  if (err == 0) err = host.Sync(fd);
  host.Close(fd);
  return err;
}

Conversion Outcome(ConvertOutcome outcome, const std::string& reason) {
  return Conversion{outcome, reason};
}

// What UNPACK.EXE's exit says: the classes of PKUNZIP.EXE's codes.
Conversion JudgeRepack(int16_t code, bool started, const tools::ProgramLauncher& launcher) {
  const std::string& line = launcher.lastErrorLine;
  std::string exit = code >= tools::kAbnormalEnd
                         ? "ended by signal " + std::to_string(code - tools::kAbnormalEnd)
                         : "exit " + std::to_string(code);
  std::string said = line.empty() ? "UNPACK.EXE " + exit : line + " (" + exit + ")";
  if (!started)
    return Outcome(ConvertOutcome::kNotConverted,
                   "UNPACK.EXE could not be started (" + files::DosErrorText(code) + ")");
  if (code > tools::kArchiverOk && code <= tools::kArchiverRefused)
    return Outcome(ConvertOutcome::kDamaged, said);
  if (tools::IsArchiverShortage(code)) return Outcome(ConvertOutcome::kShortage, said);
  return Outcome(ConvertOutcome::kNotConverted, said);
}

}  // namespace

std::string ConvertedName(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  bool lower = false;
  for (char c : ext) lower = lower || (c >= 'a' && c <= 'z');
  return base + (lower ? ".zip" : ".ZIP");
}

void SettleConversions(files::HostFs& host, int dirFd) {
  std::vector<std::string> names;
  if (host.ListDirAt(dirFd, &names) != 0) return;
  bool changed = false;
  for (const std::string& entry : names) {
    if (std::string name = OwnerOf(entry, kSetAsideEnd); !name.empty()) {
      // Once the ZIP has its name it is whole, and the original has done its work; before, the
      // original is taken again.
      if (!Exists(host, dirFd, Staged(name)) && Exists(host, dirFd, ConvertedName(name)))
        host.UnlinkAt(dirFd, entry);
      else
        host.RenameNoReplaceAt(dirFd, entry, dirFd, name);
      changed = true;
    }
  }
  for (const std::string& entry : names) {
    if (OwnerOf(entry, kStagedEnd).empty()) continue;
    host.UnlinkAt(dirFd, entry);
    changed = true;
  }
  if (changed) host.SyncDirAt(dirFd);
}

Conversion ConvertUpload(const std::string& name, const std::string& zipName,
                         const ConvertSettings& settings, files::FileServices& services,
                         tools::ProgramLauncher& launcher, int dirFd) {
  files::HostFs& host = services.host();
  const std::string staged = Staged(name), aside = SetAside(name);
  host.UnlinkAt(dirFd, staged);
  services.serviceError = 0;
  launcher.lastErrorLine.clear();
  // The entries may hold no more unpacked than a scan of the upload could take.
  int16_t code = launcher.RunProgram(settings.unpackProgram, " -Z " + name + " " + staged,
                                     {{"BRIMET_UNZIP_LIMIT", std::to_string(settings.limit)}});
  bool started = services.serviceError == 0;
  if (code != tools::kArchiverOk || !started) {
    host.UnlinkAt(dirFd, staged);
    return JudgeRepack(code, started, launcher);
  }
  auto failed = [&](const std::string& what, int err) {
    host.UnlinkAt(dirFd, staged);
    int shortage = tools::ResourceCode(err);
    return Outcome(shortage != 0 ? ConvertOutcome::kShortage : ConvertOutcome::kNotConverted,
                   what + " (" + std::strerror(err) + ")");
  };
  if (int err = Publishable(host, dirFd, staged, settings.publishAs); err != 0)
    return failed("the converted ZIP cannot be given the board's mode and group", err);
  // Two renames, each one step of the table: the original set aside, then the ZIP named.
  if (int err = host.RenameNoReplaceAt(dirFd, name, dirFd, aside); err != 0)
    return failed("the original cannot be set aside in the private directory", err);
  if (int err = host.RenameNoReplaceAt(dirFd, staged, dirFd, zipName); err != 0) {
    host.RenameNoReplaceAt(dirFd, aside, dirFd, name);
    return failed("the converted ZIP cannot be named " + zipName, err);
  }
  host.SyncDirAt(dirFd);
  host.UnlinkAt(dirFd, aside);
  host.SyncDirAt(dirFd);
  return Outcome(ConvertOutcome::kConverted, "");
}

}  // namespace brimet::run
