// The method libraries, each opened once, at its first use, with every call it is needed for.
#include "archives/zip_methods/zip_libraries.h"

#include "archives/zip_methods/zip_methods.h"
#include "files/shared_library.h"

namespace brimet::archives {
namespace {

// A library's calls, or why they could not be had.
template <typename Calls>
struct Loaded {
  Calls calls;
  std::string why;  // empty when every call was found
};

using Finder = files::LibraryFinder;

// The pointer returned leads into `loaded` itself, so the argument has to outlive every use of the
// calls; the functions below pass their function-local statics.
template <typename Calls>
const Calls* Result(const Loaded<Calls>& loaded, std::string* why) {
  // One missing call is enough to withhold the whole table, so a caller that gets a pointer need
  // not test the single calls for null.
  if (loaded.why.empty()) return &loaded.calls;
  if (why != nullptr) *why = loaded.why;
  return nullptr;
}

}  // namespace

const LzmaCalls* Liblzma(std::string* why) {
  // The language runs a local static's initialiser once, even when several threads arrive
  // together; later calls only read the stored result.
  static const Loaded<LzmaCalls> loaded = [] {
    Loaded<LzmaCalls> l;
    Finder find(BRIMET_LIBLZMA, &l.why);
    // The compiler does not check the string against the field, so the two must be kept in step by
    // hand.
    find(&l.calls.code, "lzma_code");
    find(&l.calls.end, "lzma_end");
    find(&l.calls.lzmaPreset, "lzma_lzma_preset");
    find(&l.calls.rawDecoder, "lzma_raw_decoder");
    find(&l.calls.rawDecoderMemusage, "lzma_raw_decoder_memusage");
    find(&l.calls.streamDecoder, "lzma_stream_decoder");
    return l;
  }();
  return Result(loaded, why);
}

const ZstdCalls* Libzstd(std::string* why) {
  // Each library has its own static, so a failure to load one leaves the others usable.
  static const Loaded<ZstdCalls> loaded = [] {
    Loaded<ZstdCalls> l;
    Finder find(BRIMET_LIBZSTD, &l.why);
    find(&l.calls.createDCtx, "ZSTD_createDCtx");
    find(&l.calls.freeDCtx, "ZSTD_freeDCtx");
    find(&l.calls.setParameter, "ZSTD_DCtx_setParameter");
    find(&l.calls.decompressStream, "ZSTD_decompressStream");
    find(&l.calls.isError, "ZSTD_isError");
    find(&l.calls.getErrorCode, "ZSTD_getErrorCode");
    return l;
  }();
  return Result(loaded, why);
}

const Bzip2Calls* Libbz2(std::string* why) {
  static const Loaded<Bzip2Calls> loaded = [] {
    Loaded<Bzip2Calls> l;
    Finder find(BRIMET_LIBBZ2, &l.why);
    find(&l.calls.decompressInit, "BZ2_bzDecompressInit");
    find(&l.calls.decompress, "BZ2_bzDecompress");
    find(&l.calls.decompressEnd, "BZ2_bzDecompressEnd");
    return l;
  }();
  return Result(loaded, why);
}

bool LoadMethodLibrary(uint16_t method, std::string* why) {
  switch (method) {
    case kLzma:
    case kXz:
      return Liblzma(why) != nullptr;
    case kZstd:
      return Libzstd(why) != nullptr;
    case kBzip2:
      return Libbz2(why) != nullptr;
    // Also reached by numbers that have no decoder, such as 7: true means only that no library is
    // missing, and `*why` stays as it was.
    default:
      return true;
  }
}

}  // namespace brimet::archives
