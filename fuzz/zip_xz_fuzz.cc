// Fuzz target: the XZ decoder (ZIP method 95) over arbitrary bytes.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::archives::FuzzDecoder(95, data, size);
  return 0;
}
