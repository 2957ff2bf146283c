// libclamav, loaded only when SCAN.EXE scans in the process: a scan through clamd does not pay
// for starting the library and the dozen libraries it brings (several milliseconds an upload).
#pragma once

#include <clamav.h>

#include <string>

#include "files/shared_library.h"

namespace brimet::programs {

struct Libclamav {
  decltype(&cl_init) init = nullptr;
  decltype(&cl_engine_new) engineNew = nullptr;
  decltype(&cl_engine_free) engineFree = nullptr;
  decltype(&cl_load) load = nullptr;
  decltype(&cl_engine_set_num) engineSetNum = nullptr;
  decltype(&cl_engine_get_num) engineGetNum = nullptr;
  decltype(&cl_engine_compile) engineCompile = nullptr;
  decltype(&cl_scanfile) scanFile = nullptr;
  decltype(&cl_scandesc) scanDesc = nullptr;
  decltype(&cl_strerror) strError = nullptr;
  decltype(&cl_set_clcb_msg) setMessageCallback = nullptr;

  /// Loads the library (for the rest of the process); false, with *error set ("SONAME cannot
  /// be loaded: REASON"), when it or one of its functions is missing.
  bool Load(std::string* error) {
    files::LibraryFinder find(BRIMET_LIBCLAMAV, error);
    find(&init, "cl_init");
    find(&engineNew, "cl_engine_new");
    find(&engineFree, "cl_engine_free");
    find(&load, "cl_load");
    find(&engineSetNum, "cl_engine_set_num");
    find(&engineGetNum, "cl_engine_get_num");
    find(&engineCompile, "cl_engine_compile");
    find(&scanFile, "cl_scanfile");
    find(&scanDesc, "cl_scandesc");
    find(&strError, "cl_strerror");
    find(&setMessageCallback, "cl_set_clcb_msg");
    return find.found();
  }
};

}  // namespace brimet::programs
