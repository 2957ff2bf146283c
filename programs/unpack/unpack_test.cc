// UNPACK.EXE over real archives made by the machine's archivers.
#include <gtest/gtest.h>

namespace {}  // namespace
