// UNPACK.EXE -Z ARCHIVE ZIPFILE: repacks an archive of another upload type into a new ZIP, every
// entry under its stored path made safe (no root, no drive, no ".." part), with its date, its
// data Deflate-compressed (ZIP64 where an entry or the archive needs it). The archive is read
// once, by the reader its type already has: libarchive for 7Z, RAR, tar and LZH, the system's
// arj and nomarch for ARJ and ARC/PAK. Exit codes as PKUNZIP.EXE's: 0 the ZIP is whole and on
// disk, 2 or 3 the archive is damaged or holds what is not taken (encryption, a hard link, a
// device, a climbing name, more than the limit), 4 to 8 a shortage, 9 not found, 10 bad words.
// On any code but 0 nothing is left under ZIPFILE.
#pragma once

#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// The word that selects repacking as UNPACK.EXE's first word.
inline constexpr const char* kRepackWord = "-Z";

/// Runs the repacking on its words after kRepackWord (the archive and the new ZIP, DOS names);
/// returns the exit code.
int RunRepack(files::HostFs& host, const std::vector<std::string>& args);

/// Repacks an archive held in memory of a type read through libarchive into the open file
/// `outFd`; the exit code. For the fuzz target.
int RepackMemory(const void* data, size_t size, const std::string& extension, int outFd);

/// The stored name as the ZIP stores it: "\" read as "/", a leading "/" or drive and empty or
/// "." parts dropped. False with the reason for a ".." part, a control character or no name.
bool SafeZipName(const std::string& stored, std::string* safe, std::string* why);

}  // namespace brimet::programs
