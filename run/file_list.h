// The file list writer: FILE_ID.DIZ becomes a block of fixed-column lines at the end of the
// board's file list, and the archive gets the date the block shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/dos_time.h"
#include "files/services.h"
#include "run/catalogue.h"
#include "run/config.h"

namespace brimet::run {

/// The lines of one description block, 78 columns each while it is built.
using ListingBlock = std::vector<std::string>;

/// The width of a listing line.
inline constexpr int kListingWidth = 78;

/// The lines of FILE_ID.DIZ in the current directory, trailing blanks removed, empty from a
/// line holding only ^Z on; the file is deleted afterwards.
/// *there, when given, tells whether the name named a plain file at all.
std::vector<std::string> ReadDescription(files::FileServices& services,
                                         const std::string& name = kDescriptionFileName,
                                         bool* there = nullptr);

/// The size as the block shows it, right-aligned in 8 characters: every digit up to 99,999,999
/// bytes, then kibibytes rounded up with "K" while they fit in 7 digits, then mebibytes with "M"
/// (and so on, so that no size ever shows a wrong number).
std::string SizeText(uint64_t size);

/// The archive's size as it is published, after its ZIP comment was set; the catalogued size
/// when the file cannot be looked at.
uint64_t PublishedSize(const std::string& archive, uint64_t catalogued,
                       files::FileServices& services);

/// The block's date, mm-dd-yy: today's when the listing shows today's date, else the entry's.
std::string DateText(const CatalogueEntry& entry, const Config& config,
                     const files::DosDateTime& today);

/// One 78-column line per description line: name, size, date and description line 1 on the
/// first, the continuation mark and the further lines below, each placed at its column.
ListingBlock BuildListingBlock(const CatalogueEntry& entry, const std::string& archive,
                               const std::vector<std::string>& lines, const Config& config,
                               const files::DosDateTime& today = files::Now());

/// The block's bytes as the file list receives them: each line without trailing blanks and with
/// CR LF.
std::string BlockText(const ListingBlock& block);

/// Where a block went in the file list: its first byte and its length.
struct AppendedBlock {
  int32_t start = -1;
  int32_t size = 0;
};

/// Writes the block after the last byte of the file list, each line without trailing blanks
/// and with CR LF, and puts it on disk. False when it could not be written whole: the file
/// list is then cut back to exactly what it held before.
bool AppendToFileList(const ListingBlock& block, const Config& config,
                      files::FileServices& services, AppendedBlock* where = nullptr);

/// Cuts the file list back to before a block this run appended, when that block is still its
/// last: for an archive that stays in the inbox after all, so the next run lists it once.
void TakeBackBlock(const AppendedBlock& where, const Config& config, files::FileServices& services);

/// Sets the archive's date to the block's date, keeping its time of day. Returns the service
/// error of a failure, 0 when it was set or its date was left as it is.
files::ServiceError StampArchive(const std::string& archive, const CatalogueEntry& entry,
                                 const Config& config, files::FileServices& services,
                                 const files::DosDateTime& today = files::Now());

}  // namespace brimet::run
