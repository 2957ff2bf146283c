// Fuzz target: the Deflate64 decoder (ZIP method 9) over arbitrary bytes.
#include "fuzz/zip_method_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::archives::FuzzDecoder(9, data, size);
  return 0;
}
