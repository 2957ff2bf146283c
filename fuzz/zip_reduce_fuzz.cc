// Fuzz target: the Reduce decoder over arbitrary bytes (see archives/zip_method_fuzz.h).
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  brimet::archives::FuzzDecoder(static_cast<uint16_t>(2 + ((data[0] >> 4) & 3)), data, size);
  return 0;
}
