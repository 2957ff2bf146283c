// UNPACK.EXE's work: extracts entries of a 7Z, RAR, tar (TAR, TGZ, TXZ) or LZH archive into one
// directory, every entry as a plain file under the last part of its stored name, with the exit
// codes and the command form of PKUNZIP.EXE, which the upload run reads alike.
#pragma once

#include <string>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// Runs UNPACK.EXE on its words (without the program's own name); returns its exit code.
int RunUnpack(files::HostFs& host, const std::vector<std::string>& args);

/// Extracts an archive held in memory into the host directory `outDir`, every entry; the exit
/// code. For the fuzz target.
int UnpackMemory(files::HostFs& host, const void* data, size_t size, const std::string& extension,
                 const std::string& outDir);

}  // namespace brimet::programs
