// Fuzz target: the Zstandard decoder (ZIP method 93) over arbitrary bytes.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::archives::FuzzDecoder(93, data, size);
  return 0;
}
