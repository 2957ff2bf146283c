// The compression libraries that only some ZIP methods need: liblzma (LZMA, XZ), libzstd
// (Zstandard) and libbz2 (bzip2). Each is opened at the first entry that needs it and kept for
// the rest of the process, so that a start of PKUNZIP.EXE for a stored or deflated entry maps,
// relocates and initialises none of them (liblzma alone probes the processor when it is loaded).
// They are opened by the versioned names the build linked against; the package depends on each.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <string>

namespace brimet::archives {

struct LzmaCalls {
  decltype(&lzma_code) code = nullptr;
  decltype(&lzma_end) end = nullptr;
  decltype(&lzma_lzma_preset) lzmaPreset = nullptr;
  decltype(&lzma_raw_decoder) rawDecoder = nullptr;
  decltype(&lzma_raw_decoder_memusage) rawDecoderMemusage = nullptr;
  decltype(&lzma_stream_decoder) streamDecoder = nullptr;
};

struct ZstdCalls {
  decltype(&ZSTD_createDCtx) createDCtx = nullptr;
  decltype(&ZSTD_freeDCtx) freeDCtx = nullptr;
  decltype(&ZSTD_DCtx_setParameter) setParameter = nullptr;
  decltype(&ZSTD_decompressStream) decompressStream = nullptr;
  decltype(&ZSTD_isError) isError = nullptr;
  decltype(&ZSTD_getErrorCode) getErrorCode = nullptr;
};

struct Bzip2Calls {
  decltype(&BZ2_bzDecompressInit) decompressInit = nullptr;
  decltype(&BZ2_bzDecompress) decompress = nullptr;
  decltype(&BZ2_bzDecompressEnd) decompressEnd = nullptr;
};

/// The library's calls, the library opened on the first call; null when it or one of its calls
/// cannot be had (then on every later call too), with `*why` set when given: "liblzma.so.5
/// cannot be loaded: REASON".
const LzmaCalls* Liblzma(std::string* why = nullptr);
const ZstdCalls* Libzstd(std::string* why = nullptr);
const Bzip2Calls* Libbz2(std::string* why = nullptr);

/// Opens the library that ZIP method `method` is decoded with, if it needs one: true when it is
/// there or none is needed, else false with `*why` as above.
bool LoadMethodLibrary(uint16_t method, std::string* why);

}  // namespace brimet::archives
