// What the run does differently for uploads of the types beyond ZIP: which names it takes, in
// which order, how their directory is read and which program extracts them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/reader/entry_listing.h"
#include "files/services.h"
#include "run/catalogue.h"
#include "run/config.h"

namespace brimet::run {

/// The upper-case extension of an upload's name; empty without one.
std::string UploadExtension(const std::string& name);

/// Whether the name is one the run takes: a valid 8.3 name of one of the configured types.
bool IsUploadName(const std::string& name, const Settings& settings);

/// The uploads of every configured type in the directory (empty: the current one), in the
/// catalogue's order: by base name, ties of one base name by the extension. With ZIP alone it
/// is the catalogue of "*.zip".
ArchiveCatalogue BuildUploadCatalogue(const std::string& dir, const Settings& settings,
                                      files::FileServices& services);

/// Whether the upload is of a type beyond ZIP, extracted by UNPACK.EXE and given no comment.
bool IsPackedUpload(const std::string& name);

/// Whether the upload's directory is read through libarchive (7Z, RAR, tar, LZH) rather than
/// by the walk, which reads ZIP, ARJ and ARC/PAK.
bool IsLibarchiveUpload(const std::string& name);

/// The extractor of the upload: PKUNZIP.EXE for a ZIP, UNPACK.EXE for the others.
const std::string& ExtractorOf(const std::string& name, const Config& config);

/// Reads the directory of a packed upload of the current directory into the entry table, and
/// the size each of those entries declares into `sizes`; false with the reason when it cannot
/// be read to its end.
bool ReadPackedDirectory(const std::string& name, files::FileServices& services,
                         archives::EntryTable* table, std::vector<uint64_t>* sizes,
                         std::string* why);

}  // namespace brimet::run
