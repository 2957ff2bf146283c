# Before any directory asks for a library, the build checks that everything it links is there,
# so that a machine without the packages is told what to do instead of stopping at the first
# raw "Could NOT find" of CMake. packages.txt names the Debian packages; `make deps` installs the
# ones missing.
set(brimet_missing "")
foreach(package GTest ZLIB OpenSSL SQLite3)
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    list(APPEND brimet_missing ${package})
  endif()
endforeach()
foreach(library clamav tinfo lzma zstd archive libminizip.a libz.a libbz2.a)
  find_library(BRIMET_HAS_${library} NAMES ${library})
  if(NOT BRIMET_HAS_${library})
    list(APPEND brimet_missing ${library})
  endif()
endforeach()
if(brimet_missing)
  list(JOIN brimet_missing ", " brimet_missing_text)
  message(FATAL_ERROR
    "The build needs what is not installed here: ${brimet_missing_text}.\n"
    "Run `make deps` (it installs the Debian packages that packages.txt names), then `make`.")
endif()
