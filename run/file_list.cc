#include "run/file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "files/run_lock.h"
#include "run/commands.h"

namespace brimet::run {
namespace {

constexpr size_t kLineBufferSize = 4096;

// Writes the text over the line from the column on, never past column 78.
void Place(std::string& line, int column, const std::string& text) {
  if (column < 1 || column > kListingWidth) return;
  for (size_t i = 0; i < text.size() && column - 1 + i < line.size(); ++i)
    line[column - 1 + i] = text[i];
}

// The system date as it reads, mm-dd-yyyy.
std::string SystemDate(const files::DosDateTime& today) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", today.month % 100, today.day % 100,
                today.year % 10000);
  return text;
}

int Number(const std::string& text, size_t from, size_t length) {
  int value = 0;
  for (size_t i = from; i < from + length && i < text.size(); ++i)
    if (text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i] - '0');
  return value;
}

// A date as StampFile reads it in the country's order, with the whole year, so that the stamp
// means the day the block shows whatever the locale and the century.
std::string StampText(int month, int day, int year) {
  char text[32];
  switch (files::DateOrder()) {
    case 1:
      std::snprintf(text, sizeof text, "%02d-%02d-%04d", day, month, year);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
      break;
    default:
      std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
      break;
  }
  return text;
}

// Runs in other inboxes may share the list: one block at a time, so that a block cut back after
// a failure is only ever this run's own. The lock is the runs' own file in the state directory:
// the list itself, which the board reads, anyone who can read it could keep locked. False, with
// ServiceError 85, when another run held it for the whole LOCK WAIT; without a state directory
// the run writes as a run alone does.
bool HoldList(const Config& config, files::FileServices& services, files::RunLock* lock,
              files::DosView::Resolved* found = nullptr) {
  files::DosView::Resolved resolved = services.view().Resolve(config.fileListPath);
  if (found != nullptr) *found = resolved;
  const files::DosView::Resolved& list = resolved;
  if (list.error != 0) return true;
  int holder = 0;
  std::string where;
  int err = files::LockSharedOf(services.host(), list.stat, "list", config.settings.lockWait, lock,
                                &holder, &where);
  if (err != EWOULDBLOCK) return true;
  services.serviceError = files::kWouldBlock;
  return false;
}

}  // namespace

std::vector<std::string> ReadDescription(files::FileServices& services, const std::string& name,
                                         bool* there) {
  std::string buffer(kLineBufferSize, '\0');
  // The count leaves the shared line reader at this file's first line: one read of it; the
  // file is found once, for the count and the deletion.
  files::DosView::Resolved where;
  int16_t count = services.CountLinesAndStart(name, buffer, &where);
  const bool found = where.error == 0 && where.stat.kind == files::EntryKind::kRegular;
  if (there != nullptr) *there = found;
  std::vector<std::string> lines(count > 0 ? static_cast<size_t>(count) : 0);
  int16_t status = 0;
  for (std::string& line : lines) {
    std::string text = services.ReadLine(name, status);
    if (status != 0 || text == "\x1a") break;
    line = files::TrimRight(text);
  }
  services.ReadLine("", status);
  if (found && count >= 0) {
    services.DeleteResolved(where);
  } else {
    services.DeleteFile(name);
  }
  return lines;
}

std::string SizeText(uint64_t size) {
  constexpr size_t kWidth = 8;
  constexpr const char kUnits[] = "KMGTPE";
  std::string text = std::to_string(size);
  // Larger units, each rounded up so that a listed size is never less than the file.
  for (int k = 1; text.size() > kWidth && kUnits[k - 1] != '\0'; ++k) {
    uint64_t unit = uint64_t{1} << (10 * k);
    text = std::to_string(size / unit + (size % unit != 0 ? 1 : 0)) + kUnits[k - 1];
  }
  return std::string(kWidth - std::min(text.size(), kWidth), ' ') + text;
}

uint64_t PublishedSize(const std::string& archive, uint64_t catalogued,
                       files::FileServices& services) {
  files::DosView::Resolved r = services.view().Resolve(archive);
  return r.error == 0 && r.stat.kind == files::EntryKind::kRegular ? r.stat.size : catalogued;
}

std::string DateText(const CatalogueEntry& entry, const Config& config,
                     const files::DosDateTime& today) {
  if (!config.useTodaysDate) return entry.date;
  std::string system = SystemDate(today);
  return system.substr(0, 2) + "-" + system.substr(3, 2) + "-" + system.substr(system.size() - 2);
}

ListingBlock BuildListingBlock(const CatalogueEntry& entry, const std::string& archive,
                               const std::vector<std::string>& lines, const Config& config,
                               const files::DosDateTime& today) {
  ListingBlock block(lines.size(), std::string(kListingWidth, ' '));
  if (block.empty()) return block;
  Place(block[0], 1, archive);
  Place(block[0], config.sizeColumn, SizeText(entry.size));
  Place(block[0], config.dateColumn, DateText(entry, config, today));
  Place(block[0], config.descriptionColumn, lines[0]);
  for (size_t k = 1; k < lines.size(); ++k) {
    if (config.continuationColumn != 0) Place(block[k], config.continuationColumn, "|");
    Place(block[k], config.descriptionColumn, lines[k]);
  }
  return block;
}

std::string BlockText(const ListingBlock& block) {
  std::string text;
  for (const std::string& line : block) text += files::TrimRight(line) + "\r\n";
  return text;
}

bool AppendToFileList(const ListingBlock& block, const Config& config,
                      files::FileServices& services, AppendedBlock* where) {
  if (block.empty()) return true;
  files::RunLock lock;
  // The list is opened under the name looked up for its lock: the lookup is not repeated.
  files::DosView::Resolved list;
  if (!HoldList(config, services, &lock, &list)) return false;
  int16_t handle = -1;
  services.OpenResolved(list, handle);
  if (handle < 0) return false;
  int32_t length = services.FileLength(handle);
  // At the limit of a 32-bit position the end of the file is not known: write nothing.
  if (length < 0 || length == INT32_MAX) {
    services.CloseFile(handle);
    return false;
  }
  if (length > 0) services.SeekFile(handle, length);
  bool whole = services.serviceError == 0;
  std::string text = BlockText(block);
  if (whole) {
    services.WriteText(handle, text);
    whole = services.serviceError == 0;
  }
  // Delayed allocation can report a full disk only here, so the block counts once it is on disk.
  if (whole) {
    services.FlushFile(handle);
    whole = services.serviceError == 0;
  }
  if (!whole) services.CutFile(handle, length);
  services.CloseFile(handle);
  if (whole && where) *where = AppendedBlock{length, static_cast<int32_t>(text.size())};
  return whole;
}

void TakeBackBlock(const AppendedBlock& where, const Config& config,
                   files::FileServices& services) {
  if (where.start < 0) return;
  files::RunLock lock;
  if (!HoldList(config, services, &lock)) return;
  int16_t handle = -1;
  services.OpenFile(config.fileListPath, handle);
  if (handle < 0) return;
  // Only a block that is still the list's last one is this run's to take back.
  if (services.FileLength(handle) == where.start + where.size)
    services.CutFile(handle, where.start);
  services.CloseFile(handle);
}

files::ServiceError StampArchive(const std::string& archive, const CatalogueEntry& entry,
                                 const Config& config, files::FileServices& services,
                                 const files::DosDateTime& today) {
  int month = today.month, day = today.day, year = today.year;
  if (!config.useTodaysDate) {
    month = Number(entry.date, 0, 2);
    day = Number(entry.date, 3, 2);
    year = entry.year;
    if (year == 0) {
      // Without the whole year, 80 to 99 read as the 1900s, as DOS dates do.
      year = Number(entry.date, 6, 2);
      year += year >= 80 ? 1900 : 2000;
    }
    // A date the file system of DOS cannot hold (before 1980) is left as it is.
    if (year < 1980 || year > 2099) return 0;
  }
  services.StampFile(archive, "", StampText(month, day, year));
  return services.serviceError;
}

}  // namespace brimet::run
