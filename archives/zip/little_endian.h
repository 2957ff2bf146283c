// The archive reader takes its little-endian fields from the one reader of the file layer.
#pragma once

#include "files/little_endian.h"

namespace brimet::archives {

using files::Get16;
using files::Get32;
using files::Get64;
using files::PutLittleEndian;
using files::ReadLittleEndian;
using files::ReadLittleEndian64;

}  // namespace brimet::archives
