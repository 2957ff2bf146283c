// Fuzz target: the LZMA decoder (ZIP method 14) over arbitrary bytes.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::archives::FuzzDecoder(14, data, size);
  return 0;
}
