// Fuzz target: the Implode decoder over arbitrary bytes (see archives/zip_method_fuzz.h).
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::archives::FuzzDecoder(6, data, size);
  return 0;
}
